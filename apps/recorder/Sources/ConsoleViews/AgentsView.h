// AgentsView.h: the Agents page: which coding agents have the query tool's skill file, and a
// button per agent to install or reinstall it, drawn from an AgentsPagePresenter made with the
// page, which re-reads the skill files each time the page is shown. A failed install opens the "Installation
// Failed" alert ("installFailedAlert"), which closes without blocking anything. Children "emptyStateCard",
// "primaryGroupCard", rows "agentRow0"…"agentRow3", each holding "badge" and "installButton".
// Main thread.
#pragma once

#include <ConsoleWidgets/EditorialPage.h>
#include <ConsolePages/AgentsPagePresenter.h>

#include <filesystem>

namespace orvalen::console {

class AgentsView : public EditorialPage {
    Q_OBJECT

public:
    AgentsView(const Environment& environment, std::filesystem::path resources, QWidget* parent = nullptr);

protected:
    void buildContent(QWidget& content, QVBoxLayout& items) override;
    // The page outlives a closed window: each time it comes on screen again, the skill files are
    // read anew (an agent may have been set up, or its folder removed, meanwhile).
    void showEvent(QShowEvent* event) override;

private:
    void install(setup::AgentTarget target);

    consolepages::AgentsPagePresenter presenter_;
};

}  // namespace orvalen::console
