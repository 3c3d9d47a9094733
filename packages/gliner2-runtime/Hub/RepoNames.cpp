#include "RepoNames.h"

#include <Hub/HubError.h>

#include <fnmatch.h>

#include <algorithm>
#include <cctype>

namespace gliner2::hub {

namespace {

constexpr std::size_t kMaxRepoIdLength = 96;
constexpr std::size_t kMaxRevisionLength = 128;
constexpr std::size_t kMaxCommitLength = 64;
constexpr std::size_t kMaxFileNameLength = 1024;

bool isNameCharacter(char character) {
    return std::isalnum(static_cast<unsigned char>(character)) != 0 || character == '.' || character == '_' ||
           character == '-';
}

bool isRepoPart(std::string_view part) {
    if (part.empty() || std::isalnum(static_cast<unsigned char>(part.front())) == 0) {
        return false;
    }
    for (const char character : part) {
        if (!isNameCharacter(character)) {
            return false;
        }
    }
    return part.find("..") == std::string_view::npos && part.find("--") == std::string_view::npos;
}

}  // namespace

void checkRepoId(std::string_view repoId) {
    const std::size_t slash = repoId.find('/');
    const bool valid = repoId.size() <= kMaxRepoIdLength &&
                       (slash == std::string_view::npos
                            ? isRepoPart(repoId)
                            : isRepoPart(repoId.substr(0, slash)) && isRepoPart(repoId.substr(slash + 1)));
    if (!valid) {
        throw HubError(HubError::Kind::invalidName,
                       "Model hub: \"" + std::string(repoId) + "\" is not a repository id (owner/name)");
    }
}

void checkRevision(std::string_view revision) {
    bool valid = !revision.empty() && revision.size() <= kMaxRevisionLength && revision.front() != '.';
    for (const char character : revision) {
        valid = valid && isNameCharacter(character);
    }
    if (!valid) {
        throw HubError(HubError::Kind::invalidName,
                       "Model hub: \"" + std::string(revision) + "\" is not a revision");
    }
}

bool isPlainCommit(std::string_view commit) {
    if (commit.empty() || commit.size() > kMaxCommitLength) {
        return false;
    }
    for (const char character : commit) {
        if (std::isalnum(static_cast<unsigned char>(character)) == 0) {
            return false;
        }
    }
    return true;
}

bool isSafeRelativePath(std::string_view fileName) {
    if (fileName.empty() || fileName.size() > kMaxFileNameLength || fileName.front() == '/') {
        return false;
    }
    for (const char character : fileName) {
        if (character == '\\' || std::iscntrl(static_cast<unsigned char>(character)) != 0) {
            return false;
        }
    }
    std::size_t start = 0;
    while (start <= fileName.size()) {
        const std::size_t slash = std::min(fileName.find('/', start), fileName.size());
        const std::string_view part = fileName.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = slash + 1;
    }
    return true;
}

bool matchesAnyPattern(std::string_view fileName, const std::vector<std::string>& patterns) {
    const std::string name(fileName);
    for (const std::string& pattern : patterns) {
        if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace gliner2::hub
