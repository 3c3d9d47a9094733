// EyebrowText.h: the small capitals above a section or a figure: the text in upper case, in the
// eyebrow font with 1.6 px of letter tracking, muted ink unless another colour is given. Main
// thread.
#pragma once

#include <ConsoleWidgets/OrvalenTheme.h>

#include <QLabel>
#include <QString>

namespace orvalen::console {

class EyebrowText : public QLabel {
    Q_OBJECT

public:
    explicit EyebrowText(const QString& text, const QColor& color = OrvalenTheme::inkMuted(),
                         QWidget* parent = nullptr);

    // The text as given, before it is upper-cased for display.
    const QString& sourceText() const { return sourceText_; }

private:
    QString sourceText_;
};

}  // namespace orvalen::console
