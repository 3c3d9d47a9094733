// OnboardingShellView.cpp: see OnboardingShellView.h. The content is remade only when the stage
// moves to another content (or the warm-up's detail changes), so that the first-question view
// keeps its state while the question runs; pill and footer follow every stage.
#include "OnboardingShellView.h"

#include <ConsoleWidgets/BrandStripe.h>
#include <ConsoleWidgets/BrandWordmark.h>
#include <ConsoleWidgets/EditorialPainting.h>
#include <ConsoleWidgets/EyebrowText.h>
#include <ConsoleWidgets/LeadingColumn.h>
#include "OnboardingQuestionView.h"
#include "OnboardingStageContents.h"
#include <ConsolePages/RecorderControls.h>
#include <ConsoleWidgets/OrvalenTheme.h>
#include <ConsoleWidgets/StatusPill.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvalen::console {

namespace {

QWidget* shellHeader(QWidget* parent) {
    auto* header = new QWidget(parent);
    header->setObjectName(QStringLiteral("header"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* brand = new QVBoxLayout();
    brand->setSpacing(4);
    auto* wordmark = new BrandWordmark(header);
    wordmark->setObjectName(QStringLiteral("wordmark"));
    brand->addWidget(wordmark);
    auto* eyebrow = new EyebrowText(QStringLiteral("First run"), OrvalenTheme::inkMuted(), header);
    eyebrow->setObjectName(QStringLiteral("headerEyebrow"));
    brand->addWidget(eyebrow);
    row->addLayout(brand);
    row->addStretch(1);
    return header;
}

}  // namespace

OnboardingShellView::OnboardingShellView(ConsoleViewModel& viewModel, QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      pillSlot_(new QHBoxLayout()),
      contentColumn_(new LeadingColumn(kContentMaxWidth, 0)),
      content_(contentColumn_->column()),
      refreshLater_(*this, [this] { refresh(); }) {
    setObjectName(QStringLiteral("OnboardingShellView"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(BrandStripe::acrossTheTop(this));

    // The scrolling page and, above it in the same cell, the pill at the top trailing corner.
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("shellArea"));
    auto* layers = new QGridLayout(area);
    layers->setContentsMargins(0, 0, 0, 0);
    layers->setSpacing(0);
    auto* scroll = new QScrollArea(area);
    scroll->setObjectName(QStringLiteral("shellScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The shell paints the cream; the scroll area and its surface stay see-through.
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto* surface = new QWidget();
    auto* surfaceLayout = new QVBoxLayout(surface);
    surfaceLayout->setContentsMargins(56, 42, 56, 42);
    surfaceLayout->setSpacing(0);
    auto* page = new LeadingColumn(kColumnMaxWidth, 26, surface);
    page->setObjectName(QStringLiteral("pageColumn"));
    page->addToLeadingRow(*surfaceLayout);
    surfaceLayout->addStretch(1);  // the page keeps to the top of a tall window
    scroll->setWidget(surface);
    surface->setAutoFillBackground(false);  // setWidget() turned it on
    layers->addWidget(scroll, 0, 0);

    auto* pillHolder = new QWidget(area);
    pillHolder->setObjectName(QStringLiteral("statusPillHolder"));
    // The pill only shows; clicks and wheel turns go through to the page and its scroll bar.
    pillHolder->setAttribute(Qt::WA_TransparentForMouseEvents);
    pillHolder->setLayout(pillSlot_);
    pillSlot_->setContentsMargins(0, 28, 34, 0);
    layers->addWidget(pillHolder, 0, 0, Qt::AlignTop | Qt::AlignRight);
    pillHolder->raise();
    outer->addWidget(area, 1);

    page->column().setAlignment(Qt::AlignTop);
    page->column().addWidget(shellHeader(page));
    contentColumn_->setObjectName(QStringLiteral("contentColumn"));
    contentColumn_->addToLeadingRow(page->column());
    footer_ = themedLabel(QStringLiteral("footer"), QString(), OrvalenTheme::microFont(),
                          OrvalenTheme::inkMuted(), page, true);
    page->column().addWidget(footer_);

    refresh();
    subscription_ = viewModel_.observe([this](ConsoleViewModel::Property property) {
        using Property = ConsoleViewModel::Property;
        if (property == Property::onboardingStage || property == Property::onboardingReadinessDetail ||
            property == Property::trayAvailable || property == Property::recorderState) {
            refreshLater_.request();
        }
    });
}

void OnboardingShellView::refresh() {
    refreshLater_.cancel();
    const OnboardingCircumstances circumstances = OnboardingCircumstances::of(viewModel_);
    const OnboardingShellState state = onboardingShellState(viewModel_.onboardingStage(), circumstances);
    const QString label = QString::fromStdString(state.statusLabel);
    if (pill_ == nullptr || pill_->label() != label || pill_->tone() != state.statusTone) {
        if (pill_ != nullptr) {
            pill_->hide();
            pillSlot_->removeWidget(pill_);
            pill_->deleteLater();
        }
        pill_ = new StatusPill(label, state.statusTone, pillSlot_->parentWidget());
        pill_->setObjectName(QStringLiteral("statusPill"));
        pillSlot_->addWidget(pill_);
    }
    footer_->setText(QString::fromStdString(state.footerText));

    ContentKey key{state.content, {}, {}, circumstances, {}};
    if (state.content == OnboardingContent::warmingUp) {
        key.readinessDetail = viewModel_.onboardingReadinessDetail();
        if (const auto& download = viewModel_.runtimeDownload()) {
            key.runtimeDownload = download->assetID + ": " + viewModel_.runtimeDownloadText();
        }
    }
    key.recorderWords = recorderWordsOf(state.content);
    if (shownKey_ != key) {
        shownKey_ = key;
        content_.replace(makeContent(state.content));
    }
}

std::string OnboardingShellView::recorderWordsOf(OnboardingContent content) const {
    std::string words;
    const auto add = [&words](const std::string& text) { words += text + "\n"; };
    if (content == OnboardingContent::warmingUp) {
        const WarmingUpTexts texts = warmingUpTexts(viewModel_);
        for (const ReadinessRow& row : texts.rows) {
            add(row.title + "/" + std::to_string(static_cast<int>(row.tone)));
        }
        if (texts.trayPreview) {
            add(texts.trayPreview->now);
        }
    } else if (content == OnboardingContent::setupRequired) {
        for (const ReadinessRow& row : setupRequiredReadinessRows(viewModel_)) {
            add(row.title + "/" + std::to_string(static_cast<int>(row.tone)));
        }
        if (const auto preview = setupRequiredTrayPreview(viewModel_)) {
            add(preview->now);
        }
    }
    // The pause button's title and whether it can be pressed, where the content carries it.
    const RecorderControlsState controls = recorderControlsState(viewModel_);
    add(controls.pauseResumeTitle + (controls.pauseResumeEnabled ? "" : " (disabled)"));
    return words;
}

QWidget* OnboardingShellView::makeContent(OnboardingContent content) {
    QWidget* parent = contentColumn_;
    switch (content) {
        case OnboardingContent::setupRequired:
            return onboarding::setupRequiredContent(viewModel_, parent);
        case OnboardingContent::warmingUp:
            return onboarding::warmingUpContent(viewModel_, parent);
        case OnboardingContent::firstQuestion:
            return new OnboardingQuestionView(viewModel_, parent);
        case OnboardingContent::running:
            break;
    }
    return onboarding::runningFallbackContent(viewModel_, parent);
}

void OnboardingShellView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), OrvalenTheme::cream());
}

}  // namespace orvalen::console
