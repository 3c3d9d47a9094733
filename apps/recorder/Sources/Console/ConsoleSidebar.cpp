// ConsoleSidebar.cpp: see ConsoleSidebar.h.
#include "ConsoleSidebar.h"

#include <ConsoleWidgets/BrandWordmark.h>
#include <ConsoleWidgets/EditorialPainting.h>
#include <ConsoleWidgets/EyebrowText.h>
#include <ConsoleWidgets/HairlineDivider.h>
#include <ConsoleWidgets/NavigationRowButton.h>
#include <ConsoleWidgets/OrvalenTheme.h>

#include <ConsolePages/RecorderControls.h>

#include <QKeySequence>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace orvalen::console {

namespace {

struct RowSpec {
    const char* title;
    char shortcut;
    Navigation destination;
};

constexpr RowSpec kRows[] = {
    {"Health", '1', Navigation::health},   {"Learn", '2', Navigation::learn},
    {"Agents", '3', Navigation::agents},   {"Settings", '4', Navigation::settings},
    {"Support", '5', Navigation::support},
};

}  // namespace

ConsoleSidebar::ConsoleSidebar(ConsoleViewModel& viewModel, const std::optional<std::string>& versionText,
                               QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("sidebar"));
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);

    auto* brand = new QVBoxLayout();
    brand->setSpacing(4);
    brand->setContentsMargins(0, 0, 0, 28);
    brand->addWidget(new BrandWordmark(this), 0, Qt::AlignLeft);
    auto* eyebrow = new EyebrowText(QStringLiteral("Trust Console"), OrvalenTheme::inkMuted(), this);
    eyebrow->setObjectName(QStringLiteral("consoleEyebrow"));
    brand->addWidget(eyebrow, 0, Qt::AlignLeft);
    layout->addLayout(brand);

    auto* rows = new QVBoxLayout();
    rows->setSpacing(2);
    for (const RowSpec& spec : kRows) {
        auto* row =
            new NavigationRowButton(QString::fromUtf8(spec.title), QChar::fromLatin1(spec.shortcut), this);
        const std::string_view name = rawValue(spec.destination);
        row->setObjectName(QStringLiteral("row.") +
                           QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
        const Navigation destination = spec.destination;
        connect(row, &QAbstractButton::clicked, this,
                [this, destination] { viewModel_.setNavigation(destination); });
        // A shortcut of the window, not the button's own: a button's shortcut presses it with a
        // delayed release, which would switch pages a tenth of a second late.
        auto* shortcut = new QShortcut(QKeySequence(row->shortcutHint()), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this,
                [this, destination] { viewModel_.setNavigation(destination); });
        rows->addWidget(row);
        rows_.emplace(destination, row);
    }
    layout->addLayout(rows);
    layout->addStretch(1);

    // The tray's two items are here too, always: without a tray host the window is the only way to
    // pause or to quit, and a tray host may show the icon with no menu (swaybar 1.7 has none).
    controls_ = new QWidget(this);
    controls_->setObjectName(QStringLiteral("recorderControls"));
    auto* controls = new QVBoxLayout(controls_);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(6);
    pauseResume_ = new QPushButton(controls_);
    pauseResume_->setObjectName(QStringLiteral("pauseResumeButton"));
    pauseResume_->setStyleSheet(plainButtonStyle(OrvalenTheme::terracotta()));
    pauseResume_->setCursor(Qt::PointingHandCursor);
    connect(pauseResume_, &QPushButton::clicked, this, [this] { pressPauseResume(viewModel_); });
    auto* quit = new QPushButton(QStringLiteral("Quit Orvalen"), controls_);
    quit->setObjectName(QStringLiteral("quitButton"));
    quit->setStyleSheet(plainButtonStyle(OrvalenTheme::inkMuted()));
    quit->setCursor(Qt::PointingHandCursor);
    connect(quit, &QPushButton::clicked, this, [this] { pressQuit(viewModel_); });
    controls->addWidget(pauseResume_, 0, Qt::AlignLeft);
    controls->addWidget(quit, 0, Qt::AlignLeft);
    layout->addWidget(controls_);

    if (versionText) {
        layout->addSpacing(12);
        layout->addWidget(new HairlineDivider(Qt::Horizontal, this));
        layout->addSpacing(12);
        // Written as the build writes it, as the Support page does: a commit is not upper-cased.
        QLabel* version = themedLabel(QStringLiteral("version"), QString::fromStdString(*versionText),
                                      OrvalenTheme::microFont(), OrvalenTheme::inkFaint(), this);
        layout->addWidget(version, 0, Qt::AlignLeft);
    }

    showSelection();
    showControls();
    subscription_ = viewModel_.observe([this](ConsoleViewModel::Property property) {
        if (property == ConsoleViewModel::Property::navigation) {
            showSelection();
        }
        if (property == ConsoleViewModel::Property::recorderState) {
            showControls();
        }
    });
}

NavigationRowButton* ConsoleSidebar::row(Navigation navigation) const {
    return rows_.at(navigation);
}

void ConsoleSidebar::showSelection() {
    for (const auto& [destination, row] : rows_) {
        row->setSelected(destination == viewModel_.navigation());
    }
}

void ConsoleSidebar::showControls() {
    const RecorderControlsState controls = recorderControlsState(viewModel_);
    pauseResume_->setText(QString::fromStdString(controls.pauseResumeTitle));
    pauseResume_->setEnabled(controls.pauseResumeEnabled);
}

void ConsoleSidebar::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), OrvalenTheme::parchment());
}

}  // namespace orvalen::console
