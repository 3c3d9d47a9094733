#include "StagedFile.h"

#include <Hub/HubError.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace gliner2::hub {

namespace {

HubError writeFailure(const std::filesystem::path& file, int error) {
    return HubError(HubError::Kind::fileWrite,
                    "Model hub: cannot write " + file.string() + ": " + std::strerror(error));
}

}  // namespace

StagedFile::StagedFile(std::filesystem::path target) : target_(std::move(target)) {
    std::error_code folderError;
    std::filesystem::create_directories(target_.parent_path(), folderError);
    if (folderError) {
        throw writeFailure(target_.parent_path(), folderError.value());
    }
    std::string pattern = target_.string() + ".incomplete-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    descriptor_ = mkstemp(name.data());
    if (descriptor_ < 0) {
        throw writeFailure(target_, errno);
    }
    staging_ = name.data();
}

StagedFile::~StagedFile() {
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
    if (!committed_) {
        std::error_code ignored;
        std::filesystem::remove(staging_, ignored);
    }
}

bool StagedFile::write(const void* bytes, std::size_t count) {
    const auto* cursor = static_cast<const char*>(bytes);
    while (count > 0 && writeError_ == 0) {
        const ssize_t written = ::write(descriptor_, cursor, count);
        if (written < 0) {
            if (errno != EINTR) {
                writeError_ = errno;
            }
            continue;
        }
        cursor += written;
        count -= static_cast<std::size_t>(written);
    }
    return writeError_ == 0;
}

void StagedFile::commit() {
    if (writeError_ != 0) {
        throw writeFailure(target_, writeError_);
    }
    // On disk before the rename, so a crash leaves either the old file or the whole new one.
    int error = fsync(descriptor_) == 0 ? 0 : errno;
    if (close(descriptor_) != 0 && error == 0) {
        error = errno;
    }
    descriptor_ = -1;
    if (error != 0) {
        throw writeFailure(target_, error);
    }
    std::error_code renameError;
    std::filesystem::rename(staging_, target_, renameError);
    if (renameError) {
        throw writeFailure(target_, renameError.value());
    }
    committed_ = true;
}

}  // namespace gliner2::hub
