// EditorialTextFieldStyle.cpp: see EditorialTextFieldStyle.h. A style sheet draws whole pixels
// only, so the 0.5 px outline becomes a 1 px line at half the colour's opacity, which looks the
// same on a screen of one pixel per point.
#include "EditorialTextFieldStyle.h"

#include "OrvalenTheme.h"

#include <QLineEdit>
#include <QPalette>

namespace orvalen::console {

void EditorialTextFieldStyle::apply(QLineEdit& field) {
    field.setFrame(false);
    field.setFont(OrvalenTheme::bodyFont());
    field.setStyleSheet(QStringLiteral("QLineEdit { color: %1; background-color: %2; border: 1px solid %3;"
                                       " border-radius: 6px; padding: 7px 9px; }")  // + the outline: 8 by 10
                            .arg(OrvalenTheme::css(OrvalenTheme::ink()),
                                 OrvalenTheme::css(OrvalenTheme::cream()),
                                 OrvalenTheme::css(withOpacity(OrvalenTheme::cardBorder(), 0.5))));
    // The style sheet draws the placeholder in its text colour at half opacity (3.4:1 on cream): it
    // is text a person reads, so after the sheet has set its colours, the theme's quietest ink.
    field.ensurePolished();
    QPalette palette = field.palette();
    palette.setColor(QPalette::PlaceholderText, OrvalenTheme::inkFaint());
    field.setPalette(palette);
}

}  // namespace orvalen::console
