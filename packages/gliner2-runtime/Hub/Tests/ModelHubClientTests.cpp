// ModelHubClientTests.cpp: the hub client against a real HTTP server on the loopback: which files a
// snapshot fetches and where they land, what it fetches again, how every kind of failure is reported
// (and that none leaves a partial file or moves the revision's ref), and that names from the outside
// never become paths outside the cache.
#include <Hub/ModelHubClient.h>

#include <Hub/CurlTransfer.h>
#include <Hub/HubError.h>

#include <Gliner2TestSupport/ScriptedHub.h>
#include <OrvalenTestSupport/LoopbackHttpServer.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <curl/curl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using gliner2::hub::HubError;
using gliner2::hub::ModelHubClient;
using gliner2::hub::ModelHubOptions;
using gliner2::testing::kCommit;
using gliner2::testing::serveRepository;
using orvalen::testing::HttpReply;
using orvalen::testing::LoopbackHttpServer;

const std::vector<std::string> kPatterns = {"*.safetensors", "config.json", "tokenizer.json"};

std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Every file below a folder, relative to it.
std::vector<std::string> filesBelow(const std::filesystem::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.push_back(std::filesystem::relative(entry.path(), folder).string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

class ModelHubClientTest : public testing::Test {
protected:
    ModelHubClient client(std::chrono::milliseconds listingTimeout = 10s) const {
        return ModelHubClient(ModelHubOptions{server_.baseUrl() + "/", cache_, 2s, listingTimeout, 5s});
    }

    std::vector<std::string> requestedPaths() const {
        std::vector<std::string> paths;
        for (const auto& request : server_.requests()) {
            paths.push_back(request.path());
        }
        return paths;
    }

    LoopbackHttpServer server_;
    orvalen::testing::TemporaryHome home_;
    std::filesystem::path cache_ = home_.path() / "hub";
    const std::string snapshotPath_ = "models--owner--tiny/snapshots/" + kCommit;
};

TEST_F(ModelHubClientTest, FetchesTheMatchingFilesOfTheListedCommit) {
    serveRepository(server_, "owner/tiny",
                    {{"config.json", "{}"},
                     {"tokenizer.json", "{\"model\": 1}"},
                     {"model.safetensors", std::string(5000, 'w')},
                     {"README.md", "not wanted"},
                     {"onnx/model.safetensors", "nested"}});
    std::vector<double> progress;
    ModelHubClient hub = client();
    const auto folder =
        hub.snapshot("owner/tiny", "main", kPatterns, [&](double done) { progress.push_back(done); });

    EXPECT_EQ(folder, cache_ / snapshotPath_);
    EXPECT_EQ(contentsOf(folder / "model.safetensors"), std::string(5000, 'w'));
    EXPECT_EQ(contentsOf(folder / "tokenizer.json"), "{\"model\": 1}");
    EXPECT_EQ(contentsOf(folder / "onnx" / "model.safetensors"),
              "nested");  // '*' spans folders, as fnmatch does
    EXPECT_EQ(filesBelow(cache_),
              (std::vector<std::string>{"models--owner--tiny/refs/main", snapshotPath_ + "/config.json",
                                        snapshotPath_ + "/model.safetensors",
                                        snapshotPath_ + "/onnx/model.safetensors",
                                        snapshotPath_ + "/tokenizer.json"}));
    EXPECT_EQ(contentsOf(cache_ / "models--owner--tiny" / "refs" / "main"), kCommit);
    EXPECT_EQ(hub.localSnapshot("owner/tiny", "main"), folder);
    const std::vector<std::string> requested = requestedPaths();
    EXPECT_EQ(requested.front(), "/api/models/owner/tiny/revision/main");
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "/owner/tiny/resolve/" + kCommit + "/README.md"),
              0);
    EXPECT_EQ(requested.size(), 5u);

    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    // A second snapshot asks for the listing again, and for no file it already holds.
    hub.snapshot("owner/tiny", "main", kPatterns);
    EXPECT_EQ(server_.requests().size(), 6u);
}

