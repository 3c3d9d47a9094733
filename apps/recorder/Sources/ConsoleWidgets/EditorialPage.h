// EditorialPage.h: the frame the console's pages share: on cream to the window's edges, a column
// padded 24 on all sides, leading-aligned at the top, scrolling vertically when it outgrows the
// page. Pages add their title and sections to column(); a section is an eyebrow over its content,
// spaced 10. A page drawn from changing state rebuilds its content whole instead: it gives
// buildContent() and calls rebuild() or rebuildSoon(). Main thread.
#pragma once

#include <ConsoleWidgets/CoalescedCall.h>
#include <ConsoleWidgets/ContentSlot.h>
#include <ConsoleWidgets/EditorialCard.h>

#include <QString>
#include <QVBoxLayout>
#include <QWidget>

class QVBoxLayout;

class QScrollArea;

namespace orvalen::console {

class EditorialPage : public QWidget {
    Q_OBJECT

public:
    // `spacing` is the space between the column's items.
    explicit EditorialPage(int spacing, QWidget* parent = nullptr);

    QVBoxLayout& column() { return *column_; }
    // The surface the column's widgets live on (their parent).
    QWidget& surface() { return *surface_; }

    // The page's title ("title") in the display font and ink.
    void addTitle(const QString& title);
    // A section: the eyebrow and under it a card of the tone with padding 16, named `objectName`;
    // returns the card for its content.
    EditorialCard& addCardSection(const QString& eyebrow, const QString& objectName,
                                  StatusTone tone = StatusTone::neutral);
    // The footer ("footer"), centred across the full width in the caption font and faint ink.
    void addFooter(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

    // Fills a fresh content widget, laid out by `layout` (no margins, the page's spacing).
    virtual void buildContent(QWidget& content, QVBoxLayout& layout);
    // Replaces the content with a freshly built one now; the old content is deleted later, never
    // while one of its own signals runs (its button may be what asked for the rebuild).
    void rebuild();
    // Rebuilds once, after the events of this burst of changes.
    void rebuildSoon();

private:
    int spacing_;
    QScrollArea* scroll_;
    QWidget* surface_;
    QVBoxLayout* column_;
    ContentSlot content_;
    CoalescedCall rebuildLater_;
};

}  // namespace orvalen::console
