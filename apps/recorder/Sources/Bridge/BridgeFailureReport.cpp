// BridgeFailureReport.cpp: encoding, atomic replacement and strict decoding of the report file.
#include "BridgeFailureReport.h"

#include <OrvalenFoundation/HomeFolder.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace orvalen::bridge {
namespace {

const char* const fileName = "last-bridge-error.json";

void writeAll(int fd, const std::string& bytes, const std::filesystem::path& path) {
    size_t written = 0;
    while (written < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw BridgeFailureReportError("cannot write " + path.string() + ": " + std::strerror(errno));
        }
        written += static_cast<size_t>(n);
    }
}

}  // namespace

std::filesystem::path BridgeFailureReport::reportPath(const Environment& environment) {
    return orvalenDataFolder(environment) / fileName;
}

std::string BridgeFailureReport::encode() const {
    // nlohmann's object keeps its keys sorted, which is the file's order.
    const nlohmann::json object = {{"timestamp", timestamp},   {"pythonPath", pythonPath},
                                   {"bridgePath", bridgePath}, {"modelId", modelId},
                                   {"socketPath", socketPath}, {"reason", reason}};
    try {
        return object.dump(2);
    } catch (const nlohmann::json::exception& error) {  // text that is not UTF-8
        throw BridgeFailureReportError(std::string("cannot encode the bridge failure report: ") +
                                       error.what());
    }
}

void BridgeFailureReport::write(const Environment& environment) const {
    const auto path = reportPath(environment);
    const auto bytes = encode();
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        throw BridgeFailureReportError("cannot create " + path.parent_path().string() + ": " +
                                       error.message());
    }
    auto temporary = path;
    temporary += ".XXXXXX";
    std::string pattern = temporary.string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        throw BridgeFailureReportError("cannot create a file beside " + path.string() + ": " +
                                       std::strerror(errno));
    }
    try {
        writeAll(fd, bytes, pattern);
        if (::fsync(fd) != 0) {
            throw BridgeFailureReportError("cannot flush " + pattern + ": " + std::strerror(errno));
        }
        if (::close(fd) != 0) {
            throw BridgeFailureReportError("cannot close " + pattern + ": " + std::strerror(errno));
        }
    } catch (...) {
        ::close(fd);
        ::unlink(pattern.c_str());
        throw;
    }
    if (::rename(pattern.c_str(), path.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(pattern.c_str());
        throw BridgeFailureReportError("cannot replace " + path.string() + ": " + std::strerror(renameError));
    }
}

void BridgeFailureReport::clear(const Environment& environment) {
    try {
        std::error_code ignored;
        std::filesystem::remove(reportPath(environment), ignored);
    } catch (const HomeFolderError&) {
    }
}

std::optional<BridgeFailureReport> BridgeFailureReport::decode(std::string_view json) {
    const auto object = nlohmann::json::parse(json, nullptr, false);
    if (!object.is_object()) {
        return std::nullopt;
    }
    BridgeFailureReport report;
    const std::pair<const char*, std::string*> fields[] = {
        {"timestamp", &report.timestamp},   {"pythonPath", &report.pythonPath},
        {"bridgePath", &report.bridgePath}, {"modelId", &report.modelId},
        {"socketPath", &report.socketPath}, {"reason", &report.reason},
    };
    for (const auto& [key, field] : fields) {
        const auto member = object.find(key);
        if (member == object.end() || !member->is_string()) {
            return std::nullopt;
        }
        *field = member->get<std::string>();
    }
    return report;
}

std::optional<BridgeFailureReport> BridgeFailureReport::read(const Environment& environment) {
    try {
        std::ifstream file(reportPath(environment), std::ios::binary);
        if (!file) {
            return std::nullopt;
        }
        std::ostringstream contents;
        contents << file.rdbuf();
        return decode(contents.str());
    } catch (const HomeFolderError&) {
        return std::nullopt;
    }
}

}  // namespace orvalen::bridge
