// CLIInstaller.h: whether the query tool installed at ~/.orvalen/bin/orvalen-query still equals the
// one that ships beside the recorder. Only the comparison's result lives here so far; the installer
// that copies, links, compares and repairs the tool comes with the set-up work and replaces this
// file.
#pragma once

#include <string>
#include <utility>

namespace orvalen::setup {

struct CLISyncStatus {
    enum class Kind {
        inSync,            // both files exist and their digests are equal
        outOfSync,         // the digests differ, or a file could not be read
        missingInstalled,  // a source was found, but no file at the layer-0 path
        missingBundled,    // no source tool was found
    };
    Kind kind = Kind::missingBundled;
    // outOfSync only: 64 lowercase hexadecimal digits each, or "error" for a file that cannot be read.
    std::string bundledSHA;
    std::string installedSHA;

    static CLISyncStatus inSync() { return {Kind::inSync, "", ""}; }
    static CLISyncStatus outOfSync(std::string bundledSHA, std::string installedSHA) {
        return {Kind::outOfSync, std::move(bundledSHA), std::move(installedSHA)};
    }
    static CLISyncStatus missingInstalled() { return {Kind::missingInstalled, "", ""}; }
    static CLISyncStatus missingBundled() { return {Kind::missingBundled, "", ""}; }
    friend bool operator==(const CLISyncStatus&, const CLISyncStatus&) = default;
};

}  // namespace orvalen::setup
