// MarkdownView.cpp: see MarkdownView.h.
#include "MarkdownView.h"

#include <QPalette>

namespace orvalen::console {

MarkdownView::MarkdownView(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    document()->setDocumentMargin(0);
    // The page's colour shows through.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    viewport()->setAutoFillBackground(false);
}

QVariant MarkdownView::loadResource(int, const QUrl&) {
    ++refusedResources_;
    return {};
}

}  // namespace orvalen::console
