// SafeTensorsTests.cpp: reading weight files. A file mlx writes comes back whole; a file whose frame
// lies (a header length past the end, offsets outside the data, a shape bigger than its bytes, a
// hostile nesting) is refused with a SafeTensorsError before mlx's reader sees it.
#include <Layers/SafeTensorsError.h>
#include <Layers/WeightFile.h>

#include <Gliner2TestSupport/MlxArrays.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <mlx/io.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace gliner2::layers;
using orvalen::testing::floatValues;
using orvalen::testing::intValues;
using orvalen::testing::TemporaryHome;

// A safetensors file: the 8-byte little-endian header length (the header's own unless given), the
// header text, then `dataBytes` zero bytes.
std::string framed(const std::string& header, std::size_t dataBytes,
                   std::optional<std::uint64_t> length = {}) {
    std::uint64_t declared = length.value_or(header.size());
    std::string bytes;
    for (int index = 0; index < 8; ++index) {
        bytes.push_back(static_cast<char>(declared & 0xff));
        declared >>= 8;
    }
    return bytes + header + std::string(dataBytes, '\0');
}

TEST(SafeTensors, ReadsBackEveryTensorMlxWrote) {
    const TemporaryHome folder;
    const auto file = folder.path() / "weights.safetensors";
    mx::save_safetensors(file.string(),
                         {{"encoder.a", mx::array({1.5f, -2.0f, 3.0f, 4.0f, 5.0f, 6.0f}, {2, 3})},
                          {"b", mx::array({7, 8, 9, 10}, {4}, mx::int32)},
                          {"c", mx::array({0.5f}, {1}, mx::float16)}});
    const WeightMap weights = loadSafetensors(file);
    ASSERT_EQ(weights.size(), 3u);
    EXPECT_EQ(weights.at("encoder.a").shape(), (mx::Shape{2, 3}));
    EXPECT_EQ(floatValues(weights.at("encoder.a")),
              (std::vector<float>{1.5f, -2.0f, 3.0f, 4.0f, 5.0f, 6.0f}));
    EXPECT_EQ(weights.at("b").dtype(), mx::int32);
    EXPECT_EQ(intValues(weights.at("b")), (std::vector<std::int32_t>{7, 8, 9, 10}));
    EXPECT_EQ(weights.at("c").dtype(), mx::float16);
    EXPECT_EQ(floatValues(weights.at("c")), (std::vector<float>{0.5f}));
}

struct BadFileCase {
    const char* name;
    std::string bytes;
    SafeTensorsError::Kind kind;
};

TEST(SafeTensors, RefusesFilesWhoseFrameDoesNotHold) {
    using Kind = SafeTensorsError::Kind;
    const std::string f32 = R"({"w":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
    std::string deep = R"({"__metadata__":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    const BadFileCase cases[] = {
        {"empty file", "", Kind::invalidFormat},
        {"shorter than the length field", std::string(5, '\0'), Kind::invalidFormat},
        {"header length 0", framed("", 0), Kind::invalidFormat},
        {"header length at the limit", framed(f32, 8, 100000000), Kind::invalidFormat},
        {"header length past the end", framed(f32, 8, f32.size() + 9), Kind::invalidFormat},
        {"header not JSON", framed("{\"w\":", 0), Kind::invalidFormat},
        {"header a list", framed("[1,2]", 0), Kind::invalidFormat},
        {"entry not an object", framed(R"({"w":3})", 0), Kind::invalidFormat},
        {"dtype missing", framed(R"({"w":{"shape":[2],"data_offsets":[0,8]}})", 8), Kind::invalidFormat},
        {"dtype mlx cannot read", framed(R"({"w":{"dtype":"F64","shape":[1],"data_offsets":[0,8]}})", 8),
         Kind::unsupportedDtype},
        {"negative size", framed(R"({"w":{"dtype":"F32","shape":[-2],"data_offsets":[0,8]}})", 8),
         Kind::invalidFormat},
        {"size beyond 32 bits",
         framed(R"({"w":{"dtype":"U8","shape":[4294967296],"data_offsets":[0,8]}})", 8), Kind::invalidFormat},
        {"shape not a list", framed(R"({"w":{"dtype":"F32","shape":2,"data_offsets":[0,8]}})", 8),
         Kind::invalidFormat},
        {"offsets reversed", framed(R"({"w":{"dtype":"F32","shape":[0],"data_offsets":[8,0]}})", 8),
         Kind::invalidFormat},
        {"offsets past the data", framed(R"({"w":{"dtype":"F32","shape":[2],"data_offsets":[4,12]}})", 8),
         Kind::invalidFormat},
        {"three offsets", framed(R"({"w":{"dtype":"F32","shape":[2],"data_offsets":[0,8,8]}})", 8),
         Kind::invalidFormat},
        {"span smaller than the shape",
         framed(R"({"w":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", 8), Kind::invalidFormat},
        {"shape whose byte count overflows",
         framed(R"({"w":{"dtype":"I64","shape":[2147483647,2147483647,2147483647],"data_offsets":[0,8]}})",
                8),
         Kind::invalidFormat},
        {"metadata not texts", framed(R"({"__metadata__":{"format":1}})", 0), Kind::invalidFormat},
        {"nesting deeper than an entry", framed(deep, 0), Kind::invalidFormat},
    };
    const TemporaryHome folder;
    for (const BadFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder.writeFile("bad.safetensors", c.bytes);
        try {
            loadSafetensors(file);
            ADD_FAILURE() << "loaded a bad file";
        } catch (const SafeTensorsError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
        }
    }
}

TEST(SafeTensors, AcceptsATensorOfNoElementsAndTextMetadata) {
    const TemporaryHome folder;
    const auto file = folder.writeFile(
        "w.safetensors",
        framed(R"({"__metadata__":{"format":"pt"},"e":{"dtype":"F32","shape":[0,4],"data_offsets":[0,0]},)"
               R"("w":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})",
               8));
    const WeightMap weights = loadSafetensors(file);
    EXPECT_EQ(weights.at("e").shape(), (mx::Shape{0, 4}));
    EXPECT_EQ(floatValues(weights.at("w")), (std::vector<float>{0.0f, 0.0f}));
}

TEST(SafeTensors, NamesTheMissingFile) {
    const TemporaryHome folder;
    const auto missing = folder.path() / "absent.safetensors";
    try {
        loadSafetensors(missing);
        ADD_FAILURE() << "loaded a missing file";
    } catch (const SafeTensorsError& error) {
        EXPECT_EQ(error.kind(), SafeTensorsError::Kind::invalidFormat);
        EXPECT_NE(std::string(error.what()).find(missing.string()), std::string::npos) << error.what();
    }
}

TEST(SafeTensors, ErrorsDescribeThemselves) {
    EXPECT_STREQ(SafeTensorsError::invalidFormat("bad header").what(),
                 "Invalid SafeTensors format: bad header");
    EXPECT_STREQ(SafeTensorsError::unsupportedDtype("F64").what(), "Unsupported dtype: F64");
    EXPECT_STREQ(SafeTensorsError::weightNotFound("encoder.x").what(), "Weight not found: encoder.x");
    EXPECT_STREQ(SafeTensorsError::shapeMismatch({768, 768}, {768, 3072}).what(),
                 "Shape mismatch: expected [768, 768], got [768, 3072]");
    EXPECT_STREQ(SafeTensorsError::shapeMismatch({}, {1}).what(), "Shape mismatch: expected [], got [1]");
}

}  // namespace
