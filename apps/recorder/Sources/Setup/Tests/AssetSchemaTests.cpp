// AssetSchemaTests.cpp: the manifest decoder against good, broken and hostile manifests, the
// loader's missing-file path, and the manifest that ships with the recorder.
#include <Setup/AssetSchema.h>

#include <Setup/AssetResolution.h>
#include <Setup/BootstrapPolicy.h>
#include <Setup/BootstrapperError.h>

#include <OrvalenTestSupport/CheckoutPaths.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace orvalen::setup {
namespace {

using nlohmann::json;
using orvalen::testing::ScopedLogCapture;
using orvalen::testing::TemporaryHome;

json validManifest() {
    return json::parse(R"({
        "schema_version": 3,
        "base_url": "https://assets.example/",
        "published_at": "2026-04-14T00:00:00Z",
        "assets": [
            {"id": "python-standalone", "category": "runtime", "version": "3.12.13", "min_ram_gb": 4,
             "variants": [{"arch": "x86_64", "os": "linux", "url": "py.tar.gz", "sha256": "ab",
                           "size": 5000000000, "min_ram_gb": 8},
                          {"arch": "aarch64", "os": "linux", "url": "https://other.example/py-arm.tar.gz",
                           "sha256": "cd"}]},
            {"id": "gliner-ner", "category": "models", "version": "1", "variants": []}
        ]
    })");
}

std::string parseFailure(const json& manifest) {
    try {
        decodeAssetSchema(manifest.dump());
    } catch (const BootstrapperError& error) {
        EXPECT_EQ(error.kind(), BootstrapperError::Kind::schemaParseFailed);
        return error.what();
    }
    return "decoded";
}

TEST(AssetSchema, DecodesEveryFieldAndLeavesAbsentOptionalsEmpty) {
    const AssetSchema schema = decodeAssetSchema(validManifest().dump());
    EXPECT_EQ(schema.schemaVersion, 3);
    EXPECT_EQ(schema.baseURL, "https://assets.example/");
    EXPECT_EQ(schema.publishedAt, "2026-04-14T00:00:00Z");
    ASSERT_EQ(schema.assets.size(), 2u);
    const AssetEntry& python = schema.assets[0];
    EXPECT_EQ(python.id, "python-standalone");
    EXPECT_EQ(python.category, "runtime");
    EXPECT_EQ(python.version, "3.12.13");
    EXPECT_EQ(python.minRamGB, 4);
    ASSERT_EQ(python.variants.size(), 2u);
    EXPECT_EQ(python.variants[0].size, 5000000000);  // beyond 32 bits
    EXPECT_EQ(python.variants[0].minRamGB, 8);
    EXPECT_EQ(python.variants[1].url, "https://other.example/py-arm.tar.gz");
    EXPECT_EQ(python.variants[1].size, std::nullopt);
    EXPECT_EQ(python.variants[1].minRamGB, std::nullopt);
    EXPECT_EQ(schema.assets[1].minRamGB, std::nullopt);
    EXPECT_TRUE(schema.assets[1].variants.empty());
}

// The placeholder manifest a build ships without runtime files names the Python the runtime-files
// step pins, in the step's own file names, so that its lines and the README tell one version.
TEST(AssetSchema, TheShippedPlaceholderNamesThePythonTheRuntimeFilesStepPins) {
    std::ifstream pinsText(orvalen::testing::checkoutFolder() / "scripts" / "runtime-pins.json");
    const nlohmann::json pin = nlohmann::json::parse(pinsText).at("python");
    const std::string version = pin.at("version").get<std::string>();
    const AssetSchema shipped =
        loadSchema(orvalen::testing::checkoutFolder() / "apps" / "recorder" / "Resources" / "schema.json");
    const auto python = std::find_if(shipped.assets.begin(), shipped.assets.end(),
                                     [](const AssetEntry& entry) { return entry.id == "python-standalone"; });
    ASSERT_NE(python, shipped.assets.end());
    EXPECT_EQ(python->version, version);
    for (const AssetVariant& variant : python->variants) {
        EXPECT_EQ(variant.url, "runtime/python-standalone-" + version + "-" +
                                   pin.at("release").get<std::string>() + "-linux-" + variant.arch +
                                   ".tar.gz");
    }
}

