// ModelDownload.h: fetching a GLiNER2 model folder from the model hub, for a source that names no
// folder on disk. A model that was downloaded before keeps working offline: when the hub cannot be
// reached (name look-up, connect, time-out, send, receive, an empty reply) or refuses access (HTTP 401
// or 403), the last complete snapshot in the cache stands in, provided it holds config.json,
// tokenizer.json and one complete weight layout. Every other failure, and an unreachable hub without
// such a snapshot, is raised as the client's HubError.
#pragma once

#include <Hub/ModelHubClient.h>

#include <array>
#include <filesystem>
#include <string_view>

namespace gliner2 {

// The files of a snapshot, in this order.
inline constexpr std::array<std::string_view, 5> kSnapshotFilePatterns = {
    "*.safetensors", "config.json", "tokenizer.json", "tokenizer_config.json", "special_tokens_map.json"};
inline constexpr std::string_view kSnapshotRevision = "main";

// The snapshot of revision "main" of `repoId`, limited to kSnapshotFilePatterns, with the client's
// progress passed through; or the cached snapshot as above. Throws hub::HubError.
std::filesystem::path downloadModelDirectory(std::string_view repoId, hub::ModelHubClient& hub,
                                             const hub::ProgressHandler& progress = {});

}  // namespace gliner2
