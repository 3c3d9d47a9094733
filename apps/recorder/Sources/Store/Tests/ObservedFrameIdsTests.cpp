// ObservedFrameIdsTests.cpp: which claimed frames already have an observation. The analyzer asks
// this after every claim so that a frame whose "analysed" mark was lost is never described twice.
#include <Store/ObservationStore.sqlite.adapter.h>

#include "StoreTestDatabase.h"

#include <OrvalenTestSupport/RunBlocking.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace orvalen::store {
namespace {

using orvalen::testing::runBlocking;
using testing::claimedFrame;
using testing::MigratedDatabase;

FrameDescription describedAs(const std::string& text) {
    FrameDescription description;
    description.description = text;
    description.activity = "coding";
    return description;
}

std::vector<std::string> sorted(std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(ObservedFrameIds, NamesTheFramesThatHaveAnObservationOnceEach) {
    MigratedDatabase database;
    asio::io_context context;
    SQLiteObservationStore store(context.get_executor(), database.path());
    // B is observed twice (as after a lost mark in an older version); C not at all.
    runBlocking(context,
                store.saveObservations({claimedFrame("A", 1), claimedFrame("B", 2), claimedFrame("B", 2)},
                                       {describedAs("a"), describedAs("b"), describedAs("b again")}));

    EXPECT_TRUE(runBlocking(context, store.observedFrameIds({})).empty());
    EXPECT_EQ(sorted(runBlocking(context, store.observedFrameIds({"C", "B", "A"}))),
              (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(runBlocking(context, store.observedFrameIds({"C", "D"})).empty());

    // More ids than SQLite binds in one statement still give every match.
    std::vector<std::string> many;
    for (int i = 0; i < 40'000; ++i) {
        many.push_back("unknown-" + std::to_string(i));
    }
    many.push_back("B");
    EXPECT_EQ(runBlocking(context, store.observedFrameIds(many)), std::vector<std::string>{"B"});

    runBlocking(context, store.close());
    try {
        runBlocking(context, store.observedFrameIds({"A"}));
        ADD_FAILURE() << "expected queryFailed after close()";
    } catch (const ObservationStoreError& error) {
        EXPECT_EQ(error.kind(), ObservationStoreError::Kind::queryFailed);
    }
}

}  // namespace
}  // namespace orvalen::store
