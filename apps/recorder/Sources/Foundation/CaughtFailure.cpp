// CaughtFailure.cpp: see CaughtFailure.h.
#include "CaughtFailure.h"

#include <system_error>

namespace orvalen {

asio::system_error cancellationError() {
    return asio::system_error(asio::error::operation_aborted);
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& systemError) {
        return systemError.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

std::string describeFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace orvalen
