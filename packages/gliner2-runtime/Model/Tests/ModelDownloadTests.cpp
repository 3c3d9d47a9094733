// ModelDownloadTests.cpp: a model named by repository id comes from the hub (a real HTTP server on
// the loopback): its snapshot holds the listed patterns only and loads like a local folder. When the
// hub cannot be reached or refuses access, a complete cached snapshot stands in; an incomplete one
// does not, and no other failure is ever hidden behind the cache.
#include <Model/ModelDownload.h>

#include "TinyModel.h"

#include <Hub/HubError.h>
#include <Model/GLiNER2.h>

#include <Gliner2TestSupport/CapturedStandardOutput.h>
#include <Gliner2TestSupport/ScriptedHub.h>
#include <OrvalenTestSupport/LoopbackHttpServer.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using gliner2::downloadModelDirectory;
using gliner2::GLiNER2;
using gliner2::hub::HubError;
using gliner2::hub::ModelHubClient;
using gliner2::hub::ModelHubOptions;
using orvalen::testing::HttpReply;
using orvalen::testing::LoopbackHttpServer;

const std::string kListing = "/api/models/owner/tiny/revision/main";

class ModelDownload : public testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new orvalen::testing::TemporaryHome();
        gliner2::testing::writeTinyCheckpoint(home_->path() / "tiny");
    }
    static void TearDownTestSuite() { delete home_; }

    void SetUp() override {
        gliner2::testing::serveFolder(server_, "owner/tiny", home_->path() / "tiny",
                                      {"README.md", "tokenizer_config.json", "special_tokens_map.json"});
        const std::string file = "/owner/tiny/resolve/" + gliner2::testing::kCommit + "/";
        server_.setReply(file + "tokenizer_config.json", HttpReply::json(200, "{}"));
        server_.setReply(file + "special_tokens_map.json", HttpReply::json(200, "{}"));
    }

    ModelHubOptions options(const std::string& endpoint) const { return {endpoint, cache_, 2s, 300ms, 2s}; }
    ModelHubOptions options() const { return options(server_.baseUrl()); }

    static inline orvalen::testing::TemporaryHome* home_ = nullptr;
    LoopbackHttpServer server_;
    orvalen::testing::TemporaryHome cacheHome_;
    std::filesystem::path cache_ = cacheHome_.path() / "hub";
};

TEST_F(ModelDownload, LoadsARepositoryIdFromItsSnapshotWithProgress) {
    std::vector<double> progress;
    orvalen::testing::CapturedStandardOutput quiet;
    const std::unique_ptr<GLiNER2> model =
        GLiNER2::fromPretrained("owner/tiny", options(), [&](double done) { progress.push_back(done); });
    const auto snapshot = cache_ / "models--owner--tiny" / "snapshots" / gliner2::testing::kCommit;
    EXPECT_EQ(model->baseWeightsUrl(), snapshot / "model.safetensors");
    EXPECT_EQ(model->config().hiddenSize, gliner2::testing::kTinyHidden);
    for (const char* file : {"config.json", "tokenizer.json", "model.safetensors", "tokenizer_config.json",
                             "special_tokens_map.json"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(snapshot / file)) << file;
    }
    EXPECT_FALSE(std::filesystem::exists(snapshot / "README.md"));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
}

TEST_F(ModelDownload, FallsBackToACompleteCachedSnapshotWhenTheHubCannotBeReached) {
    ModelHubClient hub(options());
    const auto cached = downloadModelDirectory("owner/tiny", hub);
    std::string refused;
    {
        const LoopbackHttpServer closed;
        refused = closed.baseUrl();
    }
    struct FallbackCase {
        const char* name;
        std::optional<HttpReply> listing;  // none: the hub's port refuses the connection
    };
    const FallbackCase cases[] = {
        {"connection refused", std::nullopt},   {"no reply in time", HttpReply::stall()},
        {"an empty reply", HttpReply::drop()},  {"401", HttpReply::text(401, "token needed")},
        {"403", HttpReply::text(403, "gated")},
    };
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.listing) {
            server_.queueReply(kListing, *c.listing);
        }
        ModelHubClient client(options(c.listing ? server_.baseUrl() : refused));
        EXPECT_EQ(downloadModelDirectory("owner/tiny", client), cached);
    }
}

TEST_F(ModelDownload, RaisesEveryOtherFailureEvenWithACachedSnapshot) {
    ModelHubClient hub(options());
    downloadModelDirectory("owner/tiny", hub);
    const std::pair<HttpReply, HubError::Kind> cases[] = {
        {HttpReply::text(404, "no such repository"), HubError::Kind::notFound},
        {HttpReply::text(500, "oops"), HubError::Kind::httpStatus},
        {HttpReply::text(502, "bad gateway"), HubError::Kind::httpStatus},
        {HttpReply::json(200, "[]"), HubError::Kind::invalidMetadata},
    };
    for (const auto& [listing, kind] : cases) {
        SCOPED_TRACE(listing.status);
        server_.queueReply(kListing, listing);
        try {
            downloadModelDirectory("owner/tiny", hub);
            ADD_FAILURE() << "returned a folder";
        } catch (const HubError& error) {
            EXPECT_EQ(error.kind(), kind) << error.what();
        }
    }
}

TEST_F(ModelDownload, DoesNotFallBackToAnIncompleteOrMissingSnapshot) {
    ModelHubClient hub(options());
    server_.queueReply(kListing, HttpReply::text(403, "gated"));
    EXPECT_THROW(downloadModelDirectory("owner/tiny", hub), HubError) << "nothing cached yet";

    const auto cached = downloadModelDirectory("owner/tiny", hub);
    for (const char* missing : {"model.safetensors", "tokenizer.json", "config.json"}) {
        SCOPED_TRACE(missing);
        const auto aside = cacheHome_.path() / "aside";
        std::filesystem::rename(cached / missing, aside);
        server_.queueReply(kListing, HttpReply::text(403, "gated"));
        try {
            downloadModelDirectory("owner/tiny", hub);
            ADD_FAILURE() << "fell back to a snapshot without " << missing;
        } catch (const HubError& error) {
            EXPECT_EQ(error.kind(), HubError::Kind::authorizationRequired);
        }
        std::filesystem::rename(aside, cached / missing);
    }
}

}  // namespace
