// BrandWordmark.cpp: see BrandWordmark.h. One label of rich text keeps the three pieces on one
// baseline with no gap between them.
#include "BrandWordmark.h"

#include "OrvalenTheme.h"

namespace orvalen::console {

namespace {

constexpr const char* kName = "Orvalen";

}  // namespace

BrandWordmark::BrandWordmark(QWidget* parent) : QLabel(parent) {
    const QString name = QString::fromUtf8(kName);
    const qsizetype accent = name.indexOf(QLatin1Char('a'));
    const QString span = QStringLiteral("<span style=\"color: %1\">%2</span>");
    const QString ink = OrvalenTheme::css(OrvalenTheme::ink());
    setTextFormat(Qt::RichText);
    setText(span.arg(ink, name.left(accent)) +
            span.arg(OrvalenTheme::css(OrvalenTheme::terracotta()), name.mid(accent, 1)) +
            span.arg(ink, name.mid(accent + 1)));
    setFont(OrvalenTheme::titleFont());
    setAccessibleName(name);
}

}  // namespace orvalen::console
