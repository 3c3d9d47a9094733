// StagedFile.h: a file that appears under its name only when complete. It is written to a unique
// name beside the target ("<name>.incomplete-XXXXXX"), flushed to disk, and renamed over the target
// by commit(); a StagedFile destroyed without commit() removes what it wrote. Two processes filling
// the same cache never write into one file. Its folder is created if missing.
#pragma once

#include <cstddef>
#include <filesystem>

namespace gliner2::hub {

class StagedFile {
public:
    // Throws HubError (fileWrite) when the folder or the staging file cannot be created.
    explicit StagedFile(std::filesystem::path target);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Returns false, and remembers errno for commit(), when the disk refuses the bytes.
    bool write(const void* bytes, std::size_t count);
    // Flushes, closes and renames. Throws HubError (fileWrite) naming the target.
    void commit();

    const std::filesystem::path& target() const { return target_; }

private:
    std::filesystem::path target_;
    std::filesystem::path staging_;
    int descriptor_ = -1;
    int writeError_ = 0;
    bool committed_ = false;
};

}  // namespace gliner2::hub