TEST(AssetSchema, IgnoresKeysItDoesNotKnowAtEveryLevel) {
    json manifest = validManifest();
    manifest["note"] = "placeholder";
    manifest["assets"][0]["license"] = {{"name", "PSF"}};
    manifest["assets"][0]["variants"][0]["mirror"] = json::array({1, 2});
    EXPECT_EQ(decodeAssetSchema(manifest.dump()).assets[0].variants[0].sha256, "ab");
}

TEST(AssetSchema, RefusesMissingKeysWrongTypesAndBrokenJson) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        std::string expected;  // the whole description
    };
    const Case cases[] = {
        {"published_at missing", [](json& m) { m.erase("published_at"); },
         "Failed to parse schema.json: key \"published_at\" is missing in manifest"},
        {"schema_version as text", [](json& m) { m["schema_version"] = "3"; },
         "Failed to parse schema.json: manifest.schema_version is not an integer"},
        {"schema_version as fraction", [](json& m) { m["schema_version"] = 3.5; },
         "Failed to parse schema.json: manifest.schema_version is not an integer"},
        {"assets as object", [](json& m) { m["assets"] = json::object(); },
         "Failed to parse schema.json: manifest.assets is not a list"},
        {"entry as list", [](json& m) { m["assets"][1] = json::array(); },
         "Failed to parse schema.json: assets[1] is not an object"},
        {"variant without sha256", [](json& m) { m["assets"][0]["variants"][1].erase("sha256"); },
         "Failed to parse schema.json: key \"sha256\" is missing in assets[0].variants[1]"},
        {"size as text", [](json& m) { m["assets"][0]["variants"][0]["size"] = "12"; },
         "Failed to parse schema.json: assets[0].variants[0].size is not an integer"},
        {"size beyond 64 bits",
         [](json& m) { m["assets"][0]["variants"][0]["size"] = 18446744073709551615ULL; },
         "Failed to parse schema.json: assets[0].variants[0].size is out of range"},
        {"entry min_ram_gb as text", [](json& m) { m["assets"][0]["min_ram_gb"] = "8"; },
         "Failed to parse schema.json: assets[0].min_ram_gb is not an integer"},
        {"version as number", [](json& m) { m["assets"][0]["version"] = 3; },
         "Failed to parse schema.json: assets[0].version is not a text"},
        {"whole manifest a list", [](json& m) { m = json::array(); },
         "Failed to parse schema.json: manifest is not an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json manifest = validManifest();
        c.change(manifest);
        EXPECT_EQ(parseFailure(manifest), c.expected);
    }
    EXPECT_EQ(decodeAssetSchema(validManifest().dump()).assets.size(), 2u);
    EXPECT_THROW(decodeAssetSchema("{\"schema_version\": 1,"), BootstrapperError);
    EXPECT_THROW(decodeAssetSchema(""), BootstrapperError);
    EXPECT_THROW(decodeAssetSchema("{\"schema_version\": 1e999}"), BootstrapperError);  // beyond a double
}

