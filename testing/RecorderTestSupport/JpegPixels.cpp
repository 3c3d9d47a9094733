#include "JpegPixels.h"

#include <turbojpeg.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace orvalen::testing {
namespace {

struct TurboJpeg {
    explicit TurboJpeg(tjhandle handle) : handle(handle) {
        if (handle == nullptr) {
            throw std::runtime_error("turbojpeg could not start");
        }
    }
    ~TurboJpeg() { tjDestroy(handle); }
    TurboJpeg(const TurboJpeg&) = delete;
    TurboJpeg& operator=(const TurboJpeg&) = delete;
    tjhandle handle;
};

}  // namespace

std::array<int, 3> RgbPixels::meanOf(int x0, int y0, int x1, int y1) const {
    std::array<long long, 3> sums{};
    long long count = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(widthPx) +
                                    static_cast<std::size_t>(x)) *
                                   3;
            for (std::size_t channel = 0; channel < 3; ++channel) {
                sums[channel] += rgb[at + channel];
            }
            ++count;
        }
    }
    if (count == 0) {
        return {0, 0, 0};
    }
    return {static_cast<int>(sums[0] / count), static_cast<int>(sums[1] / count),
            static_cast<int>(sums[2] / count)};
}

void RgbPixels::fill(int x0, int y0, int x1, int y1, std::array<std::uint8_t, 3> colour) {
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    // The first row pixel by pixel, the others as copies of it: a desktop's background is two
    // million pixels, and a sanitizer build checks a copied row at once but each byte of a loop.
    const auto rowStart = [&](int y) {
        return rgb.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(widthPx) +
                             static_cast<std::size_t>(x0)) *
                                3;
    };
    std::uint8_t* first = rowStart(y0);
    const std::size_t rowBytes = static_cast<std::size_t>(x1 - x0) * 3;
    const auto [red, green, blue] = colour;
    for (std::size_t at = 0; at < rowBytes; at += 3) {
        first[at] = red;
        first[at + 1] = green;
        first[at + 2] = blue;
    }
    for (int y = y0 + 1; y < y1; ++y) {
        std::memcpy(rowStart(y), first, rowBytes);
    }
}

RgbPixels readJpeg(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TurboJpeg decoder(tjInitDecompress());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    if (tjDecompressHeader3(decoder.handle, bytes.data(), bytes.size(), &width, &height, &subsampling,
                            &colourspace) != 0) {
        throw std::runtime_error(file.string() + " is not a JPEG file");
    }
    RgbPixels pixels{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    if (tjDecompress2(decoder.handle, bytes.data(), bytes.size(), pixels.rgb.data(), width, 0, height,
                      TJPF_RGB, 0) != 0) {
        throw std::runtime_error(file.string() + " cannot be decoded: " + tjGetErrorStr2(decoder.handle));
    }
    return pixels;
}

void writeJpeg(const std::filesystem::path& file, const RgbPixels& pixels) {
    TurboJpeg encoder(tjInitCompress());
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (tjCompress2(encoder.handle, pixels.rgb.data(), pixels.widthPx, 0, pixels.heightPx, TJPF_RGB, &buffer,
                    &size, TJSAMP_444, 95, 0) != 0) {
        throw std::runtime_error("cannot encode " + file.string());
    }
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(buffer, tjFree);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(buffer), static_cast<std::streamsize>(size));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

}  // namespace orvalen::testing
