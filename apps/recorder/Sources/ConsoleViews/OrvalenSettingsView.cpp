// OrvalenSettingsView.cpp: see OrvalenSettingsView.h.
#include "OrvalenSettingsView.h"

#include <ConsoleWidgets/EditorialPainting.h>
#include <ConsoleWidgets/EditorialSwitch.h>
#include <ConsoleWidgets/OrvalenTheme.h>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>

namespace orvalen::console {

namespace {

using consolepages::SettingsPagePresenter;

// The slider: a hairline groove with a terracotta fill up to the handle.
QString sliderStyle() {
    return QStringLiteral(
               "QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: %1; }"
               "QSlider::sub-page:horizontal { border-radius: 2px; background: %2; }"
               "QSlider::handle:horizontal { width: 14px; margin: -5px 0; border-radius: 7px; background: "
               "%2; }")
        .arg(OrvalenTheme::css(withOpacity(OrvalenTheme::ink(), 0.12)),
             OrvalenTheme::css(OrvalenTheme::terracotta()));
}

QLabel* caption(const char* name, const QString& text, const QColor& color, QWidget* parent) {
    return themedLabel(QString::fromUtf8(name), text, OrvalenTheme::captionFont(), color, parent);
}

}  // namespace

OrvalenSettingsView::OrvalenSettingsView(SettingsPagePresenter::Services services, QWidget* parent)
    : EditorialPage(28, parent), presenter_(std::move(services)) {
    setObjectName(QStringLiteral("OrvalenSettingsView"));
    addTitle(QStringLiteral("Settings"));

    EditorialCard& launch = addCardSection(QStringLiteral("Launch"), QStringLiteral("launchCard"));
    launch.content().setSpacing(6);
    startAtLogin_ = new EditorialSwitch(QStringLiteral("Start at Login"), &launch);
    startAtLogin_->setObjectName(QStringLiteral("startAtLogin"));
    startAtLogin_->setFont(OrvalenTheme::bodyFont());
    launch.content().addWidget(startAtLogin_);
    launchDetail_ = caption("launchDetail", QString(), OrvalenTheme::inkSoft(), &launch);
    launch.content().addWidget(launchDetail_);

    EditorialCard& sensitivity =
        addCardSection(QStringLiteral("Capture sensitivity"), QStringLiteral("sensitivityCard"));
    sensitivity.content().setSpacing(10);
    auto* sliderRow = new QHBoxLayout();
    sliderRow->setContentsMargins(0, 0, 0, 0);
    // The threshold is the largest hash distance (and the scale of the changed cells) that still
    // counts as unchanged: it rises to the right, where fewer frames are kept, which is less sensitive.
    sliderRow->addWidget(
        caption("moreSensitive", QStringLiteral("More sensitive"), OrvalenTheme::inkMuted(), &sensitivity), 0,
        Qt::AlignVCenter);
    slider_ = new QSlider(Qt::Horizontal, &sensitivity);
    slider_->setObjectName(QStringLiteral("thresholdSlider"));
    slider_->setRange(SettingsPagePresenter::kSliderMinimum, SettingsPagePresenter::kSliderMaximum);
    slider_->setSingleStep(1);
    slider_->setPageStep(1);
    slider_->setStyleSheet(sliderStyle());
    sliderRow->addWidget(slider_, 1, Qt::AlignVCenter);
    sliderRow->addWidget(
        caption("lessSensitive", QStringLiteral("Less sensitive"), OrvalenTheme::inkMuted(), &sensitivity), 0,
        Qt::AlignVCenter);
    sensitivity.content().addLayout(sliderRow);
    thresholdText_ = caption("thresholdText", QString(), OrvalenTheme::inkSoft(), &sensitivity);
    sensitivity.content().addWidget(thresholdText_);
    // A value in the settings that the recorder does not take: the label shows the default it uses.
    thresholdNotice_ = themedLabel(QStringLiteral("thresholdNotice"), QString(), OrvalenTheme::captionFont(),
                                   OrvalenTheme::terracotta(), &sensitivity, true);
    thresholdNotice_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    sensitivity.content().addWidget(thresholdNotice_);
    auto* save = new QPushButton(QStringLiteral("Save && Restart"), &sensitivity);  // "&&": no mnemonic
    save->setObjectName(QStringLiteral("saveAndRestart"));
    save->setStyleSheet(prominentButtonStyle());
    save->setCursor(Qt::PointingHandCursor);
    sensitivity.content().addWidget(save, 0, Qt::AlignLeft);
    errorLine_ = themedLabel(QStringLiteral("errorLine"), QString(), OrvalenTheme::captionFont(),
                             OrvalenTheme::terracotta(), &sensitivity, true);
    errorLine_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    sensitivity.content().addWidget(errorLine_);
    sensitivity.content().addWidget(
        caption("advancedHint",
                QStringLiteral("More advanced recorder settings still live in ~/.orvalen/.env for now."),
                OrvalenTheme::inkSoft(), &sensitivity));

    addFooter(QStringLiteral("Orvalen captures your screen locally. No data leaves your computer."));

    // The start values are shown before the controls are connected: showing them changes nothing.
    showState();
    // A threshold outside the slider's range stays as it is until the user moves the slider.
    slider_->setValue(static_cast<int>(std::clamp<std::int64_t>(presenter_.threshold(),
                                                                SettingsPagePresenter::kSliderMinimum,
                                                                SettingsPagePresenter::kSliderMaximum)));
    connect(startAtLogin_, &QCheckBox::toggled, this, [this](bool enabled) {
        presenter_.setStartAtLogin(enabled);
        showState();
    });
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        presenter_.setThreshold(value);
        showState();
    });
    connect(save, &QPushButton::clicked, this, [this] {
        presenter_.saveAndRestart();
        showState();
    });
}

void OrvalenSettingsView::showState() {
    const QSignalBlocker blocker(startAtLogin_);  // showing the login item's state is no toggle
    startAtLogin_->setChecked(presenter_.startAtLogin());
    // What the switch does now, not what it would do.
    launchDetail_->setText(
        presenter_.startAtLogin()
            ? QStringLiteral("Orvalen will launch automatically when you log in.")
            : QStringLiteral("Orvalen does not start by itself when you log in: turn this on "
                             "to have it start with your desktop."));
    thresholdText_->setText(QString::fromStdString(presenter_.thresholdText()));
    const std::optional<std::string>& notice = presenter_.thresholdNotice();
    thresholdNotice_->setText(notice ? QString::fromStdString(*notice) : QString());
    thresholdNotice_->setVisible(notice.has_value());
    const std::optional<std::string>& error = presenter_.errorLine();
    errorLine_->setText(error ? QString::fromStdString(*error) : QString());
    errorLine_->setVisible(error.has_value());
}

}  // namespace orvalen::console
