// Sha256.cpp: see Sha256.h.
#include "Sha256.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace orvalen::setup {
namespace {

constexpr std::size_t kBlockBytes = 1 << 20;

struct FreeDigestContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) {
            throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
        }
    }
    ~ReadOnlyFile() { ::close(fd_); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

void check(int result, const char* step) {
    if (result != 1) {
        throw std::runtime_error(std::string("SHA-256 ") + step + " failed");
    }
}

}  // namespace

std::string sha256HexOfFile(const std::filesystem::path& path) {
    const ReadOnlyFile file(path);
    const std::unique_ptr<EVP_MD_CTX, FreeDigestContext> context(EVP_MD_CTX_new());
    if (!context) {
        throw std::runtime_error("SHA-256 context could not be created");
    }
    check(EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr), "start");
    std::vector<unsigned char> block(kBlockBytes);
    for (;;) {
        const ssize_t count = ::read(file.fd(), block.data(), block.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
        }
        if (count == 0) {
            break;
        }
        check(EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(count)), "update");
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(context.get(), digest.data(), &length), "finish");
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHexDigits[digest[i] >> 4];
        hex += kHexDigits[digest[i] & 0x0f];
    }
    return hex;
}

}  // namespace orvalen::setup
