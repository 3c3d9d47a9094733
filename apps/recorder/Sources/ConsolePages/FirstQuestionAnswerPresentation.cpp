// FirstQuestionAnswerPresentation.cpp: works on code points, so that every Unicode line break,
// white space and number counts, whatever its encoded length.
#include "FirstQuestionAnswerPresentation.h"

#include <OrvalenFoundation/Utf8.h>
#include <OrvalenFoundation/WhiteSpace.h>

#include <unicode/uchar.h>

#include <array>
#include <cstddef>

namespace orvalen::console {

namespace {

// Bullet, hyphen, asterisk, en dash, em dash, each with exactly one blank after it.
constexpr std::array<std::u32string_view, 5> kBulletMarkers{U"\u2022 ", U"- ", U"* ", U"\u2013 ", U"\u2014 "};

// Any character of Unicode's number categories (decimal digits, letter numbers such as Roman
// numerals, other numbers such as superscripts and fractions).
bool isNumber(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

std::u32string_view withoutListMarker(std::u32string_view line) {
    for (const std::u32string_view marker : kBulletMarkers) {
        if (line.starts_with(marker)) {
            return trimWhiteSpace(line.substr(marker.size()));
        }
        // The line comes trimmed, so a marker with nothing after it has lost its blank: it is no
        // point of the answer.
        if (line == marker.substr(0, 1)) {
            return {};
        }
    }
    std::size_t numbers = 0;
    while (numbers < line.size() && isNumber(line[numbers])) {
        ++numbers;
    }
    // "3.5 hours" and "1)x" keep their text: the marker must be followed by white space.
    if (numbers > 0 && numbers + 1 < line.size() && (line[numbers] == U'.' || line[numbers] == U')') &&
        isWhiteSpace(line[numbers + 1])) {
        return trimWhiteSpace(line.substr(numbers + 1));
    }
    return line;
}

}  // namespace

FirstQuestionAnswerPresentation presentFirstQuestionAnswer(std::string_view answer) {
    const std::u32string text = decodeUtf8(toValidUtf8(answer)).value_or(std::u32string());
    FirstQuestionAnswerPresentation presentation;
    for (const std::u32string_view line : nonEmptyTrimmedLines(text)) {
        const std::u32string_view normalised = withoutListMarker(line);
        if (!normalised.empty()) {
            presentation.lines.push_back(encodeUtf8(normalised));
        }
    }
    presentation.style = presentation.lines.size() > 1 ? FirstQuestionAnswerPresentation::Style::list
                                                       : FirstQuestionAnswerPresentation::Style::paragraph;
    return presentation;
}

}  // namespace orvalen::console
