// EncoderParityTests.cpp: the encoder against an independent float64 forward pass of the same
// formulas (testing/gliner2_reference), on a tiny checkpoint the reference writes with the real file
// layout and tensor names: hidden size 48, the fixed 12 layers, 12 heads, 3072-wide feed-forward and
// 512 relative rows. Every hidden state (the embedding output and each layer's) must agree within
// 1e-4. The reference runs as a real child process, once per test, for that test's cases only.
#include <Config/ExtractorConfig.h>
#include <Encoder/DeBERTaEncoder.h>
#include <Layers/WeightFile.h>

#include <Gliner2TestSupport/Gliner2Reference.h>
#include <Gliner2TestSupport/MlxArrays.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace gliner2::encoder;
using gliner2::config::ExtractorConfig;
using gliner2::layers::loadSafetensors;
using gliner2::layers::WeightMap;
using orvalen::testing::floatValues;
using orvalen::testing::intValues;
using orvalen::testing::runGliner2Reference;

constexpr double kTolerance = 1e-4;

struct Case {
    std::string name;
    std::vector<std::vector<int>> ids;  // one row per record, padded
    std::optional<std::vector<std::vector<int>>> mask;
};

// Ids spread over the whole vocabulary, from a fixed linear congruential sequence.
std::vector<int> spreadIds(int count, int vocabSize, unsigned seed) {
    std::vector<int> ids;
    unsigned state = seed;
    for (int index = 0; index < count; ++index) {
        state = state * 1664525u + 1013904223u;
        ids.push_back(static_cast<int>((state >> 8) % static_cast<unsigned>(vocabSize)));
    }
    return ids;
}

// Records of the given lengths, padded with [PAD] (id 0) to the longest, and their 1/0 mask.
Case paddedCase(std::string name, const std::vector<int>& lengths, int vocabSize) {
    int longest = 0;
    for (const int length : lengths) {
        longest = std::max(longest, length);
    }
    Case c{std::move(name), {}, std::vector<std::vector<int>>{}};
    for (std::size_t record = 0; record < lengths.size(); ++record) {
        std::vector<int> row = spreadIds(lengths[record], vocabSize, 17u + static_cast<unsigned>(record));
        std::vector<int> mask(row.size(), 1);
        row.resize(static_cast<std::size_t>(longest), 0);
        mask.resize(static_cast<std::size_t>(longest), 0);
        c.ids.push_back(row);
        c.mask->push_back(mask);
    }
    return c;
}

mx::array toArray(const std::vector<std::vector<int>>& rows) {
    std::vector<int> flat;
    for (const auto& row : rows) {
        flat.insert(flat.end(), row.begin(), row.end());
    }
    return mx::array(flat.begin(), {static_cast<int>(rows.size()), static_cast<int>(rows.front().size())},
                     mx::int32);
}

class EncoderParity : public testing::Test {
protected:
    void SetUp() override {
        runGliner2Reference({"checkpoint", checkpoint_.string()});
        const ExtractorConfig config = ExtractorConfig::load(checkpoint_ / "config.json");
        DeBERTaConfig encoderConfig = DeBERTaConfig::gliner2Base();
        encoderConfig.vocabSize = config.vocabSize;
        encoderConfig.hiddenSize = config.hiddenSize;
        encoder_ = std::make_unique<DeBERTaEncoder>(encoderConfig);
        encoder_->loadGLiNER2Weights(loadSafetensors(checkpoint_ / "model.safetensors"));
        encoder_->train(false);
        vocabSize_ = static_cast<int>(config.vocabSize);
    }

    // Runs the reference on the cases and compares every hidden state of every case.
    void expectParity(const std::vector<Case>& cases) {
        nlohmann::json document = nlohmann::json::object();
        for (const Case& c : cases) {
            document[c.name] = {{"ids", c.ids},
                                {"mask", c.mask ? nlohmann::json(*c.mask) : nlohmann::json()}};
        }
        const auto casesFile = home_.writeFile("cases.json", document.dump());
        const auto expectedFile = home_.path() / "expected.safetensors";
        runGliner2Reference({"encode", checkpoint_.string(), casesFile.string(), expectedFile.string()});
        const WeightMap expected = loadSafetensors(expectedFile);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::optional<mx::array> mask;
            if (c.mask) {
                mask = toArray(*c.mask);
            }
            const DeBERTaEncoderOutput output = (*encoder_)(toArray(c.ids), mask);
            const mx::array& reference = expected.at(c.name + ".hidden_states");
            ASSERT_EQ(static_cast<std::size_t>(reference.shape(0)), output.hiddenStates.size());
            for (std::size_t depth = 0; depth < output.hiddenStates.size(); ++depth) {
                const mx::array expectedState =
                    mx::squeeze(mx::slice(reference, {static_cast<int>(depth), 0, 0, 0},
                                          {static_cast<int>(depth) + 1, reference.shape(1),
                                           reference.shape(2), reference.shape(3)}),
                                0);
                expectClose(output.hiddenStates[depth], expectedState, depth);
            }
        }
    }

    static void expectClose(const mx::array& actual, const mx::array& expected, std::size_t depth) {
        ASSERT_EQ(actual.shape(), expected.shape()) << "depth " << depth;
        const orvalen::testing::LargestDifference worst =
            orvalen::testing::largestDifference(actual, expected);
        const std::size_t width = static_cast<std::size_t>(actual.shape(2));
        const std::size_t length = static_cast<std::size_t>(actual.shape(1));
        EXPECT_LE(worst.size(), kTolerance)
            << "depth " << depth << ", record " << worst.index / (width * length) << ", token "
            << worst.index / width % length << ", component " << worst.index % width << ": " << worst.actual
            << " against " << worst.expected;
    }

    orvalen::testing::TemporaryHome home_;
    std::filesystem::path checkpoint_ = home_.path() / "tiny-gliner2";
    std::unique_ptr<DeBERTaEncoder> encoder_;
    int vocabSize_ = 0;
};

TEST_F(EncoderParity, OneRecordWithAndWithoutMask) {
    const std::vector<int> ids = spreadIds(23, vocabSize_, 3);
    expectParity({{"masked", {ids}, std::vector<std::vector<int>>{std::vector<int>(ids.size(), 1)}},
                  {"unmasked", {ids}, std::nullopt}});
}

TEST_F(EncoderParity, PaddedBatchOfThree) {
    expectParity({paddedCase("batch", {17, 9, 13}, vocabSize_)});
}

TEST_F(EncoderParity, ThreeHundredTokens) {
    expectParity({paddedCase("tokens300", {300}, vocabSize_)});
}

// Beyond 512 positions: distances past 511 share the last buckets and the c2p/p2c rows clip.
TEST_F(EncoderParity, SixHundredTokens) {
    expectParity({{"tokens600", {spreadIds(600, vocabSize_, 11)}, std::nullopt}});
}

TEST(EncoderReferenceBuckets, MatchTheReferenceTables) {
    const orvalen::testing::TemporaryHome home;
    const auto file = home.path() / "buckets.safetensors";
    runGliner2Reference({"buckets", file.string(), "1", "2", "300", "600"});
    const WeightMap expected = loadSafetensors(file);
    for (const int length : {1, 2, 300, 600}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(intValues(makeLogBucketPosition(length, 256, 512)),
                  intValues(expected.at("buckets." + std::to_string(length))));
    }
}

}  // namespace
