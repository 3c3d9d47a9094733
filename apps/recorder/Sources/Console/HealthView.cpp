// HealthView.cpp: see HealthView.h. The sections are rebuilt whole at each redraw; the content
// that leaves is deleted later, never while one of its own buttons' signals runs (a callback may
// be what changed the view model).
#include "HealthView.h"

#include "HealthPagePresenter.h"
#include "HealthSections.h"

#include <QMetaObject>
#include <QVBoxLayout>

namespace orvalen::console {

HealthView::HealthView(TrustCenterViewModel& viewModel, QWidget* parent)
    : EditorialPage(0, parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("HealthView"));
    viewModel_.refreshRecommendedSetup();
    redraw();
    subscription_ = viewModel_.observe([this](TrustCenterViewModel::Property) { scheduleRedraw(); });
}

void HealthView::scheduleRedraw() {
    if (redrawPending_) {
        return;
    }
    redrawPending_ = true;
    QMetaObject::invokeMethod(this, [this] { redraw(); }, Qt::QueuedConnection);
}

void HealthView::redraw() {
    redrawPending_ = false;
    if (content_ != nullptr) {
        content_->hide();
        column().removeWidget(content_);
        content_->deleteLater();
    }
    content_ = new QWidget(&surface());
    content_->setObjectName(QStringLiteral("healthContent"));
    auto* sections = new QVBoxLayout(content_);
    sections->setContentsMargins(0, 0, 0, 8);  // the closing spacer
    sections->setSpacing(28);
    const HealthPageState state = healthPageState(viewModel_);
    health::addHeader(*sections, *content_, state);
    health::addActionNeeded(*sections, *content_, viewModel_, state);
    health::addCurrentStatus(*sections, *content_, viewModel_, state);
    health::addLearningNudge(*sections, *content_, viewModel_);
    health::addLiveTelemetry(*sections, *content_, viewModel_, state, telemetryExpanded_, [this] {
        telemetryExpanded_ = !telemetryExpanded_;
        scheduleRedraw();
    });
    health::addPipelineActivity(*sections, *content_, viewModel_);
    health::addRecommendedSetup(*sections, *content_, viewModel_, state);
    column().addWidget(content_);
}

}  // namespace orvalen::console
