// TopicBlockStoreFixture.h: a test with a topic-block store on its own io_context over a fresh
// migrated database, driven call by call; the store is closed after each test.
#pragma once

#include "TopicBlockTestDatabase.h"

#include <TopicBlocks/TopicBlockStore.sqlite.adapter.h>

#include <OrvalenTestSupport/RunBlocking.h>

#include <gtest/gtest.h>

namespace orvalen::topicblocks::testing {

class TopicBlockStoreFixture : public ::testing::Test {
protected:
    void TearDown() override { run(store.close()); }

    template <typename T>
    T run(asio::awaitable<T> call) {
        return orvalen::testing::runBlocking(context, std::move(call));
    }
    const store::testing::RawDatabase& db() const { return database.read(); }

    asio::io_context context;
    TopicBlockTestDatabase database;
    SQLiteTopicBlockStore store{context.get_executor(), database.path()};
};

}  // namespace orvalen::topicblocks::testing
