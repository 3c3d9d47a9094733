// AgentTarget.h: the coding agents whose skill folder can hold the query tool's skill, and where
// its SKILL.md goes for each, under the user's home folder. The Trust Console lists allCases in
// this order and shows claudeShared as two agents, Claude Code and Cursor, which read one folder.
#pragma once

#include <OrvalenFoundation/Environment.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalen::setup {

class AgentTarget {
public:
    enum Value { claudeShared, opencode, gemini, codex, goose };

    static const std::array<AgentTarget, 5> allCases;

    constexpr AgentTarget(Value value) : value_(value) {}  // NOLINT: a case reads as the target
    // Exactly one of the five case names; anything else (another letter case, a prefix) gives none.
    static std::optional<AgentTarget> fromRawValue(std::string_view rawValue);

    Value value() const { return value_; }
    // The case's name, which is also its identifier.
    std::string rawValue() const;
    std::string id() const { return rawValue(); }
    // The agent products that read the target's folder, in display order ("Claude Code", "Cursor"
    // for claudeShared; one name for each other target).
    std::vector<std::string> agentNames() const;
    // <home>/<the target's folder>/orvalen-query/SKILL.md. Throws HomeFolderError without a home.
    std::filesystem::path installPath(const Environment& environment = processEnvironment()) const;

    friend bool operator==(AgentTarget, AgentTarget) = default;

private:
    Value value_;
};

}  // namespace orvalen::setup

template <>
struct std::hash<orvalen::setup::AgentTarget> {
    std::size_t operator()(orvalen::setup::AgentTarget target) const noexcept {
        return std::hash<int>()(static_cast<int>(target.value()));
    }
};
