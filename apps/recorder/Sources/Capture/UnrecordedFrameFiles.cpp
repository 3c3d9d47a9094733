// UnrecordedFrameFiles.cpp: see UnrecordedFrameFiles.h.
#include "UnrecordedFrameFiles.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace orvalen::capture {

namespace fs = std::filesystem;

namespace {

// The milliseconds since 1970 a capture file's name starts with, or nullopt for another file.
std::optional<long long> captureFileMilliseconds(const fs::path& file) {
    if (file.extension() != ".jpg") {
        return std::nullopt;
    }
    const std::string name = file.stem().string();
    long long milliseconds = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), milliseconds);
    if (error != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '_') {
        return std::nullopt;
    }
    return milliseconds;
}

// Day folders are named by the local date ("2026-12-18"), so the newest has the greatest name.
std::optional<fs::path> newestDayFolder(const fs::path& framesFolder) {
    std::optional<fs::path> newest;
    std::error_code error;
    for (fs::directory_iterator entry(framesFolder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code typeError;
        if (entry->is_directory(typeError) && !entry->is_symlink(typeError) &&
            (!newest || entry->path().filename() > newest->filename())) {
            newest = entry->path();
        }
    }
    return newest;
}

}  // namespace

std::size_t removeUnrecordedFrameFiles(const fs::path& framesFolder, store::FrameStore& store) {
    const std::optional<fs::path> dayFolder = newestDayFolder(framesFolder);
    if (!dayFolder) {
        return 0;
    }
    std::vector<fs::path> files;
    std::optional<long long> oldestMilliseconds;
    std::error_code error;
    for (fs::directory_iterator entry(*dayFolder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (const auto milliseconds = captureFileMilliseconds(entry->path())) {
            files.push_back(entry->path());
            oldestMilliseconds = std::min(oldestMilliseconds.value_or(*milliseconds), *milliseconds);
        }
    }
    if (files.empty()) {
        return 0;
    }
    // A row's timestamp is the same instant as its file's name, in seconds; a second earlier keeps
    // the rounding of either out of the way.
    const std::vector<std::string> recorded =
        store.imagePathsSince(static_cast<double>(*oldestMilliseconds) / 1000.0 - 1.0);
    const std::set<std::string> recordedPaths(recorded.begin(), recorded.end());
    std::size_t removed = 0;
    for (const fs::path& file : files) {
        std::error_code removeError;
        if (!recordedPaths.contains(file.string()) && fs::remove(file, removeError)) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace orvalen::capture
