// BridgeProtocol.cpp: request building, line assembly and reply reading.
#include "BridgeProtocol.h"

#include "PythonBridgeError.h"

#include <Language/Prompts.h>
#include <OrvalenFoundation/Utf8.h>

#include <cmath>

namespace orvalen::bridge {
namespace {

std::string_view trimSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A JSON object of a line, or nullopt for anything else.
std::optional<nlohmann::json> objectOf(std::string_view line) {
    line = trimSpacesAndTabs(line);
    if (line.empty() || !isValidUtf8(line)) {
        return std::nullopt;
    }
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_object()) {
        return std::nullopt;
    }
    return value;
}

// Whole seconds toward zero; a time that is not finite or does not fit prints 0.
std::int64_t wholeSeconds(double seconds) {
    const double truncated = std::trunc(seconds);
    return std::isfinite(truncated) && std::fabs(truncated) < 9.2e18 ? static_cast<std::int64_t>(truncated)
                                                                     : 0;
}

std::int64_t wholeNumber(const nlohmann::json& stats, const char* key) {
    const auto member = stats.find(key);
    if (member == stats.end()) {
        return 0;
    }
    if (member->is_number_integer()) {
        return member->get<std::int64_t>();
    }
    if (member->is_number_unsigned()) {
        const auto value = member->get<std::uint64_t>();
        return value <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(value) : 0;
    }
    return 0;
}

double number(const nlohmann::json& stats, const char* key) {
    const auto member = stats.find(key);
    return member != stats.end() && member->is_number() ? member->get<double>() : 0;
}

}  // namespace

std::vector<std::string> LineAssembler::append(std::string_view bytes) {
    for (const char c : bytes) {
        if (c != '\r') {
            pending_.push_back(c);
        }
    }
    std::vector<std::string> lines;
    size_t start = 0;
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
        lines.emplace_back(pending_, start, end - start);
        start = end + 1;
    }
    pending_.erase(0, start);
    return lines;
}

nlohmann::json vlmInferRequest(std::int64_t id, const std::vector<store::DbFrame>& frames,
                               std::int64_t maxTokens) {
    auto content = nlohmann::json::array();
    for (size_t i = 0; i < frames.size(); ++i) {
        content.push_back({{"type", "text"},
                           {"text", "Frame " + std::to_string(i + 1) + " (timestamp: " +
                                        std::to_string(wholeSeconds(frames[i].timestamp)) + "s):"}});
        content.push_back({{"type", "image"}, {"imagePath", frames[i].imagePath}});
    }
    content.push_back(
        {{"type", "text"}, {"text", language::Prompts::vlmBatch(static_cast<long long>(frames.size()))}});
    return {{"id", id},
            {"method", "vlm_infer"},
            {"params",
             {{"messages", nlohmann::json::array({{{"role", "user"}, {"content", content}}})},
              {"maxTokens", maxTokens}}}};
}

nlohmann::json textInferRequest(std::int64_t id, const std::string& prompt, std::int64_t maxTokens) {
    return {{"id", id},
            {"method", "text_infer"},
            {"params",
             {{"messages", nlohmann::json::array({{{"role", "user"}, {"content", prompt}}})},
              {"maxTokens", maxTokens}}}};
}

nlohmann::json pingRequest(std::int64_t id) {
    return {{"id", id}, {"method", "ping"}};
}

std::string encodeRequestLine(const nlohmann::json& request) {
    try {
        return request.dump() + "\n";
    } catch (const nlohmann::json::exception&) {
        throw PythonBridgeError::serializationFailed();
    }
}

std::optional<Reply> readReplyLine(std::string_view line, std::int64_t requestId, const std::string& model) {
    const auto object = objectOf(line);
    if (!object) {
        return std::nullopt;
    }
    if (const auto id = object->find("id"); id != object->end()) {
        const bool same = (id->is_number_integer() && id->get<std::int64_t>() == requestId) ||
                          (id->is_number_unsigned() && requestId >= 0 &&
                           id->get<std::uint64_t>() == static_cast<std::uint64_t>(requestId));
        if (!same) {
            return std::nullopt;
        }
    }
    if (const auto error = object->find("error"); error != object->end() && error->is_string()) {
        return ErrorReply{error->get<std::string>()};
    }
    const auto done = object->find("done");
    if (done == object->end() || !done->is_boolean() || !done->get<bool>()) {
        return std::nullopt;
    }
    FinalReply reply;
    if (const auto text = object->find("text"); text != object->end() && text->is_string()) {
        reply.text = text->get<std::string>();
    }
    if (const auto stats = object->find("stats"); stats != object->end() && stats->is_object()) {
        reply.stats = statsFrom(*stats, model);
    }
    return reply;
}

store::VLMStats statsFrom(const nlohmann::json& stats, const std::string& model) {
    store::VLMStats result;
    result.model = model;
    result.promptTokens = wholeNumber(stats, "prompt_tokens");
    result.generationTokens = wholeNumber(stats, "generation_tokens");
    result.promptTps = number(stats, "prompt_tps");
    result.generationTps = number(stats, "generation_tps");
    result.inferenceMs = wholeSeconds(number(stats, "generate_time_s") * 1000);
    result.peakMemoryGb = number(stats, "peak_memory_gb");
    return result;
}

std::optional<ReadyLine> readReadyLine(std::string_view line) {
    const auto object = objectOf(line);
    if (!object) {
        return std::nullopt;
    }
    const auto status = object->find("status");
    if (status == object->end() || !status->is_string() || status->get<std::string>() != "ready") {
        return std::nullopt;
    }
    ReadyLine ready;
    if (const auto model = object->find("model"); model != object->end() && model->is_string()) {
        ready.model = model->get<std::string>();
    }
    return ready;
}

}  // namespace orvalen::bridge
