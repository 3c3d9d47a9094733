// RelativeAttentionTests.cpp: the disentangled attention kernel against the formula written out in
// double precision (scores, both relative terms gathered by their index, the mask, the softmax and
// the weighted values), on both code paths, with either relative term left out, and with a mask of
// −10000 on padded keys, which must leave the kept keys' result as it is without them.
#include <Kernels/RelativeAttention.h>

#include "KernelReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace gliner2::kernels;
using gliner2::kernels::testing::pathName;
using gliner2::kernels::testing::pathsToTest;
using gliner2::kernels::testing::spreadValues;

struct Problem {
    int batch;
    int length;
    int heads;
    int headDim;
    int tableRows;
    std::vector<float> projections;
    std::vector<float> positionKeys;
    std::vector<float> positionQueries;
    std::vector<std::int32_t> contentToPosition;
    std::vector<std::int32_t> positionToContent;
    std::vector<float> mask;

    int hidden() const { return heads * headDim; }

    RelativeAttentionInput input(bool keys, bool queries, bool masked) const {
        return {batch,
                length,
                heads,
                headDim,
                projections.data(),
                keys ? positionKeys.data() : nullptr,
                queries ? positionQueries.data() : nullptr,
                tableRows,
                contentToPosition.data(),
                positionToContent.data(),
                masked ? mask.data() : nullptr,
                std::sqrt(static_cast<float>(headDim * 3))};
    }
};

Problem makeProblem(int batch, int length, int heads, int headDim) {
    Problem p{batch, length, heads, headDim, 2 * length + 1, {}, {}, {}, {}, {}, {}};
    p.projections = spreadValues(static_cast<std::size_t>(batch) * length * 3 * p.hidden(), 11);
    p.positionKeys = spreadValues(static_cast<std::size_t>(p.tableRows) * p.hidden(), 12);
    p.positionQueries = spreadValues(static_cast<std::size_t>(p.tableRows) * p.hidden(), 13);
    for (int i = 0; i < length; ++i) {
        for (int j = 0; j < length; ++j) {
            p.contentToPosition.push_back(length + i - j);  // as the encoder's index: one row per distance
            p.positionToContent.push_back(length - (i - j));
        }
    }
    // The last key of every record but the first is padding.
    p.mask.assign(static_cast<std::size_t>(batch) * length, 0.0f);
    for (int record = 1; record < batch; ++record) {
        p.mask[static_cast<std::size_t>(record) * length + length - 1] = -10000.0f;
    }
    return p;
}

std::vector<double> reference(const Problem& p, const RelativeAttentionInput& input) {
    const int hidden = p.hidden();
    std::vector<double> out(static_cast<std::size_t>(p.batch) * p.length * hidden);
    const auto at = [&](int record, int token, int part, int head, int component) {
        return static_cast<double>(
            p.projections[((static_cast<std::size_t>(record) * p.length + token) * 3 + part) * hidden +
                          head * p.headDim + component]);
    };
    for (int record = 0; record < p.batch; ++record) {
        for (int head = 0; head < p.heads; ++head) {
            for (int i = 0; i < p.length; ++i) {
                std::vector<double> scores(static_cast<std::size_t>(p.length));
                for (int j = 0; j < p.length; ++j) {
                    double sum = 0.0;
                    const int keyRow = p.contentToPosition[static_cast<std::size_t>(i) * p.length + j];
                    const int queryRow = p.positionToContent[static_cast<std::size_t>(j) * p.length + i];
                    for (int c = 0; c < p.headDim; ++c) {
                        sum += at(record, i, 0, head, c) * at(record, j, 1, head, c);
                        if (input.positionKeys != nullptr) {
                            sum += at(record, i, 0, head, c) *
                                   p.positionKeys[static_cast<std::size_t>(keyRow) * hidden +
                                                  head * p.headDim + c];
                        }
                        if (input.positionQueries != nullptr) {
                            sum += at(record, j, 1, head, c) *
                                   p.positionQueries[static_cast<std::size_t>(queryRow) * hidden +
                                                     head * p.headDim + c];
                        }
                    }
                    scores[static_cast<std::size_t>(j)] =
                        sum / input.scale + (input.additiveMask != nullptr
                                                 ? p.mask[static_cast<std::size_t>(record) * p.length + j]
                                                 : 0.0);
                }
                const double highest = *std::max_element(scores.begin(), scores.end());
                double total = 0.0;
                for (double& score : scores) {
                    score = std::exp(score - highest);
                    total += score;
                }
                for (int c = 0; c < p.headDim; ++c) {
                    double value = 0.0;
                    for (int j = 0; j < p.length; ++j) {
                        value += scores[static_cast<std::size_t>(j)] / total * at(record, j, 2, head, c);
                    }
                    out[(static_cast<std::size_t>(record) * p.length + i) * hidden + head * p.headDim + c] =
                        value;
                }
            }
        }
    }
    return out;
}