// Ids, categories and single-file names become folder and file names that are replaced wholesale:
// anything but one plain name is refused before any file is touched.
TEST(AssetSchema, RefusesNamesThatAreNotOnePlainFolderOrFileName) {
    struct Case {
        const char* name;
        const char* field;  // "id", "category" or "url"
        std::string value;
        bool accepted;
    };
    const Case cases[] = {
        {"plain id", "id", "qwen3.5-vlm-0.8b", true},
        {"underscore category", "category", "large_models", true},
        {"parent folder id", "id", "..", false},
        {"current folder id", "id", ".", false},
        {"empty category", "category", "", false},
        {"nested category", "category", "runtime/../..", false},
        {"absolute id", "id", "/home", false},
        {"space in id", "id", "my model", false},
        {"backslash in id", "id", "a\\b", false},
        {"non-ASCII id", "id", "modèle", false},
        {"URL with a path", "url", "https://h.example/a/model.bin", true},
        {"relative URL", "url", "models/gliner.bin", true},
        {"URL ending in a slash", "url", "https://h.example/models/", false},
        {"URL naming the parent", "url", "models/..", false},
        {"URL with a query", "url", "https://h.example/model.bin?token=1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json manifest = validManifest();
        if (std::string(c.field) == "url") {
            manifest["assets"][0]["variants"][0]["url"] = c.value;
        } else {
            manifest["assets"][0][c.field] = c.value;
        }
        const std::string outcome = parseFailure(manifest);
        if (c.accepted) {
            EXPECT_EQ(outcome, "decoded");
        } else {
            EXPECT_NE(outcome.find("is not a single name of letters, digits"), std::string::npos) << outcome;
        }
    }
}

TEST(AssetSchema, MissingManifestIsNotFoundNamingItsFolder) {
    TemporaryHome home;
    ScopedLogCapture logs;
    try {
        loadSchema(home.path() / "resources" / "schema.json");
        FAIL() << "loaded";
    } catch (const BootstrapperError& error) {
        EXPECT_EQ(error.kind(), BootstrapperError::Kind::schemaNotFound);
        EXPECT_EQ(std::string(error.what()),
                  "Schema file (schema.json) not found among the recorder's resources; resourceURL=" +
                      (home.path() / "resources").string());
    }
    EXPECT_EQ(logs.messages(),
              std::vector<std::string>{"[Bootstrapper] ERROR: schema.json not found among the "
                                       "recorder's resources; resourceURL=" +
                                       (home.path() / "resources").string()});
}

TEST(AssetSchema, LoadsAndLogsAManifestFile) {
    TemporaryHome home;
    const auto path = home.writeFile("schema.json", validManifest().dump());
    ScopedLogCapture logs;
    EXPECT_EQ(loadSchema(path).assets.size(), 2u);
    EXPECT_EQ(logs.messages(), (std::vector<std::string>{
                                   "[Bootstrapper] Loading schema from " + path.string(),
                                   "[Bootstrapper] Loaded schema version=3 baseURL=https://assets.example/ "
                                   "assets=2 publishedAt=2026-04-14T00:00:00Z"}));
    home.writeFile("broken.json", "{");
    EXPECT_THROW(loadSchema(home.path() / "broken.json"), BootstrapperError);
}

// The manifest staged with the build is the one the recorder ships: every asset the policy can ask
// for resolves on both Linux architectures.
TEST(AssetSchema, ShippedManifestServesEveryPolicyAssetOnBothArchitectures) {
    const AssetSchema schema = loadSchema();
    std::set<std::string> ids;
    for (const auto& entry : schema.assets) {
        ids.insert(entry.id);
    }
    EXPECT_EQ(ids, (std::set<std::string>{"gliner-ner", "python-deps", "python-standalone",
                                          "qwen3.5-vlm-0.8b", "qwen3.5-vlm-2b"}));
    std::set<std::string> everything = BootstrapPolicy::required();
    everything.insert(BootstrapPolicy::optional().begin(), BootstrapPolicy::optional().end());
    for (const char* arch : {"x86_64", "aarch64"}) {
        SCOPED_TRACE(arch);
        EXPECT_EQ(resolveAssets(schema, everything, BootstrapPolicy::required(), arch, "linux", 64).size(),
                  5u);
    }
    const auto python = std::find_if(schema.assets.begin(), schema.assets.end(),
                                     [](const AssetEntry& entry) { return entry.id == "python-standalone"; });
    EXPECT_EQ(python->category, "runtime");
}

}  // namespace
}  // namespace orvalen::setup
