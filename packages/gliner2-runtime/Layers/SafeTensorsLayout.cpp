#include "SafeTensorsLayout.h"

#include <Layers/SafeTensorsError.h>

#include <nlohmann/json.hpp>

#include <array>
#include <limits>
#include <string_view>

namespace gliner2::layers {

namespace {

using json = nlohmann::json;

// A header is an object of objects holding arrays of numbers: deeper JSON is refused before it is
// built, so a hostile header cannot nest its way to a stack overflow.
constexpr int kMaxHeaderDepth = 3;

struct DtypeSize {
    std::string_view name;
    std::uint64_t bytes;
};

// The dtypes mlx's reader knows.
constexpr DtypeSize kDtypes[] = {
    {"F32", 4}, {"F16", 2}, {"BF16", 2}, {"BOOL", 1}, {"I8", 1},  {"I16", 2}, {"I32", 4},
    {"I64", 8}, {"U8", 1},  {"U16", 2},  {"U32", 4},  {"U64", 8}, {"C64", 8},
};

std::uint64_t elementBytes(const std::string& dtype) {
    for (const DtypeSize& known : kDtypes) {
        if (known.name == dtype) {
            return known.bytes;
        }
    }
    throw SafeTensorsError::unsupportedDtype(dtype);
}

std::uint64_t readLittleEndian64(std::istream& file) {
    std::array<unsigned char, 8> bytes{};
    file.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    if (file.gcount() != static_cast<std::streamsize>(bytes.size())) {
        throw SafeTensorsError::invalidFormat("file shorter than its 8-byte header length");
    }
    std::uint64_t value = 0;
    for (std::size_t index = bytes.size(); index-- > 0;) {
        value = (value << 8) | bytes[index];
    }
    return value;
}

json parseHeader(const std::string& text) {
    const json::parser_callback_t limitDepth = [](int depth, json::parse_event_t, json&) {
        if (depth > kMaxHeaderDepth) {
            throw SafeTensorsError::invalidFormat("header nested deeper than a tensor entry");
        }
        return true;
    };
    try {
        return json::parse(text, limitDepth);
    } catch (const json::exception& error) {
        throw SafeTensorsError::invalidFormat(std::string("header is not JSON: ") + error.what());
    }
}

void checkMetadata(const json& metadata) {
    if (metadata.is_null()) {
        return;  // mlx writes null when it was given no metadata
    }
    if (!metadata.is_object()) {
        throw SafeTensorsError::invalidFormat("__metadata__ is not an object");
    }
    for (const auto& [key, value] : metadata.items()) {
        if (!value.is_string()) {
            throw SafeTensorsError::invalidFormat("__metadata__ entry '" + key + "' is not a text");
        }
    }
}

TensorLayout readEntry(const std::string& name, const json& entry, std::uint64_t dataBytes) {
    const auto invalid = [&name](const std::string& what) {
        return SafeTensorsError::invalidFormat("tensor '" + name + "': " + what);
    };
    if (!entry.is_object()) {
        throw invalid("entry is not an object");
    }
    const auto dtype = entry.find("dtype");
    const auto shape = entry.find("shape");
    const auto offsets = entry.find("data_offsets");
    if (dtype == entry.end() || !dtype->is_string()) {
        throw invalid("dtype missing or not a text");
    }
    if (shape == entry.end() || !shape->is_array()) {
        throw invalid("shape missing or not a list");
    }
    if (offsets == entry.end() || !offsets->is_array() || offsets->size() != 2 ||
        !(*offsets)[0].is_number_unsigned() || !(*offsets)[1].is_number_unsigned()) {
        throw invalid("data_offsets is not a pair of non-negative integers");
    }
    TensorLayout layout;
    layout.name = name;
    layout.dtype = dtype->get<std::string>();
    // Count the bytes as the shape grows; stop before the count could overflow or outgrow the file.
    std::uint64_t bytes = elementBytes(layout.dtype);
    for (const json& size : *shape) {
        if (!size.is_number_unsigned() ||
            size.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            throw invalid("shape holds " + size.dump() + ", not a size");
        }
        const std::uint64_t dimension = size.get<std::uint64_t>();
        layout.shape.push_back(static_cast<std::int64_t>(dimension));
        if (dimension != 0 && bytes > dataBytes / dimension) {
            bytes = dataBytes + 1;  // larger than the data section; reported below
        } else {
            bytes *= dimension;
        }
    }
    layout.begin = (*offsets)[0].get<std::uint64_t>();
    layout.end = (*offsets)[1].get<std::uint64_t>();
    if (layout.begin > layout.end || layout.end > dataBytes) {
        throw invalid("data_offsets [" + std::to_string(layout.begin) + ", " + std::to_string(layout.end) +
                      "] outside the " + std::to_string(dataBytes) + " data bytes");
    }
    if (layout.end - layout.begin != bytes) {
        throw invalid("data_offsets span " + std::to_string(layout.end - layout.begin) +
                      " bytes, its dtype and shape need " +
                      (bytes > dataBytes ? "more than the file holds" : std::to_string(bytes)));
    }
    return layout;
}

}  // namespace

std::vector<TensorLayout> readSafeTensorsLayout(std::istream& file, std::uint64_t fileBytes) {
    if (fileBytes < 8) {
        throw SafeTensorsError::invalidFormat("file shorter than its 8-byte header length");
    }
    const std::uint64_t headerBytes = readLittleEndian64(file);
    if (headerBytes == 0 || headerBytes >= kMaxSafeTensorsHeaderBytes) {
        throw SafeTensorsError::invalidFormat("header length " + std::to_string(headerBytes) +
                                              " is not between 1 and 100000000");
    }
    if (headerBytes > fileBytes - 8) {
        throw SafeTensorsError::invalidFormat("header length " + std::to_string(headerBytes) +
                                              " runs past the end of the file");
    }
    std::string text(headerBytes, '\0');
    file.read(text.data(), static_cast<std::streamsize>(headerBytes));
    if (file.gcount() != static_cast<std::streamsize>(headerBytes)) {
        throw SafeTensorsError::invalidFormat("file ends inside its header");
    }
    const json header = parseHeader(text);
    if (!header.is_object()) {
        throw SafeTensorsError::invalidFormat("header is not a JSON object");
    }
    const std::uint64_t dataBytes = fileBytes - 8 - headerBytes;
    std::vector<TensorLayout> tensors;
    for (const auto& [name, entry] : header.items()) {
        if (name == "__metadata__") {
            checkMetadata(entry);
        } else {
            tensors.push_back(readEntry(name, entry, dataBytes));
        }
    }
    return tensors;
}

}  // namespace gliner2::layers