TEST(RelativeAttention, MatchesTheFormula) {
    struct Case {
        int batch, length, heads, headDim;
        bool keys, queries, masked;
    };
    const Case cases[] = {{1, 1, 1, 4, true, true, false},    {2, 5, 3, 4, true, true, true},
                          {1, 17, 2, 8, true, false, false},  {1, 9, 2, 3, false, true, false},
                          {3, 12, 4, 16, false, false, true}, {1, 70, 12, 64, true, true, false}};
    for (const InstructionSet path : pathsToTest()) {
        const PinnedInstructionSet pinned(path);
        for (const Case& c : cases) {
            SCOPED_TRACE(pathName(path) + " " + std::to_string(c.batch) + "x" + std::to_string(c.length) +
                         " heads " + std::to_string(c.heads) + "x" + std::to_string(c.headDim) +
                         (c.keys ? " c2p" : "") + (c.queries ? " p2c" : "") + (c.masked ? " masked" : ""));
            const Problem problem = makeProblem(c.batch, c.length, c.heads, c.headDim);
            const RelativeAttentionInput input = problem.input(c.keys, c.queries, c.masked);
            std::vector<float> out(static_cast<std::size_t>(c.batch) * c.length * problem.hidden(), -1.0f);
            relativeAttention(input, out.data());
            const std::vector<double> expected = reference(problem, input);
            for (std::size_t index = 0; index < out.size(); ++index) {
                ASSERT_NEAR(out[index], expected[index], 1e-5) << "at " << index;
            }
        }
    }
}

TEST(RelativeAttention, AMaskedKeyAddsNothing) {
    // Record 1 of the problem masks its last key; the same record cut to the kept keys (its index
    // rows cut the same way) must give its kept queries the same outputs.
    const Problem full = makeProblem(2, 6, 2, 4);
    Problem cut = makeProblem(1, 5, 2, 4);
    const int hidden = full.hidden();
    for (int token = 0; token < 5; ++token) {
        for (int slot = 0; slot < 3 * hidden; ++slot) {
            cut.projections[static_cast<std::size_t>(token) * 3 * hidden + slot] =
                full.projections[(static_cast<std::size_t>(6) + token) * 3 * hidden + slot];
        }
    }
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            cut.contentToPosition[static_cast<std::size_t>(i) * 5 + j] =
                full.contentToPosition[static_cast<std::size_t>(i) * 6 + j];
            cut.positionToContent[static_cast<std::size_t>(i) * 5 + j] =
                full.positionToContent[static_cast<std::size_t>(i) * 6 + j];
        }
    }
    cut.tableRows = full.tableRows;
    cut.positionKeys = full.positionKeys;
    cut.positionQueries = full.positionQueries;
    std::vector<float> fullOut(static_cast<std::size_t>(2) * 6 * hidden);
    std::vector<float> cutOut(static_cast<std::size_t>(5) * hidden);
    relativeAttention(full.input(true, true, true), fullOut.data());
    relativeAttention(cut.input(true, true, false), cutOut.data());
    for (int token = 0; token < 5; ++token) {
        for (int slot = 0; slot < hidden; ++slot) {
            EXPECT_NEAR(fullOut[(static_cast<std::size_t>(6) + token) * hidden + slot],
                        cutOut[static_cast<std::size_t>(token) * hidden + slot], 1e-6)
                << "token " << token << " slot " << slot;
        }
    }
}

}  // namespace
