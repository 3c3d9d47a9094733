// PIIFilter.h: removes e-mail addresses, credentials and long token-like strings that the vision
// model copied from the screen into a description. Five fixed ICU expressions (they need
// look-behind), applied in order, each on the previous one's output. Shared by the query tool and
// the recorder. The compiled table is built once per process and read-only afterwards, so any
// thread may call redact().
#pragma once

#include <string>
#include <string_view>

namespace orvalen::privacy {

class PIIFilter {
public:
    // Never fails; invalid UTF-8 in the input is read as U+FFFD.
    static std::string redact(std::string_view text);
};

}  // namespace orvalen::privacy
