// EditorialTextFieldStyle.h: the look of a text field on a console page: borderless, in the body
// font and ink, its placeholder in inkFaint, padded 10 by 8, on cream in a rounded rectangle of
// radius 6 outlined in the card border colour. Applied to a field the page made. Main thread.
#pragma once

class QLineEdit;

namespace orvalen::console {

struct EditorialTextFieldStyle {
    EditorialTextFieldStyle() = delete;
    static void apply(QLineEdit& field);
};

}  // namespace orvalen::console
