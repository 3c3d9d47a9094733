// ModelAssetPathsTests.cpp: the model-root search on real folders, and the candidate walk.
#include <Setup/ModelAssetPaths.h>

#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

namespace orvalen::setup {
namespace {

using orvalen::testing::ScopedLogCapture;

TEST(ModelAssetPaths, ModelRootCases) {
    testing::TemporaryHome home;
    const auto root = home.path();
    home.writeFile("top/config.json", "{}");
    home.writeFile("top/sub/config.json", "{}");
    home.writeFile("one/weights/config.json", "{}");
    home.writeFile("one/empty/readme", "");
    home.writeFile("one/.hidden/readme", "");
    home.writeFile("two/a/config.json", "{}");
    home.writeFile("two/b/config.json", "{}");
    home.writeFile("plain/config.json.d", "");
    home.writeFile("plain/file", "");

    ScopedLogCapture logs;
    EXPECT_EQ(ModelAssetPaths::modelRoot(root / "top"), root / "top");
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{
                  "[ModelAssetPaths] Resolving model root in: " + (root / "top").string(),
                  "[ModelAssetPaths] Found config.json at root: " + (root / "top").string()}));
    logs.clear();
    EXPECT_EQ(ModelAssetPaths::modelRoot(root / "one"), root / "one" / "weights");
    EXPECT_TRUE(logs.contains("[ModelAssetPaths] Candidates with config.json: [\"weights\"]"));
    EXPECT_TRUE(logs.contains("[ModelAssetPaths] Checking .hidden/config.json: false"));
    EXPECT_TRUE(
        logs.contains("[ModelAssetPaths] Selected single candidate: " + (root / "one" / "weights").string()));
    logs.clear();
    EXPECT_EQ(ModelAssetPaths::modelRoot(root / "two"), std::nullopt);
    EXPECT_TRUE(
        logs.contains("[ModelAssetPaths] ERROR: Multiple candidates found (2), cannot determine model root"));
    logs.clear();
    EXPECT_EQ(ModelAssetPaths::modelRoot(root / "plain"), std::nullopt);
    EXPECT_TRUE(logs.contains("[ModelAssetPaths] Subdirectories found: []"));
    EXPECT_TRUE(logs.contains("[ModelAssetPaths] ERROR: No config.json found in any subdirectory"));
    logs.clear();
    EXPECT_EQ(ModelAssetPaths::modelRoot(root / "missing"), std::nullopt);
    EXPECT_TRUE(logs.contains("[ModelAssetPaths] ERROR: Cannot list directory contents: " +
                              (root / "missing").string()));
}

TEST(ModelAssetPaths, AssetLookupsWalkTheCandidatesInOrder) {
    testing::TemporaryHome home;
    home.writeFile("assets/b/config.json", "{}");
    home.writeFile("assets/gliner/model/config.json", "{}");
    const auto assets = home.path() / "assets";
    AssetMap installed = {
        {"vlm-b", assets / "b"}, {"vlm-a", assets / "a-missing"}, {"gliner-ner", assets / "gliner"}};
    std::int64_t askedFor = 0;
    const FrameAnalysisCandidates candidates = [&](std::int64_t ram) {
        askedFor = ram;
        return std::vector<std::string>{"vlm-a", "vlm-b"};
    };
    EXPECT_EQ(ModelAssetPaths::selectedLocalVLMModelPath(installed, 16, candidates),
              (SelectedModel{"vlm-b", assets / "b"}));
    EXPECT_EQ(askedFor, 16);
    home.writeFile("assets/a-missing/config.json", "{}");
    EXPECT_EQ(ModelAssetPaths::selectedLocalVLMModelPath(installed, 16, candidates)->assetID, "vlm-a");
    EXPECT_EQ(ModelAssetPaths::selectedLocalVLMModelPath({}, 16, candidates), std::nullopt);
    EXPECT_EQ(ModelAssetPaths::localGLiNERModelPath(installed), assets / "gliner" / "model");
    EXPECT_EQ(ModelAssetPaths::localModelPath("unknown", installed), std::nullopt);
}

}  // namespace
}  // namespace orvalen::setup
