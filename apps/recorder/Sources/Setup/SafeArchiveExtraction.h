// SafeArchiveExtraction.h: unpacks a downloaded gzip-compressed tar archive (an asset, the
// standalone Python) with libarchive, refusing every member that could reach outside the folder it
// is unpacked into. The archive comes from the network: its digest says it is the file the
// manifest named, not that the file is harmless.
//
// Refused, ending the extraction: absolute member names and names with a ".." component; symbolic
// links whose target leads outside the folder (checked by name as each arrives, and every link of
// the finished tree again, so neither a chain of links inside nor a hard link to a link, which is
// a second link with the same text in another folder, can lead out); hard links to anything
// outside; writing through a symbolic link (libarchive's secure flags); devices, FIFOs and
// sockets. Restored: only the owner's permission bits (so no setuid, setgid or sticky bit, and
// nothing for group or others; folders always get rwx for the owner, so they can be replaced
// later) and times; never the owner or group.
//
// After a refusal the folder may hold part of the archive: unpack into a fresh StagingFolder and
// let it go on failure. Blocks the calling thread; any thread.
#pragma once

#include <filesystem>
#include <stdexcept>

namespace orvalen::setup {

struct ArchiveExtractionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// `destination` must exist and have no symbolic link on its path (StagingFolder::path()).
// Throws ArchiveExtractionError naming the member at fault or libarchive's message.
void extractTarGzSafely(const std::filesystem::path& archive, const std::filesystem::path& destination);

}  // namespace orvalen::setup
