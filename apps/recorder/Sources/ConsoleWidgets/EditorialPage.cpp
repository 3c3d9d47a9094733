// EditorialPage.cpp: see EditorialPage.h.
#include "EditorialPage.h"

#include "EditorialPainting.h"
#include "EyebrowText.h"
#include "OrvalenTheme.h"
#include "TopPackedColumn.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace orvalen::console {

EditorialPage::EditorialPage(int spacing, QWidget* parent)
    : QWidget(parent),
      spacing_(spacing),
      scroll_(new QScrollArea(this)),
      surface_(new QWidget()),
      column_(new TopPackedColumn(surface_)),
      content_(*column_),
      rebuildLater_(*this, [this] { rebuild(); }) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QScrollArea* scroll = scroll_;
    scroll->setObjectName(QStringLiteral("pageScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page paints the cream; the scroll area and its surface stay see-through.
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    column_->setContentsMargins(24, 24, 24, 24);
    column_->setSpacing(spacing);
    scroll->setWidget(surface_);
    surface_->setAutoFillBackground(false);  // setWidget() turned it on
    outer->addWidget(scroll);
}

void EditorialPage::addTitle(const QString& title) {
    column_->addWidget(themedLabel(QStringLiteral("title"), title, OrvalenTheme::displayFont(),
                                   OrvalenTheme::ink(), surface_));
}

EditorialCard& EditorialPage::addCardSection(const QString& eyebrow, const QString& objectName,
                                             StatusTone tone) {
    auto* section = new QVBoxLayout();
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(10);
    section->addWidget(new EyebrowText(eyebrow, OrvalenTheme::inkMuted(), surface_));
    auto* card = new EditorialCard(tone, 16, surface_);
    card->setObjectName(objectName);
    section->addWidget(card);
    column_->addLayout(section);
    return *card;
}

void EditorialPage::addFooter(const QString& text) {
    QLabel* footer = themedLabel(QStringLiteral("footer"), text, OrvalenTheme::captionFont(),
                                 OrvalenTheme::inkFaint(), surface_, true);
    footer->setAlignment(Qt::AlignHCenter);
    column_->addWidget(footer);
}

void EditorialPage::buildContent(QWidget&, QVBoxLayout&) {}

void EditorialPage::rebuild() {
    rebuildLater_.cancel();
    // A page made anew keeps where the person had scrolled to: a repair's answer at the foot of the
    // page must stay in sight, not jump away with the rebuild.
    const int scrolledTo = scroll_->verticalScrollBar()->value();
    auto* content = new QWidget(surface_);
    content->setObjectName(QStringLiteral("pageContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing_);
    buildContent(*content, *layout);
    content_.replace(content);
    // The scroll area sizes the surface from the height its width needs only on its own layout
    // request, which a change inside the surface does not send: without one, a taller new content
    // kept the old height and its rows were drawn over each other.
    QCoreApplication::postEvent(scroll_, new QEvent(QEvent::LayoutRequest));
    if (scrolledTo > 0) {
        // After that layout request, which sets the scroll bar's range for the new content.
        QTimer::singleShot(0, scroll_, [scroll = scroll_, scrolledTo] {
            scroll->verticalScrollBar()->setValue(scrolledTo);
        });
    }
}

void EditorialPage::rebuildSoon() {
    rebuildLater_.request();
}

void EditorialPage::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), OrvalenTheme::cream());
}

}  // namespace orvalen::console
