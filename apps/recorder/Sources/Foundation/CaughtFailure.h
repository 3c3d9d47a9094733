// CaughtFailure.h: what code that catches an error as a std::exception_ptr needs to know of it:
// whether it is the awaiting coroutine's cancellation, which always goes on up (a step that treats
// a failed command or job as an answer must not swallow a cancellation), and the text that log
// lines show for it. Pure; any thread.
#pragma once

#include <asio.hpp>

#include <exception>
#include <string>

namespace orvalen {

// The error a cancelled wait ends with: asio::system_error with asio::error::operation_aborted,
// the same a cancelled sleep or timer throws.
asio::system_error cancellationError();

// True for asio's operation_aborted, whatever threw it.
bool isCancellation(const std::exception_ptr& error);

// The error's what(), or "unknown error" for something that is no std::exception.
std::string describeFailure(const std::exception_ptr& error);

}  // namespace orvalen
