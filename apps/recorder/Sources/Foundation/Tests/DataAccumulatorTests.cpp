// DataAccumulatorTests.cpp: a stream's output keeps its tail and counts every byte, however it
// arrives and from however many threads.
#include <Foundation/DataAccumulator.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace orvalen {
namespace {

TEST(DataAccumulator, KeepsTheLastBytesInArrivalOrderAndCountsThemAll) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, ""},
        {"under the limit", {"ab", "cd"}, "abcd"},
        {"exactly the limit", {"abcdefgh"}, "abcdefgh"},
        {"over it in small chunks", {"abc", "def", "ghi", "jkl"}, "efghijkl"},
        {"one chunk over twice the limit", {"0123456789abcdefghij"}, "cdefghij"},
        {"a long run of chunks", std::vector<std::string>(100, "xy"), "xyxyxyxy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataAccumulator accumulator(8);
        std::uint64_t total = 0;
        for (const auto& chunk : c.chunks) {
            accumulator.append(chunk);
            total += chunk.size();
        }
        EXPECT_EQ(accumulator.collect(), c.kept);
        EXPECT_EQ(accumulator.totalBytes(), total);
    }
}

TEST(DataAccumulator, TheDefaultLimitIsEightMebibytes) {
    DataAccumulator accumulator;
    const std::string head(1024 * 1024, 'h');
    const std::string body(8 * 1024 * 1024 - 3, 'b');
    accumulator.append(head);
    accumulator.append(body);
    accumulator.append("end");
    const auto kept = accumulator.collect();
    EXPECT_EQ(kept.size(), 8U * 1024 * 1024);
    EXPECT_TRUE(kept.ends_with("bend"));
    EXPECT_EQ(kept.front(), 'b');
    EXPECT_EQ(accumulator.totalBytes(), head.size() + body.size() + 3);
}

TEST(DataAccumulator, ChunksFromSeveralThreadsAreEachKeptWhole) {
    DataAccumulator accumulator(1 << 20);
    std::vector<std::thread> writers;
    for (char letter : {'a', 'b', 'c', 'd'}) {
        writers.emplace_back([&, letter] {
            for (int i = 0; i < 1000; ++i) {
                accumulator.append(std::string(16, letter));
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    const auto kept = accumulator.collect();
    ASSERT_EQ(kept.size(), 4U * 1000 * 16);
    for (std::size_t at = 0; at < kept.size(); at += 16) {
        ASSERT_EQ(kept.substr(at, 16), std::string(16, kept[at])) << "a chunk was torn at " << at;
    }
}

}  // namespace
}  // namespace orvalen
