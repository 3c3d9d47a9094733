// AtomicFile.cpp: see AtomicFile.h.
#include "AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalen {

namespace {

std::string failure(const std::string& what, const std::string& path, int error) {
    return "cannot " + what + " " + path + ": " + std::strerror(error);
}

// A name "<target>.XXXXXX" with six random letters and digits, as mkostemp makes them.
std::string temporaryNameBeside(const std::filesystem::path& target) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string name = target.string() + ".";
    for (int i = 0; i < 6; ++i) {
        name += kLetters[random() % (sizeof kLetters - 1)];
    }
    return name;
}

// The temporary file until it has taken the target's name: closed and removed on every other way out.
// Where the file system allows, it is made without a name (O_TMPFILE) and gets one only just before
// the rename: a process killed while writing, even with SIGKILL, then leaves nothing behind. Elsewhere
// it is a named file from the start, as mkostemp makes it.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target) : target_(target) {
        const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
        // Close-on-exec: the recorder starts children while other threads write files.
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            return;
        }
        name_ = target.string() + ".XXXXXX";
        fd_ = ::mkostemp(name_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            name_.clear();
            throw AtomicWriteError(failure("create a file beside", target.string(), errno));
        }
    }
    ~TemporaryFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!renamed_ && !name_.empty()) {
            ::unlink(name_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written < 0) {
                throw AtomicWriteError(failure("write", displayName(), errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    void setMode(std::filesystem::perms mode) {
        if (::fchmod(fd_, static_cast<mode_t>(mode & std::filesystem::perms::mask)) != 0) {
            throw AtomicWriteError(failure("set the mode of", displayName(), errno));
        }
    }

    // Flushes, names an unnamed file and closes: a close that fails may have lost written bytes, so
    // it counts as a failure.
    void flushAndClose() {
        if (::fsync(fd_) != 0) {
            throw AtomicWriteError(failure("flush", displayName(), errno));
        }
        if (name_.empty()) {
            giveName();
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            throw AtomicWriteError(failure("close", displayName(), errno));
        }
    }

    void renameTo(const std::filesystem::path& target) {
        if (::rename(name_.c_str(), target.c_str()) != 0) {
            throw AtomicWriteError(failure("replace", target.string(), errno));
        }
        renamed_ = true;
    }

private:
    std::string displayName() const { return name_.empty() ? "a file beside " + target_.string() : name_; }

    // Links the unnamed file into its folder under a fresh name; another file with that name is
    // never replaced (linkat refuses), so a taken name is simply tried again with other letters.
    void giveName() {
        const std::string descriptorPath = "/proc/self/fd/" + std::to_string(fd_);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = temporaryNameBeside(target_);
            if (::linkat(AT_FDCWD, descriptorPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                name_ = std::move(name);
                return;
            }
            if (errno != EEXIST) {
                break;
            }
        }
        throw AtomicWriteError(failure("name a file beside", target_.string(), errno));
    }

    std::filesystem::path target_;
    std::string name_;  // empty while the file has no name
    int fd_ = -1;
    bool renamed_ = false;
};

// The new name is in place once rename returns; flushing the folder makes it survive a power cut.
// It is done where the folder can be opened, and its failure is not reported: readers already see
// the whole new file, and reporting an error now would claim the old one had stayed.
void flushFolderOf(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The source of a copy, open for reading until the copy is done.
class SourceFile {
public:
    explicit SourceFile(const std::filesystem::path& path) : path_(path.string()) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            throw AtomicWriteError(failure("read", path_, errno));
        }
        // The destructor does not run for a constructor that throws: close here.
        if (::fstat(fd_, &status_) != 0) {
            const int error = errno;
            ::close(fd_);
            throw AtomicWriteError(failure("read", path_, error));
        }
        if (!S_ISREG(status_.st_mode)) {
            ::close(fd_);
            throw AtomicWriteError("cannot copy " + path_ + ": not a regular file");
        }
    }
    ~SourceFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    bool isTheFileAt(const std::filesystem::path& path) const {
        struct stat other {};
        return ::lstat(path.c_str(), &other) == 0 && other.st_dev == status_.st_dev &&
               other.st_ino == status_.st_ino;
    }
    std::filesystem::perms permissions() const {
        return static_cast<std::filesystem::perms>(status_.st_mode) & std::filesystem::perms::all;
    }
    void copyTo(TemporaryFile& temporary) {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                throw AtomicWriteError(failure("read", path_, errno));
            }
            if (got == 0) {
                return;
            }
            temporary.write(std::string_view(buffer, static_cast<std::size_t>(got)));
        }
    }

private:
    std::string path_;
    int fd_ = -1;
    struct stat status_ {};
};

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::optional<std::filesystem::perms> mode) {
    TemporaryFile temporary(path);
    temporary.write(bytes);
    if (mode) {
        temporary.setMode(*mode);
    }
    temporary.flushAndClose();
    temporary.renameTo(path);
    flushFolderOf(path);
}

void copyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target) {
    SourceFile input(source);
    if (input.isTheFileAt(target)) {
        return;
    }
    TemporaryFile temporary(target);
    input.copyTo(temporary);
    temporary.setMode(input.permissions());
    temporary.flushAndClose();
    temporary.renameTo(target);
    flushFolderOf(target);
}

}  // namespace orvalen
