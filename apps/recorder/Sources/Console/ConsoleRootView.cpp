// ConsoleRootView.cpp: see ConsoleRootView.h. Content that leaves is deleted later, never while
// one of its own signals runs (a page's button may be what moved the onboarding on).
#include "ConsoleRootView.h"

#include <ConsoleWidgets/BrandStripe.h>
#include <ConsoleWidgets/HairlineDivider.h>
#include <ConsoleWidgets/OrvalenTheme.h>
#include <ConsoleWidgets/PageArea.h>
#include "ConsoleSidebar.h"
#include "TrustConsolePages.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace orvalen::console {

ConsoleRootView::ConsoleRootView(ConsoleViewModel& viewModel, std::optional<std::string> versionText,
                                 std::chrono::milliseconds pageTransition, ConsolePageServices services,
                                 QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      versionText_(std::move(versionText)),
      pageTransition_(pageTransition),
      services_(std::move(services)) {
    setObjectName(QStringLiteral("ConsoleRootView"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    showWhatTheOnboardingCallsFor();
    subscription_ = viewModel_.observe([this](ConsoleViewModel::Property property) {
        using Property = ConsoleViewModel::Property;
        if (property == Property::onboardingStage || property == Property::onboardingOutcome) {
            // Only ever from the shell to the console: a page the person opened stays theirs.
            if (showingShell_ && !viewModel_.shouldShowOnboardingShell()) {
                showContent(false);
            }
        } else if (property == Property::navigation) {
            showPageOfSection();
        }
    });
}

QWidget* ConsoleRootView::currentPage() const {
    return showingShell_ ? content_ : (pageArea_ != nullptr ? pageArea_->page() : nullptr);
}

void ConsoleRootView::showWhatTheOnboardingCallsFor() {
    showContent(viewModel_.shouldShowOnboardingShell());
}

void ConsoleRootView::showContent(bool shell) {
    if (content_ != nullptr && shell == showingShell_) {
        return;
    }
    showingShell_ = shell;
    if (content_ != nullptr) {
        content_->hide();
        layout()->removeWidget(content_);
        content_->deleteLater();
        pageArea_ = nullptr;
        shownSection_.reset();
    }
    if (shell) {
        content_ = makeOnboardingShell(viewModel_, this);
    } else {
        content_ = new QWidget(this);
        content_->setObjectName(QStringLiteral("consoleBody"));
        auto* body = new QVBoxLayout(content_);
        body->setContentsMargins(0, 0, 0, 0);
        body->setSpacing(0);
        body->addWidget(BrandStripe::acrossTheTop(content_));
        auto* columns = new QHBoxLayout();
        columns->setContentsMargins(0, 0, 0, 0);
        columns->setSpacing(0);
        columns->addWidget(new ConsoleSidebar(viewModel_, versionText_, content_));
        columns->addWidget(new HairlineDivider(Qt::Vertical, content_));
        pageArea_ = new PageArea(pageTransition_, content_);
        columns->addWidget(pageArea_, 1);
        body->addLayout(columns, 1);
        showPageOfSection();
    }
    layout()->addWidget(content_);
    content_->show();
}

void ConsoleRootView::showPageOfSection() {
    if (pageArea_ == nullptr || shownSection_ == viewModel_.navigation()) {
        return;
    }
    shownSection_ = viewModel_.navigation();
    pageArea_->showPage(makeConsolePage(*shownSection_, viewModel_, services_, pageArea_));
}

void ConsoleRootView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), OrvalenTheme::parchment());
}

}  // namespace orvalen::console
