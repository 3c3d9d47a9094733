// StagingFolder.h: a fresh private folder beside a target folder, where new content is assembled
// before it takes the target's place with one rename. Until then the target stays exactly as it
// was, and a failure (or a crash) never leaves a half-filled target behind: the staging folder is
// removed with everything in it when this object goes, unless its content was moved into place.
// Callers hold the asset lock, so no one else touches the target meanwhile. One thread at a time.
#pragma once

#include <filesystem>

namespace orvalen::setup {

class StagingFolder {
public:
    // Creates "<parent of target>/.<name of target>.staging-XXXXXX", mode 0700, after removing what
    // earlier runs that were killed mid-way left under that pattern. The parent must exist. Throws
    // std::filesystem::filesystem_error.
    explicit StagingFolder(const std::filesystem::path& target);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // The staging folder itself, with no symbolic link on its way (extraction checks links against
    // it).
    const std::filesystem::path& path() const { return path_; }

    // Makes `content` (the staging folder or a folder inside it) the target: the old target, if
    // any, is removed with everything in it, then `content` is renamed to it. Throws
    // std::filesystem::filesystem_error, before touching the old target when `content` does not
    // exist; a later failure may leave the old target gone, never the new one half there.
    void moveIntoPlace(const std::filesystem::path& content);

private:
    std::filesystem::path target_;
    std::filesystem::path path_;
};

}  // namespace orvalen::setup
