// HealthView.cpp: see HealthView.h.
#include "HealthView.h"

#include <ConsolePages/HealthPagePresenter.h>
#include "HealthSections.h"

#include <QVBoxLayout>

namespace orvalen::console {

HealthView::HealthView(ConsoleViewModel& viewModel, QWidget* parent)
    : EditorialPage(28, parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("HealthView"));
    viewModel_.refreshRecommendedSetup();
    rebuild();
    subscription_ = viewModel_.observe([this](ConsoleViewModel::Property) { rebuildSoon(); });
}

void HealthView::buildContent(QWidget& content, QVBoxLayout& sections) {
    sections.setContentsMargins(0, 0, 0, 8);  // the closing spacer
    const HealthPageState state = healthPageState(viewModel_);
    health::addHeader(sections, content, state);
    health::addActionNeeded(sections, content, viewModel_, state);
    health::addCurrentStatus(sections, content, state);
    health::addLearningNudge(sections, content, viewModel_);
    health::addLiveTelemetry(sections, content, viewModel_, state, telemetryExpanded_, [this] {
        telemetryExpanded_ = !telemetryExpanded_;
        rebuildSoon();
    });
    health::addPipelineActivity(sections, content, viewModel_);
    health::addRecommendedSetup(sections, content, viewModel_, state);
}

}  // namespace orvalen::console
