// SnapshotCache.h: where the hub client keeps what it downloaded, one folder per repository:
//   <cache>/models--<owner>--<name>/snapshots/<commit>/<files>   the files of one commit
//   <cache>/models--<owner>--<name>/refs/<revision>              the commit of the last complete snapshot
// A file appears under its own name only once it is complete (written beside it, then renamed), and
// a revision's ref moves only after every file of its snapshot is there, so the snapshot a ref names
// never mixes two commits' files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace gliner2::hub {

class SnapshotCache {
public:
    explicit SnapshotCache(std::filesystem::path root) : root_(std::move(root)) {}

    // The names must have passed checkRepoId, checkRevision and isPlainCommit.
    std::filesystem::path repositoryFolder(std::string_view repoId) const;
    std::filesystem::path snapshotFolder(std::string_view repoId, std::string_view commit) const;

    // The commit the revision's ref names, when the ref exists and holds a plain commit id.
    std::optional<std::string> readRef(std::string_view repoId, std::string_view revision) const;
    // Points the revision at `commit`, replacing the ref in one rename. Throws HubError (fileWrite).
    void writeRef(std::string_view repoId, std::string_view revision, std::string_view commit) const;

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

}  // namespace gliner2::hub
