// BootstrapperTests.cpp: whole asset runs against a real HTTP server on 127.0.0.1, real archives
// and a real ~/.orvalen/assets: fresh installs, reuse without network, every way a download can
// fail, hostile archives, and the order of assets when one fails.
#include <Setup/Bootstrapper.h>

#include "TestArchive.h"

#include <Setup/BootstrapperError.h>
#include <Setup/HostFacts.h>
#include <Foundation/Sha256.h>

#include <OrvalenTestSupport/LoopbackHttpServer.h>
#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/ScopedFileSizeLimit.h>
#include <OrvalenTestSupport/RoomyDisk.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace orvalen::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using orvalen::testing::HttpReply;
using orvalen::testing::LoopbackHttpServer;
using orvalen::testing::ScopedLogCapture;
using orvalen::testing::TemporaryHome;

using Texts = std::vector<std::string>;

json variantFor(const std::string& url, const std::string& sha256, std::optional<std::int64_t> minRamGB = {},
                std::optional<std::int64_t> size = {}) {
    json variant = {{"arch", hostArch()}, {"os", "linux"}, {"url", url}, {"sha256", sha256}};
    if (minRamGB) {
        variant["min_ram_gb"] = *minRamGB;
    }
    if (size) {
        variant["size"] = *size;
    }
    return variant;
}

json assetEntry(const std::string& id, const std::string& category, std::vector<json> variants) {
    return {{"id", id}, {"category", category}, {"version", "1"}, {"variants", variants}};
}

// One test's asset host: a loopback server with the files it serves, the manifest pointing at it,
// a private home with its assets folder, and the asset lock held for the run.
class AssetHost {
public:
    AssetHost() {
        settings.schemaPath = home.path() / "resources" / "schema.json";
        settings.assetsFolder = home.orvalenFolder() / "assets";
        settings.limits.connectTimeout = 1s;
        settings.limits.stallTimeout = 1s;
        settings.limits.freeBytes = orvalen::testing::roomyDiskFreeBytes;
        settings.hostRamGB = 4;  // the two required assets only, unless a test says otherwise
    }

    // Serves `bytes` at <base>/<path>; returns their SHA-256.
    std::string serve(const std::string& path, const std::string& bytes) {
        const auto file = home.writeFile("served/" + path, bytes);
        server.setReply("/assets/" + path, HttpReply::file(file));
        return sha256HexOfFile(file).value();
    }

    std::string serveArchive(const std::string& path, const std::vector<ArchiveMember>& members) {
        const auto file = home.path() / "served" / path;
        fs::create_directories(file.parent_path());
        writeTarGz(file, members);
        server.setReply("/assets/" + path, HttpReply::file(file));
        return sha256HexOfFile(file).value();
    }

    void writeManifest(const std::vector<json>& assets, std::optional<std::string> baseURL = {}) {
        const json manifest = {{"schema_version", 1},
                               {"base_url", baseURL.value_or(base())},
                               {"published_at", "2026-04-14T00:00:00Z"},
                               {"assets", assets}};
        home.writeFile("resources/schema.json", manifest.dump());
    }

    std::string base() const { return server.url("/assets/"); }
    fs::path folder(const std::string& category, const std::string& id) const {
        return settings.assetsFolder / category / id;
    }

    AssetMap run() {
        return Bootstrapper::ensureAssets(
            hold, [this](const std::string& text) { progress.push_back(text); }, settings);
    }

    // The error text of a run that must fail, and its kind.
    std::pair<BootstrapperError::Kind, std::string> failure() {
        try {
            run();
        } catch (const BootstrapperError& error) {
            return {error.kind(), error.what()};
        }
        ADD_FAILURE() << "the run succeeded";
        return {};
    }

    std::size_t requestCount() const { return server.requests().size(); }

    TemporaryHome home;
    LoopbackHttpServer server;
    AssetRunSettings settings;
    AssetLock lock;
    AssetLock::Hold hold = std::move(*lock.tryAcquire());
    Texts progress;
};

// The two required assets: an interpreter archive and a wheelhouse that is one file (".tgz" is not
// unpacked; only ".tar.gz" is).
struct RequiredAssets {
    std::string pythonDigest;
    std::string depsDigest;
};

RequiredAssets serveRequiredAssets(AssetHost& host) {
    RequiredAssets served;
    served.pythonDigest = host.serveArchive(
        "runtime/python.tar.gz", {ArchiveMember::folder("python"), ArchiveMember::folder("python/bin"),
                                  ArchiveMember::file("python/bin/python3.12", "#!elf", 0755),
                                  ArchiveMember::symlink("python/bin/python3", "python3.12")});
    served.depsDigest = host.serve("deps/wheelhouse.tgz", "wheels");
    return served;
}

