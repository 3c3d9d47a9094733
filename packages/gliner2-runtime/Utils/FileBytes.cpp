#include "FileBytes.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace gliner2::utils {

std::string readFileBytes(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        throw std::filesystem::filesystem_error("cannot read", file,
                                                std::error_code(errno, std::generic_category()));
    }
    // A folder opens as a stream on Linux and fails only on the first read: say so plainly.
    std::error_code statusError;
    if (std::filesystem::is_directory(file, statusError)) {
        throw std::filesystem::filesystem_error("cannot read", file,
                                                std::make_error_code(std::errc::is_a_directory));
    }
    std::string bytes;
    try {
        bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        // libstdc++ reports a failing read() below the stream buffer as this exception.
        throw std::filesystem::filesystem_error("cannot read", file,
                                                std::make_error_code(std::errc::io_error));
    }
    if (stream.bad()) {
        throw std::filesystem::filesystem_error("cannot read", file,
                                                std::make_error_code(std::errc::io_error));
    }
    return bytes;
}

}  // namespace gliner2::utils
