#include "ResourceFolder.h"

namespace orvalen {

std::filesystem::path executablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::filesystem::path resourceFolderFor(const std::filesystem::path& executable) {
    return (executable.parent_path() / ".." / "share" / "orvalen").lexically_normal();
}

std::filesystem::path resourceFolder() {
    return resourceFolderFor(executablePath());
}

}  // namespace orvalen
