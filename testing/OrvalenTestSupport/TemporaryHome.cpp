#include "TemporaryHome.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvalen::testing {

namespace {

std::optional<std::string> currentValue(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

}  // namespace

std::filesystem::path createTemporaryFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    return pattern;
}

TemporaryHome::TemporaryHome()
    : path_(createTemporaryFolder("orvalen-home-")),
      previousHome_(currentValue("HOME")),
      previousConfigHome_(currentValue("XDG_CONFIG_HOME")),
      previousDataHome_(currentValue("XDG_DATA_HOME")) {
    ::setenv("HOME", path_.c_str(), 1);
    // A developer's own base folders would send the autostart and launcher entries out of it.
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
}

TemporaryHome::~TemporaryHome() {
    restore("HOME", previousHome_);
    restore("XDG_CONFIG_HOME", previousConfigHome_);
    restore("XDG_DATA_HOME", previousDataHome_);
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TemporaryHome::writeFile(const std::filesystem::path& relative,
                                               const std::string& contents) const {
    const auto target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    file << contents;
    if (!file) {
        throw std::runtime_error("cannot write " + target.string());
    }
    return target;
}

std::string TemporaryHome::readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(currentValue(name_)) {
    restore(name_, value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    restore(name_, previous_);
}

}  // namespace orvalen::testing
