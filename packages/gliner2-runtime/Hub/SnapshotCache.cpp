#include "SnapshotCache.h"

#include <Hub/HubError.h>
#include <Hub/RepoNames.h>
#include <Hub/StagedFile.h>

#include <fstream>

namespace gliner2::hub {

namespace {

constexpr std::size_t kMaxRefBytes = 128;

}  // namespace

std::filesystem::path SnapshotCache::repositoryFolder(std::string_view repoId) const {
    std::string name = "models--";
    for (const char character : repoId) {
        name += character == '/' ? std::string("--") : std::string(1, character);
    }
    return root_ / name;
}

std::filesystem::path SnapshotCache::snapshotFolder(std::string_view repoId, std::string_view commit) const {
    return repositoryFolder(repoId) / "snapshots" / std::string(commit);
}

std::optional<std::string> SnapshotCache::readRef(std::string_view repoId, std::string_view revision) const {
    std::ifstream stream(repositoryFolder(repoId) / "refs" / std::string(revision), std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    std::string commit(kMaxRefBytes + 1, '\0');
    stream.read(commit.data(), static_cast<std::streamsize>(commit.size()));
    commit.resize(static_cast<std::size_t>(stream.gcount()));
    if (!isPlainCommit(commit)) {
        return std::nullopt;
    }
    return commit;
}

void SnapshotCache::writeRef(std::string_view repoId, std::string_view revision,
                             std::string_view commit) const {
    StagedFile ref(repositoryFolder(repoId) / "refs" / std::string(revision));
    ref.write(commit.data(), commit.size());
    ref.commit();
}

}  // namespace gliner2::hub
