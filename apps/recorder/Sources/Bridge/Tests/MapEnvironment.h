// MapEnvironment.h: an environment of given variables and no password-database entry, for tests
// of settings and of a missing home folder.
#pragma once

#include <OrvalenFoundation/Environment.h>

#include <map>
#include <optional>
#include <string>

namespace orvalen::bridge {

class MapEnvironment final : public Environment {
public:
    explicit MapEnvironment(std::map<std::string, std::string> values) : values_(std::move(values)) {}
    std::optional<std::string> get(const std::string& name) const override {
        const auto found = values_.find(name);
        return found == values_.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<std::string> passwordDatabaseHome() const override { return std::nullopt; }

private:
    std::map<std::string, std::string> values_;
};

}  // namespace orvalen::bridge
