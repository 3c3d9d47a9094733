// ModelHubClient.h: a small client of a model hub's HTTP file API (the Hugging Face layout), enough
// to fetch a snapshot of one model repository into a local cache:
//   GET <endpoint>/api/models/<repo>/revision/<revision>  → {"sha": commit, "siblings": [{"rfilename"}]}
//   GET <endpoint>/<repo>/resolve/<commit>/<file>         → the file (redirects followed)
// Files are fetched by the commit the listing names, so one snapshot never mixes two commits; files
// the snapshot already holds are not fetched again. The cache layout is SnapshotCache.h's.
//
// The runtime reads no settings: the caller gives the endpoint, the cache folder and the time limits.
// No access token is sent. Calls block their thread; one client serves one call at a time.
#pragma once

#include <Hub/SnapshotCache.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gliner2::hub {

struct ModelHubOptions {
    std::string endpoint;               // "https://huggingface.co", or a test server's address
    std::filesystem::path cacheFolder;  // snapshots are kept below it
    std::chrono::milliseconds connectTimeout{10'000};
    std::chrono::milliseconds listingTimeout{30'000};  // the whole repository-listing request
    std::chrono::seconds stallTimeout{60};             // a file that receives nothing this long (≥ 1 s)
};

// The fraction of the snapshot completed, 0 to 1: files done plus the share of the current one. Called
// on the thread that called snapshot(), from 0 up to exactly 1 at the end.
using ProgressHandler = std::function<void(double fractionCompleted)>;

class ModelHubClient {
public:
    explicit ModelHubClient(ModelHubOptions options);

    // Fetches the files of `repoId` at `revision` whose names match one of `patterns` (fnmatch, '*'
    // also spanning '/') into the cache, and returns the snapshot's folder. Throws HubError: a name
    // that is not safe (invalidName), a listing that is not the API's or names an unsafe matching file
    // (invalidMetadata), the reply's status, a libcurl failure, or a cache that cannot be written.
    std::filesystem::path snapshot(std::string_view repoId, std::string_view revision,
                                   const std::vector<std::string>& patterns,
                                   const ProgressHandler& progress = {});

    // The folder of the last complete snapshot of `repoId` at `revision`, when the cache has one.
    std::optional<std::filesystem::path> localSnapshot(std::string_view repoId,
                                                       std::string_view revision) const;

    const ModelHubOptions& options() const { return options_; }

private:
    struct Listing {
        std::string commit;
        std::vector<std::string> files;  // those matching the patterns
    };
    Listing fetchListing(std::string_view repoId, std::string_view revision,
                         const std::vector<std::string>& patterns) const;
    void fetchFile(std::string_view repoId, const Listing& listing, const std::string& file,
                   const std::filesystem::path& folder,
                   const std::function<void(double)>& fileProgress) const;

    ModelHubOptions options_;
    SnapshotCache cache_;
};

}  // namespace gliner2::hub
