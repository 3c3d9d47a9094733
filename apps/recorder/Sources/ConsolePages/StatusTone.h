// StatusTone.h: the four-level tone of status elements (pills, dots, card borders), as the Qt-free
// presenters choose it and OrvalenTheme colours it. No Qt, so that a presenter naming a tone
// needs no widgets.
#pragma once

namespace orvalen::console {

enum class StatusTone { good, warning, critical, neutral };

}  // namespace orvalen::console
