#include <Foundation/CaughtFailure.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace orvalen {
namespace {

struct CaughtCase {
    std::string name;
    std::exception_ptr error;
    bool cancellation;
    std::string description;
};

TEST(CaughtFailure, TellsCancellationFromOtherFailuresAndDescribesEach) {
    const CaughtCase cases[] = {
        {"cancellation", std::make_exception_ptr(cancellationError()), true,
         asio::system_error(asio::error::operation_aborted).what()},
        {"a cancelled timer's own error",
         std::make_exception_ptr(std::system_error(asio::error::operation_aborted)), true,
         std::system_error(asio::error::operation_aborted).what()},
        {"another system error",
         std::make_exception_ptr(std::system_error(ENOENT, std::generic_category(), "spawn")), false,
         std::system_error(ENOENT, std::generic_category(), "spawn").what()},
        {"a file-system error, also a system_error",
         std::make_exception_ptr(std::filesystem::filesystem_error(
             "rename", std::make_error_code(std::errc::device_or_resource_busy))),
         false,
         std::filesystem::filesystem_error("rename", std::make_error_code(std::errc::device_or_resource_busy))
             .what()},
        {"a runtime error", std::make_exception_ptr(std::runtime_error("pip exited 1")), false,
         "pip exited 1"},
        {"no std::exception", std::make_exception_ptr(42), false, "unknown error"},
    };
    for (const auto& [name, error, cancellation, description] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(isCancellation(error), cancellation);
        EXPECT_EQ(describeFailure(error), description);
    }
}

}  // namespace
}  // namespace orvalen
