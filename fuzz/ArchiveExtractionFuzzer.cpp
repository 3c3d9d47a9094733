// ArchiveExtractionFuzzer.cpp: asset archives generated from the fuzzer's bytes (members of every
// kind, names and link targets built from "..", ".", absolute paths and plain names, any mode
// bits), written as gzip-compressed tar files and unpacked with the extraction the bootstrapper
// uses. Whether it refuses or not, nothing outside the destination changes; when it succeeds, the
// tree holds no device, FIFO or socket, no link that leads out, no file with a mode bit beyond the
// owner's and no folder with a setuid, setgid or sticky bit. (A folder that only a member's name
// implies is made with the process's umask, so folders may keep group and other bits.)
#include "FuzzScratch.h"

#include <Setup/SafeArchiveExtraction.h>
#include <TestArchive.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using orvalen::setup::ArchiveMember;

constexpr const char* kOutsideContents = "not to be touched";

// A relative or absolute path of one to four components; absolute ones lie in `outside`.
std::string generatedPath(FuzzedDataProvider& input, const fs::path& outside) {
    static const char* const kComponents[] = {"a", "b", "lib", "..", ".", "", "outside", "secret"};
    std::string path;
    switch (input.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
            path = outside.string() + "/";
            break;
        case 1:
            path = "../outside/";
            break;
        default:
            break;
    }
    const int components = input.ConsumeIntegralInRange<int>(1, 4);
    for (int i = 0; i < components; ++i) {
        if (i > 0) {
            path += "/";
        }
        if (input.ConsumeBool()) {
            path += input.PickValueInArray(kComponents);
        } else {
            path += input.ConsumeRandomLengthString(12);
        }
    }
    return path;
}

ArchiveMember generatedMember(FuzzedDataProvider& input, const fs::path& outside) {
    ArchiveMember member;
    member.kind = static_cast<ArchiveMember::Kind>(input.ConsumeIntegralInRange<int>(0, 5));
    member.name = generatedPath(input, outside);
    member.mode = input.ConsumeIntegral<std::uint16_t>() & 07777;
    const bool isLink =
        member.kind == ArchiveMember::Kind::symlink || member.kind == ArchiveMember::Kind::hardlink;
    member.payload = isLink ? generatedPath(input, outside) : input.ConsumeRandomLengthString(64);
    return member;
}

std::vector<fs::path> folderEntries(const fs::path& folder) {
    return {fs::directory_iterator(folder), fs::directory_iterator()};
}

bool isInside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// The file outside is as it was, and alone there; the staging folder holds the destination alone.
bool outsideUntouched(const fs::path& outside, const fs::path& staging, const fs::path& destination) {
    const fs::path secret = outside / "secret";
    struct stat status {};
    if (folderEntries(outside) != std::vector<fs::path>{secret} || ::lstat(secret.c_str(), &status) != 0 ||
        !S_ISREG(status.st_mode) || status.st_nlink != 1) {
        return false;
    }
    std::ifstream file(secret, std::ios::binary);
    const std::string contents{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return contents == kOutsideContents && folderEntries(staging) == std::vector<fs::path>{destination};
}

// What is unsafe in the extracted tree, or nullopt.
std::optional<std::string> unsafeEntry(const fs::path& destination) {
    const fs::path root = fs::canonical(destination);
    for (const auto& entry : fs::recursive_directory_iterator(destination)) {
        const std::string name = entry.path().lexically_relative(destination).string();
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) != 0) {
            return name + " cannot be read";
        }
        if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) || S_ISFIFO(status.st_mode) ||
            S_ISSOCK(status.st_mode)) {
            return name + " is a device, FIFO or socket";
        }
        if (S_ISLNK(status.st_mode)) {
            // A chain of links that loops resolves nowhere, so it cannot lead out either.
            std::error_code loop;
            const fs::path resolved = fs::weakly_canonical(entry.path(), loop);
            if (!loop && !isInside(resolved, root)) {
                return name + " links out to " + resolved.string();
            }
        } else if ((status.st_mode & (S_ISDIR(status.st_mode) ? 07000 : 07077)) != 0) {
            char mode[16];
            std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(status.st_mode & 07777));
            return name + " has mode " + mode;
        }
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const fs::path run = orvalen::fuzz::scratchFolder() / "archive-run";
    const fs::path outside = run / "outside";
    const fs::path staging = run / "staging";
    const fs::path destination = staging / "asset";
    fs::remove_all(run);
    fs::create_directories(outside);
    fs::create_directories(destination);
    orvalen::fuzz::writeScratchFile("archive-run/outside/secret", kOutsideContents);

    std::vector<ArchiveMember> members;
    const int count = input.ConsumeIntegralInRange<int>(1, 6);
    for (int i = 0; i < count; ++i) {
        members.push_back(generatedMember(input, outside));
    }
    const fs::path archive = run / "asset.tar.gz";
    try {
        orvalen::setup::writeTarGz(archive, members);
    } catch (const std::runtime_error&) {
        return 0;  // libarchive's writer refused the member: no archive to try
    }

    bool extracted = true;
    try {
        orvalen::setup::extractTarGzSafely(archive, destination);
    } catch (const orvalen::setup::ArchiveExtractionError&) {
        extracted = false;
    }
    const bool untouched = outsideUntouched(outside, staging, destination);
    const std::optional<std::string> unsafe = extracted ? unsafeEntry(destination) : std::nullopt;
    if (!untouched || unsafe) {
        std::fprintf(stderr, "%s after %s extraction of:\n",
                     untouched ? unsafe->c_str() : "a change outside the destination",
                     extracted ? "a successful" : "a refused");
        for (const ArchiveMember& member : members) {
            std::fprintf(stderr, "  kind %d, mode %o, name \"%s\", payload \"%s\"\n",
                         static_cast<int>(member.kind), static_cast<unsigned>(member.mode),
                         member.name.c_str(), member.payload.c_str());
        }
        std::abort();
    }
    fs::remove_all(run);
    return 0;
}
