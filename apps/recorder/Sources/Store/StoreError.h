// StoreError.h: the shape every store's error shares. Each store names its own cases (Kind) and its
// own readable description (what()); message() is SQLite's message, or "unknown" when it gave none.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace orvalen::store {

template <typename KindType>
class StoreError : public std::runtime_error {
public:
    using Kind = KindType;

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // The versions of a schema mismatch (the database's and the required one); 0 for other cases.
    std::int32_t current() const { return current_; }
    std::int32_t expected() const { return expected_; }

protected:
    StoreError(Kind kind, std::string message, const std::string& description, std::int32_t current = 0,
               std::int32_t expected = 0)
        : std::runtime_error(description),
          kind_(kind),
          message_(std::move(message)),
          current_(current),
          expected_(expected) {}

private:
    Kind kind_;
    std::string message_;
    std::int32_t current_;
    std::int32_t expected_;
};

}  // namespace orvalen::store
