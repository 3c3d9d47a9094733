// GLiNER2LoadingTests.cpp: how a model comes to exist from a folder: which weight layout is chosen
// and when, what is read in which order (seen through which error a broken folder gives), that every
// parameter then comes from the checkpoint, that the model ends in inference mode and frozen, and
// what the adapter operations say without base weights.
#include <Model/GLiNER2.h>

#include "TinyModel.h"

#include <Config/ExtractorConfig.h>
#include <Layers/SafeTensorsError.h>
#include <Layers/WeightFile.h>
#include <Model/GLiNER2Error.h>

#include <Gliner2TestSupport/CapturedStandardOutput.h>
#include <Gliner2TestSupport/MlxArrays.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <mlx/mlx.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

namespace {

namespace mx = mlx::core;
using gliner2::Extractor;
using gliner2::GLiNER2;
using gliner2::GLiNER2Error;
using gliner2::config::ExtractorConfig;
using gliner2::config::ExtractorConfigError;
using orvalen::testing::CapturedStandardOutput;
using orvalen::testing::floatValues;

const char* const kNoWeights =
    "File not found: model.safetensors or gliner2_weights.safetensors + encoder_weights.safetensors";

class GLiNER2Loading : public testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new orvalen::testing::TemporaryHome();
        gliner2::testing::writeTinyCheckpoint(home_->path() / "single", "single");
        gliner2::testing::writeTinyCheckpoint(home_->path() / "two-file", "two-file");
    }
    static void TearDownTestSuite() { delete home_; }

    static std::filesystem::path folder(const std::string& name) { return home_->path() / name; }
    static gliner2::hub::ModelHubOptions hub() { return gliner2::testing::unusedHub(home_->path() / "hub"); }

    // A folder holding the named files of the two tiny checkpoints.
    static std::filesystem::path assemble(const std::string& name,
                                          const std::vector<std::pair<std::string, std::string>>& files) {
        const auto target = folder(name);
        std::filesystem::create_directories(target);
        for (const auto& [from, file] : files) {
            std::filesystem::copy_file(folder(from) / file, target / file,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        return target;
    }

    std::unique_ptr<GLiNER2> load(const std::filesystem::path& source) {
        CapturedStandardOutput quiet;  // the span head reports every tensor it loads
        return GLiNER2::fromPretrained(source.string(), hub());
    }

    static inline orvalen::testing::TemporaryHome* home_ = nullptr;
};

TEST_F(GLiNER2Loading, LoadsBothLayoutsIntoInferenceModeAndFrozen) {
    for (const char* layout : {"single", "two-file"}) {
        SCOPED_TRACE(layout);
        const std::unique_ptr<GLiNER2> model = load(folder(layout));
        EXPECT_EQ(model->config().hiddenSize, gliner2::testing::kTinyHidden);
        EXPECT_EQ(model->processor().tokenPooling(), gliner2::TokenPoolingType::first);
        EXPECT_FALSE(model->model().isTraining());
        EXPECT_TRUE(model->model().trainableParameters().empty());
        EXPECT_EQ(model->baseWeightsUrl(),
                  folder(layout) / (std::string(layout) == "single" ? "model.safetensors"
                                                                    : "gliner2_weights.safetensors"));
    }
}

TEST_F(GLiNER2Loading, EveryParameterComesFromTheCheckpoint) {
    const ExtractorConfig config = ExtractorConfig::load(folder("single") / "config.json");
    for (const char* layout : {"single", "two-file"}) {
        SCOPED_TRACE(layout);
        Extractor extractor(config);
        const auto fresh = extractor.parameters();
        CapturedStandardOutput quiet;
        if (std::string(layout) == "single") {
            extractor.loadWeights(folder(layout) / "model.safetensors");
        } else {
            extractor.loadWeights(folder(layout) / "gliner2_weights.safetensors",
                                  folder(layout) / "encoder_weights.safetensors");
        }
        for (const auto& [name, value] : extractor.parameters()) {
            EXPECT_NE(floatValues(value), floatValues(fresh.at(name))) << name << " kept its fresh value";
        }
    }
}

TEST_F(GLiNER2Loading, PrefersTheSingleFileWhenBothLayoutsArePresent) {
    // The single file of one checkpoint beside the pair of another, different one.
    orvalen::testing::runGliner2Reference(
        {"checkpoint", folder("other").string(), "--layout", "two-file", "--seed", "8"});
    const auto both = assemble("both", {{"single", "config.json"},
                                        {"single", "tokenizer.json"},
                                        {"single", "model.safetensors"},
                                        {"other", "gliner2_weights.safetensors"},
                                        {"other", "encoder_weights.safetensors"}});
    const std::unique_ptr<GLiNER2> model = load(both);
    EXPECT_EQ(model->baseWeightsUrl(), both / "model.safetensors");
    const auto single = gliner2::layers::loadSafetensors(folder("single") / "model.safetensors");
    EXPECT_EQ(floatValues(model->model().parameters().at("countPred.layers.2.weight")),
              floatValues(single.at("count_pred.2.weight")));
}

TEST_F(GLiNER2Loading, ReadsTheWeightLayoutFirstThenTheConfigurationThenTheTokenizer) {
    struct BrokenFolderCase {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::function<void(const std::filesystem::path&)> spoil;
        std::function<void(const std::exception&)> expectError;
    };
    const auto noWeights = [](const std::exception& error) {
        ASSERT_NE(dynamic_cast<const GLiNER2Error*>(&error), nullptr) << error.what();
        EXPECT_STREQ(error.what(), kNoWeights);
    };
    const auto configUnreadable = [](const std::exception& error) {
        const auto* configError = dynamic_cast<const ExtractorConfigError*>(&error);
        ASSERT_NE(configError, nullptr) << error.what();
        EXPECT_EQ(configError->kind(), ExtractorConfigError::Kind::unreadableFile);
    };
    const auto nothing = [](const std::filesystem::path&) {};
    const BrokenFolderCase cases[] = {
        {"heads file without the encoder file, nor a configuration",
         {{"two-file", "gliner2_weights.safetensors"}},
         nothing,
         noWeights},
        {"no weights at all", {{"single", "config.json"}, {"single", "tokenizer.json"}}, nothing, noWeights},
        {"weights without config.json: the configuration's error, not the (broken) tokenizer's",
         {{"single", "model.safetensors"}},
         [](const std::filesystem::path& target) { std::ofstream(target / "tokenizer.json") << "not json"; },
         configUnreadable},
        {"a malformed config.json",
         {{"single", "model.safetensors"}, {"single", "tokenizer.json"}},
         [](const std::filesystem::path& target) {
             std::ofstream(target / "config.json") << R"({"max_width": "8"})";
         },
         [](const std::exception& error) {
             const auto* configError = dynamic_cast<const ExtractorConfigError*>(&error);
             ASSERT_NE(configError, nullptr) << error.what();
             EXPECT_EQ(configError->kind(), ExtractorConfigError::Kind::notDecodable);
         }},
        {"no tokenizer.json",
         {{"single", "model.safetensors"}, {"single", "config.json"}},
         nothing,
         [](const std::exception& error) {
             EXPECT_NE(dynamic_cast<const std::filesystem::filesystem_error*>(&error), nullptr)
                 << error.what();
         }},
        {"a weight file that is not safetensors",
         {{"single", "config.json"}, {"single", "tokenizer.json"}},
         [](const std::filesystem::path& target) { std::ofstream(target / "model.safetensors") << "short"; },
         [](const std::exception& error) {
             EXPECT_NE(dynamic_cast<const gliner2::layers::SafeTensorsError*>(&error), nullptr)
                 << error.what();
         }},
    };
    int index = 0;
    for (const BrokenFolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = assemble("broken-" + std::to_string(index++), c.files);
        c.spoil(target);
        try {
            load(target);
            ADD_FAILURE() << "loaded";
        } catch (const std::exception& error) {
            c.expectError(error);
        }
    }
    // A source that is a file, not a folder, has no weights in it either.
    try {
        load(folder("single") / "config.json");
        ADD_FAILURE() << "loaded a file";
    } catch (const GLiNER2Error& error) {
        EXPECT_STREQ(error.what(), kNoWeights);
    }
}

TEST_F(GLiNER2Loading, AnAbsentAdapterPathAndFromLocalLoadTheSameModel) {
    int progressReports = 0;
    const auto counting = [&](double) { ++progressReports; };
    CapturedStandardOutput quiet;
    const std::unique_ptr<GLiNER2> plain =
        GLiNER2::fromPretrained(folder("single").string(), hub(), counting);
    const std::unique_ptr<GLiNER2> withoutAdapter =
        GLiNER2::fromPretrained(folder("single").string(), std::nullopt, hub(), counting);
    const std::unique_ptr<GLiNER2> local = GLiNER2::fromLocal(folder("single").string(), hub());
    EXPECT_EQ(progressReports, 0) << "a local folder downloads nothing";
    for (const auto& [name, value] : plain->model().parameters()) {
        ASSERT_EQ(floatValues(withoutAdapter->model().parameters().at(name)), floatValues(value)) << name;
        ASSERT_EQ(floatValues(local->model().parameters().at(name)), floatValues(value)) << name;
    }
    EXPECT_THROW(GLiNER2::fromLocal(folder("nothing-here").string(), hub()), std::exception);
}

TEST_F(GLiNER2Loading, AdapterOperationsNeedBaseWeights) {
    const ExtractorConfig config = ExtractorConfig::load(folder("single") / "config.json");
    GLiNER2 fresh(
        config, gliner2::SchemaTransformer::createFromLocalDirectory(folder("single"), config.tokenPooling));
    EXPECT_FALSE(fresh.baseWeightsUrl());
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"Failed to load weights: Base weights URL not available for adapter merging",
         [&] { fresh.loadAdapter((folder("single")).string()); }},
        {"Failed to load weights: Base weights URL not available", [&] { fresh.unloadAdapter(); }},
    };
    for (const auto& [message, call] : cases) {
        try {
            call();
            ADD_FAILURE() << "ran without base weights";
        } catch (const GLiNER2Error& error) {
            EXPECT_EQ(error.kind(), GLiNER2Error::Kind::weightLoadingFailed);
            EXPECT_STREQ(error.what(), message);
        }
    }
}

}  // namespace
