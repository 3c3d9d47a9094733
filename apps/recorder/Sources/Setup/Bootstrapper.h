// Bootstrapper.h: makes the runtime assets present under ~/.orvalen/assets/<category>/<id>. Each
// run reads the manifest and the host facts afresh, lets the policy choose the assets and the
// manifest their variants, then fetches each asset that has no ".verified" marker: download, SHA-256
// check against the manifest, unpacking (or placing the single file) in a staging folder beside the
// asset's folder, one rename into place, and the marker last. A marked folder is reused without
// any network access, even when the manifest has changed since; an unmarked one is fetched again
// from scratch.
//
// Called by the start-up asset task, the Python repair and the managed environment's build, each
// holding the asset lock for its whole run. Blocks the calling thread for the whole download: run
// it off the main thread. The progress callback is called on that thread.
#pragma once

#include <Setup/AssetLock.h>
#include <Setup/AssetSchema.h>
#include <Setup/DownloadProgress.h>
#include <Setup/HttpDownload.h>
#include <Setup/ModelAssetPaths.h>

#include <OrvalenFoundation/Clock.h>
#include <OrvalenFoundation/Environment.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvalen::setup {

// Receives "Downloading <id>...", "Verifying <id>..." and "Extracting <id>..." for each asset that
// is fetched; nothing for one already verified. Called on the fetching thread.
using AssetProgress = std::function<void(const std::string& message)>;

struct AssetRunSettings {
    // The manifest: ORVALEN_ASSET_MANIFEST when set and not empty (runtime files a person made or
    // hosts, with their own digests), else the shipped <resources>/schema.json.
    std::filesystem::path schemaPath;
    bool schemaNamedBySetting = false;   // a missing file is then the setting's fault, not the build's
    std::filesystem::path assetsFolder;  // ~/.orvalen/assets
    // ORVALEN_ASSET_BASE_URL when set and not empty: replaces the manifest's base_url.
    std::optional<std::string> baseURLOverride;
    DownloadLimits limits;
    // Replaces hostRamGB() when set (tests choose variants by memory this way).
    std::optional<std::int64_t> hostRamGB;
    // Told how each download goes (through a DownloadMeter: at most once a second, and at its last
    // byte), on the fetching thread. None: no reports.
    DownloadProgressObserver onDownload;
    const Clock* clock = &systemClock();  // the meter's; outlives the run

    // Throws HomeFolderError when no home folder is known.
    static AssetRunSettings fromEnvironment(const Environment& environment = processEnvironment());
};

struct Bootstrapper {
    // Asset id -> absolute folder of each resolved asset; optional assets the memory rules skipped
    // are absent. Throws AssetLockError unless `hold` is live; BootstrapperError for the manifest,
    // the resolution, a download, a digest or an extraction (the first failing asset ends the run;
    // the ones before it keep their markers); std::filesystem::filesystem_error when a folder
    // cannot be created, removed or renamed.
    static AssetMap ensureAssets(const AssetLock::Hold& hold, const AssetProgress& progress,
                                 const AssetRunSettings& settings = AssetRunSettings::fromEnvironment());

    // One asset's folder, fetched unless its marker exists. Throws as ensureAssets does.
    static std::filesystem::path ensureAsset(const AssetLock::Hold& hold, const AssetEntry& entry,
                                             const AssetVariant& variant, const std::string& baseURL,
                                             const AssetProgress& progress, const AssetRunSettings& settings);

    // An "http://", "https://" or "file://" variant URL as it is; otherwise the variant URL appended
    // to the base URL, with one "/" added unless the base ends in one. Throws
    // BootstrapperError::downloadFailed("Invalid URL: <text>") when the result is not a URL.
    static std::string assetDownloadURL(const std::string& baseURL, const std::string& variantURL);
};

}  // namespace orvalen::setup
