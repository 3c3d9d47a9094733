// AgentTarget.cpp: the agents' skill folders.
#include "AgentTarget.h"

#include <OrvalenFoundation/HomeFolder.h>

namespace orvalen::setup {
namespace {

struct TargetFacts {
    AgentTarget::Value value;
    const char* rawValue;
    const char* skillFolder;                // below the home folder; opencode's is "skill", singular
    std::array<const char*, 2> agentNames;  // nullptr: no second agent
};

constexpr std::array<TargetFacts, 5> kFacts = {{
    {AgentTarget::claudeShared, "claudeShared", ".claude/skills", {"Claude Code", "Cursor"}},
    {AgentTarget::opencode, "opencode", ".config/opencode/skill", {"OpenCode", nullptr}},
    {AgentTarget::gemini, "gemini", ".gemini/skills", {"Gemini CLI", nullptr}},
    {AgentTarget::codex, "codex", ".agents/skills", {"Codex CLI", nullptr}},
    {AgentTarget::goose, "goose", ".config/goose/skills", {"Goose", nullptr}},
}};

const TargetFacts& factsOf(AgentTarget::Value value) {
    return kFacts[static_cast<std::size_t>(value)];
}

}  // namespace

const std::array<AgentTarget, 5> AgentTarget::allCases = {claudeShared, opencode, gemini, codex, goose};

std::optional<AgentTarget> AgentTarget::fromRawValue(std::string_view rawValue) {
    for (const TargetFacts& facts : kFacts) {
        if (rawValue == facts.rawValue) {
            return AgentTarget(facts.value);
        }
    }
    return std::nullopt;
}

std::string AgentTarget::rawValue() const {
    return factsOf(value_).rawValue;
}

std::vector<std::string> AgentTarget::agentNames() const {
    std::vector<std::string> names;
    for (const char* name : factsOf(value_).agentNames) {
        if (name != nullptr) {
            names.emplace_back(name);
        }
    }
    return names;
}

std::filesystem::path AgentTarget::installPath(const Environment& environment) const {
    return resolveHomeFolder(environment) / factsOf(value_).skillFolder / "orvalen-query" / "SKILL.md";
}

}  // namespace orvalen::setup
