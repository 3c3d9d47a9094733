// ReadOnlyFolder.h: a folder made read-only for a scope, as on a disk mounted read-only. As root it
// is a read-only bind mount of the folder on itself in the thread's private mount namespace
// (PrivateMountNamespace.h), which refuses every write with EROFS, root's too, and which the
// children the test starts see as well; elsewhere the folder loses its write bits (EACCES), given
// back at the end. Either way the files in it stay readable.
#pragma once

#include <cerrno>
#include <filesystem>

#include <sys/types.h>

namespace orvalen::testing {

class ReadOnlyFolder {
public:
    // Throws std::runtime_error when the folder cannot be made read-only.
    explicit ReadOnlyFolder(std::filesystem::path folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // What a write into it fails with: EROFS (a mount) or EACCES (its mode).
    int refusal() const { return mounted_ ? EROFS : EACCES; }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    mode_t previousMode_ = 0;
};

}  // namespace orvalen::testing
