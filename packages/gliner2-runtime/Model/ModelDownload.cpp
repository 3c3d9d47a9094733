#include "ModelDownload.h"

#include <Hub/HubError.h>
#include <Model/ModelFolder.h>

#include <string>
#include <vector>

namespace gliner2 {

std::filesystem::path downloadModelDirectory(std::string_view repoId, hub::ModelHubClient& hub,
                                             const hub::ProgressHandler& progress) {
    const std::vector<std::string> patterns(kSnapshotFilePatterns.begin(), kSnapshotFilePatterns.end());
    try {
        return hub.snapshot(repoId, kSnapshotRevision, patterns, progress);
    } catch (const hub::HubError& error) {
        if (!error.meansUnreachable()) {
            throw;
        }
        const std::optional<std::filesystem::path> cached = hub.localSnapshot(repoId, kSnapshotRevision);
        if (!cached || !isCompleteModelFolder(*cached)) {
            throw;
        }
        return *cached;
    }
}

}  // namespace gliner2
