// AgentsView.cpp: see AgentsView.h. The content is rebuilt whole after each install.
#include "AgentsView.h"

#include <ConsoleWidgets/ColorDot.h>
#include <ConsoleWidgets/EditorialCard.h>
#include <ConsoleWidgets/EditorialPainting.h>
#include <ConsoleWidgets/EyebrowText.h>
#include <ConsoleWidgets/HairlineDivider.h>
#include <ConsoleWidgets/OrvalenTheme.h>
#include <ConsoleWidgets/Utf8QString.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvalen::console {

namespace {

using consolepages::AgentsPagePresenter;

QFont monospaceCaption(int pixelSize) {
    return OrvalenTheme::monospaceFont(pixelSize);
}

QWidget* statusBadge(bool installed, QWidget* parent) {
    auto* badge = new QWidget(parent);
    badge->setObjectName(QStringLiteral("badge"));
    auto* row = new QHBoxLayout(badge);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* dot = new ColorDot(installed ? OrvalenTheme::olive() : OrvalenTheme::inkFaint(), 6, badge);
    dot->setObjectName(QStringLiteral("badgeDot"));
    row->addWidget(dot, 0, Qt::AlignVCenter);
    row->addWidget(themedLabel(QStringLiteral("badgeLabel"),
                               installed ? QStringLiteral("Installed") : QStringLiteral("Not installed"),
                               OrvalenTheme::captionFont(),
                               installed ? OrvalenTheme::olive() : OrvalenTheme::inkMuted(), badge),
                   0, Qt::AlignVCenter);
    return badge;
}

QString installButtonStyle() {
    return QStringLiteral(
               "QPushButton { color: %1; background: %2; border: 0.5px solid %3; border-radius: 4px;"
               " padding: 5px 10px; }")
        .arg(OrvalenTheme::css(OrvalenTheme::terracotta()),
             OrvalenTheme::css(withOpacity(OrvalenTheme::terracotta(), 0.08)),
             OrvalenTheme::css(withOpacity(OrvalenTheme::terracotta(), 0.2)));
}

}  // namespace

AgentsView::AgentsView(const Environment& environment, std::filesystem::path resources, QWidget* parent)
    : EditorialPage(24, parent), presenter_(environment, std::move(resources)) {
    setObjectName(QStringLiteral("AgentsView"));
    presenter_.refreshStates();  // the page comes on screen as it is made
    rebuild();
}

void AgentsView::showEvent(QShowEvent* event) {
    EditorialPage::showEvent(event);
    presenter_.refreshStates();
    rebuildSoon();
}

