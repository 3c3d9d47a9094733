#include "ModelHubClient.h"

#include <Hub/CurlTransfer.h>
#include <Hub/HubError.h>
#include <Hub/RepoNames.h>
#include <Hub/StagedFile.h>

#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace gliner2::hub {

namespace {

// Far beyond any repository listing; a reply that keeps coming is not one.
constexpr std::size_t kMaxListingBytes = 16 * 1024 * 1024;

std::string withoutTrailingSlash(std::string endpoint) {
    while (!endpoint.empty() && endpoint.back() == '/') {
        endpoint.pop_back();
    }
    return endpoint;
}

// Each part of a relative path percent-encoded, the slashes kept.
std::string encodedPath(std::string_view path) {
    std::string encoded;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        encoded += percentEncode(path.substr(start, slash - start));
        if (slash == std::string_view::npos) {
            return encoded;
        }
        encoded += '/';
        start = slash + 1;
    }
}

// The HubError for a transfer that did not succeed (and was not stopped by our own sink).
HubError failureOf(const std::string& url, const TransferResult& result) {
    if (result.curlCode != CURLE_OK) {
        const auto kind =
            isUnreachableCurlCode(result.curlCode) ? HubError::Kind::unreachable : HubError::Kind::transfer;
        return HubError(kind, "Model hub: " + url + ": " + result.curlMessage, result.curlCode);
    }
    const std::string message = "Model hub: " + url + " answered HTTP " + std::to_string(result.httpStatus) +
                                (result.errorBody.empty() ? "" : ": " + result.errorBody);
    switch (result.httpStatus) {
        case 401:
        case 403:
            return HubError(HubError::Kind::authorizationRequired, message, std::nullopt, result.httpStatus);
        case 404:
            return HubError(HubError::Kind::notFound, message, std::nullopt, result.httpStatus);
        default:
            return HubError(HubError::Kind::httpStatus, message, std::nullopt, result.httpStatus);
    }
}

HubError invalidListing(const std::string& url, const std::string& detail) {
    return HubError(HubError::Kind::invalidMetadata, "Model hub: the listing of " + url + " " + detail);
}

}  // namespace

ModelHubClient::ModelHubClient(ModelHubOptions options)
    : options_(std::move(options)), cache_(options_.cacheFolder) {
    options_.endpoint = withoutTrailingSlash(options_.endpoint);
}

ModelHubClient::Listing ModelHubClient::fetchListing(std::string_view repoId, std::string_view revision,
                                                     const std::vector<std::string>& patterns) const {
    const std::string url =
        options_.endpoint + "/api/models/" + std::string(repoId) + "/revision/" + std::string(revision);
    std::string body;
    const TransferLimits limits{options_.connectTimeout, options_.listingTimeout, options_.stallTimeout};
    const TransferResult result = httpGet(url, limits, [&](const char* bytes, std::size_t count) {
        body.append(bytes, count);
        return body.size() <= kMaxListingBytes;
    });
    if (result.curlCode == CURLE_WRITE_ERROR) {
        throw invalidListing(url, "is larger than " + std::to_string(kMaxListingBytes) + " bytes");
    }
    if (!result.succeeded()) {
        throw failureOf(url, result);
    }
    const nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
    if (!document.is_object()) {
        throw invalidListing(url, "is not a JSON object");
    }
    const auto sha = document.find("sha");
    const auto siblings = document.find("siblings");
    if (sha == document.end() || !sha->is_string() || !isPlainCommit(sha->get<std::string>())) {
        throw invalidListing(url, "has no plain commit id under \"sha\"");
    }
    if (siblings == document.end() || !siblings->is_array()) {
        throw invalidListing(url, "has no list of files under \"siblings\"");
    }
    Listing listing{sha->get<std::string>(), {}};
    for (const nlohmann::json& sibling : *siblings) {
        const auto name = sibling.is_object() ? sibling.find("rfilename") : sibling.end();
        if (!sibling.is_object() || name == sibling.end() || !name->is_string()) {
            throw invalidListing(url, "has a file entry without a text \"rfilename\"");
        }
        const std::string file = name->get<std::string>();
        if (!matchesAnyPattern(file, patterns)) {
            continue;
        }
        if (!isSafeRelativePath(file)) {
            throw invalidListing(url, "names a file that is not a plain relative path: \"" + file + "\"");
        }
        listing.files.push_back(file);
    }
    return listing;
}

void ModelHubClient::fetchFile(std::string_view repoId, const Listing& listing, const std::string& file,
                               const std::filesystem::path& folder,
                               const std::function<void(double)>& fileProgress) const {
    const std::string url = options_.endpoint + "/" + std::string(repoId) + "/resolve/" + listing.commit +
                            "/" + encodedPath(file);
    StagedFile staged(folder / file);
    const TransferLimits limits{options_.connectTimeout, std::nullopt, options_.stallTimeout};
    const TransferResult result = httpGet(
        url, limits, [&](const char* bytes, std::size_t count) { return staged.write(bytes, count); },
        [&](std::uint64_t received, std::uint64_t total) {
            if (total > 0) {
                fileProgress(static_cast<double>(std::min(received, total)) / static_cast<double>(total));
            }
        });
    if (result.curlCode == CURLE_WRITE_ERROR) {
        staged.commit();  // throws the write error it remembered
    }
    if (!result.succeeded()) {
        throw failureOf(url, result);
    }
    staged.commit();
}

std::filesystem::path ModelHubClient::snapshot(std::string_view repoId, std::string_view revision,
                                               const std::vector<std::string>& patterns,
                                               const ProgressHandler& progress) {
    checkRepoId(repoId);
    checkRevision(revision);
    const auto report = [&](double fraction) {
        if (progress) {
            progress(fraction);
        }
    };
    report(0.0);
    const Listing listing = fetchListing(repoId, revision, patterns);
    const std::filesystem::path folder = cache_.snapshotFolder(repoId, listing.commit);
    const double fileCount = static_cast<double>(std::max<std::size_t>(listing.files.size(), 1));
    for (std::size_t index = 0; index < listing.files.size(); ++index) {
        const std::string& file = listing.files[index];
        std::error_code statusError;
        if (!std::filesystem::is_regular_file(folder / file, statusError)) {
            fetchFile(repoId, listing, file, folder,
                      [&](double share) { report((static_cast<double>(index) + share) / fileCount); });
        }
        report(static_cast<double>(index + 1) / fileCount);
    }
    std::error_code folderError;
    std::filesystem::create_directories(folder, folderError);
    cache_.writeRef(repoId, revision, listing.commit);
    report(1.0);
    return folder;
}

std::optional<std::filesystem::path> ModelHubClient::localSnapshot(std::string_view repoId,
                                                                   std::string_view revision) const {
    try {
        checkRepoId(repoId);
        checkRevision(revision);
    } catch (const HubError&) {
        return std::nullopt;
    }
    const std::optional<std::string> commit = cache_.readRef(repoId, revision);
    if (!commit) {
        return std::nullopt;
    }
    const std::filesystem::path folder = cache_.snapshotFolder(repoId, *commit);
    std::error_code statusError;
    if (!std::filesystem::is_directory(folder, statusError)) {
        return std::nullopt;
    }
    return folder;
}

}  // namespace gliner2::hub