TEST_F(ModelHubClientTest, ReportsEachFailureByItsKind) {
    struct FailureCase {
        const char* name;
        HttpReply listing;
        HubError::Kind kind;
        bool unreachable;
    };
    const FailureCase cases[] = {
        {"401", HttpReply::text(401, "token needed"), HubError::Kind::authorizationRequired, true},
        {"403", HttpReply::text(403, "gated"), HubError::Kind::authorizationRequired, true},
        {"404", HttpReply::text(404, "no such repository"), HubError::Kind::notFound, false},
        {"500", HttpReply::text(500, "oops"), HubError::Kind::httpStatus, false},
        {"an empty reply", HttpReply::drop(), HubError::Kind::unreachable, true},
        {"no reply in time", HttpReply::stall(), HubError::Kind::unreachable, true},
        {"not JSON", HttpReply::json(200, "<html>"), HubError::Kind::invalidMetadata, false},
        {"no commit", HttpReply::json(200, R"({"siblings": []})"), HubError::Kind::invalidMetadata, false},
        {"a commit that is no plain id", HttpReply::json(200, R"({"sha": "../x", "siblings": []})"),
         HubError::Kind::invalidMetadata, false},
        {"a file entry without a name", HttpReply::json(200, R"({"sha": "abc", "siblings": [{"size": 3}]})"),
         HubError::Kind::invalidMetadata, false},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        server_.queueReply("/api/models/owner/tiny/revision/main", c.listing);
        try {
            client(300ms).snapshot("owner/tiny", "main", kPatterns);
            ADD_FAILURE() << "fetched";
        } catch (const HubError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
            EXPECT_EQ(error.meansUnreachable(), c.unreachable);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(cache_ / "models--owner--tiny" / "refs"));
}

TEST_F(ModelHubClientTest, ARefusedConnectionMeansUnreachable) {
    std::string refusedUrl;
    {
        const LoopbackHttpServer closed;
        refusedUrl = closed.baseUrl();
    }  // nothing listens on its port any more
    try {
        ModelHubClient(ModelHubOptions{refusedUrl, cache_, 2s, 2s, 2s})
            .snapshot("owner/tiny", "main", kPatterns);
        ADD_FAILURE() << "fetched";
    } catch (const HubError& error) {
        EXPECT_EQ(error.kind(), HubError::Kind::unreachable) << error.what();
        EXPECT_EQ(error.curlCode(), CURLE_COULDNT_CONNECT);
        EXPECT_TRUE(error.meansUnreachable());
    }
}

// A name look-up cannot fail here without asking a real resolver, so the codes are checked as such.
TEST(CurlCodes, OnlyTheFailuresToReachAServerCountAsUnreachable) {
    for (const int code : {CURLE_COULDNT_RESOLVE_HOST, CURLE_COULDNT_RESOLVE_PROXY, CURLE_COULDNT_CONNECT,
                           CURLE_OPERATION_TIMEDOUT, CURLE_SEND_ERROR, CURLE_RECV_ERROR, CURLE_GOT_NOTHING}) {
        EXPECT_TRUE(gliner2::hub::isUnreachableCurlCode(code))
            << curl_easy_strerror(static_cast<CURLcode>(code));
    }
    for (const int code : {CURLE_OK, CURLE_PARTIAL_FILE, CURLE_WRITE_ERROR, CURLE_SSL_CONNECT_ERROR,
                           CURLE_PEER_FAILED_VERIFICATION, CURLE_TOO_MANY_REDIRECTS,
                           CURLE_UNSUPPORTED_PROTOCOL, CURLE_ABORTED_BY_CALLBACK, CURLE_URL_MALFORMAT}) {
        EXPECT_FALSE(gliner2::hub::isUnreachableCurlCode(code))
            << curl_easy_strerror(static_cast<CURLcode>(code));
    }
}

TEST_F(ModelHubClientTest, AFileThatFailsLeavesNoPartOfItAndNoRef) {
    serveRepository(server_, "owner/tiny", {{"config.json", "{}"}}, {"model.safetensors", "tokenizer.json"});
    const std::string file = "/owner/tiny/resolve/" + kCommit + "/";
    server_.setReply(file + "model.safetensors", HttpReply::text(200, std::string(4096, 'w')).cutAfter(1000));
    server_.setReply(file + "tokenizer.json", HttpReply::text(404, "gone"));
    try {
        client().snapshot("owner/tiny", "main", kPatterns);
        ADD_FAILURE() << "fetched";
    } catch (const HubError& error) {
        EXPECT_EQ(error.kind(), HubError::Kind::transfer) << error.what();
        EXPECT_EQ(error.curlCode(), CURLE_PARTIAL_FILE);
        EXPECT_FALSE(error.meansUnreachable());
    }
    server_.setReply(file + "model.safetensors", HttpReply::text(200, "complete"));
    try {
        client().snapshot("owner/tiny", "main", kPatterns);
        ADD_FAILURE() << "fetched";
    } catch (const HubError& error) {
        EXPECT_EQ(error.kind(), HubError::Kind::notFound) << error.what();
        EXPECT_EQ(error.httpStatus(), 404);
    }
    // Only the complete files are there, each under its own name; the ref was never written.
    EXPECT_EQ(filesBelow(cache_), (std::vector<std::string>{snapshotPath_ + "/config.json",
                                                            snapshotPath_ + "/model.safetensors"}));
    EXPECT_EQ(client().localSnapshot("owner/tiny", "main"), std::nullopt);
}

TEST_F(ModelHubClientTest, RefusesNamesThatCouldLeaveTheCache) {
    for (const char* repo :
         {"../tiny", "owner/../../etc", "a/b/c", "", "owner/", "/tiny", "owner--x/tiny", "-x/tiny"}) {
        SCOPED_TRACE(repo);
        try {
            client().snapshot(repo, "main", kPatterns);
            ADD_FAILURE() << "fetched";
        } catch (const HubError& error) {
            EXPECT_EQ(error.kind(), HubError::Kind::invalidName) << error.what();
        }
        EXPECT_EQ(client().localSnapshot(repo, "main"), std::nullopt);
    }
    EXPECT_THROW(client().snapshot("owner/tiny", "../main", kPatterns), HubError);
    EXPECT_TRUE(server_.requests().empty());

    for (const char* listed : {"../evil.safetensors", "sub/../../evil.safetensors", "/etc/evil.safetensors",
                               "a\\b.safetensors", "a//b.safetensors"}) {
        SCOPED_TRACE(listed);
        serveRepository(server_, "owner/tiny", {{"config.json", "{}"}}, {listed});
        try {
            client().snapshot("owner/tiny", "main", kPatterns);
            ADD_FAILURE() << "fetched";
        } catch (const HubError& error) {
            EXPECT_EQ(error.kind(), HubError::Kind::invalidMetadata) << error.what();
        }
    }
    EXPECT_FALSE(std::filesystem::exists(cache_));
    EXPECT_FALSE(std::filesystem::exists(home_.path() / "evil.safetensors"));
}

TEST_F(ModelHubClientTest, EncodesFileNamesInTheirAddress) {
    serveRepository(server_, "owner/tiny", {{"config.json", "{}"}});
    const std::string name = "weights v2+final.safetensors";
    server_.setReply("/owner/tiny/resolve/" + kCommit + "/weights%20v2%2Bfinal.safetensors",
                     HttpReply::text(200, "w"));
    serveRepository(server_, "owner/tiny", {{"config.json", "{}"}}, {name});
    const auto folder = client().snapshot("owner/tiny", "main", kPatterns);
    EXPECT_EQ(contentsOf(folder / name), "w");
}

}  // namespace
