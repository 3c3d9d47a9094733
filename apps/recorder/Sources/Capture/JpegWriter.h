// JpegWriter.h: writes a kept frame as a JPEG file with libjpeg-turbo. Owns one compressor, reused
// for every frame of its capture. Main actor (one writer per capture).
#pragma once

#include <Capture/BgraImage.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvalen::capture {

struct FrameWriteError : std::runtime_error {
    explicit FrameWriteError(const std::string& what, int systemError = 0)
        : std::runtime_error(what), systemError(systemError) {}
    // The system's error number of a failed create or write (ENOSPC for a full disk); 0 otherwise.
    int systemError;
};

class JpegWriter {
public:
    static constexpr int kQuality = 85;  // of 100: the recorder's quality setting 0.85

    JpegWriter();  // throws FrameWriteError if libjpeg-turbo cannot make a compressor
    ~JpegWriter();
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;

    // The image as JPEG bytes. Throws FrameWriteError.
    std::vector<unsigned char> encode(const BgraImage& image, int quality = kQuality);
    // Encodes and writes `file` whole. On any failure nothing is left at `file` and FrameWriteError
    // says what went wrong.
    void write(const BgraImage& image, const std::filesystem::path& file, int quality = kQuality);

private:
    void* compressor_;  // tjhandle
};

}  // namespace orvalen::capture
