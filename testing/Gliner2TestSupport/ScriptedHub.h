// ScriptedHub.h: a model hub on the loopback server: one repository's listing at a revision ("main"
// unless a test names another) and the files it names, as the hub's file API serves them, for the hub
// client's, the model download's and the runtime-files step's tests.
#pragma once

#include <OrvalenTestSupport/LoopbackHttpServer.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace gliner2::testing {

inline const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";

// Serves the listing of `repo` (every name in `files`, plus `extraListed`) and each file's contents.
inline void serveRepository(orvalen::testing::LoopbackHttpServer& server, const std::string& repo,
                            const std::map<std::string, std::string>& files,
                            const std::vector<std::string>& extraListed = {}) {
    nlohmann::json siblings = nlohmann::json::array();
    for (const auto& [name, contents] : files) {
        siblings.push_back({{"rfilename", name}});
        server.setReply("/" + repo + "/resolve/" + kCommit + "/" + name,
                        orvalen::testing::HttpReply::text(200, contents));
    }
    for (const std::string& name : extraListed) {
        siblings.push_back({{"rfilename", name}});
    }
    const nlohmann::json listing = {{"id", repo}, {"sha", kCommit}, {"siblings", siblings}};
    server.setReply("/api/models/" + repo + "/revision/main",
                    orvalen::testing::HttpReply::json(200, listing.dump()));
}

// A file's SHA-256 as 64 lowercase hexadecimal digits.
using FileDigest = std::function<std::string(const std::filesystem::path&)>;

// Serves the listing of `repo` at `revision` naming every file of `folder` (and `extraListed`), and
// those files. A revision of 40 hexadecimal digits is its own commit; any other names kCommit. With
// `sha256`, each file of `folder` is listed as the hub lists the files it keeps in LFS, with its size
// and digest, as the listing asked for with "?blobs=true" has them.
inline void serveFolder(orvalen::testing::LoopbackHttpServer& server, const std::string& repo,
                        const std::filesystem::path& folder, const std::vector<std::string>& extraListed = {},
                        const std::string& revision = "main", const FileDigest& sha256 = nullptr) {
    const bool isCommit =
        revision.size() == 40 && revision.find_first_not_of("0123456789abcdef") == std::string::npos;
    const std::string commit = isCommit ? revision : kCommit;
    nlohmann::json siblings = nlohmann::json::array();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        nlohmann::json sibling = {{"rfilename", name}};
        if (sha256) {
            const auto size = std::filesystem::file_size(entry.path());
            sibling["size"] = size;
            sibling["lfs"] = {{"sha256", sha256(entry.path())}, {"size", size}};
        }
        siblings.push_back(sibling);
        server.setReply("/" + repo + "/resolve/" + commit + "/" + name,
                        orvalen::testing::HttpReply::file(entry.path()));
    }
    for (const std::string& name : extraListed) {
        siblings.push_back({{"rfilename", name}});
    }
    const nlohmann::json listing = {{"id", repo}, {"sha", commit}, {"siblings", siblings}};
    server.setReply("/api/models/" + repo + "/revision/" + revision,
                    orvalen::testing::HttpReply::json(200, listing.dump()));
}

}  // namespace gliner2::testing
