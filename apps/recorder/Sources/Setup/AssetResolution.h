// AssetResolution.h: picks one manifest variant for each asset id the policy selected, by the
// host's architecture, operating system and memory, with a log line for each step (the log is
// how a failed start-up on an unusual machine gets diagnosed). Pure apart from logging; any thread.
#pragma once

#include <Setup/AssetSchema.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace orvalen::setup {

struct ResolvedAsset {
    AssetEntry entry;
    AssetVariant variant;
};

// One pair per id that resolved, in ascending id order. An id missing from the manifest or
// without a variant for arch/os throws (assetNotFound, noVariantForPlatform), optional or not; a
// required id whose matching variants all need more memory than `ramGB` throws
// noVariantForPlatform, an optional one is skipped with a WARNING line. A variant needs the larger
// of its entry's and its own minimum; the first fitting variant in manifest order wins.
std::vector<ResolvedAsset> resolveAssets(const AssetSchema& schema, const std::set<std::string>& policy,
                                         const std::set<std::string>& required, const std::string& arch,
                                         const std::string& os, std::int64_t ramGB);

}  // namespace orvalen::setup
