// AssetManifestFuzzer.cpp: the asset manifest schema.json as any bytes. Decoding either fails with
// BootstrapperError or gives entries whose category, id and file names each name one entry inside
// the folder above them, so no fetch can remove or write anything outside its asset's folder.
#include <Setup/AssetSchema.h>
#include <Setup/BootstrapperError.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// What the folder and file names must never do: name a folder other than one inside the assets
// folder (an empty name, ".", "..", or a path of several components), or cut a C path short.
bool namesOneEntryInside(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvalen::setup::AssetSchema schema;
    try {
        schema =
            orvalen::setup::decodeAssetSchema(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const orvalen::setup::BootstrapperError&) {
        return 0;
    }
    for (const auto& entry : schema.assets) {
        if (!namesOneEntryInside(entry.id) || !namesOneEntryInside(entry.category)) {
            std::abort();
        }
        for (const auto& variant : entry.variants) {
            if (!namesOneEntryInside(variant.fileName())) {
                std::abort();
            }
            (void)variant.isArchive();
        }
    }
    return 0;
}
