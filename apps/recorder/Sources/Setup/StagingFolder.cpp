// StagingFolder.cpp: see StagingFolder.h.
#include "StagingFolder.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace orvalen::setup {
namespace {

std::string stagingNameStart(const std::filesystem::path& target) {
    return "." + target.filename().string() + ".staging-";
}

void removeLeftovers(const std::filesystem::path& target) {
    const std::string start = stagingNameStart(target);
    std::error_code error;
    for (std::filesystem::directory_iterator entry(target.parent_path(), error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.size() == start.size() + 6 && name.starts_with(start)) {
            std::error_code ignored;  // one that cannot go costs only disk space, not this run
            std::filesystem::remove_all(entry->path(), ignored);
        }
    }
}

}  // namespace

StagingFolder::StagingFolder(const std::filesystem::path& target) : target_(target) {
    removeLeftovers(target_);
    std::string pattern = (target_.parent_path() / (stagingNameStart(target_) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::filesystem::filesystem_error("cannot create a staging folder", pattern,
                                                std::error_code(errno, std::generic_category()));
    }
    std::error_code error;
    path_ = std::filesystem::canonical(pattern, error);
    if (error) {
        std::filesystem::remove_all(pattern, error);
        throw std::filesystem::filesystem_error("cannot resolve the staging folder", pattern, error);
    }
}

StagingFolder::~StagingFolder() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

void StagingFolder::moveIntoPlace(const std::filesystem::path& content) {
    // Checked first: content that is not there must not cost the old target.
    std::error_code missing;
    if (!std::filesystem::exists(std::filesystem::symlink_status(content, missing))) {
        throw std::filesystem::filesystem_error("nothing to move into place", content, target_,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    }
    std::filesystem::remove_all(target_);
    std::filesystem::rename(content, target_);
    if (content == path_) {
        path_.clear();
    }
}

}  // namespace orvalen::setup
