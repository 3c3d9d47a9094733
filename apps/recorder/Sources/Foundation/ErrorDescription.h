// ErrorDescription.h: the text of an error caught as a std::exception_ptr (errors cross coroutines
// and threads as values here), for log lines. Any thread.
#pragma once

#include <exception>
#include <string>

namespace orvalen {

// The exception's what(), or "unknown error" for anything not derived from std::exception.
std::string describeError(std::exception_ptr error);

}  // namespace orvalen
