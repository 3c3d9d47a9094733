// Bootstrapper.cpp: the asset run and the fetch of one asset. Log lines and progress texts are
// read by people (the log, the tray), so they stay exactly as written here.
#include "Bootstrapper.h"

#include "AssetResolution.h"
#include "BootstrapPolicy.h"
#include "BootstrapperError.h"
#include "HostFacts.h"
#include "SafeArchiveExtraction.h"
#include "StagingFolder.h"
#include <Foundation/SettingsTable.h>
#include <Foundation/Sha256.h>

#include <Foundation/Log.h>
#include <OrvalenFoundation/AtomicFile.h>
#include <OrvalenFoundation/HomeFolder.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <vector>

namespace orvalen::setup {
namespace {

template <typename Range>
std::string joined(const Range& names) {
    std::string text;
    for (const auto& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

// The asset's download, no larger than the manifest's size. A failure names the asset, its address
// and the reason: the person reading the start-up's failure line must know what failed and where.
DownloadedFile download(const std::string& url, const std::filesystem::path& folder, const std::string& id,
                        std::optional<std::int64_t> size, const AssetRunSettings& settings) {
    DownloadMeter meter(id, *settings.clock, settings.onDownload);
    TransferCounts counts;
    if (settings.onDownload) {
        counts = [&meter](std::int64_t received, std::int64_t total) { meter.update(received, total); };
    }
    DownloadLimits limits = settings.limits;
    limits.expectedBytes = size;
    try {
        return downloadToTemporaryFile(url, folder, id, limits, counts);
    } catch (const HttpDownloadError& error) {
        throw BootstrapperError::downloadFailed(id + " from " + url + ": " + error.what());
    }
}

std::string digestOf(const std::filesystem::path& file) {
    if (std::optional<std::string> digest = sha256HexOfFile(file)) {
        return *digest;
    }
    throw BootstrapperError::downloadFailed("Cannot read downloaded file: " + file.string());
}

// Whether `url` names a host that cannot exist: one under ".invalid" (RFC 6761), as the manifest a
// build ships without the runtime-files step does. Fetching from it can only fail, at every start.
bool namesNoPlace(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) {
        return false;
    }
    const std::size_t start = scheme + 3;
    std::string host = url.substr(start, url.find_first_of("/?#", start) - start);
    host = host.substr(host.rfind('@') == std::string::npos ? 0 : host.rfind('@') + 1);
    host = host.substr(0, host.find(':'));
    for (char& c : host) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (host.ends_with('.')) {
        host.pop_back();
    }
    return host == "invalid" || host.ends_with(".invalid");
}

// Linux keeps no quarantine attribute on downloaded files, so there is nothing to clear; the line
// says so where other platforms' logs show the clearing.
void clearExtendedAttributes(const std::string& id) {
    log("[Bootstrapper] No extended attributes to clear on Linux for asset id=" + id);
}

}  // namespace

AssetRunSettings AssetRunSettings::fromEnvironment(const Environment& environment) {
    AssetRunSettings settings;
    const auto manifest = settings::read(environment, settings::kAssetManifest);
    settings.schemaNamedBySetting = manifest && !manifest->empty();
    settings.schemaPath =
        settings.schemaNamedBySetting ? std::filesystem::path(*manifest) : defaultSchemaPath();
    settings.assetsFolder = std::filesystem::absolute(orvalenDataFolder(environment) / "assets");
    const auto baseURL = settings::read(environment, settings::kAssetBaseURL);
    if (baseURL && !baseURL->empty()) {
        settings.baseURLOverride = *baseURL;
    }
    return settings;
}

AssetMap Bootstrapper::ensureAssets(const AssetLock::Hold& hold, const AssetProgress& progress,
                                    const AssetRunSettings& settings) {
    hold.require("Fetching the runtime assets");
    if (settings.schemaNamedBySetting) {
        log("[Bootstrapper] Manifest from ORVALEN_ASSET_MANIFEST: " + settings.schemaPath.string());
        std::error_code error;
        if (!std::filesystem::is_regular_file(settings.schemaPath, error)) {
            throw BootstrapperError::schemaParseFailed("ORVALEN_ASSET_MANIFEST names no readable file: " +
                                                       settings.schemaPath.string());
        }
    }
    const AssetSchema schema = loadSchema(settings.schemaPath);
    const std::string arch = hostArch();
    const std::string os = hostOS();
    const std::int64_t ramGB = settings.hostRamGB ? *settings.hostRamGB : hostRamGB();
    const auto selected = BootstrapPolicy::requiredAssets(ramGB);
    log("[Bootstrapper] Host arch=" + arch + " os=" + os + " ramGB=" + std::to_string(ramGB));
    log("[Bootstrapper] Policy selected assets: " + joined(selected));
    std::string baseURL = schema.baseURL;
    if (settings.baseURLOverride) {
        baseURL = *settings.baseURLOverride;
        log("[Bootstrapper] Base URL from ORVALEN_ASSET_BASE_URL: " + baseURL);
    }
    // A build without runtime files says so once, before it tries anything that can only fail, and
    // before the resolution's line, which would read as files found: a placeholder manifest whose
    // every selected asset names no place, none of them installed before.
    const auto isInstalled = [&](const AssetEntry& entry) {
        std::error_code ignored;
        return std::filesystem::exists(settings.assetsFolder / entry.category / entry.id / ".verified",
                                       ignored);
    };
    bool everySelectedNamesNoPlace = true;
    std::optional<std::string> placeholderURL;
    for (const AssetEntry& entry : schema.assets) {
        if (std::find(selected.begin(), selected.end(), entry.id) == selected.end()) {
            continue;
        }
        for (const AssetVariant& variant : entry.variants) {
            try {
                const std::string url = assetDownloadURL(baseURL, variant.url);
                everySelectedNamesNoPlace =
                    everySelectedNamesNoPlace && namesNoPlace(url) && !isInstalled(entry);
                placeholderURL = placeholderURL.value_or(url);
            } catch (const BootstrapperError&) {
                everySelectedNamesNoPlace = false;  // a malformed address is said where it is fetched
            }
        }
    }
    if (placeholderURL && everySelectedNamesNoPlace) {
        throw BootstrapperError::noRuntimeFiles(*placeholderURL);
    }
    const auto resolved = resolveAssets(schema, std::set<std::string>(selected.begin(), selected.end()),
                                        BootstrapPolicy::required(), arch, os, ramGB);
    // The same for a manifest only part of which names no place.
    for (const auto& [entry, variant] : resolved) {
        const std::string url = assetDownloadURL(baseURL, variant.url);
        std::error_code ignored;
        if (namesNoPlace(url) &&
            !std::filesystem::exists(settings.assetsFolder / entry.category / entry.id / ".verified",
                                     ignored)) {
            throw BootstrapperError::noRuntimeFiles(url);
        }
    }
    log("[Bootstrapper] Downloading " + std::to_string(resolved.size()) + " assets...");
    AssetMap folders;
    for (const auto& [entry, variant] : resolved) {
        folders[entry.id] = ensureAsset(hold, entry, variant, baseURL, progress, settings);
    }
    std::vector<std::string> ids;
    for (const auto& [id, folder] : folders) {
        ids.push_back(id);
    }
    log("[Bootstrapper] Bootstrap complete. " + std::to_string(folders.size()) +
        " assets ready: " + joined(ids));
    return folders;
}

std::filesystem::path Bootstrapper::ensureAsset(const AssetLock::Hold& hold, const AssetEntry& entry,
                                                const AssetVariant& variant, const std::string& baseURL,
                                                const AssetProgress& progress,
                                                const AssetRunSettings& settings) {
    hold.require("Fetching a runtime asset");
    const std::string& id = entry.id;
    const auto categoryFolder = settings.assetsFolder / entry.category;
    const auto folder = categoryFolder / id;
    const auto marker = folder / ".verified";
    std::error_code ignored;
    if (std::filesystem::exists(marker, ignored)) {
        log("[Bootstrapper] Asset already verified: id=" + id + " dir=" + folder.string());
        return folder;
    }
    const std::string url = assetDownloadURL(baseURL, variant.url);
    log("[Bootstrapper] Downloading asset id=" + id + " url=" + url +
        " expectedSize=" + (variant.size ? std::to_string(*variant.size) : "unknown"));
    progress("Downloading " + id + "...");
    // The download lands beside the asset's folder, so a single file moves in by rename.
    std::filesystem::create_directories(categoryFolder);
    removeLeftoverDownloads(categoryFolder, id);
    DownloadedFile file = download(url, categoryFolder, id, variant.size, settings);
    log("[Bootstrapper] Downloaded asset id=" + id + " bytes=" + std::to_string(file.expectedLength()));

    log("[Bootstrapper] Verifying asset id=" + id + " sha256=" + variant.sha256);
    progress("Verifying " + id + "...");
    const std::string actual = digestOf(file.path());
    if (actual != variant.sha256) {
        throw BootstrapperError::checksumMismatch(variant.sha256, actual);
    }

    log("[Bootstrapper] Extracting asset id=" + id + " to " + folder.string());
    progress("Extracting " + id + "...");
    StagingFolder staging(folder);
    if (variant.isArchive()) {
        try {
            extractTarGzSafely(file.path(), staging.path());
        } catch (const ArchiveExtractionError& error) {
            throw BootstrapperError::extractionFailed("tar failed: " + id + " (" + url +
                                                      "): " + error.what());
        }
    } else {
        file.moveTo(staging.path() / variant.fileName());
    }
    staging.moveIntoPlace(staging.path());
    clearExtendedAttributes(id);
    try {
        writeFileAtomically(marker, "");
    } catch (const AtomicWriteError&) {
        // Without the marker the next run fetches the asset again: slower, never wrong.
    }
    log("[Bootstrapper] Asset verified: id=" + id + " dir=" + folder.string());
    return folder;
}

std::string Bootstrapper::assetDownloadURL(const std::string& baseURL, const std::string& variantURL) {
    std::string text;
    if (variantURL.starts_with("http://") || variantURL.starts_with("https://") ||
        variantURL.starts_with("file://")) {
        text = variantURL;
    } else {
        text = baseURL + (baseURL.ends_with("/") ? "" : "/") + variantURL;
    }
    if (!isValidURL(text)) {
        throw BootstrapperError::downloadFailed("Invalid URL: " + text);
    }
    return text;
}

}  // namespace orvalen::setup
