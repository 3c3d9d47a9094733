// ConsoleSidebar.h: the console's sidebar, 220 px wide on parchment: the wordmark over the
// eyebrow "Trust Console", the five section rows (Health, Learn, Agents, Settings, Support, on
// Ctrl+1 … Ctrl+5), and at its foot, always, the tray's two controls ("Pause Recording" / "Resume
// Recording" after the user's pause, and "Quit Orvalen": ConsolePages/RecorderControls), then the version,
// written as the build writes it, when there is one, under a divider. The selected row follows the
// view model's navigation; pressing a row (or its shortcut) sets it. Children "row.health" …
// "row.support", "pauseResumeButton", "quitButton" and "version". Main thread; the view model
// outlives it.
#pragma once

#include <ConsolePages/ConsoleViewModel.h>

#include <QWidget>

#include <map>
#include <optional>
#include <string>

class QPushButton;

namespace orvalen::console {

class NavigationRowButton;

class ConsoleSidebar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 220;

    ConsoleSidebar(ConsoleViewModel& viewModel, const std::optional<std::string>& versionText,
                   QWidget* parent = nullptr);

    NavigationRowButton* row(Navigation navigation) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showSelection();
    void showControls();

    ConsoleViewModel& viewModel_;
    std::map<Navigation, NavigationRowButton*> rows_;  // children
    QWidget* controls_ = nullptr;                      // child: the tray's two controls, always
    QPushButton* pauseResume_ = nullptr;               // child of controls_
    ConsoleViewModel::Subscription subscription_;      // last: ends before the rows go
};

}  // namespace orvalen::console
