// TemporaryHome.h: a fresh home folder for one test. Points HOME at a new empty folder for the
// test's lifetime, restores HOME afterwards and removes the folder. Every Orvalen path follows
// HOME, so the test's ~/.orvalen is private to it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvalen::testing {

class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path orvalenFolder() const { return path_ / ".orvalen"; }
    // Writes a file below the home folder, creating folders on the way; returns its path.
    std::filesystem::path writeFile(const std::filesystem::path& relative, const std::string& contents) const;
    static std::string readFile(const std::filesystem::path& path);

private:
    std::filesystem::path path_;
    std::optional<std::string> previousHome_;
    std::optional<std::string> previousConfigHome_;
    std::optional<std::string> previousDataHome_;
};

// Creates a new empty folder "<prefix>XXXXXX" in the system's temporary folder, readable only by
// us, and returns its path. Throws std::runtime_error when it cannot.
std::filesystem::path createTemporaryFolder(const std::string& prefix);

// Sets or unsets one environment variable for a scope, restoring the old value afterwards.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::string name, std::optional<std::string> value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace orvalen::testing
