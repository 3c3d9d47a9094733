// RegexValidatorError.h: a validator's pattern did not compile. Carries ICU's error code and where in
// the pattern ICU stopped.
#pragma once

#include <unicode/utypes.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace gliner2 {

class RegexValidatorError : public std::runtime_error {
public:
    // `line` and `offset` as ICU's parse error gives them: 1-based line, UTF-16 offset within it;
    // negative when ICU does not know.
    RegexValidatorError(const std::string& pattern, UErrorCode status, std::int32_t line,
                        std::int32_t offset);

    UErrorCode status() const { return status_; }
    std::int32_t line() const { return line_; }
    std::int32_t offset() const { return offset_; }

private:
    UErrorCode status_;
    std::int32_t line_;
    std::int32_t offset_;
};

}  // namespace gliner2
