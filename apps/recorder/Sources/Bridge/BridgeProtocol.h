// BridgeProtocol.h: the lines exchanged with the model bridge. Requests are compact JSON objects,
// one per line; replies and the ready line come back the same way. Bytes are assembled into whole
// lines before anything is decoded, so a multi-byte character split across reads survives.
#pragma once

#include <Store/FrameStore.port.h>
#include <Store/ObservationStore.port.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvalen::bridge {

// Cuts a byte stream into lines. Carriage returns are dropped; a line is handed out without its
// line feed, still undecoded.
class LineAssembler {
public:
    std::vector<std::string> append(std::string_view bytes);

private:
    std::string pending_;
};

// The "vlm_infer" request for a batch: per frame a "Frame i (timestamp: Ns):" text and the image
// path, then the batch prompt.
nlohmann::json vlmInferRequest(std::int64_t id, const std::vector<store::DbFrame>& frames,
                               std::int64_t maxTokens);
nlohmann::json textInferRequest(std::int64_t id, const std::string& prompt, std::int64_t maxTokens);
nlohmann::json pingRequest(std::int64_t id);

// Compact JSON and a line feed. Throws PythonBridgeError::serializationFailed for text that is not
// UTF-8.
std::string encodeRequestLine(const nlohmann::json& request);

struct FinalReply {
    std::string text;
    std::optional<store::VLMStats> stats;  // batchSize 0; the caller sets it
};
struct ErrorReply {
    std::string reason;
};
using Reply = std::variant<FinalReply, ErrorReply>;

// What one reply line means for the request with this id: nullopt for lines to skip (blank, not a
// JSON object, progress, or a reply to another request: a late answer to one that timed out).
// A line without an id is taken as the request's own.
std::optional<Reply> readReplyLine(std::string_view line, std::int64_t requestId, const std::string& model);

// The statistics object of a final reply, with the model named by the recorder.
store::VLMStats statsFrom(const nlohmann::json& stats, const std::string& model);

struct ReadyLine {
    std::optional<std::string> model;  // absent, or not text: nullopt
};
// A ready line: a JSON object whose "status" is exactly "ready"; nullopt for any other line.
std::optional<ReadyLine> readReadyLine(std::string_view line);

}  // namespace orvalen::bridge
