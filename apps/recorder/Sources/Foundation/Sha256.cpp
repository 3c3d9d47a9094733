// Sha256.cpp: see Sha256.h.
#include <Foundation/Sha256.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace orvalen {
namespace {

struct FreeDigestContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// One digest in progress. EVP fails only when memory runs out, which is thrown as std::bad_alloc.
class Sha256Digest {
public:
    Sha256Digest() : context_(EVP_MD_CTX_new()) {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
            throw std::bad_alloc();
        }
    }
    void add(std::string_view bytes) {
        if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) {
            throw std::bad_alloc();
        }
    }
    std::string hex() {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1) {
            throw std::bad_alloc();
        }
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < length; ++i) {
            text += kDigits[digest[i] >> 4];
            text += kDigits[digest[i] & 0x0f];
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, FreeDigestContext> context_;
};

class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadOnlyFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string sha256Hex(std::string_view bytes) {
    Sha256Digest digest;
    digest.add(bytes);
    return digest.hex();
}

std::optional<std::string> sha256HexOfFile(const std::filesystem::path& path) {
    const ReadOnlyFile file(path);
    if (file.fd() < 0) {
        return std::nullopt;
    }
    Sha256Digest digest;
    std::array<char, 65536> buffer;
    for (;;) {
        const ssize_t got = ::read(file.fd(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;  // a folder (EISDIR) ends here too
        }
        if (got == 0) {
            return digest.hex();
        }
        digest.add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
}

}  // namespace orvalen
