// AssetResolution.cpp: the variant choice and its log lines, which stay exactly as written here.
#include "AssetResolution.h"

#include "BootstrapperError.h"

#include <Foundation/Log.h>

#include <algorithm>

namespace orvalen::setup {
namespace {

std::int64_t neededRamGB(const AssetEntry& entry, const AssetVariant& variant) {
    return std::max(entry.minRamGB.value_or(0), variant.minRamGB.value_or(0));
}

}  // namespace

std::vector<ResolvedAsset> resolveAssets(const AssetSchema& schema, const std::set<std::string>& policy,
                                         const std::set<std::string>& required, const std::string& arch,
                                         const std::string& os, std::int64_t ramGB) {
    std::vector<ResolvedAsset> resolved;
    for (const auto& id : policy) {  // a set: ascending text order
        const bool isRequired = required.contains(id);
        const std::string heading =
            "[Bootstrapper] Resolving asset: id=" + id + " required=" + (isRequired ? "true" : "false");
        // The variants looked at are told only when none will do: a start that finds its assets
        // says one line for each.
        std::vector<std::string> considered;
        const auto explain = [&] {
            log(heading);
            for (const std::string& line : considered) {
                log(line);
            }
        };
        const auto entry = std::find_if(schema.assets.begin(), schema.assets.end(),
                                        [&](const AssetEntry& candidate) { return candidate.id == id; });
        if (entry == schema.assets.end()) {
            explain();
            log("[Bootstrapper] ERROR: Asset not found in schema: " + id);
            throw BootstrapperError::assetNotFound(id);
        }
        std::vector<const AssetVariant*> matched;
        for (const auto& variant : entry->variants) {
            considered.push_back("[Bootstrapper]   variant: " + variant.arch + "/" + variant.os +
                                 " min_ram=" + std::to_string(variant.minRamGB.value_or(0)) +
                                 " url=" + variant.url);
            if (variant.arch == arch && variant.os == os) {
                matched.push_back(&variant);
            }
        }
        considered.push_back("[Bootstrapper]   arch/OS matched variants: " + std::to_string(matched.size()));
        if (matched.empty()) {
            explain();
            log("[Bootstrapper] ERROR: No compatible arch/OS variant found for asset: " + id);
            throw BootstrapperError::noVariantForPlatform(id);
        }
        const auto fitting = std::find_if(matched.begin(), matched.end(), [&](const AssetVariant* variant) {
            return neededRamGB(*entry, *variant) <= ramGB;
        });
        if (fitting != matched.end()) {
            log(heading + " \u2192 " + (*fitting)->arch + "/" + (*fitting)->os + " url=" + (*fitting)->url);
            resolved.push_back({*entry, **fitting});
            continue;
        }
        explain();
        std::int64_t smallestNeed = neededRamGB(*entry, *matched.front());
        for (const AssetVariant* variant : matched) {
            smallestNeed = std::min(smallestNeed, neededRamGB(*entry, *variant));
        }
        const std::string memory =
            "hostRamGB=" + std::to_string(ramGB) + " requiredMinRamGB=" + std::to_string(smallestNeed);
        if (isRequired) {
            log("[Bootstrapper] ERROR: Required asset " + id + " has no variant fitting RAM " + memory);
            throw BootstrapperError::noVariantForPlatform(id);
        }
        log("[Bootstrapper] WARNING: Skipping optional asset=" + id + "; no variant fits RAM " + memory);
    }
    log("[Bootstrapper] Resolved " + std::to_string(resolved.size()) + " of " +
        std::to_string(policy.size()) + " requested assets");
    return resolved;
}

}  // namespace orvalen::setup
