// TestArchive.cpp: see TestArchive.h.
#include "TestArchive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace orvalen::setup {
namespace {

struct FreeWriter {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct FreeEntry {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

void check(archive* writer, int result, const std::string& step) {
    if (result != ARCHIVE_OK) {
        const char* text = archive_error_string(writer);
        throw std::runtime_error(step + ": " + (text != nullptr ? text : "libarchive failed"));
    }
}

}  // namespace

ArchiveMember ArchiveMember::file(std::string name, std::string contents, mode_t mode) {
    return {Kind::file, std::move(name), std::move(contents), mode};
}
ArchiveMember ArchiveMember::folder(std::string name, mode_t mode) {
    return {Kind::folder, std::move(name), {}, mode};
}
ArchiveMember ArchiveMember::symlink(std::string name, std::string target) {
    return {Kind::symlink, std::move(name), std::move(target), 0777};
}
ArchiveMember ArchiveMember::hardlink(std::string name, std::string target) {
    return {Kind::hardlink, std::move(name), std::move(target), 0644};
}
ArchiveMember ArchiveMember::characterDevice(std::string name) {
    return {Kind::characterDevice, std::move(name), {}, 0666};
}
ArchiveMember ArchiveMember::fifo(std::string name) {
    return {Kind::fifo, std::move(name), {}, 0644};
}

void writeTarGz(const std::filesystem::path& destination, const std::vector<ArchiveMember>& members) {
    const std::unique_ptr<archive, FreeWriter> writer(archive_write_new());
    check(writer.get(), archive_write_set_format_pax_restricted(writer.get()), "format");
    check(writer.get(), archive_write_add_filter_gzip(writer.get()), "gzip");
    check(writer.get(), archive_write_open_filename(writer.get(), destination.c_str()), "open");
    for (const auto& member : members) {
        const std::unique_ptr<archive_entry, FreeEntry> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), member.name.c_str());
        archive_entry_set_perm(entry.get(), member.mode);
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        switch (member.kind) {
            case ArchiveMember::Kind::file:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(member.payload.size()));
                break;
            case ArchiveMember::Kind::folder:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                break;
            case ArchiveMember::Kind::symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), member.payload.c_str());
                break;
            case ArchiveMember::Kind::hardlink:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_hardlink(entry.get(), member.payload.c_str());
                break;
            case ArchiveMember::Kind::characterDevice:
                archive_entry_set_filetype(entry.get(), AE_IFCHR);
                archive_entry_set_rdev(entry.get(), makedev(1, 3));
                break;
            case ArchiveMember::Kind::fifo:
                archive_entry_set_filetype(entry.get(), AE_IFIFO);
                break;
        }
        check(writer.get(), archive_write_header(writer.get(), entry.get()), "header of " + member.name);
        if (member.kind == ArchiveMember::Kind::file && !member.payload.empty()) {
            const auto written =
                archive_write_data(writer.get(), member.payload.data(), member.payload.size());
            if (written != static_cast<la_ssize_t>(member.payload.size())) {
                throw std::runtime_error("data of " + member.name);
            }
        }
    }
    check(writer.get(), archive_write_close(writer.get()), "close");
}

std::vector<std::string> listTree(const std::filesystem::path& folder) {
    std::vector<std::string> paths;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        paths.push_back(entry->path().lexically_relative(folder).string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace orvalen::setup