void AgentsView::install(setup::AgentTarget target) {
    presenter_.install(target);
    rebuildSoon();
    if (!presenter_.installError()) {
        return;
    }
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Installation Failed"),
                                  qs(*presenter_.installError()), QMessageBox::Ok, this);
    alert->setObjectName(QStringLiteral("installFailedAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // Closed by OK or any other way, the alert clears the error.
    connect(alert, &QMessageBox::finished, this, [this] { presenter_.dismissInstallError(); });
    alert->open();
}

void AgentsView::buildContent(QWidget& content, QVBoxLayout& items) {
    items.addWidget(themedLabel(QStringLiteral("title"), QStringLiteral("Agents"),
                                OrvalenTheme::displayFont(), OrvalenTheme::ink(), &content));
    items.addWidget(
        themedLabel(QStringLiteral("lead"),
                    QStringLiteral("Install local memory skills so supported coding agents can recall "
                                   "what Orvalen observed on this computer."),
                    OrvalenTheme::captionFont(), OrvalenTheme::inkSoft(), &content, true));

    if (presenter_.showsEmptyState()) {
        auto* empty = new EditorialCard(StatusTone::neutral, 16, &content);
        empty->setObjectName(QStringLiteral("emptyStateCard"));
        empty->content().setSpacing(8);
        empty->content().addWidget(
            new EyebrowText(QStringLiteral("Nothing installed yet"), OrvalenTheme::inkMuted(), empty));
        empty->content().addWidget(themedLabel(
            QStringLiteral("emptyStateText"),
            QStringLiteral(
                "Install the skill for your primary coding agent below so it can query local work memory "
                "before drafting, editing, or summarizing."),
            OrvalenTheme::bodyFont(), OrvalenTheme::inkSoft(), empty, true));
        items.addWidget(empty);
    }

    const auto installButton = [this](setup::AgentTarget target, QWidget* parent) {
        auto* button = new QPushButton(qs(presenter_.installButtonTitle(target)), parent);
        button->setObjectName(QStringLiteral("installButton"));
        QFont font = OrvalenTheme::captionFont();
        font.setWeight(QFont::Medium);
        button->setFont(font);
        button->setStyleSheet(installButtonStyle());
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, [this, target] { install(target); });
        return button;
    };

    auto* primary = new EditorialCard(StatusTone::neutral, 16, &content);
    primary->setObjectName(QStringLiteral("primaryGroupCard"));
    primary->content().setSpacing(12);
    auto* names = new QHBoxLayout();
    names->setSpacing(4);
    QFont medium = OrvalenTheme::bodyFont();
    medium.setWeight(QFont::Medium);
    names->addWidget(themedLabel(QStringLiteral("primaryName0"), QStringLiteral("Claude Code"), medium,
                                 OrvalenTheme::ink(), primary));
    names->addWidget(themedLabel(QStringLiteral("primarySeparator"), QStringLiteral("\u00B7"),
                                 OrvalenTheme::bodyFont(), OrvalenTheme::inkFaint(), primary));
    names->addWidget(themedLabel(QStringLiteral("primaryName1"), QStringLiteral("Cursor"), medium,
                                 OrvalenTheme::ink(), primary));
    names->addStretch(1);
    primary->content().addLayout(names);
    primary->content().addWidget(themedLabel(QStringLiteral("primaryFolder"),
                                             QStringLiteral("~/.claude/skills/orvalen-query/"),
                                             monospaceCaption(12), OrvalenTheme::inkMuted(), primary));
    auto* primaryState = new QHBoxLayout();
    primaryState->addWidget(statusBadge(presenter_.isInstalled(setup::AgentTarget::claudeShared), primary), 0,
                            Qt::AlignVCenter);
    primaryState->addStretch(1);
    primaryState->addWidget(installButton(setup::AgentTarget::claudeShared, primary), 0, Qt::AlignVCenter);
    primary->content().addLayout(primaryState);
    items.addWidget(primary);

    auto* heading = new QHBoxLayout();
    heading->setContentsMargins(0, 4, 0, 4);
    heading->setSpacing(12);
    heading->addWidget(new HairlineDivider(Qt::Horizontal, &content), 1, Qt::AlignVCenter);
    heading->addWidget(new EyebrowText(QStringLiteral("Also available"), OrvalenTheme::inkMuted(), &content),
                       0, Qt::AlignVCenter);
    heading->addWidget(new HairlineDivider(Qt::Horizontal, &content), 1, Qt::AlignVCenter);
    items.addLayout(heading);

    auto* list = new EditorialCard(StatusTone::neutral, 0, &content);
    list->setObjectName(QStringLiteral("agentList"));
    int position = 0;
    for (const setup::AgentTarget target : AgentsPagePresenter::kListedTargets) {
        auto* row = new QWidget(list);
        row->setObjectName(QStringLiteral("agentRow%1").arg(position));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(16, 12, 16, 12);
        auto* lines = new QVBoxLayout();
        lines->setSpacing(2);
        lines->addWidget(themedLabel(QStringLiteral("name"), qs(AgentsPagePresenter::rowName(target)),
                                     OrvalenTheme::bodyFont(), OrvalenTheme::ink(), row));
        lines->addWidget(themedLabel(QStringLiteral("folder"), qs(presenter_.rowFolder(target)),
                                     monospaceCaption(10), OrvalenTheme::inkMuted(), row));
        layout->addLayout(lines);
        layout->addStretch(1);
        layout->addWidget(statusBadge(presenter_.isInstalled(target), row), 0, Qt::AlignVCenter);
        layout->addWidget(installButton(target, row), 0, Qt::AlignVCenter);
        list->content().addWidget(row);
        if (++position < static_cast<int>(AgentsPagePresenter::kListedTargets.size())) {
            list->content().addWidget(new HairlineDivider(Qt::Horizontal, list));
        }
    }
    items.addWidget(list);

    items.addStretch(1);
    QLabel* footnote =
        themedLabel(QStringLiteral("footer"),
                    QStringLiteral("Agent memory stays local to your computer. Nothing leaves unless you "
                                   "export or paste it."),
                    OrvalenTheme::captionFont(), OrvalenTheme::inkFaint(), &content, true);
    footnote->setAlignment(Qt::AlignHCenter);
    items.addWidget(footnote);
}

}  // namespace orvalen::console
