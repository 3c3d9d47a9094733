// AssetSchema.cpp: the strict decoder of schema.json (nlohmann-json underneath) and its loader.
#include "AssetSchema.h"

#include "BootstrapperError.h"

#include <Foundation/Log.h>
#include <OrvalenFoundation/FileContents.h>
#include <OrvalenFoundation/ResourceFolder.h>

#include <nlohmann/json.hpp>

namespace orvalen::setup {
namespace {

using nlohmann::json;

// One plain name: no separator, no "." or "..", nothing a shell or a URL would read specially.
bool isPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (const char c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '_' || c == '-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

// Reads one object's fields, naming the object ("assets[2].variants[0]") in every error.
class ObjectReader {
public:
    ObjectReader(const json& value, std::string where) : value_(value), where_(std::move(where)) {
        if (!value_.is_object()) {
            fail(where_ + " is not an object");
        }
    }

    std::string text(const char* key) const {
        const json& field = required(key);
        if (!field.is_string()) {
            fail(name(key) + " is not a text");
        }
        return field.get<std::string>();
    }

    std::int64_t integer(const char* key) const { return integerValue(key, required(key)); }

    std::optional<std::int64_t> optionalInteger(const char* key) const {
        const auto found = value_.find(key);
        if (found == value_.end() || found->is_null()) {
            return std::nullopt;
        }
        return integerValue(key, *found);
    }

    const json& array(const char* key) const {
        const json& field = required(key);
        if (!field.is_array()) {
            fail(name(key) + " is not a list");
        }
        return field;
    }

    std::string plainName(const char* key) const {
        std::string value = text(key);
        requirePlainName(name(key), value);
        return value;
    }

    std::string name(const char* key) const { return where_ + "." + key; }

    static void requirePlainName(const std::string& what, const std::string& value) {
        if (!isPlainName(value)) {
            fail(what + " \"" + value + "\" is not a single name of letters, digits, \".\", \"_\" and \"-\"");
        }
    }

    [[noreturn]] static void fail(const std::string& message) {
        throw BootstrapperError::schemaParseFailed(message);
    }

private:
    const json& required(const char* key) const {
        const auto found = value_.find(key);
        if (found == value_.end()) {
            fail("key \"" + std::string(key) + "\" is missing in " + where_);
        }
        return *found;
    }

    std::int64_t integerValue(const char* key, const json& field) const {
        if (field.is_number_integer() && field.is_number_unsigned() &&
            field.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            fail(name(key) + " is out of range");
        }
        if (!field.is_number_integer()) {
            fail(name(key) + " is not an integer");
        }
        return field.get<std::int64_t>();
    }

    const json& value_;
    std::string where_;
};

AssetVariant decodeVariant(const json& value, const std::string& where) {
    const ObjectReader reader(value, where);
    AssetVariant variant;
    variant.arch = reader.text("arch");
    variant.os = reader.text("os");
    variant.url = reader.text("url");
    variant.sha256 = reader.text("sha256");
    variant.size = reader.optionalInteger("size");
    variant.minRamGB = reader.optionalInteger("min_ram_gb");
    ObjectReader::requirePlainName(reader.name("url") + "'s file name", variant.fileName());
    return variant;
}

AssetEntry decodeEntry(const json& value, const std::string& where) {
    const ObjectReader reader(value, where);
    AssetEntry entry;
    entry.id = reader.plainName("id");
    entry.category = reader.plainName("category");
    entry.version = reader.text("version");
    const json& variants = reader.array("variants");
    for (std::size_t i = 0; i < variants.size(); ++i) {
        entry.variants.push_back(
            decodeVariant(variants[i], reader.name("variants") + "[" + std::to_string(i) + "]"));
    }
    entry.minRamGB = reader.optionalInteger("min_ram_gb");
    return entry;
}

}  // namespace

bool AssetVariant::isArchive() const {
    return url.ends_with(".tar.gz");
}

std::string AssetVariant::fileName() const {
    return std::filesystem::path(url).filename().string();
}

AssetSchema decodeAssetSchema(std::string_view text) {
    json document;
    try {
        document = json::parse(text);
    } catch (const json::exception& error) {  // a parse error, or a number beyond a double
        ObjectReader::fail(error.what());
    }
    const ObjectReader reader(document, "manifest");
    AssetSchema schema;
    schema.schemaVersion = reader.integer("schema_version");
    schema.baseURL = reader.text("base_url");
    schema.publishedAt = reader.text("published_at");
    const json& assets = reader.array("assets");
    for (std::size_t i = 0; i < assets.size(); ++i) {
        schema.assets.push_back(decodeEntry(assets[i], "assets[" + std::to_string(i) + "]"));
    }
    return schema;
}

std::filesystem::path defaultSchemaPath() {
    return resourceFolder() / "schema.json";
}

AssetSchema loadSchema(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        const auto resources = path.parent_path();
        log("[Bootstrapper] ERROR: schema.json not found among the recorder's resources; resourceURL=" +
            resources.string());
        throw BootstrapperError::schemaNotFound(resources);
    }
    log("[Bootstrapper] Loading schema from " + path.string());
    const auto contents = readFileContents(path);
    if (!contents) {
        throw BootstrapperError::schemaParseFailed("cannot read " + path.string());
    }
    AssetSchema schema = decodeAssetSchema(*contents);
    log("[Bootstrapper] Loaded schema version=" + std::to_string(schema.schemaVersion) +
        " baseURL=" + schema.baseURL + " assets=" + std::to_string(schema.assets.size()) +
        " publishedAt=" + schema.publishedAt);
    return schema;
}

}  // namespace orvalen::setup
