// BridgeProtocolTests.cpp: request lines, line assembly and the reading of reply and ready lines.
#include <Bridge/BridgeProtocol.h>
#include <Bridge/PythonBridgeError.h>

#include <Language/Prompts.h>

#include <gtest/gtest.h>

namespace orvalen::bridge {
namespace {

store::DbFrame frame(double timestamp, std::string imagePath) {
    store::DbFrame result;
    result.id = "F";
    result.timestamp = timestamp;
    result.imagePath = std::move(imagePath);
    return result;
}

TEST(BridgeProtocol, LinesAreAssembledFromBytesBeforeDecoding) {
    LineAssembler lines;
    const std::string reply = "{\"text\":\"caf\xc3\xa9\"}\r\n{\"done\":true}\n{\"par";
    EXPECT_TRUE(lines.append(reply.substr(0, 14)).empty());  // ends inside the two-byte "é"
    const auto complete = lines.append(reply.substr(14));
    ASSERT_EQ(complete.size(), 2u);
    EXPECT_EQ(complete[0], "{\"text\":\"caf\xc3\xa9\"}");
    EXPECT_EQ(complete[1], "{\"done\":true}");
    EXPECT_EQ(lines.append("tial\":1}\n"), std::vector<std::string>{"{\"partial\":1}"});
}

TEST(BridgeProtocol, FrameBatchRequest) {
    const auto request = vlmInferRequest(
        7, {frame(1718000000.9, "/a.jpg"), frame(1718000001, "/b.jpg"), frame(-0.5, "/c.jpg")}, 2000);
    EXPECT_EQ(request["id"], 7);
    EXPECT_EQ(request["method"], "vlm_infer");
    EXPECT_EQ(request["params"]["maxTokens"], 2000);
    const auto& message = request["params"]["messages"];
    ASSERT_EQ(message.size(), 1u);
    EXPECT_EQ(message[0]["role"], "user");
    const auto& content = message[0]["content"];
    ASSERT_EQ(content.size(), 7u);
    EXPECT_EQ(content[0], nlohmann::json({{"type", "text"}, {"text", "Frame 1 (timestamp: 1718000000s):"}}));
    EXPECT_EQ(content[1], nlohmann::json({{"type", "image"}, {"imagePath", "/a.jpg"}}));
    EXPECT_EQ(content[2]["text"], "Frame 2 (timestamp: 1718000001s):");
    EXPECT_EQ(content[4]["text"], "Frame 3 (timestamp: 0s):");
    EXPECT_EQ(content[5]["imagePath"], "/c.jpg");
    EXPECT_EQ(content[6], nlohmann::json({{"type", "text"}, {"text", language::Prompts::vlmBatch(3)}}));

    const auto line = encodeRequestLine(textInferRequest(8, "hi", 50));
    EXPECT_EQ(
        nlohmann::json::parse(line),
        nlohmann::json::parse(
            R"({"id":8,"method":"text_infer","params":{"messages":[{"role":"user","content":"hi"}],"maxTokens":50}})"));
    EXPECT_TRUE(line.ends_with("}\n"));
    EXPECT_EQ(line.find(' '), std::string::npos);  // compact
    EXPECT_EQ(encodeRequestLine(pingRequest(9)), "{\"id\":9,\"method\":\"ping\"}\n");
    try {
        encodeRequestLine(textInferRequest(10, "bad \xff", 1));
        FAIL() << "invalid UTF-8 was encoded";
    } catch (const PythonBridgeError& error) {
        EXPECT_EQ(error.kind(), PythonBridgeError::Kind::serializationFailed);
    }
}

TEST(BridgeProtocol, ReplyLineTable) {
    struct Case {
        const char* line;
        std::optional<std::string> finalText;  // a final reply with this text
        std::optional<std::string> error;      // an error reply with this reason
    };
    const Case cases[] = {
        {R"({"id":3,"done":true,"text":"hello"})", "hello", std::nullopt},
        {"  \t{\"done\":true}\t ", "", std::nullopt},  // no id: taken as ours; no text: empty
        {R"({"id":3,"done":true,"text":5})", "", std::nullopt},
        {R"({"id":3,"error":"boom","done":true})", std::nullopt, "boom"},
        {R"({"id":3,"error":7,"done":true,"text":"x"})", "x", std::nullopt},
        {R"({"id":2,"done":true,"text":"late"})", std::nullopt, std::nullopt},  // another request's reply
        {R"({"id":"3","done":true})", std::nullopt, std::nullopt},
        {R"({"id":3,"text":"partial"})", std::nullopt, std::nullopt},
        {R"({"id":3,"done":false})", std::nullopt, std::nullopt},
        {R"({"id":3,"done":"true"})", std::nullopt, std::nullopt},
        {"[1,2]", std::nullopt, std::nullopt},
        {"not json", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"{\"done\":true,\"text\":\"\xff\"}", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto reply = readReplyLine(c.line, 3, "model");
        if (c.finalText) {
            ASSERT_TRUE(reply && std::holds_alternative<FinalReply>(*reply)) << c.line;
            EXPECT_EQ(std::get<FinalReply>(*reply).text, *c.finalText) << c.line;
        } else if (c.error) {
            ASSERT_TRUE(reply && std::holds_alternative<ErrorReply>(*reply)) << c.line;
            EXPECT_EQ(std::get<ErrorReply>(*reply).reason, *c.error) << c.line;
        } else {
            EXPECT_FALSE(reply) << c.line;
        }
    }
}

TEST(BridgeProtocol, StatisticsMapping) {
    const auto reply = readReplyLine(
        R"({"done":true,"stats":{"prompt_tokens":120,"generation_tokens":4.5,"prompt_tps":99.5,"generation_tps":"fast","generate_time_s":1.2345,"peak_memory_gb":3}})",
        1, "/models/vlm");
    ASSERT_TRUE(reply);
    const auto& stats = std::get<FinalReply>(*reply).stats;
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->model, "/models/vlm");
    EXPECT_EQ(stats->promptTokens, 120);
    EXPECT_EQ(stats->generationTokens, 0);
    EXPECT_EQ(stats->promptTps, 99.5);
    EXPECT_EQ(stats->generationTps, 0);
    EXPECT_EQ(stats->inferenceMs, 1234);
    EXPECT_EQ(stats->peakMemoryGb, 3);
    EXPECT_EQ(stats->batchSize, 0);
    EXPECT_FALSE(std::get<FinalReply>(*readReplyLine(R"({"done":true,"stats":[1]})", 1, "m")).stats);
    EXPECT_EQ(statsFrom(nlohmann::json::parse(R"({"generate_time_s":1e300})"), "m").inferenceMs, 0);
}

TEST(BridgeProtocol, ReadyLines) {
    EXPECT_EQ(readReadyLine(R"({"status":"ready","model":"/m"})")->model, "/m");
    EXPECT_EQ(readReadyLine(" \t{\"status\":\"ready\"} ")->model, std::nullopt);
    EXPECT_EQ(readReadyLine(R"({"status":"ready","model":3})")->model, std::nullopt);
    EXPECT_FALSE(readReadyLine(R"({"status":"Ready","model":"/m"})"));
    EXPECT_FALSE(readReadyLine(R"({"status":"loading"})"));
    EXPECT_FALSE(readReadyLine("Loading weights..."));
    EXPECT_FALSE(readReadyLine(R"(["ready"])"));
}

}  // namespace
}  // namespace orvalen::bridge
