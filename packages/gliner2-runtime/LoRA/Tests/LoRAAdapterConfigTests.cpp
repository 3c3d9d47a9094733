// LoRAAdapterConfigTests.cpp: reading adapter_config.json, which comes from outside: every key
// required and typed, a rank below 1 refused (the scaling divides by it), and the file's absence or
// unreadability reported as such.
#include <LoRA/LoRAAdapterConfig.h>

#include <LoRA/LoRAError.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using gliner2::lora::LoRAAdapterConfig;
using gliner2::lora::LoRAError;
using Kind = LoRAError::Kind;

const std::string kComplete =
    R"({"adapter_type": "lora", "adapter_version": "1.0", "lora_r": 8, "lora_alpha": 16,
        "lora_dropout": 0.05, "target_modules": ["query_proj", "value_proj"], "unknown": true})";

TEST(LoRAAdapterConfig, DecodesTheSixKeysAndScalesByAlphaOverRank) {
    const LoRAAdapterConfig config = LoRAAdapterConfig::decode(kComplete);
    EXPECT_EQ(config.adapterType, "lora");
    EXPECT_EQ(config.adapterVersion, "1.0");
    EXPECT_EQ(config.loraR, 8);
    EXPECT_FLOAT_EQ(config.loraAlpha, 16.0f);
    EXPECT_FLOAT_EQ(config.loraDropout, 0.05f);
    EXPECT_EQ(config.targetModules, (std::vector<std::string>{"query_proj", "value_proj"}));
    EXPECT_FLOAT_EQ(config.scaling(), 2.0f);
    LoRAAdapterConfig even = config;
    even.loraAlpha = 8.0f;
    EXPECT_FLOAT_EQ(even.scaling(), 1.0f);
    EXPECT_EQ(LoRAAdapterConfig::decode(config.encode()), config);
}

TEST(LoRAAdapterConfig, RefusesWhatItCannotUse) {
    struct RefusedCase {
        const char* name;
        std::string json;
        Kind kind;
        const char* message;
    };
    const auto without = [](const std::string& key) {
        nlohmann::json document = nlohmann::json::parse(kComplete);
        document.erase(key);
        return document.dump();
    };
    const auto with = [](const std::string& key, const std::string& value) {
        nlohmann::json document = nlohmann::json::parse(kComplete);
        document[key] = nlohmann::json::parse(value);
        return document.dump();
    };
    const RefusedCase cases[] = {
        {"not JSON", "{lora", Kind::notDecodable, nullptr},
        {"not an object", "[1]", Kind::notDecodable, "adapter_config.json is not a JSON object"},
        {"no target_modules, although the merge does not use them", without("target_modules"),
         Kind::notDecodable, "adapter_config.json: \"target_modules\" is missing"},
        {"no lora_r", without("lora_r"), Kind::notDecodable, "adapter_config.json: \"lora_r\" is missing"},
        {"lora_r as text", with("lora_r", "\"8\""), Kind::notDecodable,
         "adapter_config.json: \"lora_r\" must be an integer, not \"8\""},
        {"lora_r fractional", with("lora_r", "8.5"), Kind::notDecodable,
         "adapter_config.json: \"lora_r\" must be an integer, not 8.5"},
        {"lora_r null", with("lora_r", "null"), Kind::notDecodable,
         "adapter_config.json: \"lora_r\" must be an integer, not null"},
        {"lora_alpha beyond a float", with("lora_alpha", "1e300"), Kind::notDecodable,
         "adapter_config.json: \"lora_alpha\" must be a number a 32-bit float holds, not 1e+300"},
        {"a module that is not text", with("target_modules", "[\"q\", 3]"), Kind::notDecodable,
         "adapter_config.json: \"target_modules\" must be a list of texts, not [\"q\",3]"},
        {"rank 0", with("lora_r", "0"), Kind::invalidAdapter,
         "adapter_config.json: \"lora_r\" is 0, must be at least 1"},
        {"negative rank", with("lora_r", "-4"), Kind::invalidAdapter,
         "adapter_config.json: \"lora_r\" is -4, must be at least 1"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            LoRAAdapterConfig::decode(c.json);
            ADD_FAILURE() << "decoded " << c.json;
        } catch (const LoRAError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            if (c.message != nullptr) {
                EXPECT_STREQ(error.what(), c.message);
            }
        }
    }
}

TEST(LoRAAdapterConfig, ReadsTheFolderAndTellsAdapterFoldersApart) {
    const orvalen::testing::TemporaryHome home;
    home.writeFile("adapter/adapter_config.json", kComplete);
    std::filesystem::create_directories(home.path() / "empty");
    std::filesystem::create_directories(home.path() / "odd" / "adapter_config.json");

    EXPECT_TRUE(LoRAAdapterConfig::isAdapterPath(home.path() / "adapter"));
    EXPECT_FALSE(LoRAAdapterConfig::isAdapterPath(home.path() / "empty"));
    EXPECT_TRUE(LoRAAdapterConfig::isAdapterPath(home.path() / "odd"));  // a folder of that name counts
    EXPECT_EQ(LoRAAdapterConfig::load(home.path() / "adapter").loraR, 8);
    for (const char* folder : {"empty", "odd", "absent"}) {
        SCOPED_TRACE(folder);
        try {
            LoRAAdapterConfig::load(home.path() / folder);
            ADD_FAILURE() << "loaded";
        } catch (const LoRAError& error) {
            EXPECT_EQ(error.kind(), Kind::unreadableFile);
            EXPECT_TRUE(
                std::string(error.what()).starts_with("cannot read " + (home.path() / folder).string()))
                << error.what();
        }
    }
}

}  // namespace
