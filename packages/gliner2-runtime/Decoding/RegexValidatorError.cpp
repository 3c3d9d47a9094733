#include "RegexValidatorError.h"

namespace gliner2 {

namespace {

std::string describe(const std::string& pattern, UErrorCode status, std::int32_t line, std::int32_t offset) {
    std::string description = "Invalid regular expression \"" + pattern + "\": " + u_errorName(status);
    if (line >= 0 && offset >= 0) {
        description += " at line " + std::to_string(line) + ", offset " + std::to_string(offset);
    }
    return description;
}

}  // namespace

RegexValidatorError::RegexValidatorError(const std::string& pattern, UErrorCode status, std::int32_t line,
                                         std::int32_t offset)
    : std::runtime_error(describe(pattern, status, line, offset)),
      status_(status),
      line_(line),
      offset_(offset) {}

}  // namespace gliner2
