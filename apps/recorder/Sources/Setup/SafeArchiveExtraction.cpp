// SafeArchiveExtraction.cpp: a libarchive read loop that checks each member's name, kind and link
// before handing it to libarchive's disk writer with its pathname made absolute under the
// destination (so extraction never depends on the process's working folder).
#include "SafeArchiveExtraction.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace orvalen::setup {
namespace {

constexpr std::size_t kReadBlockBytes = 64 * 1024;

struct FreeReader {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
struct FreeWriter {
    void operator()(archive* writer) const { archive_write_free(writer); }
};

[[noreturn]] void refuse(const std::string& message) {
    throw ArchiveExtractionError(message);
}

std::string inQuotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::vector<std::string> splitPath(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The member's name as components below the destination ("./a//b/" -> a, b). Empty for the
// archive's own root entry ("./").
std::vector<std::string> memberComponents(const char* name, std::string_view what) {
    if (name == nullptr || name[0] == '\0') {
        refuse(std::string(what) + " has no name");
    }
    const std::string_view text(name);
    if (text.front() == '/') {
        refuse(std::string(what) + " " + inQuotes(text) + " has an absolute name");
    }
    std::vector<std::string> components;
    for (auto& part : splitPath(text)) {
        if (part == "..") {
            refuse(std::string(what) + " " + inQuotes(text) + " leads out of the archive's folder");
        }
        if (!part.empty() && part != ".") {
            components.push_back(std::move(part));
        }
    }
    return components;
}

std::filesystem::path below(const std::filesystem::path& root, const std::vector<std::string>& components) {
    std::filesystem::path path = root;
    for (const auto& component : components) {
        path /= component;
    }
    return path;
}

// Resolves the link's target by name from the folder that holds the link; false when it climbs
// above the destination or is absolute.
bool linkTargetStaysInside(std::vector<std::string> folder, const char* target) {
    if (target == nullptr || target[0] == '\0' || target[0] == '/') {
        return false;
    }
    for (const auto& part : splitPath(target)) {
        if (part == "..") {
            if (folder.empty()) {
                return false;
            }
            folder.pop_back();
        } else if (!part.empty() && part != ".") {
            folder.push_back(part);
        }
    }
    return true;
}

bool isInside(const std::filesystem::path& root, const std::filesystem::path& path) {
    const auto relative = path.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

// On the finished tree, where links inside the archive are real: every symbolic link below the
// root, however extraction made it (a hard link to a symbolic link is a second one with the same
// text in another folder), must resolve inside, links followed. The walk follows none.
void checkLinksOnDisk(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> links;
    std::error_code walkError;
    for (std::filesystem::recursive_directory_iterator entry(root, walkError), end;
         !walkError && entry != end; entry.increment(walkError)) {
        std::error_code ignored;
        if (entry->is_symlink(ignored)) {
            links.push_back(entry->path());
        }
    }
    if (walkError) {
        refuse("cannot look through the unpacked files: " + walkError.message());
    }
    std::sort(links.begin(), links.end());
    for (const auto& link : links) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(link, error);
        const auto resolved = error ? std::filesystem::path()
                                    : std::filesystem::weakly_canonical(link.parent_path() / target, error);
        if (error || !isInside(root, resolved)) {
            refuse("symbolic link " + inQuotes(link.lexically_relative(root).string()) +
                   " leads out of the archive's folder");
        }
    }
}

std::string errorText(archive* handle, const char* fallback) {
    const char* text = archive_error_string(handle);
    return text != nullptr ? text : fallback;
}

// libarchive's message and the system's reason under it: "Write failed" alone would not say that
// the disk is full.
std::string writeErrorText(archive* writer, const char* fallback) {
    std::string text = errorText(writer, fallback);
    const int error = archive_errno(writer);
    if (error > 0) {  // libarchive's own codes are negative
        const std::string reason = std::strerror(error);
        if (text.find(reason) == std::string::npos) {
            text += ": " + reason;
        }
    }
    return text;
}

void copyData(archive* reader, archive* writer, const std::string& name) {
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int result = archive_read_data_block(reader, &block, &size, &offset);
        if (result == ARCHIVE_EOF) {
            return;
        }
        if (result != ARCHIVE_OK) {
            refuse(errorText(reader, "cannot read the archive"));
        }
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
            refuse(inQuotes(name) + ": " + writeErrorText(writer, "cannot be written"));
        }
    }
}

}  // namespace

void extractTarGzSafely(const std::filesystem::path& archivePath, const std::filesystem::path& destination) {
    const std::unique_ptr<archive, FreeReader> reader(archive_read_new());
    const std::unique_ptr<archive, FreeWriter> writer(archive_write_disk_new());
    if (!reader || !writer) {
        refuse("cannot start libarchive");
    }
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // No ARCHIVE_EXTRACT_OWNER or _PERM: the modes set below are applied under the umask, which
    // also drops setuid and setgid; _SECURE_* refuse writing through links and ".." on disk.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), kReadBlockBytes) != ARCHIVE_OK) {
        refuse(errorText(reader.get(), "cannot open the archive"));
    }

    archive_entry* entry = nullptr;
    int result = ARCHIVE_OK;
    while ((result = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        // A copy: the entry's own text goes when its pathname is replaced below.
        const char* rawName = archive_entry_pathname(entry);
        const auto components = memberComponents(rawName, "member");
        const std::string name = rawName;
        if (components.empty()) {
            continue;  // the archive's own "./": the destination already exists
        }
        const auto path = below(destination, components);
        const auto type = archive_entry_filetype(entry);
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            const auto target = memberComponents(hardlink, "hard link target of " + inQuotes(name));
            archive_entry_set_hardlink(entry, below(destination, target).c_str());
        } else if (type == AE_IFLNK) {
            const std::vector<std::string> folder(components.begin(), components.end() - 1);
            if (!linkTargetStaysInside(folder, archive_entry_symlink(entry))) {
                refuse("symbolic link " + inQuotes(name) + " leads out of the archive's folder");
            }
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            refuse("member " + inQuotes(name) + " is a device, FIFO or socket");
        }
        const mode_t ownerBits = archive_entry_perm(entry) & S_IRWXU;
        archive_entry_set_perm(entry, type == AE_IFDIR ? S_IRWXU : ownerBits);
        archive_entry_set_pathname(entry, path.c_str());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            refuse(inQuotes(name) + ": " + writeErrorText(writer.get(), "cannot be written"));
        }
        if (archive_entry_size(entry) > 0) {
            copyData(reader.get(), writer.get(), name);
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            refuse(inQuotes(name) + ": " + writeErrorText(writer.get(), "cannot be finished"));
        }
    }
    if (result != ARCHIVE_EOF) {
        refuse(errorText(reader.get(), "cannot read the archive"));
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        refuse(writeErrorText(writer.get(), "cannot finish the extraction"));
    }
    checkLinksOnDisk(destination);
}

}  // namespace orvalen::setup
