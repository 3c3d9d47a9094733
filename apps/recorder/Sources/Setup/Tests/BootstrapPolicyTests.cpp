// BootstrapPolicyTests.cpp: which assets and which frame-analysis candidates each memory size gets.
#include <Setup/BootstrapPolicy.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

namespace orvalen::setup {
namespace {

using Ids = std::vector<std::string>;

TEST(BootstrapPolicy, ChoosesAssetsAndCandidatesByMemory) {
    struct Case {
        std::int64_t ramGB;
        Ids candidates;
        Ids assets;
    };
    const Case cases[] = {
        {0, {}, {"python-deps", "python-standalone"}},
        {7, {}, {"python-deps", "python-standalone"}},
        {8, {"qwen3.5-vlm-0.8b"}, {"python-deps", "python-standalone", "qwen3.5-vlm-0.8b", "gliner-ner"}},
        {16, {"qwen3.5-vlm-0.8b"}, {"python-deps", "python-standalone", "qwen3.5-vlm-0.8b", "gliner-ner"}},
        {31, {"qwen3.5-vlm-0.8b"}, {"python-deps", "python-standalone", "qwen3.5-vlm-0.8b", "gliner-ner"}},
        // The smallest model first on every host, so the 2b model is a candidate but never fetched.
        {32,
         {"qwen3.5-vlm-0.8b", "qwen3.5-vlm-2b"},
         {"python-deps", "python-standalone", "qwen3.5-vlm-0.8b", "gliner-ner"}},
        {64,
         {"qwen3.5-vlm-0.8b", "qwen3.5-vlm-2b"},
         {"python-deps", "python-standalone", "qwen3.5-vlm-0.8b", "gliner-ner"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ramGB);
        EXPECT_EQ(BootstrapPolicy::frameAnalysisModelAssetIDs(c.ramGB), c.candidates);
        EXPECT_EQ(BootstrapPolicy::requiredAssets(c.ramGB), c.assets);
    }
}

TEST(BootstrapPolicy, NamesTheKnownAssets) {
    EXPECT_EQ(BootstrapPolicy::required(), (std::set<std::string>{"python-deps", "python-standalone"}));
    EXPECT_EQ(BootstrapPolicy::optional(),
              (std::set<std::string>{"gliner-ner", "qwen3.5-vlm-0.8b", "qwen3.5-vlm-2b"}));
    EXPECT_EQ(BootstrapPolicy::modelFallbacks().at("frame-analysis-model"),
              (Ids{"qwen3.5-vlm-2b", "qwen3.5-vlm-0.8b"}));
}

// The recorder picks its installed model through ModelAssetPaths with the policy's candidates.
TEST(BootstrapPolicy, ItsCandidatesPickTheInstalledModel) {
    testing::TemporaryHome home;
    home.writeFile("assets/small/config.json", "{}");
    home.writeFile("assets/large/config.json", "{}");
    const AssetMap installed = {{"qwen3.5-vlm-0.8b", home.path() / "assets/small"},
                                {"qwen3.5-vlm-2b", home.path() / "assets/large"}};
    const auto candidates = BootstrapPolicy::frameAnalysisCandidates();
    EXPECT_EQ(ModelAssetPaths::selectedLocalVLMModelPath(installed, 64, candidates)->assetID,
              "qwen3.5-vlm-0.8b");
    EXPECT_EQ(ModelAssetPaths::selectedLocalVLMModelPath({{"qwen3.5-vlm-2b", home.path() / "assets/large"}},
                                                         64, candidates)
                  ->assetID,
              "qwen3.5-vlm-2b");
    EXPECT_EQ(ModelAssetPaths::selectedLocalVLMModelPath(installed, 4, candidates), std::nullopt);
}

}  // namespace
}  // namespace orvalen::setup
