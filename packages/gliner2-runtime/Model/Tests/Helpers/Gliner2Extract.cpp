// Gliner2Extract.cpp: a helper program of the model's tests, built with them and never installed.
// It runs the entity extraction of a model folder over JSON lines, so a test (or a developer) can
// check the whole runtime from the outside:
//
//   Gliner2Extract --model <folder>
//
// Each line of standard input is one request, {"id": <any>, "text": "…", "labels": ["…", …],
// "threshold": 0.5}; each gets one line on standard output, in order, flushed at once:
//   {"id": <the id>, "entities": [{"label", "text", "start", "end", "confidence"}, …]}
// the labels in the order asked (a repeated label once), each label's spans most confident first;
// "start" and "end" are the span's character offsets in user-perceived characters, end exclusive,
// and "confidence" its score. A line that is not such a request, or whose extraction fails, gets
// {"id": <the id, or null>, "error": "<what was wrong>"} and the program goes on with the next line.
//
// Exit status: 0 at the end of the input, 1 when the model cannot be loaded (the reason on standard
// error), 2 for a wrong command line.
#include <Decoding/ResultValue.h>
#include <Model/ExtractionError.h>
#include <Model/GLiNER2.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using gliner2::ResultValue;
using nlohmann::json;

struct Request {
    std::string text;
    std::vector<std::string> labels;
    float threshold = 0.5f;
};

class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Request requestOf(const json& line) {
    if (!line.is_object()) {
        throw BadRequest("the line is not a JSON object");
    }
    Request request;
    const auto text = line.find("text");
    if (text == line.end() || !text->is_string()) {
        throw BadRequest("\"text\" must be a string");
    }
    request.text = text->get<std::string>();
    const auto labels = line.find("labels");
    if (labels == line.end() || !labels->is_array()) {
        throw BadRequest("\"labels\" must be a list of strings");
    }
    for (const json& label : *labels) {
        if (!label.is_string()) {
            throw BadRequest("\"labels\" must be a list of strings");
        }
        request.labels.push_back(label.get<std::string>());
    }
    const auto threshold = line.find("threshold");
    if (threshold == line.end() || !threshold->is_number()) {
        throw BadRequest("\"threshold\" must be a number");
    }
    request.threshold = threshold->get<float>();
    return request;
}

// The result's spans, label by label in the order asked.
json entitiesOf(const gliner2::ExtractionResult& result, const std::vector<std::string>& labels) {
    json entities = json::array();
    const auto found = result.find("entities");
    const ResultValue::Mapping* byLabel = found == result.end() ? nullptr : found->second.asMapping();
    if (byLabel == nullptr) {
        return entities;
    }
    std::set<std::string> done;
    for (const std::string& label : labels) {
        const auto spans = byLabel->find(label);
        if (!done.insert(label).second || spans == byLabel->end() || spans->second.asList() == nullptr) {
            continue;
        }
        for (const ResultValue& span : *spans->second.asList()) {
            const ResultValue::Mapping& fields = *span.asMapping();
            entities.push_back({{"label", label},
                                {"text", *fields.at("text").asText()},
                                {"start", *fields.at("start").asInteger()},
                                {"end", *fields.at("end").asInteger()},
                                {"confidence", *fields.at("confidence").asFloat()}});
        }
    }
    return entities;
}

json answer(const gliner2::GLiNER2& model, const std::string& line) {
    json reply = {{"id", nullptr}};
    try {
        const json parsed = json::parse(line);
        if (parsed.is_object() && parsed.contains("id")) {
            reply["id"] = parsed["id"];
        }
        const Request request = requestOf(parsed);
        reply["entities"] =
            entitiesOf(model.extractEntities(request.text, request.labels, request.threshold, true, true),
                       request.labels);
    } catch (const json::exception& error) {
        reply["error"] = std::string("the line is not JSON: ") + error.what();
    } catch (const BadRequest& error) {
        reply["error"] = error.what();
    } catch (const gliner2::ExtractionError& error) {
        reply["error"] = error.what();
    }
    return reply;
}

int usage() {
    std::cerr << "usage: Gliner2Extract --model <folder>\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() != 2 || arguments[0] != "--model") {
        return usage();
    }
    const std::filesystem::path folder = arguments[1];
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        std::cerr << "Gliner2Extract: no model folder at " << folder.string() << "\n";
        return 1;
    }
    std::unique_ptr<gliner2::GLiNER2> model;
    // Loading reports what it finds on standard output, which carries only the replies: the report
    // goes to standard error instead.
    std::streambuf* const replies = std::cout.rdbuf(std::cerr.rdbuf());
    try {
        // A folder on disk never reaches the hub, so the hub's settings are left empty.
        model = gliner2::GLiNER2::fromPretrained(folder.string(), gliner2::hub::ModelHubOptions{});
    } catch (const std::exception& loadError) {
        std::cout.rdbuf(replies);
        std::cerr << "Gliner2Extract: cannot load " << folder.string() << ": " << loadError.what() << "\n";
        return 1;
    }
    std::cout.rdbuf(replies);
    for (std::string line; std::getline(std::cin, line);) {
        // A parse error's message may quote bytes of the line that are not UTF-8: they are replaced.
        std::cout << answer(*model, line).dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
    }
    return 0;
}
