// TrustCenterRootView.cpp: see TrustCenterRootView.h. Content that leaves is deleted later, never
// while one of its own signals runs (a page's button may be what moved the onboarding on).
#include "TrustCenterRootView.h"

#include <ConsoleWidgets/BrandStripe.h>
#include <ConsoleWidgets/HairlineDivider.h>
#include <ConsoleWidgets/OrvalenTheme.h>
#include <ConsoleWidgets/PageArea.h>
#include "TrustCenterSidebar.h"
#include "TrustConsolePages.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace orvalen::console {

TrustCenterRootView::TrustCenterRootView(TrustCenterViewModel& viewModel,
                                         std::optional<std::string> versionText,
                                         std::chrono::milliseconds pageTransition,
                                         ConsolePageServices services, QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      versionText_(std::move(versionText)),
      pageTransition_(pageTransition),
      services_(std::move(services)) {
    setObjectName(QStringLiteral("TrustCenterRootView"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    showWhatTheOnboardingCallsFor();
    subscription_ = viewModel_.observe([this](TrustCenterViewModel::Property property) {
        using Property = TrustCenterViewModel::Property;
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

QWidget* TrustCenterRootView::currentPage() const {
    return showingShell_ ? content_ : (pageArea_ != nullptr ? pageArea_->page() : nullptr);
}

void TrustCenterRootView::showWhatTheOnboardingCallsFor() {
    showContent(viewModel_.shouldShowOnboardingShell());
}

void TrustCenterRootView::showContent(bool shell) {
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
        columns->addWidget(new TrustCenterSidebar(viewModel_, versionText_, content_));
        columns->addWidget(new HairlineDivider(Qt::Vertical, content_));
        pageArea_ = new PageArea(pageTransition_, content_);
        columns->addWidget(pageArea_, 1);
        body->addLayout(columns, 1);
        showPageOfSection();
    }
    layout()->addWidget(content_);
    content_->show();
}

void TrustCenterRootView::showPageOfSection() {
    if (pageArea_ == nullptr || shownSection_ == viewModel_.navigation()) {
        return;
    }
    shownSection_ = viewModel_.navigation();
    pageArea_->showPage(makeConsolePage(*shownSection_, viewModel_, services_, pageArea_));
}

void TrustCenterRootView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), OrvalenTheme::parchment());
}

}  // namespace orvalen::console
