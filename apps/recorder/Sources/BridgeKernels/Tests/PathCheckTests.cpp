// PathCheckTests.cpp: the choice of each kernel's path when the bridge loads the library: the widest
// the processor runs among those allowed, each wide one checked against avx2 and refused beyond its
// tolerance, and the report the bridge logs. The kernels' own results on each path are the other
// suites' (OnEachPath.h).
#include <BridgeKernels/BridgeKernels.h>
#include <BridgeKernels/KernelPaths.h>
#include <BridgeKernels/PathCheck.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace orvalen::bridge_kernels {
namespace {

// Every kernel's path as it was, put back at the end of a test.
class KeptPaths {
public:
    KeptPaths() {
        for (const Kernel kernel : kKernels) {
            kept_[static_cast<std::size_t>(kernel)] = pathOf(kernel);
        }
    }
    ~KeptPaths() {
        for (const Kernel kernel : kKernels) {
            setPath(kernel, kept_[static_cast<std::size_t>(kernel)]);
        }
    }

private:
    std::array<Path, std::size(kKernels)> kept_{};
};

// The widest of the kernel's paths the processor runs among `allowed` (empty: all).
Path widestRun(Kernel kernel, const std::vector<Path>& allowed) {
    for (const Path path : pathsOf(kernel)) {
        const bool permitted = allowed.empty() || path == Path::portable ||
                               std::find(allowed.begin(), allowed.end(), path) != allowed.end();
        if (permitted && processorRuns(path)) {
            return path;
        }
    }
    return Path::portable;
}

TEST(PathCheck, TakesTheWidestPathTheProcessorRunsAmongThoseAllowed) {
    const KeptPaths kept;
    const std::vector<std::vector<Path>> allowedLists = {
        {},                           // as shipped: every path
        {Path::avx2},                 // an AVX2-only processor, as the benchmark plays one
        {Path::avx2, Path::avxVnni},  // a laptop processor with AVX-VNNI and no AVX-512
        {Path::avx2, Path::avx512},   // AVX-512 without its dot products
        {Path::portable},             // no vector instructions at all
    };
    for (const auto& allowed : allowedLists) {
        SCOPED_TRACE("paths allowed: " + std::to_string(allowed.size()));
        const std::vector<PathChoice> choices = choosePaths(allowed);
        ASSERT_EQ(choices.size(), std::size(kKernels));
        for (const PathChoice& choice : choices) {
            SCOPED_TRACE(nameOf(choice.kernel));
            EXPECT_EQ(choice.path, widestRun(choice.kernel, allowed));
            EXPECT_EQ(pathOf(choice.kernel), choice.path) << "the choice is in force";
            EXPECT_TRUE(choice.refused.empty());
            EXPECT_LE(choice.deviation.largest, choice.deviation.allowed);
        }
    }
}

TEST(PathCheck, APathThatDiffersBeyondItsToleranceIsRefusedAndTheNextTaken) {
    const KeptPaths kept;
    bool refusedOne = false;
    // A tolerance of zero takes only results bitwise equal to avx2's.
    for (const PathChoice& choice : choosePaths({}, 0.0)) {
        SCOPED_TRACE(nameOf(choice.kernel));
        for (const Path path : pathsOf(choice.kernel)) {
            if (path == choice.path || !processorRuns(path) || path == Path::avx2 || path == Path::portable) {
                break;
            }
            const Deviation deviation = deviationFromAvx2(choice.kernel, path);
            ASSERT_GT(deviation.largest, 0.0) << nameOf(path) << " is bitwise equal to avx2, yet refused";
            refusedOne = true;
        }
        EXPECT_EQ(choice.deviation.largest, 0.0) << "the path taken is bitwise equal to avx2";
        for (const std::string& reason : choice.refused) {
            EXPECT_NE(reason.find("refused: deviation"), std::string::npos) << reason;
            EXPECT_NE(reason.find("beyond the allowed 0"), std::string::npos) << reason;
        }
    }
    if (!refusedOne) {
        GTEST_SKIP() << "this processor runs no path whose results differ from avx2's: no refusal seen";
    }
}

TEST(PathCheck, TheReportSaysWhichPathEachKernelTakesAndWhy) {
    const KeptPaths kept;
    char report[4096];
    ASSERT_EQ(orvalen_bridge_kernels_choose_paths("avx2", 1.0, report, sizeof report), 0);
    const std::string avx2Only = report;
    for (const Kernel kernel : kKernels) {
        const std::string line = std::string(nameOf(kernel)) + ": " + nameOf(pathOf(kernel)) + "\n";
        EXPECT_NE(avx2Only.find(line), std::string::npos) << avx2Only;
    }
    ASSERT_EQ(orvalen_bridge_kernels_choose_paths(nullptr, 1.0, report, sizeof report), 0);
    const std::string all = report;
    if (processorRuns(Path::avx512Vnni)) {
        EXPECT_NE(all.find("int8 products: avx512-vnni (checked against avx2 on small products: deviation 0, "
                           "allowed 1e-06)\n"),
                  std::string::npos)
            << all;
    }
    char small[12];
    ASSERT_EQ(orvalen_bridge_kernels_choose_paths("", 1.0, small, sizeof small), 0);
    EXPECT_EQ(std::string(small), all.substr(0, sizeof small - 1))
        << "a short buffer gets the report's start";
    const Path before = pathOf(Kernel::int8Product);
    EXPECT_EQ(orvalen_bridge_kernels_choose_paths("avx2,avx1024", 1.0, report, sizeof report), 1);
    EXPECT_EQ(pathOf(Kernel::int8Product), before) << "an unknown path name chooses nothing";
}

}  // namespace
}  // namespace orvalen::bridge_kernels