std::vector<json> requiredManifest(const RequiredAssets& served) {
    return {assetEntry("python-standalone", "runtime",
                       {variantFor("runtime/python.tar.gz", served.pythonDigest, std::nullopt, 1234)}),
            assetEntry("python-deps", "runtime", {variantFor("deps/wheelhouse.tgz", served.depsDigest)})};
}

TEST(Bootstrapper, FreshInstallFetchesVerifiesUnpacksAndMarksEachAsset) {
    AssetHost host;
    const auto served = serveRequiredAssets(host);
    host.writeManifest(requiredManifest(served));
    const fs::path deps = host.folder("runtime", "python-deps");
    const fs::path python = host.folder("runtime", "python-standalone");

    ScopedLogCapture logs;
    EXPECT_EQ(host.run(), (AssetMap{{"python-deps", deps}, {"python-standalone", python}}));

    EXPECT_EQ(listTree(deps), (Texts{".verified", "wheelhouse.tgz"}));
    EXPECT_EQ(TemporaryHome::readFile(deps / "wheelhouse.tgz"), "wheels");
    EXPECT_EQ(listTree(python),
              (Texts{".verified", "python", "python/bin", "python/bin/python3", "python/bin/python3.12"}));
    EXPECT_EQ(TemporaryHome::readFile(python / "python/bin/python3"), "#!elf");
    EXPECT_EQ(TemporaryHome::readFile(python / ".verified"), "");
    // Nothing else in the category folder: no download or staging folder left over.
    EXPECT_EQ(listTree(host.settings.assetsFolder / "runtime").size(), 2u + 2u + 5u);
    EXPECT_EQ(host.progress, (Texts{"Downloading python-deps...", "Verifying python-deps...",
                                    "Extracting python-deps...", "Downloading python-standalone...",
                                    "Verifying python-standalone...", "Extracting python-standalone..."}));
    const std::string arch = hostArch();
    const std::string archiveBytes =
        std::to_string(fs::file_size(host.home.path() / "served/runtime/python.tar.gz"));
    EXPECT_EQ(logs.messages(),
              (Texts{
                  "[Bootstrapper] Loading schema from " + host.settings.schemaPath.string(),
                  "[Bootstrapper] Loaded schema version=1 baseURL=" + host.base() +
                      " assets=2 publishedAt=2026-04-14T00:00:00Z",
                  "[Bootstrapper] Host arch=" + arch + " os=linux ramGB=4",
                  "[Bootstrapper] Policy selected assets: python-deps, python-standalone",
                  // One line for each asset found: its variants are told only when none will do.
                  "[Bootstrapper] Resolving asset: id=python-deps required=true \u2192 " + arch +
                      "/linux url=deps/wheelhouse.tgz",
                  "[Bootstrapper] Resolving asset: id=python-standalone required=true \u2192 " + arch +
                      "/linux url=runtime/python.tar.gz",
                  "[Bootstrapper] Resolved 2 of 2 requested assets",
                  "[Bootstrapper] Downloading 2 assets...",
                  "[Bootstrapper] Downloading asset id=python-deps url=" + host.base() +
                      "deps/wheelhouse.tgz expectedSize=unknown",
                  "[Bootstrapper] Downloaded asset id=python-deps bytes=6",
                  "[Bootstrapper] Verifying asset id=python-deps sha256=" + served.depsDigest,
                  "[Bootstrapper] Extracting asset id=python-deps to " + deps.string(),
                  "[Bootstrapper] No extended attributes to clear on Linux for asset id=python-deps",
                  "[Bootstrapper] Asset verified: id=python-deps dir=" + deps.string(),
                  "[Bootstrapper] Downloading asset id=python-standalone url=" + host.base() +
                      "runtime/python.tar.gz expectedSize=1234",
                  "[Bootstrapper] Downloaded asset id=python-standalone bytes=" + archiveBytes,
                  "[Bootstrapper] Verifying asset id=python-standalone sha256=" + served.pythonDigest,
                  "[Bootstrapper] Extracting asset id=python-standalone to " + python.string(),
                  "[Bootstrapper] No extended attributes to clear on Linux for asset id=python-standalone",
                  "[Bootstrapper] Asset verified: id=python-standalone dir=" + python.string(),
                  "[Bootstrapper] Bootstrap complete. 2 assets ready: python-deps, python-standalone",
              }));
}

