// FileContents.h: a small file read whole, such as the status files one program leaves for the
// other (the bridge failure report, the pipeline status), the settings file or a migration script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace orvalen {

// The file's bytes, or nullopt when it is missing, is not a regular file (a folder, a FIFO or a
// device reads as nothing, and is never waited for), or cannot be opened or read to its end. Links
// are followed. With `maxBytes`, at most that many bytes from the start: a caller that refuses
// anything longer than N asks for N + 1.
std::optional<std::string> readFileContents(const std::filesystem::path& path,
                                            std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

// What reading a file whole found: its bytes, or why there are none, for a reader that tells the
// person which it was.
struct WholeFile {
    enum class Outcome {
        read,        // `bytes` holds the whole file
        missing,     // nothing is at the path (or a folder on the way is not one)
        notRegular,  // a folder, a FIFO, a device or a socket (`kind` says which): never opened
        tooLarge,    // longer than the bound (`sizeBytes` says how long): nothing of it is kept
        unreadable,  // it could not be looked at, opened or read to its end (`reason` says why)
    };
    Outcome outcome = Outcome::missing;
    std::string bytes;
    std::string kind;  // "a folder", "a FIFO", "a character device", "a block device", "a socket"
    std::uintmax_t sizeBytes = 0;
    std::string reason;  // the system's message
};

// The file's whole bytes when it is a regular file of at most `maxBytes`. A longer one is refused
// without reading more than the bound and a block: a file read whole must not take the reader's
// memory with it. Links are followed; a FIFO is never waited for.
WholeFile readWholeFile(const std::filesystem::path& path, std::size_t maxBytes);

// What a reader's log says of a file that gave no bytes: "is a FIFO, not a regular file", "is
// larger than 1.0 MB (300 MB)", "cannot be read (Permission denied)", "does not exist". Empty for
// a file that was read.
std::string wholeFileProblem(const WholeFile& file, std::size_t maxBytes);

}  // namespace orvalen
