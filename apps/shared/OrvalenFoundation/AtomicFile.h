// AtomicFile.h: replacing a whole file in one step, for every file that another process may open at
// any moment: the status files, markers, installed programs and the settings file. The bytes go to
// a temporary file beside the target (rename(2) replaces only within one file system), are flushed
// to disk, and the temporary then takes the target's name: a reader sees the old file or the new
// one, never a part of either, and a crash leaves one of the two as well. The temporary file has no
// name while it is written (where the file system allows it), so a process killed part-way leaves
// no temporary file behind.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace orvalen {

struct AtomicWriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Replaces `path` with `bytes`. The folder must exist. Without `mode` the new file is readable and
// writable by its owner only; with it the file gets exactly that mode (the umask does not apply).
// Throws AtomicWriteError naming the step that failed; then any earlier file at `path` is whole and
// unchanged and no temporary file is left behind.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::optional<std::filesystem::perms> mode = std::nullopt);

// Replaces `target` with a copy of the regular file `source` (links followed), read piece by piece
// so that a large program never sits in memory whole. The copy gets the source's permission bits
// (rwx for owner, group and others). A symbolic link at `target` is replaced, not followed. When
// `target` already is the source (the same device and inode, say through a hard link or a link to
// `target` as the source) nothing is done: copying a file onto itself must not lose it. The folder
// must exist. Throws AtomicWriteError as writeFileAtomically does, with the same guarantees.
void copyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace orvalen
