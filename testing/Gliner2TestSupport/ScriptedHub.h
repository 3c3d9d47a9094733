// ScriptedHub.h: a model hub on the loopback server: one repository's listing at revision "main"
// and the files it names, as the hub's file API serves them, for the hub client's and the model
// download's tests.
#pragma once

#include <OrvalenTestSupport/LoopbackHttpServer.h>

#include <nlohmann/json.hpp>

#include <filesystem>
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
    server.setReply("/api/models/" + repo + "/revision/main", orvalen::testing::HttpReply::json(200, listing.dump()));
}

// Serves the listing of `repo` naming every file of `folder` (and `extraListed`), and those files.
inline void serveFolder(orvalen::testing::LoopbackHttpServer& server, const std::string& repo,
                        const std::filesystem::path& folder, const std::vector<std::string>& extraListed = {}) {
    std::vector<std::string> names = extraListed;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        names.push_back(name);
        server.setReply("/" + repo + "/resolve/" + kCommit + "/" + name, orvalen::testing::HttpReply::file(entry.path()));
    }
    nlohmann::json siblings = nlohmann::json::array();
    for (const std::string& name : names) {
        siblings.push_back({{"rfilename", name}});
    }
    const nlohmann::json listing = {{"id", repo}, {"sha", kCommit}, {"siblings", siblings}};
    server.setReply("/api/models/" + repo + "/revision/main", orvalen::testing::HttpReply::json(200, listing.dump()));
}

}  // namespace gliner2::testing
