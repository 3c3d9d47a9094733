// TestArchive.h: gzip-compressed tar archives built by the tests with libarchive's writer, so a
// test can hand the extraction members no honest tool would produce (".." names, absolute names,
// links out, devices, setuid bits).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orvalen::setup {

struct ArchiveMember {
    enum class Kind { file, folder, symlink, hardlink, characterDevice, fifo };
    Kind kind = Kind::file;
    std::string name;     // written into the archive exactly as given
    std::string payload;  // a file's contents, or a link's target
    mode_t mode = 0644;   // permission bits, setuid and friends included

    static ArchiveMember file(std::string name, std::string contents, mode_t mode = 0644);
    static ArchiveMember folder(std::string name, mode_t mode = 0755);
    static ArchiveMember symlink(std::string name, std::string target);
    static ArchiveMember hardlink(std::string name, std::string target);
    static ArchiveMember characterDevice(std::string name);
    static ArchiveMember fifo(std::string name);
};

// Writes the members, in order, as a pax tar archive compressed with gzip. Throws
// std::runtime_error when libarchive refuses.
void writeTarGz(const std::filesystem::path& destination, const std::vector<ArchiveMember>& members);

// Every path below `folder` (links not followed), relative to it, sorted.
std::vector<std::string> listTree(const std::filesystem::path& folder);

}  // namespace orvalen::setup
