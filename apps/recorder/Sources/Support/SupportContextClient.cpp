// SupportContextClient.cpp: the fetch: find the tool, run it, tell its outcome, read its reply.
#include "SupportContextClient.h"

#include <Support/SupportContextReply.h>

#include <OrvalenFoundation/WhiteSpace.h>

#include <exception>
#include <system_error>
#include <utility>

namespace orvalen::support {
namespace {

const std::vector<std::string> kArguments = {"support-context", "--json"};

}  // namespace

SupportContextClient::SupportContextClient(std::filesystem::path homeFolder, ProcessRunContext context)
    : SupportContextClient(std::move(homeFolder), [context](std::filesystem::path executable,
                                                            std::vector<std::string> arguments,
                                                            std::chrono::duration<double> timeout) {
          return runProcess(context, std::move(executable), std::move(arguments), timeout);
      }) {}

SupportContextClient::SupportContextClient(std::filesystem::path homeFolder, ProcessRunner processRunner)
    : homeFolder_(std::move(homeFolder)), processRunner_(std::move(processRunner)) {}

std::filesystem::path SupportContextClient::toolPath() const {
    return homeFolder_ / ".orvalen" / "bin" / "orvalen-query";
}

asio::awaitable<SupportContextSnapshot> SupportContextClient::fetchSupportContext() const {
    const std::filesystem::path tool = toolPath();
    std::error_code ignored;
    if (!std::filesystem::exists(tool, ignored)) {
        throw SupportContextClientError::binaryNotFound(tool.string());  // only existence is checked
    }
    ProcessOutput output;
    std::exception_ptr launchFailure;
    try {
        output = co_await processRunner_(tool, kArguments, std::chrono::duration<double>(kTimeout));
    } catch (...) {
        launchFailure = std::current_exception();
    }
    if (launchFailure) {
        try {
            std::rethrow_exception(launchFailure);
        } catch (const std::exception& error) {
            throw SupportContextClientError::processLaunchFailed(error.what());
        } catch (...) {
            throw SupportContextClientError::processLaunchFailed("unknown error");
        }
    }
    if (output.exitCode != 0) {
        // The tool reports its own failures as a JSON error reply on standard output.
        std::string details = trimWhiteSpace(output.standardError);
        if (details.empty()) {
            details = trimWhiteSpace(output.standardOutput);
        }
        throw SupportContextClientError::commandFailed(details.empty() ? "Unknown CLI failure" : details);
    }
    try {
        co_return decodeSupportContextReply(output.standardOutput);
    } catch (const SupportContextReplyError& error) {
        throw SupportContextClientError::invalidJSON(error.what());
    }
}

}  // namespace orvalen::support