TEST(Bootstrapper, MarkedAssetsAreReusedWithoutNetworkOrProgress) {
    AssetHost host;
    host.writeManifest(requiredManifest(serveRequiredAssets(host)));
    host.run();
    const std::size_t firstRunRequests = host.requestCount();
    EXPECT_EQ(firstRunRequests, 2u);
    host.progress.clear();
    host.server.setDefaultReply(HttpReply::text(500, "must not be asked"));
    // Even an emptied folder counts as installed while its marker is there.
    fs::remove(host.folder("runtime", "python-deps") / "wheelhouse.tgz");

    ScopedLogCapture logs;
    const AssetMap again = host.run();
    EXPECT_EQ(again.size(), 2u);
    EXPECT_EQ(host.requestCount(), firstRunRequests);
    EXPECT_TRUE(host.progress.empty());
    EXPECT_TRUE(logs.contains("[Bootstrapper] Asset already verified: id=python-deps dir=" +
                              host.folder("runtime", "python-deps").string()));
    EXPECT_TRUE(logs.contains("[Bootstrapper] Asset already verified: id=python-standalone dir=" +
                              host.folder("runtime", "python-standalone").string()));
}

// A wrong digest (an upper-case one too: the comparison is exact) fails before the folder is
// touched: an unmarked folder left by an earlier run stays exactly as it was, and the assets
// after the failing one are not attempted.
TEST(Bootstrapper, DigestMismatchLeavesTheFolderAsItWas) {
    AssetHost host;
    const auto served = serveRequiredAssets(host);
    std::string upper = served.depsDigest;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const std::string& manifestDigest : {upper, std::string("not a digest")}) {
        SCOPED_TRACE(manifestDigest);
        auto manifest = requiredManifest(served);
        manifest[1]["variants"][0]["sha256"] = manifestDigest;
        host.writeManifest(manifest);
        host.home.writeFile(".orvalen/assets/runtime/python-deps/old-wheel", "old");
        host.progress.clear();

        const auto [kind, text] = host.failure();
        EXPECT_EQ(kind, BootstrapperError::Kind::checksumMismatch);
        EXPECT_EQ(text,
                  "SHA256 checksum mismatch: expected=" + manifestDigest + ", actual=" + served.depsDigest);
        EXPECT_EQ(listTree(host.settings.assetsFolder),
                  (Texts{"runtime", "runtime/python-deps", "runtime/python-deps/old-wheel"}));
        EXPECT_EQ(host.progress, (Texts{"Downloading python-deps...", "Verifying python-deps..."}));
    }
}

