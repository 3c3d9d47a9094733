// AssetResolutionTests.cpp: variant choice by architecture, operating system and memory, with the
// log lines that explain it.
#include <Setup/AssetResolution.h>

#include <Setup/BootstrapperError.h>

#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

namespace orvalen::setup {
namespace {

using orvalen::testing::ScopedLogCapture;

AssetVariant variant(std::string arch, std::string url, std::optional<std::int64_t> minRamGB = std::nullopt) {
    return {std::move(arch), "linux", std::move(url), "digest", std::nullopt, minRamGB};
}

AssetEntry entry(std::string id, std::vector<AssetVariant> variants,
                 std::optional<std::int64_t> minRamGB = std::nullopt) {
    return {std::move(id), "models", "1", std::move(variants), minRamGB};
}

AssetSchema schemaOf(std::vector<AssetEntry> entries) {
    return {1, "https://assets.example/", "2026-04-14T00:00:00Z", std::move(entries)};
}

std::string urlChosen(const AssetSchema& schema, const std::string& id, bool required, std::int64_t ramGB) {
    const std::set<std::string> requiredIds = required ? std::set<std::string>{id} : std::set<std::string>{};
    try {
        const auto resolved = resolveAssets(schema, {id}, requiredIds, "x86_64", "linux", ramGB);
        return resolved.empty() ? "skipped" : resolved.front().variant.url;
    } catch (const BootstrapperError& error) {
        return error.what();
    }
}

// Both minimums count (the larger wins) and the first variant in manifest order that fits is
// taken, not the largest or the smallest.
TEST(AssetResolution, ChoosesTheFirstVariantThatFitsTheMemory) {
    const AssetSchema schema = schemaOf({
        entry("first-fit", {variant("x86_64", "large", 32), variant("x86_64", "small", 8)}),
        entry("entry-minimum", {variant("x86_64", "only", 8)}, 16),
        entry("no-minimum", {variant("aarch64", "arm"), variant("x86_64", "any")}),
        entry("arm64-spelling", {variant("arm64", "arm")}),
    });
    struct Case {
        const char* id;
        bool required;
        std::int64_t ramGB;
        std::string expected;
    };
    const Case cases[] = {
        {"first-fit", true, 64, "large"},
        {"first-fit", true, 32, "large"},
        {"first-fit", true, 16, "small"},
        {"first-fit", true, 8, "small"},
        {"first-fit", true, 7, "No compatible arch/OS variant found for asset: first-fit"},
        {"first-fit", false, 7, "skipped"},
        {"entry-minimum", true, 16, "only"},
        {"entry-minimum", true, 8, "No compatible arch/OS variant found for asset: entry-minimum"},
        {"entry-minimum", false, 8, "skipped"},
        {"no-minimum", true, 0, "any"},
        {"arm64-spelling", false, 64, "No compatible arch/OS variant found for asset: arm64-spelling"},
        {"absent", false, 64, "Asset not found in schema: absent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.required ? " required" : " optional") + " at " +
                     std::to_string(c.ramGB) + " GiB");
        EXPECT_EQ(urlChosen(schema, c.id, c.required, c.ramGB), c.expected);
    }
}

TEST(AssetResolution, LogsEachStepAndTellsMemoryFromPlatformFailures) {
    const AssetSchema schema = schemaOf({entry("big", {variant("x86_64", "b.tar.gz", 8)}, 16)});
    ScopedLogCapture logs;
    EXPECT_THROW(resolveAssets(schema, {"big"}, {"big"}, "x86_64", "linux", 8), BootstrapperError);
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{
                  "[Bootstrapper] Resolving asset: id=big required=true",
                  "[Bootstrapper]   variant: x86_64/linux min_ram=8 url=b.tar.gz",
                  "[Bootstrapper]   arch/OS matched variants: 1",
                  "[Bootstrapper] ERROR: Required asset big has no variant fitting RAM hostRamGB=8 "
                  "requiredMinRamGB=16",
              }));
    logs.clear();
    EXPECT_TRUE(resolveAssets(schema, {"big"}, {}, "x86_64", "linux", 8).empty());
    EXPECT_EQ(logs.messages().at(3),
              "[Bootstrapper] WARNING: Skipping optional asset=big; no variant fits RAM hostRamGB=8 "
              "requiredMinRamGB=16");
    EXPECT_EQ(logs.messages().at(4), "[Bootstrapper] Resolved 0 of 1 requested assets");
    logs.clear();
    EXPECT_THROW(resolveAssets(schema, {"big"}, {}, "aarch64", "linux", 64), BootstrapperError);
    EXPECT_EQ(logs.messages().back(),
              "[Bootstrapper] ERROR: No compatible arch/OS variant found for asset: big");
    logs.clear();
    EXPECT_THROW(resolveAssets(schema, {"gone"}, {}, "x86_64", "linux", 64), BootstrapperError);
    EXPECT_EQ(logs.messages().back(), "[Bootstrapper] ERROR: Asset not found in schema: gone");
}

TEST(AssetResolution, ReturnsPairsInIdOrderAndUsesTheFirstEntryOfAnId) {
    const AssetSchema schema = schemaOf({
        entry("qwen3.5-vlm-0.8b", {variant("x86_64", "q")}),
        entry("python-standalone", {variant("x86_64", "p-first")}),
        entry("python-standalone", {variant("x86_64", "p-second")}),
        entry("gliner-ner", {variant("x86_64", "g")}),
        entry("python-deps", {variant("x86_64", "d")}),
    });
    const auto resolved =
        resolveAssets(schema, {"qwen3.5-vlm-0.8b", "python-standalone", "gliner-ner", "python-deps"},
                      {"python-standalone", "python-deps"}, "x86_64", "linux", 16);
    std::vector<std::string> urls;
    for (const auto& pair : resolved) {
        urls.push_back(pair.entry.id + "=" + pair.variant.url);
    }
    EXPECT_EQ(urls, (std::vector<std::string>{"gliner-ner=g", "python-deps=d", "python-standalone=p-first",
                                              "qwen3.5-vlm-0.8b=q"}));
}

}  // namespace
}  // namespace orvalen::setup
