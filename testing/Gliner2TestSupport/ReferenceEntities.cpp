#include "ReferenceEntities.h"

#include <Gliner2TestSupport/Gliner2Reference.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace orvalen::testing {

std::vector<ReferenceEntityExtraction> referenceEntityExtractions(const std::filesystem::path& folder,
                                                                  const std::vector<std::string>& texts,
                                                                  const std::vector<std::string>& labels,
                                                                  double threshold,
                                                                  const std::filesystem::path& workFolder) {
    nlohmann::json cases = nlohmann::json::object();
    for (std::size_t index = 0; index < texts.size(); ++index) {
        cases["text" + std::to_string(index)] = {{"text", texts[index]},
                                                 {"schema", {{"entities", labels}}},
                                                 {"threshold", threshold},
                                                 {"include_confidence", true},
                                                 {"include_spans", false}};
    }
    const nlohmann::json outputs = runGliner2ReferenceExtraction(folder, cases, workFolder);
    std::vector<ReferenceEntityExtraction> extractions;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        const nlohmann::json& output = outputs.at("text" + std::to_string(index));
        ReferenceEntityExtraction extraction;
        extraction.closestDecision = std::numeric_limits<double>::infinity();
        for (const auto& [decision, distance] : output.at("margins").items()) {
            extraction.closestDecision = std::min(extraction.closestDecision, distance.get<double>());
        }
        const nlohmann::json& byLabel = output.at("result").at("entities");
        for (const auto& [label, spans] : byLabel.items()) {
            for (const nlohmann::json& span : spans) {
                extraction.entities.push_back(
                    {label, span.at("text").get<std::string>(), span.at("confidence").get<double>()});
            }
        }
        extractions.push_back(std::move(extraction));
    }
    return extractions;
}

}  // namespace orvalen::testing
