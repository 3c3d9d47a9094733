// CheckpointCompletenessTests.cpp: a checkpoint that lacks a tensor, has one of another shape, has a
// layer the encoder does not, or a tokenizer whose ids the vocabulary lacks, is refused at load with
// an error naming what is wrong, instead of loading as a model that runs and answers nonsense. Every
// tensor of the tiny checkpoint is taken away and misshapen in turn; the accepted alternative names
// still load; and a refused reload leaves the loaded weights as they were.
#include <Model/CheckpointCompleteness.h>

#include "TinyModel.h"

#include <Layers/SafeTensorsError.h>
#include <Layers/WeightFile.h>
#include <Model/Extractor.h>
#include <Model/GLiNER2.h>
#include <Model/GLiNER2Error.h>

#include <Gliner2TestSupport/CapturedStandardOutput.h>
#include <Gliner2TestSupport/MlxArrays.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <mlx/mlx.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

namespace mx = mlx::core;
using gliner2::checkCheckpointComplete;
using gliner2::Extractor;
using gliner2::GLiNER2;
using gliner2::GLiNER2Error;
using gliner2::config::ExtractorConfig;
using gliner2::layers::SafeTensorsError;
using gliner2::layers::WeightMap;
using orvalen::testing::floatValues;

class CheckpointCompleteness : public testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new orvalen::testing::TemporaryHome();
        folder_ = new std::filesystem::path(gliner2::testing::writeTinyCheckpoint(home_->path() / "tiny"));
        config_ = new ExtractorConfig(ExtractorConfig::load(*folder_ / "config.json"));
        sanitised_ = new WeightMap(
            Extractor::sanitize(gliner2::layers::loadSafetensors(*folder_ / "model.safetensors")));
    }
    static void TearDownTestSuite() {
        delete sanitised_;
        delete config_;
        delete folder_;
        delete home_;
    }

    // The check on one dictionary serving the encoder and the heads, as in the single-file layout.
    static void check(const WeightMap& weights) { checkCheckpointComplete(weights, weights, *config_); }

    static void expectRefused(const WeightMap& weights, SafeTensorsError::Kind kind,
                              const std::string& message) {
        try {
            check(weights);
            ADD_FAILURE() << "accepted";
        } catch (const SafeTensorsError& error) {
            EXPECT_EQ(error.kind(), kind);
            EXPECT_EQ(error.what(), message);
        }
    }

    static inline orvalen::testing::TemporaryHome* home_ = nullptr;
    static inline std::filesystem::path* folder_ = nullptr;
    static inline ExtractorConfig* config_ = nullptr;
    static inline WeightMap* sanitised_ = nullptr;
};

TEST_F(CheckpointCompleteness, AcceptsTheWholeCheckpoint) {
    EXPECT_NO_THROW(check(*sanitised_));
}

TEST_F(CheckpointCompleteness, RefusesTheCheckpointWithoutAnyOneOfItsTensors) {
    for (const auto& [name, tensor] : *sanitised_) {
        WeightMap without = *sanitised_;
        without.erase(name);
        if (name.ends_with("self_attn.out_proj.bias")) {
            EXPECT_NO_THROW(check(without)) << name << " is optional";
            continue;
        }
        SCOPED_TRACE(name);
        expectRefused(without, SafeTensorsError::Kind::weightNotFound, "Weight not found: " + name);
    }
}

TEST_F(CheckpointCompleteness, RefusesAnyTensorOfAnotherShape) {
    for (const auto& [name, tensor] : *sanitised_) {
        SCOPED_TRACE(name);
        mx::Shape shape = tensor.shape();
        shape.back() += 1;
        WeightMap misshapen = *sanitised_;
        misshapen.insert_or_assign(name, mx::zeros(shape));
        try {
            check(misshapen);
            ADD_FAILURE() << "accepted " << name << " widened by one";
        } catch (const SafeTensorsError& error) {
            EXPECT_EQ(error.kind(), SafeTensorsError::Kind::shapeMismatch) << error.what();
        }
    }
    WeightMap wordEmbeddings = *sanitised_;
    wordEmbeddings.insert_or_assign("encoder.embeddings.word_embeddings.weight", mx::zeros({255, 48}));
    expectRefused(wordEmbeddings, SafeTensorsError::Kind::shapeMismatch,
                  "Shape mismatch: expected [256, 48], got [255, 48]");
}

TEST_F(CheckpointCompleteness, TakesAnyRelativeTableOfAtLeastOneRow) {
    const std::string table = "encoder.encoder.rel_embeddings.weight";
    for (const int rows : {1, 300, 1024}) {
        WeightMap resized = *sanitised_;
        resized.insert_or_assign(table, mx::zeros({rows, 48}));
        EXPECT_NO_THROW(check(resized)) << rows;
    }
    WeightMap empty = *sanitised_;
    empty.insert_or_assign(table, mx::zeros({0, 48}));
    expectRefused(empty, SafeTensorsError::Kind::shapeMismatch,
                  "Shape mismatch: expected [1, 48], got [0, 48]");
    WeightMap flat = *sanitised_;
    flat.insert_or_assign(table, mx::zeros({512}));
    expectRefused(flat, SafeTensorsError::Kind::shapeMismatch,
                  "Shape mismatch: expected [512, 48], got [512]");
}

TEST_F(CheckpointCompleteness, RefusesALayerTheEncoderDoesNotHave) {
    WeightMap deeper = *sanitised_;
    deeper.insert_or_assign("encoder.encoder.layer.12.attention.self.query_proj.weight", mx::zeros({48, 48}));
    expectRefused(
        deeper, SafeTensorsError::Kind::invalidFormat,
        "Invalid SafeTensors format: encoder.encoder.layer.12.attention.self.query_proj.weight: the "
        "encoder has 12 layers (0 … 11)");
}

