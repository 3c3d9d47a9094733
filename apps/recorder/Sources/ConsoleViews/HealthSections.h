// HealthSections.h: the Health page's sections, each built afresh from the view model and the
// presenter's state into `parent`'s layout. HealthView puts them together. Main thread.
#pragma once

#include <ConsolePages/ConsoleViewModel.h>
#include <ConsolePages/HealthPagePresenter.h>

#include <QVBoxLayout>
#include <QWidget>

#include <functional>

namespace orvalen::console::health {

void addHeader(QVBoxLayout& column, QWidget& parent, const HealthPageState& state);
void addActionNeeded(QVBoxLayout& column, QWidget& parent, ConsoleViewModel& viewModel,
                     const HealthPageState& state);
void addCurrentStatus(QVBoxLayout& column, QWidget& parent, const HealthPageState& state);
void addLearningNudge(QVBoxLayout& column, QWidget& parent, ConsoleViewModel& viewModel);
// `toggle` flips the resource detail.
void addLiveTelemetry(QVBoxLayout& column, QWidget& parent, const ConsoleViewModel& viewModel,
                      const HealthPageState& state, bool expanded, std::function<void()> toggle);
void addPipelineActivity(QVBoxLayout& column, QWidget& parent, const ConsoleViewModel& viewModel);
void addRecommendedSetup(QVBoxLayout& column, QWidget& parent, ConsoleViewModel& viewModel,
                         const HealthPageState& state);

}  // namespace orvalen::console::health
