// LauncherEntry.cpp: the entry's text first (a path no entry can carry ends it there), then the
// icon, then the entry, each written only when it differs.
#include "LauncherEntry.h"

#include <Platform/ApplicationMark.h>
#include <Platform/DesktopEntry.h>

#include <OrvalenFoundation/AtomicFile.h>
#include <OrvalenFoundation/FileContents.h>
#include <OrvalenFoundation/HomeFolder.h>

#include <QBuffer>
#include <QImage>

#include <optional>
#include <system_error>

namespace orvalen::platform {

namespace {

constexpr int kIconPixels = 64;

// Writes `contents` at `path` unless it holds them already; true when it wrote.
bool writeWhenDifferent(const std::filesystem::path& path, const std::string& contents) {
    if (readFileContents(path) == contents) {
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        throw AtomicWriteError("cannot create " + path.parent_path().string() + ": " + error.message());
    }
    writeFileAtomically(path, contents);
    return true;
}

std::string iconBytes() {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    paintApplicationMark(kIconPixels).save(&buffer, "PNG");
    return bytes.toStdString();
}

}  // namespace

LauncherEntryOutcome installLauncherEntry(const std::filesystem::path& executable,
                                          const Environment& environment) {
    LauncherEntryOutcome outcome;
    const std::optional<std::string> entry = launcherEntry(executable);
    if (!entry) {
        outcome.reason = "a launcher entry cannot hold the path " + executable.string();
        return outcome;
    }
    try {
        const std::filesystem::path data = userDataFolder(environment);
        outcome.entryPath = data / "applications" / kLauncherEntryFileName;
        const bool icon =
            writeWhenDifferent(data / "icons" / "hicolor" / "64x64" / "apps" / "orvalen.png", iconBytes());
        const bool text = writeWhenDifferent(outcome.entryPath, *entry);
        outcome.kind =
            icon || text ? LauncherEntryOutcome::Kind::installed : LauncherEntryOutcome::Kind::unchanged;
    } catch (const std::exception& error) {  // HomeFolderError, AtomicWriteError
        outcome.kind = LauncherEntryOutcome::Kind::failed;
        outcome.reason = error.what();
    }
    return outcome;
}

}  // namespace orvalen::platform
