// JpegWriter.cpp: TurboJPEG compression and a checked write.
#include <Capture/JpegWriter.h>

#include <turbojpeg.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace orvalen::capture {
namespace {

std::string systemMessage(int error) {
    return std::strerror(error);
}

}  // namespace

JpegWriter::JpegWriter() : compressor_(tjInitCompress()) {
    if (compressor_ == nullptr) {
        throw FrameWriteError(std::string("JPEG encoder unavailable: ") + tjGetErrorStr2(nullptr));
    }
}

JpegWriter::~JpegWriter() {
    tjDestroy(compressor_);
}

std::vector<unsigned char> JpegWriter::encode(const BgraImage& image, int quality) {
    if (image.empty() ||
        image.pixels.size() < image.strideBytes() * static_cast<std::size_t>(image.heightPx)) {
        throw FrameWriteError("cannot encode an empty or truncated image");
    }
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int result =
        tjCompress2(compressor_, image.pixels.data(), image.widthPx, static_cast<int>(image.strideBytes()),
                    image.heightPx, TJPF_BGRX, &jpeg, &size, TJSAMP_420, quality, TJFLAG_FASTDCT);
    if (result != 0) {
        const std::string reason = tjGetErrorStr2(compressor_);
        tjFree(jpeg);
        throw FrameWriteError("JPEG encoding failed: " + reason);
    }
    std::vector<unsigned char> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    return bytes;
}

void JpegWriter::write(const BgraImage& image, const std::filesystem::path& file, int quality) {
    const std::vector<unsigned char> bytes = encode(image, quality);
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        const int error = errno;
        throw FrameWriteError("cannot create " + file.string() + ": " + systemMessage(error), error);
    }
    std::size_t written = 0;
    int failure = 0;
    while (written < bytes.size()) {
        const ssize_t step = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (step < 0) {
            if (errno == EINTR) {
                continue;
            }
            failure = errno;
            break;
        }
        written += static_cast<std::size_t>(step);
    }
    // close() can report a failed delayed write (NFS, quota); it counts like a failed write.
    if (::close(descriptor) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlink(file.c_str());
        throw FrameWriteError("cannot write " + file.string() + ": " + systemMessage(failure), failure);
    }
}

}  // namespace orvalen::capture
