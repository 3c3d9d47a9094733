// MapEnvironment.h: an Environment made of given variables and a given password-database home
// (none unless named), for tests of settings and of the home resolver without touching the
// process's own environment.
#pragma once

#include <OrvalenFoundation/Environment.h>

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace orvalen::testing {

class MapEnvironment final : public Environment {
public:
    // A variable given as nullopt is not set, so a table of cases can leave one out.
    using Variables = std::map<std::string, std::optional<std::string>>;

    // Overloads rather than a defaulted std::optional parameter: GCC 12 at -O1 reports moving a
    // disengaged optional<string> temporary as maybe-uninitialized (a false positive) wherever the
    // constructor is inlined.
    explicit MapEnvironment(Variables variables) : variables_(std::move(variables)) {}
    explicit MapEnvironment(Variables variables, std::optional<std::string> passwordDatabaseHome)
        : variables_(std::move(variables)), passwordDatabaseHome_(std::move(passwordDatabaseHome)) {}
    // For a literal list: MapEnvironment({{"HOME", "/home/ana"}}) would otherwise also read as a
    // map built from the two strings taken as an iterator range, which the compiler calls ambiguous.
    explicit MapEnvironment(std::initializer_list<Variables::value_type> variables)
        : MapEnvironment(Variables(variables)) {}
    explicit MapEnvironment(std::initializer_list<Variables::value_type> variables,
                            std::optional<std::string> passwordDatabaseHome)
        : MapEnvironment(Variables(variables), std::move(passwordDatabaseHome)) {}

    std::optional<std::string> get(const std::string& name) const override {
        const auto found = variables_.find(name);
        return found == variables_.end() ? std::nullopt : found->second;
    }
    std::optional<std::string> passwordDatabaseHome() const override { return passwordDatabaseHome_; }

private:
    Variables variables_;
    std::optional<std::string> passwordDatabaseHome_;
};

}  // namespace orvalen::testing
