// AssetSchema.h: the asset manifest, schema.json, which ships among the recorder's resources and
// lists the runtime assets (the standalone Python, the wheelhouse, the models) with one variant per
// architecture, operating system and memory size.
//
// Format: one JSON object {"schema_version": int, "base_url": text, "published_at": text,
// "assets": [entry…]}; an entry {"id", "category", "version": text, "variants": [variant…],
// "min_ram_gb": int (optional)}; a variant {"arch", "os", "url", "sha256": text, "size": int
// (optional), "min_ram_gb": int (optional)}. Other keys are ignored. A missing required key or a
// value of the wrong JSON type fails the whole manifest.
//
// An entry's category and id name its folder (~/.orvalen/assets/<category>/<id>), which every
// fetch replaces wholesale, and the last component of a variant's URL names the file a single-file
// variant becomes there. So each of these (for every variant) must be one plain name of letters,
// digits, ".", "_" and "-", not "." or "..", or the manifest does not decode: no manifest can point
// a removal or a write outside the asset's own folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalen::setup {

struct AssetVariant {
    std::string arch;    // compared exactly with hostArch(): "x86_64", "aarch64"
    std::string os;      // compared exactly with hostOS(): "linux"
    std::string url;     // absolute http(s) address, or a path relative to the manifest's base_url
    std::string sha256;  // 64 lowercase hexadecimal digits of the downloaded file
    std::optional<std::int64_t> size;      // bytes; a download that grows past it is stopped
    std::optional<std::int64_t> minRamGB;  // whole GiB this variant needs

    // The URL ends in ".tar.gz": a gzip-compressed tar archive, unpacked into the asset's folder.
    // Anything else is one file, placed there under fileName().
    bool isArchive() const;
    // The last component of the URL text taken as a file path ("models/gliner.bin" -> "gliner.bin").
    std::string fileName() const;
};

struct AssetEntry {
    std::string id;
    std::string category;
    std::string version;  // decoded, not used further
    std::vector<AssetVariant> variants;
    std::optional<std::int64_t> minRamGB;  // whole GiB every variant of this asset needs
};

struct AssetSchema {
    std::int64_t schemaVersion = 0;
    std::string baseURL;
    std::string publishedAt;
    std::vector<AssetEntry> assets;
};

// Decodes the manifest's text. Throws BootstrapperError::schemaParseFailed naming the key at fault.
AssetSchema decodeAssetSchema(std::string_view json);

// <resources>/schema.json, where the build stages the manifest.
std::filesystem::path defaultSchemaPath();

// Reads and decodes the manifest at `path`, with its log lines. A missing file is schemaNotFound
// (naming the folder it was looked for in); an unreadable or malformed one schemaParseFailed.
AssetSchema loadSchema(const std::filesystem::path& path = defaultSchemaPath());

}  // namespace orvalen::setup