TEST_F(CheckpointCompleteness, AcceptsTheAlternativesTheLoadersRead) {
    const std::string layer = "countEmbed.transformer.transformerLayers.0.self_attn.";
    const mx::array fusedWeight = sanitised_->at(layer + "in_proj_weight");
    const mx::array fusedBias = sanitised_->at(layer + "in_proj_bias");
    WeightMap separate = *sanitised_;
    separate.erase(layer + "in_proj_weight");
    separate.erase(layer + "in_proj_bias");
    const char* names[] = {"q_proj", "k_proj", "v_proj"};
    for (int part = 0; part < 3; ++part) {
        separate.insert_or_assign(layer + names[part] + ".weight",
                                  mx::slice(fusedWeight, {128 * part, 0}, {128 * (part + 1), 128}));
        separate.insert_or_assign(layer + names[part] + ".bias",
                                  mx::slice(fusedBias, {128 * part}, {128 * (part + 1)}));
    }
    EXPECT_NO_THROW(check(separate));
    WeightMap separateWithoutBias = separate;
    separateWithoutBias.erase(layer + "k_proj.bias");
    expectRefused(separateWithoutBias, SafeTensorsError::Kind::weightNotFound,
                  "Weight not found: " + layer + "k_proj.bias");
    WeightMap halfFused = separate;
    halfFused.insert_or_assign(layer + "in_proj_weight",
                               fusedWeight);  // without its bias: the separate ones count
    EXPECT_NO_THROW(check(halfFused));

    WeightMap checkpointGruNames = *sanitised_;
    for (const auto& [camel, checkpoint] :
         {std::pair{"weightIH", "weight_ih_l0"}, std::pair{"biasHH", "bias_hh_l0"}}) {
        checkpointGruNames.insert_or_assign(std::string("countEmbed.gru.") + checkpoint,
                                            checkpointGruNames.at(std::string("countEmbed.gru.") + camel));
        checkpointGruNames.erase(std::string("countEmbed.gru.") + camel);
    }
    EXPECT_NO_THROW(check(checkpointGruNames));
    // When both are there the loader reads the camel-case one, so that one must fit.
    WeightMap bothGruNames = checkpointGruNames;
    bothGruNames.insert_or_assign("countEmbed.gru.weightIH", mx::zeros({144, 47}));
    expectRefused(bothGruNames, SafeTensorsError::Kind::shapeMismatch,
                  "Shape mismatch: expected [144, 48], got [144, 47]");
}

// Writes the tiny model folder with one change to its weights.
std::filesystem::path writeChangedModel(const std::filesystem::path& source,
                                        const std::filesystem::path& target,
                                        const std::function<void(WeightMap&)>& change) {
    std::filesystem::create_directories(target);
    std::filesystem::copy_file(source / "config.json", target / "config.json");
    std::filesystem::copy_file(source / "tokenizer.json", target / "tokenizer.json");
    WeightMap weights = gliner2::layers::loadSafetensors(source / "model.safetensors");
    change(weights);
    mx::save_safetensors((target / "model.safetensors").string(), weights);
    return target;
}

TEST_F(CheckpointCompleteness, LoadingATruncatedCheckpointFailsAndAReloadChangesNothing) {
    const auto hub = gliner2::testing::unusedHub(home_->path() / "hub");
    const auto truncated = writeChangedModel(*folder_, home_->path() / "truncated",
                                             [](WeightMap& weights) { weights.erase("count_pred.2.bias"); });
    orvalen::testing::CapturedStandardOutput quiet;
    try {
        GLiNER2::fromPretrained(truncated.string(), hub);
        ADD_FAILURE() << "loaded";
    } catch (const SafeTensorsError& error) {
        EXPECT_STREQ(error.what(), "Weight not found: countPred.layers.1.bias");
    }

    // A model whose base file is replaced by a truncated one keeps its weights when unloading fails.
    const auto working = writeChangedModel(*folder_, home_->path() / "working", [](WeightMap&) {});
    const std::unique_ptr<GLiNER2> model = GLiNER2::fromPretrained(working.string(), hub);
    const auto before = model->model().parameters();
    std::filesystem::copy_file(truncated / "model.safetensors", working / "model.safetensors",
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_THROW(model->unloadAdapter(), SafeTensorsError);
    for (const auto& [name, value] : model->model().parameters()) {
        ASSERT_EQ(floatValues(value), floatValues(before.at(name))) << name;
    }
}

TEST_F(CheckpointCompleteness, RefusesATokenizerWithIdsPastTheVocabulary) {
    const auto small = home_->path() / "small-vocabulary";
    writeChangedModel(*folder_, small, [](WeightMap& weights) {
        weights.insert_or_assign("encoder.embeddings.word_embeddings.weight", mx::zeros({100, 48}));
    });
    std::ofstream(small / "config.json") << R"({"hidden_size": 48, "vocab_size": 100})";
    const int largest = gliner2::UnigramTokenizer::fromFile(small / "tokenizer.json").largestId();
    ASSERT_GE(largest, 100);
    try {
        GLiNER2::fromPretrained(small.string(), gliner2::testing::unusedHub(home_->path() / "hub"));
        ADD_FAILURE() << "loaded";
    } catch (const GLiNER2Error& error) {
        EXPECT_EQ(error.kind(), GLiNER2Error::Kind::invalidConfig);
        EXPECT_EQ(error.what(),
                  "Invalid configuration: tokenizer id " + std::to_string(largest) + " ≥ vocab_size 100");
    }
}

}  // namespace
