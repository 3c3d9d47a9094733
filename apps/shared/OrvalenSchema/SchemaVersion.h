// SchemaVersion.h: the database schema version both programs require. The recorder's migrations
// leave it in PRAGMA user_version; readers and stores refuse a database below it and accept newer.
#pragma once

#include <cstdint>

namespace orvalen {

struct SchemaVersion {
    static constexpr std::int32_t current = 24;
};

}  // namespace orvalen