TEST(Bootstrapper, ErrorStatusesAndBrokenTransfersAreDownloadFailures) {
    struct Case {
        const char* name;
        HttpReply reply;
        std::string expectedReason;  // after the asset and its address
    };
    const std::string body(200 * 1024, 'w');
    const Case cases[] = {
        {"not found", HttpReply::text(404, "no such asset"), "HTTP 404"},
        {"server error", HttpReply::text(500, "oops"), "HTTP 500"},
        {"redirect to nowhere", HttpReply::text(302, "").withHeader("Location", "/assets/missing"),
         "HTTP 404"},
        {"redirect to a local file", HttpReply::text(302, "").withHeader("Location", "file:///etc/hostname"),
         "Protocol \"file\" not supported"},
        {"body cut short", HttpReply::text(200, body).cutAfter(1000), ""},
        {"connection dropped", HttpReply::drop(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssetHost host;
        host.writeManifest(requiredManifest({"digest", "digest"}));
        host.server.setReply("/assets/deps/wheelhouse.tgz", c.reply);
        ScopedLogCapture logs;
        const auto [kind, text] = host.failure();
        EXPECT_EQ(kind, BootstrapperError::Kind::downloadFailed);
        // Which file, from where, and why.
        const std::string named =
            "Download failed: python-deps from " + host.server.url("/assets/deps/wheelhouse.tgz") + ": ";
        EXPECT_TRUE(text.starts_with(named + c.expectedReason)) << text;
        EXPECT_GT(text.size(), named.size()) << "a reason follows";
        EXPECT_EQ(listTree(host.settings.assetsFolder), (Texts{"runtime"}));  // no partial file left
        EXPECT_TRUE(logs.messagesStartingWith("[Bootstrapper] Downloaded asset").empty());
    }
}

// A server that accepts the request and then goes quiet, before its reply or in the middle of the
// body, ends the run after the stall limit (a second here) instead of holding it forever. (The
// mid-body stall sends little: libcurl averages the speed over a few seconds, so a large first
// burst would keep the average above the minimum for longer.)
TEST(Bootstrapper, StalledServerTimesOut) {
    const std::string body(200 * 1024, 'w');
    const HttpReply replies[] = {HttpReply::stall(), HttpReply::text(200, body).stallingAfter(500)};
    for (const HttpReply& reply : replies) {
        AssetHost host;
        host.writeManifest(requiredManifest({"digest", "digest"}));
        host.server.setReply("/assets/deps/wheelhouse.tgz", reply);
        const auto started = std::chrono::steady_clock::now();
        const auto [kind, text] = host.failure();
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(kind, BootstrapperError::Kind::downloadFailed);
        EXPECT_NE(text.find("too slow"), std::string::npos) << text;
        EXPECT_LT(waited, 10s);
        EXPECT_EQ(listTree(host.settings.assetsFolder), (Texts{"runtime"}));
    }
}

TEST(Bootstrapper, HostileArchiveIsRefusedAndNothingLandsOutsideTheStagingFolder) {
    AssetHost host;
    auto served = serveRequiredAssets(host);
    served.pythonDigest =
        host.serveArchive("runtime/python.tar.gz", {ArchiveMember::file("python/bin/python3", "#!elf", 0755),
                                                    ArchiveMember::file("../../../escaped", "x")});
    host.writeManifest(requiredManifest(served));
    host.home.writeFile(".orvalen/assets/runtime/python-standalone/partial", "from a run that was cut off");

    const auto [kind, text] = host.failure();
    EXPECT_EQ(kind, BootstrapperError::Kind::extractionFailed);
    EXPECT_EQ(text, "Extraction failed: tar failed: python-standalone (" +
                        host.server.url("/assets/runtime/python.tar.gz") +
                        "): member \"../../../escaped\" leads out of the archive's folder");
    // python-deps came first and stays installed; the interpreter's old folder is untouched and
    // no staging folder or download is left beside it.
    EXPECT_EQ(listTree(host.settings.assetsFolder / "runtime"),
              (Texts{"python-deps", "python-deps/.verified", "python-deps/wheelhouse.tgz",
                     "python-standalone", "python-standalone/partial"}));
    EXPECT_FALSE(fs::exists(host.home.orvalenFolder() / "escaped"));
    EXPECT_FALSE(fs::exists(host.home.path() / "escaped"));
}

// The disk of the home holds the database and the frames: a download stops at the size the manifest
// gives it (or, without one, at a bound for files of unknown size) and never takes the last free
// space there. Nothing of it is left, and the failure names the asset, its address and the reason.
TEST(Bootstrapper, ADownloadNeverGrowsPastItsSizeNorTakesTheDisksLastSpace) {
    constexpr std::int64_t kDeclared = 64 * 1024;
    constexpr std::int64_t kKeptFree = 10'000'000;
    const std::string twoMegabytes(2'000'000, 'w');
    struct Case {
        const char* name;
        HttpReply reply;
        std::optional<std::int64_t> declaredSize;
        std::int64_t freeBeyondReserve;  // what the played disk has free on top of the reserve
        std::string expectedReason;
        bool requested = true;
    };
    const Case cases[] = {
        {"a server announcing more than the manifest's size", HttpReply::text(200, twoMegabytes), kDeclared,
         1'000'000'000,
         "the server announces 2000000 bytes (2.0 MB), more than the 65536 bytes (66 KB) the file may have"},
        {"a body without a length that goes on past the manifest's size",
         HttpReply::text(200, twoMegabytes).withoutLength(), kDeclared, 1'000'000'000,
         "the file grows past the 65536 bytes (66 KB) it is expected to have"},
        {"a length beyond what a file of unknown size may have",
         HttpReply::text(200, "w").withHeader("Content-Length", "20000000000"), std::nullopt, 1'000'000'000,
         "the server announces 20000000000 bytes (20.0 GB), more than the 17179869184 bytes (17.2 GB) the "
         "file may "
         "have"},
        {"a disk without room for the declared size: nothing is asked for", HttpReply::text(200, "w"),
         kDeclared, 1000,
         "has 10 MB free, and 10 MB of it stay free for the recorder's database and frames (the download "
         "needs 66 KB more)",
         false},
        {"a disk that fills up during a download of unknown size",
         HttpReply::text(200, twoMegabytes).withoutLength(), std::nullopt, 800'000,
         "of it stay free for the recorder's database and frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssetHost host;
        auto served = serveRequiredAssets(host);
        auto manifest = requiredManifest(served);
        manifest[1]["variants"][0]["sha256"] = "not checked: the download fails first";
        if (c.declaredSize) {
            manifest[1]["variants"][0]["size"] = *c.declaredSize;
        }
        host.writeManifest(manifest);
        host.server.setReply("/assets/deps/wheelhouse.tgz", c.reply);
        // The played disk: its free space shrinks with every byte written into the assets' folders.
        const fs::path runtime = host.settings.assetsFolder / "runtime";
        host.settings.limits.keepFreeBytes = kKeptFree;
        host.settings.limits.freeBytes = [&](const fs::path& folder) -> std::optional<std::int64_t> {
            EXPECT_EQ(folder, runtime);
            std::int64_t written = 0;
            for (const auto& entry : fs::recursive_directory_iterator(runtime)) {
                written += entry.is_regular_file() ? static_cast<std::int64_t>(entry.file_size()) : 0;
            }
            return kKeptFree + c.freeBeyondReserve - written;
        };

        const auto [kind, text] = host.failure();

        EXPECT_EQ(kind, BootstrapperError::Kind::downloadFailed);
        const std::string named =
            "Download failed: python-deps from " + host.server.url("/assets/deps/wheelhouse.tgz") + ": ";
        EXPECT_TRUE(text.starts_with(named)) << text;
        EXPECT_NE(text.find(c.expectedReason), std::string::npos) << text;
        EXPECT_EQ(host.server.requests().size(), c.requested ? 1U : 0U);
        EXPECT_EQ(listTree(runtime), Texts{}) << "nothing of the download is left";
    }
}

// A disk that fills up while an archive is unpacked: the failure says why the write failed, not
// only that it did, and names the asset and its address.
TEST(Bootstrapper, AWriteThatFailsWhileUnpackingSaysWhy) {
    AssetHost host;
    auto served = serveRequiredAssets(host);
    served.pythonDigest = host.serveArchive(
        "runtime/python.tar.gz", {ArchiveMember::file("python/bin/python3", std::string(1 << 20, 'p'))});
    host.writeManifest(requiredManifest(served));
    std::pair<BootstrapperError::Kind, std::string> failure;
    {
        const testing::ScopedFileSizeLimit limit(256 * 1024);  // the unpacked file's writes fail past it
        failure = host.failure();
    }
    EXPECT_EQ(failure.first, BootstrapperError::Kind::extractionFailed);
    EXPECT_EQ(failure.second, "Extraction failed: tar failed: python-standalone (" +
                                  host.server.url("/assets/runtime/python.tar.gz") +
                                  "): \"python/bin/python3\": Write failed: " + std::strerror(EFBIG));
    EXPECT_FALSE(fs::exists(host.folder("runtime", "python-standalone")));
}

TEST(Bootstrapper, TheFirstFailingAssetEndsTheRunInIdOrder) {
    AssetHost host;
    host.settings.hostRamGB = 16;  // adds the small vision model and the entity model
    const auto served = serveRequiredAssets(host);
    const std::string gliner = host.serve("models/gliner.bin", "weights");
    auto manifest = requiredManifest(served);
    manifest[1]["variants"][0]["sha256"] = "wrong";
    manifest.push_back(assetEntry("gliner-ner", "models", {variantFor("models/gliner.bin", gliner)}));
    manifest.push_back(assetEntry("qwen3.5-vlm-0.8b", "models", {variantFor("models/q.tar.gz", "q")}));
    host.writeManifest(manifest);

    EXPECT_EQ(host.failure().first, BootstrapperError::Kind::checksumMismatch);
    EXPECT_EQ(listTree(host.folder("models", "gliner-ner")), (Texts{".verified", "gliner.bin"}));
    EXPECT_FALSE(fs::exists(host.folder("runtime", "python-deps")));
    EXPECT_FALSE(fs::exists(host.folder("runtime", "python-standalone")));
    Texts paths;
    for (const auto& request : host.server.requests()) {
        paths.push_back(request.path());
    }
    EXPECT_EQ(paths, (Texts{"/assets/models/gliner.bin", "/assets/deps/wheelhouse.tgz"}));
}

// An unmarked folder is what a failed or interrupted run leaves: it is fetched again from scratch,
// and whatever that run left beside it (a download, a staging folder) goes too.
TEST(Bootstrapper, UnmarkedFolderAndLeftoversAreReplacedByAFreshFetch) {
    AssetHost host;
    host.writeManifest(requiredManifest(serveRequiredAssets(host)));
    host.home.writeFile(".orvalen/assets/runtime/python-standalone/python/bin/stale", "old");
    host.home.writeFile(".orvalen/assets/runtime/.python-standalone.staging-Ab12Cd/half", "half");
    host.home.writeFile(".orvalen/assets/runtime/.python-deps.download-Zz99Yy", "half a download");
    host.home.writeFile(".orvalen/assets/runtime/.keep-me", "not ours to remove");

    host.run();
    EXPECT_EQ(listTree(host.settings.assetsFolder / "runtime"),
              (Texts{".keep-me", "python-deps", "python-deps/.verified", "python-deps/wheelhouse.tgz",
                     "python-standalone", "python-standalone/.verified", "python-standalone/python",
                     "python-standalone/python/bin", "python-standalone/python/bin/python3",
                     "python-standalone/python/bin/python3.12"}));
}

TEST(Bootstrapper, JoinsVariantURLsToTheBaseURL) {
    struct Case {
        std::string base;
        std::string variant;
        std::string expected;  // the URL, or the error text
    };
    const Case cases[] = {
        {"https://h.example/assets", "b.tar.gz", "https://h.example/assets/b.tar.gz"},
        {"https://h.example/assets/", "b.tar.gz", "https://h.example/assets/b.tar.gz"},
        {"https://h.example/assets/", "/b.tar.gz", "https://h.example/assets//b.tar.gz"},
        {"https://h.example/assets", "https://cdn.example/b.tar.gz", "https://cdn.example/b.tar.gz"},
        {"not a url", "http://cdn.example/b.bin", "http://cdn.example/b.bin"},
        {"https://h.example/a b/", "b.tar.gz",
         "Download failed: Invalid URL: https://h.example/a b/b.tar.gz"},
        {"", "b.tar.gz", "Download failed: Invalid URL: /b.tar.gz"},
        {"relative/base", "b.tar.gz", "Download failed: Invalid URL: relative/base/b.tar.gz"},
        {"file:///srv/runtime", "b.tar.gz", "file:///srv/runtime/b.tar.gz"},
        {"https://h.example/assets/", "file:///srv/b.tar.gz", "file:///srv/b.tar.gz"},
        {"file://other.example/srv", "b.tar.gz",
         "Download failed: Invalid URL: file://other.example/srv/b.tar.gz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base + " + " + c.variant);
        try {
            EXPECT_EQ(Bootstrapper::assetDownloadURL(c.base, c.variant), c.expected);
        } catch (const BootstrapperError& error) {
            EXPECT_EQ(error.kind(), BootstrapperError::Kind::downloadFailed);
            EXPECT_EQ(error.what(), c.expected);
        }
    }
}

TEST(Bootstrapper, InvalidURLFailsBeforeAnyDownload) {
    AssetHost host;
    host.writeManifest(requiredManifest({"d", "d"}), "https://h.example/a b/");
    host.home.writeFile(".orvalen/assets/runtime/python-deps/old", "old");
    ScopedLogCapture logs;
    EXPECT_EQ(host.failure().second,
              "Download failed: Invalid URL: https://h.example/a b/deps/wheelhouse.tgz");
    EXPECT_TRUE(logs.messagesStartingWith("[Bootstrapper] Downloading asset").empty());
    EXPECT_TRUE(host.progress.empty());
    EXPECT_EQ(listTree(host.settings.assetsFolder / "runtime"), (Texts{"python-deps", "python-deps/old"}));
}

// The manifest a build ships without the runtime-files step names a host that cannot exist: the run
// says the build has no runtime files before it tries a download that can only fail; assets already
// there are still used.
TEST(Bootstrapper, AManifestThatNamesNoPlaceMeansTheBuildHasNoRuntimeFiles) {
    for (const char* base :
         {"https://assets.orvalen.invalid/linux/", "http://user@Mirror.INVALID.:8080/a/"}) {
        SCOPED_TRACE(base);
        AssetHost host;
        host.writeManifest(requiredManifest({"d", "d"}), base);
        ScopedLogCapture logs;
        const auto [kind, text] = host.failure();
        EXPECT_EQ(kind, BootstrapperError::Kind::noRuntimeFiles);
        EXPECT_TRUE(
            text.starts_with("This build has no runtime files: its manifest names no place to fetch "
                             "them from ("))
            << text;
        EXPECT_TRUE(logs.messagesStartingWith("[Bootstrapper] Downloading").empty());
        // Nothing was found: no line says the assets were resolved.
        EXPECT_TRUE(logs.messagesStartingWith("[Bootstrapper] Resolv").empty());
        EXPECT_TRUE(host.progress.empty());
    }

    AssetHost host;
    host.writeManifest(requiredManifest({"d", "d"}), "https://assets.orvalen.invalid/linux/");
    for (const char* id : {"python-standalone", "python-deps"}) {
        host.home.writeFile(fs::relative(host.folder("runtime", id) / ".verified", host.home.path()), "");
    }
    EXPECT_EQ(host.run().size(), 2u);
}

// The memory decides the variant (first fit in manifest order) on a real run too.
TEST(Bootstrapper, HostMemoryChoosesTheVariantThatIsFetched) {
    struct Case {
        std::int64_t ramGB;
        std::string fetched;
    };
    const Case cases[] = {
        {64, "/assets/deps/large.tgz"}, {16, "/assets/deps/small.tgz"}, {7, "/assets/deps/tiny.tgz"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ramGB);
        AssetHost host;
        host.settings.hostRamGB = c.ramGB;
        auto manifest = requiredManifest(serveRequiredAssets(host));
        manifest.resize(1);  // python-standalone, then python-deps in three sizes
        manifest.push_back(assetEntry("python-deps", "runtime",
                                      {variantFor("deps/large.tgz", host.serve("deps/large.tgz", "L"), 32),
                                       variantFor("deps/small.tgz", host.serve("deps/small.tgz", "S"), 8),
                                       variantFor("deps/tiny.tgz", host.serve("deps/tiny.tgz", "T"))}));
        manifest.push_back(
            assetEntry("qwen3.5-vlm-0.8b", "models", {variantFor("m.bin", host.serve("m.bin", "m"))}));
        manifest.push_back(
            assetEntry("gliner-ner", "models", {variantFor("g.bin", host.serve("g.bin", "g"))}));
        host.writeManifest(manifest);
        host.run();
        Texts depsFetched;
        for (const auto& request : host.server.requests()) {
            if (request.path().starts_with("/assets/deps/")) {
                depsFetched.push_back(request.path());
            }
        }
        EXPECT_EQ(depsFetched, Texts{c.fetched});
    }
}

TEST(Bootstrapper, RefusesToRunWithoutTheAssetLock) {
    AssetHost host;
    host.writeManifest(requiredManifest(serveRequiredAssets(host)));
    AssetLock::Hold taken = std::move(host.hold);
    EXPECT_THROW(host.run(), AssetLockError);
    EXPECT_EQ(host.requestCount(), 0u);
    EXPECT_FALSE(fs::exists(host.settings.assetsFolder));
}

TEST(Bootstrapper, MissingManifestEndsTheRunBeforeAnyNetwork) {
    AssetHost host;
    const auto [kind, text] = host.failure();
    EXPECT_EQ(kind, BootstrapperError::Kind::schemaNotFound);
    EXPECT_EQ(text, "Schema file (schema.json) not found among the recorder's resources; resourceURL=" +
                        (host.home.path() / "resources").string());
    EXPECT_EQ(host.requestCount(), 0u);
}

// Files on this computer (as the runtime-files step leaves them) are taken through a file:// base
// with the same digest check as a download: fetched, verified and unpacked when they match, refused
// and left out when they do not, and a missing one is a download failure.
TEST(Bootstrapper, FileURLsServeLocalFilesWithTheSameDigestCheck) {
    AssetHost host;
    const auto served = serveRequiredAssets(host);
    host.writeManifest(requiredManifest(served), "file://" + (host.home.path() / "served").string());
    EXPECT_EQ(host.run().size(), 2u);
    EXPECT_EQ(host.requestCount(), 0u);
    EXPECT_EQ(TemporaryHome::readFile(host.folder("runtime", "python-standalone") / "python/bin/python3"),
              "#!elf");
    EXPECT_TRUE(fs::exists(host.folder("runtime", "python-deps") / ".verified"));

    AssetHost mismatched;
    auto manifest = requiredManifest(serveRequiredAssets(mismatched));
    mismatched.home.writeFile("served/deps/wheelhouse.tgz", "not the wheels the manifest names");
    mismatched.writeManifest(manifest, "file://" + (mismatched.home.path() / "served").string() + "/");
    const auto [kind, text] = mismatched.failure();
    EXPECT_EQ(kind, BootstrapperError::Kind::checksumMismatch);
    EXPECT_TRUE(text.starts_with("SHA256 checksum mismatch: expected=" +
                                 manifest[1]["variants"][0]["sha256"].get<std::string>() + ", actual="))
        << text;
    EXPECT_EQ(listTree(mismatched.settings.assetsFolder), (Texts{"runtime"}));

    AssetHost missing;
    missing.writeManifest(requiredManifest(served), "file://" + (missing.home.path() / "nowhere").string());
    const auto [missingKind, missingText] = missing.failure();
    EXPECT_EQ(missingKind, BootstrapperError::Kind::downloadFailed);
    EXPECT_NE(missingText.find((missing.home.path() / "nowhere/deps/wheelhouse.tgz").string()),
              std::string::npos)
        << missingText;
    EXPECT_EQ(listTree(missing.settings.assetsFolder), (Texts{"runtime"}));
}

// Each download is reported as it goes, at its last byte too; an asset already verified is not.
TEST(Bootstrapper, DownloadsAreReportedUpToTheirLastByte) {
    AssetHost host;
    const std::string wheels(3 * 1024 * 1024, 'w');
    auto manifest = requiredManifest(serveRequiredAssets(host));
    manifest[1]["variants"][0]["sha256"] = host.serve("deps/wheelhouse.tgz", wheels);
    host.writeManifest(manifest);
    std::vector<DownloadProgress> reports;
    host.settings.onDownload = [&reports](const DownloadProgress& report) { reports.push_back(report); };

    host.run();
    ASSERT_FALSE(reports.empty());
    const auto last = [&reports](const std::string& id) {
        std::optional<DownloadProgress> found;
        for (const DownloadProgress& report : reports) {
            if (report.assetID == id) {
                found = report;
            }
        }
        return found;
    };
    const auto deps = last("python-deps");
    ASSERT_TRUE(deps);
    EXPECT_EQ(deps->receivedBytes, static_cast<std::int64_t>(wheels.size()));
    EXPECT_EQ(deps->totalBytes, static_cast<std::int64_t>(wheels.size()));
    const auto python = last("python-standalone");
    ASSERT_TRUE(python);
    EXPECT_EQ(python->receivedBytes,
              static_cast<std::int64_t>(fs::file_size(host.home.path() / "served/runtime/python.tar.gz")));

    reports.clear();
    host.run();
    EXPECT_TRUE(reports.empty());
}

// ORVALEN_ASSET_MANIFEST names the manifest in place of the shipped one; one that names no file ends
// the run with a message naming the setting, before any network.
TEST(Bootstrapper, ManifestSettingReplacesTheShippedManifest) {
    const AssetRunSettings named = AssetRunSettings::fromEnvironment(orvalen::testing::MapEnvironment(
        {{"HOME", "/home/ana"}, {"ORVALEN_ASSET_MANIFEST", "/home/ana/runtime/schema.json"}}));
    EXPECT_EQ(named.schemaPath, "/home/ana/runtime/schema.json");
    EXPECT_TRUE(named.schemaNamedBySetting);
    const AssetRunSettings empty = AssetRunSettings::fromEnvironment(
        orvalen::testing::MapEnvironment({{"HOME", "/home/ana"}, {"ORVALEN_ASSET_MANIFEST", ""}}));
    EXPECT_EQ(empty.schemaPath, defaultSchemaPath());
    EXPECT_FALSE(empty.schemaNamedBySetting);

    AssetHost host;
    host.writeManifest(requiredManifest(serveRequiredAssets(host)));
    host.settings.schemaPath = host.home.path() / "made" / "schema.json";
    host.settings.schemaNamedBySetting = true;
    const auto [kind, text] = host.failure();
    EXPECT_EQ(kind, BootstrapperError::Kind::schemaParseFailed);
    EXPECT_EQ(text, "Failed to parse schema.json: ORVALEN_ASSET_MANIFEST names no readable file: " +
                        host.settings.schemaPath.string());
    EXPECT_EQ(host.requestCount(), 0u);

    fs::create_directories(host.settings.schemaPath.parent_path());
    fs::copy_file(host.home.path() / "resources" / "schema.json", host.settings.schemaPath);
    ScopedLogCapture logs;
    EXPECT_EQ(host.run().size(), 2u);
    EXPECT_TRUE(logs.contains("[Bootstrapper] Manifest from ORVALEN_ASSET_MANIFEST: " +
                              host.settings.schemaPath.string()));
}

TEST(Bootstrapper, BaseURLSettingReplacesTheManifests) {
    const orvalen::testing::MapEnvironment withOverride(
        {{"HOME", "/home/ana"}, {"ORVALEN_ASSET_BASE_URL", "http://127.0.0.1:9/assets/"}});
    const AssetRunSettings fromEnvironment = AssetRunSettings::fromEnvironment(withOverride);
    EXPECT_EQ(fromEnvironment.baseURLOverride, "http://127.0.0.1:9/assets/");
    EXPECT_EQ(fromEnvironment.assetsFolder, "/home/ana/.orvalen/assets");
    EXPECT_EQ(fromEnvironment.schemaPath.filename(), "schema.json");
    EXPECT_EQ(AssetRunSettings::fromEnvironment(
                  orvalen::testing::MapEnvironment({{"HOME", "/home/ana"}, {"ORVALEN_ASSET_BASE_URL", ""}}))
                  .baseURLOverride,
              std::nullopt);

    AssetHost host;
    host.writeManifest(requiredManifest(serveRequiredAssets(host)), "https://assets.orvalen.invalid/linux/");
    host.settings.baseURLOverride = host.base();
    ScopedLogCapture logs;
    EXPECT_EQ(host.run().size(), 2u);
    EXPECT_TRUE(logs.contains("[Bootstrapper] Base URL from ORVALEN_ASSET_BASE_URL: " + host.base()));
}

}  // namespace
}  // namespace orvalen::setup
