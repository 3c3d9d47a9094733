// BootstrapPolicy.h: which runtime assets this recorder fetches. Two are required (the standalone
// Python and the wheelhouse); the models are optional, and the frame-analysis models are
// alternatives of which the smallest that fits the host's memory is fetched. The manifest then
// picks each id's variant (resolveAssets); the two memory minimums are independent.
// Constants and pure functions; any thread.
#pragma once

#include <Setup/ModelAssetPaths.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvalen::setup {

struct BootstrapPolicy {
    static const std::set<std::string>& required();  // "python-standalone", "python-deps"
    static const std::set<std::string>& optional();  // the two vision-language models, "gliner-ner"
    // Group name -> alternative ids in preference order; "frame-analysis-model" -> the two
    // vision-language models, larger first.
    static const std::map<std::string, std::vector<std::string>>& modelFallbacks();

    // The frame-analysis candidates that fit `hostRamGB`, smallest minimum first (equal minimums
    // keep their list order). Usable as FrameAnalysisCandidates.
    static std::vector<std::string> frameAnalysisModelAssetIDs(std::int64_t hostRamGB);
    static FrameAnalysisCandidates frameAnalysisCandidates();

    // The ids to fetch: the required ids in ascending order, then at most one id per model group,
    // then the optional ids outside any group that fit.
    static std::vector<std::string> requiredAssets(std::int64_t hostRamGB);
};

}  // namespace orvalen::setup
