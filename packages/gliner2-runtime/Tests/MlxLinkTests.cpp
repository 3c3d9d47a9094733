// MlxLinkTests.cpp: mlx is really linked and computes. A broken mlx install fails here, not when the
// entity runtime first loads a model.
#include <mlx/mlx.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace mx = mlx::core;

TEST(MlxLink, MatmulThenSoftmaxGivesTheExpectedNumbers) {
    const mx::array a({1.0f, 2.0f, 3.0f, 4.0f}, {2, 2});
    const mx::array b({0.5f, -1.0f, 1.5f, 0.0f}, {2, 2});
    // a @ b = [[3.5, -1], [7.5, -3]]
    mx::array product = mx::matmul(a, b);
    mx::array probabilities = mx::softmax(product, -1);
    mx::eval(probabilities);

    const float* p = probabilities.data<float>();
    const auto softmax = [](double x, double y) { return std::exp(x) / (std::exp(x) + std::exp(y)); };
    EXPECT_NEAR(p[0], softmax(3.5, -1.0), 1e-6);
    EXPECT_NEAR(p[1], softmax(-1.0, 3.5), 1e-6);
    EXPECT_NEAR(p[2], softmax(7.5, -3.0), 1e-6);
    EXPECT_NEAR(p[3], softmax(-3.0, 7.5), 1e-6);
    EXPECT_EQ(probabilities.shape(), (mx::Shape{2, 2}));
}

}  // namespace
