// BootstrapPolicy.cpp: the shipped policy's tables and the two selections over them.
#include "BootstrapPolicy.h"

#include <algorithm>

namespace orvalen::setup {
namespace {

constexpr const char* kFrameAnalysisGroup = "frame-analysis-model";

// Whole GiB each model needs on the host; an id without an entry needs nothing.
std::int64_t minimumRamGB(const std::string& id) {
    static const std::map<std::string, std::int64_t> minimums = {
        {"qwen3.5-vlm-2b", 32}, {"qwen3.5-vlm-0.8b", 8}, {"gliner-ner", 8}};
    const auto found = minimums.find(id);
    return found == minimums.end() ? 0 : found->second;
}

std::vector<std::string> fittingSmallestFirst(std::vector<std::string> ids, std::int64_t hostRamGB) {
    std::erase_if(ids, [&](const std::string& id) { return minimumRamGB(id) > hostRamGB; });
    std::stable_sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
        return minimumRamGB(a) < minimumRamGB(b);
    });
    return ids;
}

}  // namespace

const std::set<std::string>& BootstrapPolicy::required() {
    static const std::set<std::string> ids = {"python-standalone", "python-deps"};
    return ids;
}

const std::set<std::string>& BootstrapPolicy::optional() {
    static const std::set<std::string> ids = {"qwen3.5-vlm-2b", "qwen3.5-vlm-0.8b", "gliner-ner"};
    return ids;
}

const std::map<std::string, std::vector<std::string>>& BootstrapPolicy::modelFallbacks() {
    static const std::map<std::string, std::vector<std::string>> groups = {
        {kFrameAnalysisGroup, {"qwen3.5-vlm-2b", "qwen3.5-vlm-0.8b"}}};
    return groups;
}

std::vector<std::string> BootstrapPolicy::frameAnalysisModelAssetIDs(std::int64_t hostRamGB) {
    const auto group = modelFallbacks().find(kFrameAnalysisGroup);
    if (group == modelFallbacks().end()) {
        return {};
    }
    return fittingSmallestFirst(group->second, hostRamGB);
}

FrameAnalysisCandidates BootstrapPolicy::frameAnalysisCandidates() {
    return &BootstrapPolicy::frameAnalysisModelAssetIDs;
}

std::vector<std::string> BootstrapPolicy::requiredAssets(std::int64_t hostRamGB) {
    std::vector<std::string> result(required().begin(), required().end());  // a set: ascending
    std::set<std::string> taken = required();
    std::set<std::string> grouped;
    for (const auto& [group, ids] : modelFallbacks()) {
        grouped.insert(ids.begin(), ids.end());
        const auto fitting = group == kFrameAnalysisGroup ? frameAnalysisModelAssetIDs(hostRamGB)
                                                          : fittingSmallestFirst(ids, hostRamGB);
        if (!fitting.empty() && taken.insert(fitting.front()).second) {
            result.push_back(fitting.front());
        }
    }
    for (const auto& id : optional()) {
        if (!grouped.contains(id) && minimumRamGB(id) <= hostRamGB && taken.insert(id).second) {
            result.push_back(id);
        }
    }
    return result;
}

}  // namespace orvalen::setup
