// Environment.h: the process environment and the password database behind one small interface, so
// that every setting reader and the home resolver can be tested without touching the real process.
#pragma once

#include <optional>
#include <string>

namespace orvalen {

class Environment {
public:
    virtual ~Environment() = default;
    // The variable's value, or nullopt when it is not set (an empty value is a value).
    virtual std::optional<std::string> get(const std::string& name) const = 0;
    // The current user's home folder from the password database, or nullopt when there is no entry.
    virtual std::optional<std::string> passwordDatabaseHome() const = 0;
};

// The real process: getenv and getpwuid_r. Reads afresh at every call.
class ProcessEnvironment final : public Environment {
public:
    std::optional<std::string> get(const std::string& name) const override;
    std::optional<std::string> passwordDatabaseHome() const override;
};

// The shared instance over the real process; it holds no state.
const Environment& processEnvironment();

}  // namespace orvalen
