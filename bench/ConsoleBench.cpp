// ConsoleBench.cpp: the Trust Console's recurring and per-view costs. Every 5 s the start-up pushes
// a statistics snapshot and a pipeline snapshot into the view model, which formats a dozen texts
// and tells the observing pages; a markdown view turns its text into rich text once per render (a
// week's work summary here: about 3 KB with headings, lists, task items, code, quotes and
// tables). Each result is checked before timing.
#include <ConsoleMarkdown/MarkdownRichText.h>
#include <ConsolePages/Tests/ConsoleFakes.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace orvalen;

void telemetryTick(benchmark::State& state) {
    console::testing::ModelFixture fixture;
    int notified = 0;
    const auto subscription =
        fixture.model->observe([&notified](console::ConsoleViewModel::Property) { ++notified; });
    status::StatsSnapshot stats{2, 1200, 1100, 100, 1.5, 0.7, 0.8, 12.5, "Python: ready", std::nullopt};
    statusfiles::PipelineSnapshot pipeline;
    pipeline.queue.currentJobLabel = "frame batch";
    fixture.model->updateTelemetry(stats);
    fixture.model->updatePipelineActivity(pipeline);
    if (fixture.model->bridgeCPUText() != "12.5%" || fixture.model->currentJobText() != "frame batch") {
        state.SkipWithError("unexpected telemetry texts");
        return;
    }
    std::int64_t tick = 0;
    for (auto _ : state) {
        // A changing count, as the pipeline runs: every tick really changes a text.
        stats.totalFrames = 1200 + (++tick);
        fixture.model->updateTelemetry(stats);
        fixture.model->updatePipelineActivity(pipeline);
    }
    benchmark::DoNotOptimize(notified);
}
BENCHMARK(telemetryTick)->Unit(benchmark::kMicrosecond);

std::string longSummary() {
    std::string text = "# This week\n\nA summary of the week's work, with `orvalen-query` output.\n\n";
    for (int day = 0; day < 5; ++day) {
        text += "## Day " + std::to_string(day + 1) + "\n\n### Done\n\n";
        for (int item = 0; item < 8; ++item) {
            text += "- [x] Reviewed **pull request " + std::to_string(item) + "** for *the parser*\n";
        }
        text += "\n> Blocked on the review of the store's migration until Thursday.\n\n";
        text += "```sh\norvalen-query search \"parser\" --since 2h\n```\n\n";
        text += "| App | Minutes |\n|:----|--------:|\n| Code | 42 |\n| Terminal | 17 |\n\n";
    }
    return text;
}

void markdownToRichTextOfASummary(benchmark::State& state) {
    const std::string markdown = longSummary();
    const console::MarkdownTheme theme;
    const std::string html = console::markdownToRichText(markdown, theme);
    if (html.find("\u2611 Reviewed") == std::string::npos || html.find("<table") == std::string::npos) {
        state.SkipWithError("the summary did not render");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(console::markdownToRichText(markdown, theme));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * markdown.size()));
    state.counters["markdown_bytes"] = static_cast<double>(markdown.size());
}
BENCHMARK(markdownToRichTextOfASummary)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
