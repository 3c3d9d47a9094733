// LearningCenterPresenter.h: what the Learn page ("Agent Memory") shows, without widgets: its title,
// the eyebrows of its two sections, the three workflow cards and the four prompts a user can give a
// coding agent once the agent skill is installed, and the order in which the prompts and the
// dividers between them stand. The texts are fixed: the page reads nothing, calls nothing and has no
// controls. Any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace orvalen::consolepages {

// One workflow card; its title is unique among the cards and names it.
struct LearningJob {
    std::string_view title;
    std::string_view detail;
};

// An item of the recipes card, top to bottom: a prompt (by its position) or the divider after one.
struct RecipeListItem {
    enum class Kind { prompt, divider };
    Kind kind;
    std::size_t prompt;  // the prompt's position; for a divider, the prompt it follows
};

struct LearningCenterPresenter {
    LearningCenterPresenter() = delete;

    static constexpr std::string_view kTitle = "Agent Memory";
    static constexpr std::string_view kWorkflowsEyebrow = "Start with a workflow";
    static constexpr std::string_view kRecipesEyebrow = "Agent memory recipes";

    static constexpr std::array<LearningJob, 3> kJobs{{
        {"Prime an agent",
         "Give Claude Code, Codex, OpenCode, or Cursor the local files, tools, errors, and work threads "
         "Orvalen saw."},
        {"Draft artifacts",
         "Turn observed work into ADRs, TDDs, runbooks, PR notes, client handoffs, billing summaries, and "
         "weekly "
         "updates."},
        {"Reconstruct decisions",
         "Trace why an approach changed using timestamps, apps, files, and evidence your agent can cite."},
    }};

    static constexpr std::array<std::string_view, 4> kPrompts{{
        "What should my agent know before I continue this repo?",
        "Draft a client handoff from my last work block.",
        "Why did I switch approaches, and what evidence led there?",
        "Draft an ADR, TDD, or runbook candidate from today's work.",
    }};

    // Every prompt in order, each but the last followed by a divider.
    static std::vector<RecipeListItem> recipeList();
};

}  // namespace orvalen::consolepages
