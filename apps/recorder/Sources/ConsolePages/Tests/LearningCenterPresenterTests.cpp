// LearningCenterPresenterTests.cpp: the Learn page's fixed texts, card by card and prompt by prompt,
// and the order of prompts and dividers in the recipes card.
#include <ConsolePages/LearningCenterPresenter.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orvalen::consolepages {
namespace {

using Presenter = LearningCenterPresenter;

TEST(LearningCenterPresenter, TitleAndSectionEyebrows) {
    EXPECT_EQ(Presenter::kTitle, "Agent Memory");
    EXPECT_EQ(Presenter::kWorkflowsEyebrow, "Start with a workflow");
    EXPECT_EQ(Presenter::kRecipesEyebrow, "Agent memory recipes");
}

TEST(LearningCenterPresenter, TheThreeWorkflowCardsInOrder) {
    const LearningJob expected[] = {
        {"Prime an agent",
         "Give Claude Code, Codex, OpenCode, or Cursor the local files, tools, errors, and work threads "
         "Orvalen "
         "saw."},
        {"Draft artifacts",
         "Turn observed work into ADRs, TDDs, runbooks, PR notes, client handoffs, billing summaries, and "
         "weekly "
         "updates."},
        {"Reconstruct decisions",
         "Trace why an approach changed using timestamps, apps, files, and evidence your agent can cite."},
    };
    ASSERT_EQ(Presenter::kJobs.size(), std::size(expected));
    std::set<std::string_view> titles;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Presenter::kJobs[i].title, expected[i].title);
        EXPECT_EQ(Presenter::kJobs[i].detail, expected[i].detail);
        titles.insert(Presenter::kJobs[i].title);
    }
    EXPECT_EQ(titles.size(), Presenter::kJobs.size()) << "a title names its card";
}

TEST(LearningCenterPresenter, TheFourPromptsInOrder) {
    const char* const expected[] = {
        "What should my agent know before I continue this repo?",
        "Draft a client handoff from my last work block.",
        "Why did I switch approaches, and what evidence led there?",
        "Draft an ADR, TDD, or runbook candidate from today's work.",
    };
    ASSERT_EQ(Presenter::kPrompts.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(Presenter::kPrompts[i], expected[i]) << "prompt " << i;
    }
}

TEST(LearningCenterPresenter, ThreeDividersSeparateTheFourPromptsAndNoneFollowsTheLast) {
    std::string shape;
    for (const RecipeListItem& item : Presenter::recipeList()) {
        if (!shape.empty()) {
            shape += ' ';
        }
        shape += (item.kind == RecipeListItem::Kind::prompt ? "P" : "D") + std::to_string(item.prompt);
    }
    EXPECT_EQ(shape, "P0 D0 P1 D1 P2 D2 P3");
}

}  // namespace
}  // namespace orvalen::consolepages
