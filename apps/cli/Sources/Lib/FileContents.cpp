#include "FileContents.h"

#include <fstream>
#include <sstream>

namespace orvalen::query {

std::optional<std::string> readFileContents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

}  // namespace orvalen::query
