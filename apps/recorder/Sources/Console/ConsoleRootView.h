// ConsoleRootView.h: the Trust Console window's content. While the view model says the
// onboarding shell is due, the whole window is the shell; otherwise the console: a 4 px brand
// stripe across the top, and under it the sidebar, a divider and the page of the selected
// section. It follows the view model live: the section, and the step from the shell to the console
// when the onboarding ends or the person leaves it, without the window being reopened. The other
// way it never goes by itself: the onboarding moving back to warming up (its probe runs on while
// the person reads a page) leaves the console where it is, and only the window controller, when the
// window is opened anew or the first run is asked for, brings the shell back
// (showWhatTheOnboardingCallsFor()). At least 760 by 520. Children "brandStripe", "sidebar",
// "pageArea" (console) or the shell. Main thread; the view model outlives it.
#pragma once

#include <ConsolePages/ConsolePageServices.h>
#include <ConsolePages/ConsoleViewModel.h>

#include <QWidget>

#include <chrono>
#include <optional>
#include <string>

namespace orvalen::console {

class PageArea;
class ConsoleSidebar;

class ConsoleRootView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMinimumWidth = 760;
    static constexpr int kMinimumHeight = 520;

    // `versionText` goes at the sidebar's foot; `pageTransition` is how long pages cross-fade;
    // `services` are what the pages use beyond the view model.
    ConsoleRootView(ConsoleViewModel& viewModel, std::optional<std::string> versionText,
                    std::chrono::milliseconds pageTransition, ConsolePageServices services = {},
                    QWidget* parent = nullptr);

    bool isShowingOnboardingShell() const { return showingShell_; }
    // The shell when the view model says it is due, else the console.
    void showWhatTheOnboardingCallsFor();
    // The page shown in the console, or the shell.
    QWidget* currentPage() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The shell or the console; nothing when it is shown already.
    void showContent(bool shell);
    void showPageOfSection();

    ConsoleViewModel& viewModel_;
    std::optional<std::string> versionText_;
    std::chrono::milliseconds pageTransition_;
    ConsolePageServices services_;
    bool showingShell_ = false;
    QWidget* content_ = nullptr;    // the console body or the shell; a child
    PageArea* pageArea_ = nullptr;  // in the console body
    std::optional<Navigation> shownSection_;
    ConsoleViewModel::Subscription subscription_;  // last: ends before the children go
};

}  // namespace orvalen::console
