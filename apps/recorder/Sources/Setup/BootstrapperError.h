// BootstrapperError.h: the one error of the runtime-asset operations: the manifest, the choice of
// variants, the download, the digest check and the extraction. Its text is what the start-up's
// failure line and the Python repair show, so each text stays exactly as written in the .cpp.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace orvalen::setup {

class BootstrapperError : public std::runtime_error {
public:
    enum class Kind {
        schemaParseFailed,
        assetNotFound,
        noVariantForPlatform,
        downloadFailed,
        checksumMismatch,
        extractionFailed,
        schemaNotFound,
        noRuntimeFiles,
    };

    // "Failed to parse schema.json: <message>"
    static BootstrapperError schemaParseFailed(const std::string& message);
    // "Asset not found in schema: <id>"
    static BootstrapperError assetNotFound(const std::string& id);
    // "No compatible arch/OS variant found for asset: <id>"
    static BootstrapperError noVariantForPlatform(const std::string& id);
    // "Download failed: <message>"
    static BootstrapperError downloadFailed(const std::string& message);
    // "SHA256 checksum mismatch: expected=<expected>, actual=<actual>"
    static BootstrapperError checksumMismatch(const std::string& expected, const std::string& actual);
    // "Extraction failed: <message>"
    static BootstrapperError extractionFailed(const std::string& message);
    // "Schema file (schema.json) not found among the recorder's resources; resourceURL=<resource folder>"
    static BootstrapperError schemaNotFound(const std::filesystem::path& resourceFolder);
    // "This build has no runtime files: its manifest names no place to fetch them from (<url>)": the
    // placeholder manifest a build ships without the runtime-files step, whose host cannot exist.
    static BootstrapperError noRuntimeFiles(const std::string& url);

    Kind kind() const { return kind_; }
    // The id, the message or the resource folder the error carries; for checksumMismatch the
    // expected digest.
    const std::string& detail() const { return detail_; }
    const std::string& expected() const { return detail_; }  // checksumMismatch
    const std::string& actual() const { return actual_; }    // checksumMismatch

private:
    BootstrapperError(Kind kind, std::string detail, std::string actual, const std::string& description);
    Kind kind_;
    std::string detail_;
    std::string actual_;
};

}  // namespace orvalen::setup
