// MarkdownView.h: the text browser a markdown view is: read-only, frameless, on its parent's
// background, and closed to the outside: it loads no resource (no file, no address, relative or
// not) and follows no link by itself; a click on a link is only reported (anchorClicked). Main
// thread.
#pragma once

#include <QTextBrowser>

namespace orvalen::console {

class MarkdownView : public QTextBrowser {
    Q_OBJECT

public:
    explicit MarkdownView(QWidget* parent = nullptr);

    // How often the document asked for a resource, all refused.
    int refusedResourceCount() const { return refusedResources_; }

    QVariant loadResource(int type, const QUrl& name) override;

private:
    int refusedResources_ = 0;
};

}  // namespace orvalen::console
