// BridgeBench.cpp: the reply path of one frame batch: cutting the bridge's reply into lines,
// reading the final line, and parsing its frame lines into descriptions.
#include <Language/ResponseParser.h>
#include <Bridge/BridgeProtocol.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string batchReply(int frames) {
    std::string text;
    for (int i = 1; i <= frames; ++i) {
        text +=
            "Frame " + std::to_string(i) +
            ": description: Fixing a type error in the fetch handler after a failed integration test | "
            "activity: debugging | apps: [VS Code, Chrome, Terminal] | topics: [TypeScript, API, tests]\n";
    }
    return text;
}

void parseBatchReply(benchmark::State& state) {
    const auto reply = batchReply(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvalen::language::ResponseParser::parseInterleavedOutput(reply));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(parseBatchReply)->Arg(5)->Arg(50);

void readFinalReplyLine(benchmark::State& state) {
    nlohmann::json final = {{"id", 1},
                            {"done", true},
                            {"text", batchReply(static_cast<int>(state.range(0)))},
                            {"stats", {{"prompt_tokens", 1200}, {"generate_time_s", 2.5}}}};
    const auto line = final.dump() + "\n";
    for (auto _ : state) {
        orvalen::bridge::LineAssembler lines;
        for (const auto& complete : lines.append(line)) {
            benchmark::DoNotOptimize(orvalen::bridge::readReplyLine(complete, 1, "/models/vlm"));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(readFinalReplyLine)->Arg(5)->Arg(50);

}  // namespace

BENCHMARK_MAIN();
