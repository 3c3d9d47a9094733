// AdapterTests.cpp: low-rank adapters on a loaded model, against the merge the float64 reference
// computes with numpy: the adapted weights become W + (B·A)·α/r in both weight layouts (in the
// two-file layout the encoder's too), everything else stays as loaded, unloading returns to the base
// weights (both files of the two-file layout), a second adapter starts again from the base, and an
// adapter that cannot be used is refused with the model's weights untouched.
#include <Model/GLiNER2.h>

#include "TinyModel.h"

#include <LoRA/LoRAError.h>
#include <Layers/SafeTensorsError.h>
#include <Layers/WeightFile.h>

#include <Gliner2TestSupport/CapturedStandardOutput.h>
#include <Gliner2TestSupport/MlxArrays.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <mlx/mlx.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

namespace mx = mlx::core;
using gliner2::GLiNER2;
using gliner2::layers::NamedParameters;
using gliner2::layers::WeightMap;
using orvalen::testing::CapturedStandardOutput;
using orvalen::testing::floatValues;
using orvalen::testing::maxAbsDifference;

// Each adapted module's parameter in the model and its weight's name in the checkpoint.
const std::pair<const char*, const char*> kAdapted[] = {
    {"encoder.layers.0.attention.queryProj.weight",
     "encoder.encoder.layer.0.attention.self.query_proj.weight"},
    {"spanRep.spanRepLayer.projectStart.layers.0.weight", "span_rep.span_rep_layer.project_start.0.weight"},
    {"countPred.layers.0.weight", "count_pred.0.weight"},
};

class Adapter : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        gliner2::testing::writeTinyCheckpoint(folder_, GetParam());
        orvalen::testing::runGliner2Reference({"lora", folder_.string(), adapter_.string(),
                                               expectedFile_.string(), "--rank", "4", "--alpha", "8"});
        model_ = GLiNER2::fromPretrained(folder_.string(), hub());
        base_ = model_->model().parameters();
    }

    gliner2::hub::ModelHubOptions hub() const { return gliner2::testing::unusedHub(home_.path() / "hub"); }

    void expectAdapted(const NamedParameters& parameters) const {
        const WeightMap expected = gliner2::layers::loadSafetensors(expectedFile_);
        for (const auto& [parameter, checkpointName] : kAdapted) {
            EXPECT_LT(maxAbsDifference(parameters.at(parameter), expected.at(checkpointName)), 1e-5)
                << parameter;
            EXPECT_GT(maxAbsDifference(parameters.at(parameter), base_.at(parameter)), 1e-3) << parameter;
        }
        for (const auto& [name, value] : parameters) {
            const bool adapted = std::any_of(std::begin(kAdapted), std::end(kAdapted),
                                             [&](const auto& entry) { return name == entry.first; });
            if (!adapted) {
                ASSERT_EQ(floatValues(value), floatValues(base_.at(name))) << name << " changed";
            }
        }
    }

    void expectBase(const NamedParameters& parameters) const {
        for (const auto& [name, value] : parameters) {
            ASSERT_EQ(floatValues(value), floatValues(base_.at(name))) << name;
        }
    }

    // An adapter folder with the reference's factors and the given configuration text.
    std::filesystem::path adapterWith(const std::string& name, const std::string& configJson) const {
        const auto folder = home_.path() / name;
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(adapter_ / "adapter_weights.safetensors",
                                   folder / "adapter_weights.safetensors");
        std::ofstream(folder / "adapter_config.json") << configJson;
        return folder;
    }

    orvalen::testing::TemporaryHome home_;
    std::filesystem::path folder_ = home_.path() / "tiny";
    std::filesystem::path adapter_ = home_.path() / "adapter";
    std::filesystem::path expectedFile_ = home_.path() / "merged.safetensors";
    CapturedStandardOutput quiet_;  // the span head reports every load
    std::unique_ptr<GLiNER2> model_;
    NamedParameters base_;
};

TEST_P(Adapter, MergesTheFactorsLikeTheReferenceAndUnloadsToTheBase) {
    model_->loadAdapter(adapter_.string());
    expectAdapted(model_->model().parameters());
    EXPECT_FALSE(model_->model().isTraining());
    EXPECT_TRUE(model_->model().trainableParameters().empty());

    // A second adapter is merged into the base weights again, not on top of the first.
    model_->loadAdapter(adapter_.string());
    expectAdapted(model_->model().parameters());

    model_->unloadAdapter();
    expectBase(model_->model().parameters());
    EXPECT_TRUE(model_->model().trainableParameters().empty());

    const std::unique_ptr<GLiNER2> adaptedAtLoad =
        GLiNER2::fromPretrained(folder_.string(), adapter_.string(), hub());
    expectAdapted(adaptedAtLoad->model().parameters());
}

TEST_P(Adapter, RefusesAnUnusableAdapterBeforeAnyWeightChanges) {
    using gliner2::lora::LoRAError;
    const std::string config = R"({"adapter_type": "lora", "adapter_version": "1.0", "lora_alpha": 8,
                                   "lora_dropout": 0, "target_modules": [], "lora_r": )";
    const auto rankZero = adapterWith("rank-zero", config + "0}");
    const auto misfit = home_.path() / "misfit";
    std::filesystem::create_directories(misfit);
    std::ofstream(misfit / "adapter_config.json") << config + "4}";
    mx::save_safetensors(
        (misfit / "adapter_weights.safetensors").string(),
        {{"count_pred.0.lora_A", mx::ones({4, 48})}, {"count_pred.0.lora_B", mx::ones({95, 4})}});
    const auto noWeights = home_.path() / "no-weights";
    std::filesystem::create_directories(noWeights);
    std::ofstream(noWeights / "adapter_config.json") << config + "4}";

    const std::pair<std::filesystem::path, std::function<void(const std::exception&)>> cases[] = {
        {rankZero,
         [](const std::exception& error) {
             const auto* refusal = dynamic_cast<const LoRAError*>(&error);
             ASSERT_NE(refusal, nullptr) << error.what();
             EXPECT_EQ(refusal->kind(), LoRAError::Kind::invalidAdapter);
         }},
        {misfit,
         [](const std::exception& error) {
             EXPECT_STREQ(
                 error.what(),
                 "count_pred.0: lora_B [95, 4] · lora_A [4, 48] does not fit count_pred.0.weight [96, 48]");
         }},
        {noWeights,
         [](const std::exception& error) {
             EXPECT_NE(dynamic_cast<const gliner2::layers::SafeTensorsError*>(&error), nullptr)
                 << error.what();
         }},
        {home_.path() / "absent",
         [](const std::exception& error) {
             const auto* refusal = dynamic_cast<const LoRAError*>(&error);
             ASSERT_NE(refusal, nullptr) << error.what();
             EXPECT_EQ(refusal->kind(), LoRAError::Kind::unreadableFile);
         }},
    };
    for (const auto& [adapter, expectError] : cases) {
        SCOPED_TRACE(adapter.filename().string());
        try {
            model_->loadAdapter(adapter.string());
            ADD_FAILURE() << "merged";
        } catch (const std::exception& error) {
            expectError(error);
        }
        expectBase(model_->model().parameters());
    }
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, Adapter, testing::Values("single", "two-file"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "single" ? "SingleFile" : "TwoFiles";
                         });

}  // namespace
