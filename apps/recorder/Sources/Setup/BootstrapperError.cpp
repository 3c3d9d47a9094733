// BootstrapperError.cpp: the texts of the asset errors.
#include "BootstrapperError.h"

namespace orvalen::setup {

BootstrapperError::BootstrapperError(Kind kind, std::string detail, std::string actual,
                                     const std::string& description)
    : std::runtime_error(description), kind_(kind), detail_(std::move(detail)), actual_(std::move(actual)) {}

BootstrapperError BootstrapperError::schemaParseFailed(const std::string& message) {
    return {Kind::schemaParseFailed, message, {}, "Failed to parse schema.json: " + message};
}

BootstrapperError BootstrapperError::assetNotFound(const std::string& id) {
    return {Kind::assetNotFound, id, {}, "Asset not found in schema: " + id};
}

BootstrapperError BootstrapperError::noVariantForPlatform(const std::string& id) {
    return {Kind::noVariantForPlatform, id, {}, "No compatible arch/OS variant found for asset: " + id};
}

BootstrapperError BootstrapperError::downloadFailed(const std::string& message) {
    return {Kind::downloadFailed, message, {}, "Download failed: " + message};
}

BootstrapperError BootstrapperError::checksumMismatch(const std::string& expected,
                                                      const std::string& actual) {
    return {Kind::checksumMismatch, expected, actual,
            "SHA256 checksum mismatch: expected=" + expected + ", actual=" + actual};
}

BootstrapperError BootstrapperError::extractionFailed(const std::string& message) {
    return {Kind::extractionFailed, message, {}, "Extraction failed: " + message};
}

BootstrapperError BootstrapperError::schemaNotFound(const std::filesystem::path& resourceFolder) {
    return {Kind::schemaNotFound,
            resourceFolder.string(),
            {},
            "Schema file (schema.json) not found among the recorder's resources; resourceURL=" +
                resourceFolder.string()};
}

BootstrapperError BootstrapperError::noRuntimeFiles(const std::string& url) {
    return {Kind::noRuntimeFiles,
            url,
            {},
            "This build has no runtime files: its manifest names no place to fetch them from (" + url + ")"};
}

}  // namespace orvalen::setup
