// SupportClientTests.cpp: sending a support message to a real HTTP server on 127.0.0.1 standing in
// for the support collection: what is sent, each kind of reply, the time-out, a redirect, and the
// addresses a message may go to.
#include <Support/SupportClient.h>
#include <Support/SupportServiceAddress.h>
#include <Support/SupportServiceReply.h>

#include <OrvalenTestSupport/LoopbackHttpServer.h>

#include <gtest/gtest.h>

#include <string>

namespace orvalen::support {
namespace {

using namespace std::chrono_literals;
using testing::HttpReply;
using testing::LoopbackHttpServer;

constexpr const char* kPath = "/api/collections/support_submissions/records";

SupportSubmission aSubmission() {
    SupportSubmission submission;
    submission.kind = SupportSubmissionKind::bug_report;
    submission.summary = "Crash";
    submission.message = "It quits.";
    submission.source = "desktop_app";
    submission.source_surface = "support.bug";
    submission.app_version = "0.6.6-beta";
    return submission;
}

// The error submit() ends with, or none when it returns.
std::optional<SupportClientError> submitError(const SupportClient& client,
                                              const SupportSubmission& submission = aSubmission()) {
    try {
        client.submit(submission);
    } catch (const SupportClientError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(SupportClient, PostsTheSubmissionAsJsonToTheCollection) {
    LoopbackHttpServer server;
    server.setReply(kPath, HttpReply::json(201, R"({"id":"r1"})"));
    EXPECT_EQ(submitError(SupportClient(server.baseUrl() + "/?q=1#top")), std::nullopt);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, kPath);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Accept"), std::nullopt);
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(SupportSubmission::decode(requests[0].body), aSubmission());
}

TEST(SupportClient, TellsEachReplyFromTheService) {
    struct Case {
        const char* name;
        HttpReply reply;
        std::optional<std::string> expected;  // the text shown; none for success
    };
    const std::string rejected = "The support request was rejected. Please review the form and try again.";
    const std::string unavailable =
        "Private support intake is not available right now. Please try again later.";
    const std::string otherwise =
        "The support request could not be submitted right now. Please try again later.";
    const std::string serverError = "The support service had a server error. Please try again later.";
    const Case cases[] = {
        {"201", HttpReply::json(201, "{}"), std::nullopt},
        {"200 with a body that is not read", HttpReply::text(200, "whatever"), std::nullopt},
        {"400 with a message",
         HttpReply::json(400, R"({"code":400,"message":"  summary: cannot be blank \n"})"),
         rejected + " Server message: summary: cannot be blank"},
        {"403 with an empty body", HttpReply::text(403, ""), unavailable},
        {"403 with a body that is not JSON", HttpReply::text(403, "<html>no</html>"), unavailable},
        {"403 with a message that is not text", HttpReply::json(403, R"({"message":42})"), unavailable},
        {"401 with a message of spaces", HttpReply::json(401, R"({"message":"   "})"), unavailable},
        {"404", HttpReply::text(404, ""),
         "The support service could not be reached. Please try again later."},
        {"408", HttpReply::text(408, ""), "The support service is busy. Please wait a moment and try again."},
        {"429", HttpReply::text(429, ""), "The support service is busy. Please wait a moment and try again."},
        {"500", HttpReply::text(500, ""), serverError},
        {"599", HttpReply::text(599, ""), serverError},
        {"202 is no success", HttpReply::text(202, ""), otherwise},
        {"204 is no success", HttpReply::text(204, ""), otherwise},
        {"499", HttpReply::text(499, ""), otherwise},
        {"600", HttpReply::text(600, ""), otherwise},
        {"a message with control characters, cut at 300 characters",
         HttpReply::json(400, "{\"message\":\"a\\u001b[2Jb\\u0007\\r\\nc" + std::string(400, 'x') + "\"}"),
         rejected + " Server message: a[2Jb c" + std::string(293, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server;
        server.setReply(kPath, c.reply);
        const auto error = submitError(SupportClient(server.baseUrl()));
        if (!c.expected) {
            EXPECT_EQ(error, std::nullopt);
            continue;
        }
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), SupportClientError::Kind::serverRejected);
        EXPECT_EQ(error->what(), *c.expected);
    }
}

TEST(SupportClient, ReadsAtMostTheFirst64KiBOfARefusal) {
    LoopbackHttpServer server;
    // The message sits in a body far larger than is read: no JSON object within the cap.
    server.setReply(
        kPath, HttpReply::json(400, R"({"message":"hidden","pad":")" + std::string(1 << 20, 'p') + "\"}"));
    const auto error = submitError(SupportClient(server.baseUrl()));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->what(),
              std::string("The support request was rejected. Please review the form and try again."));
}

TEST(SupportClient, FollowsNoRedirect) {
    LoopbackHttpServer server;
    server.setReply(kPath, HttpReply::text(307, "").withHeader("Location", server.url("/elsewhere")));
    server.setReply("/elsewhere", HttpReply::json(201, "{}"));
    const auto error = submitError(SupportClient(server.baseUrl()));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), SupportClientError::Kind::serverRejected);
    EXPECT_EQ(server.requests().size(), 1U) << "the message went to the redirect's address";
}

TEST(SupportClient, TellsTransportFailures) {
    struct Case {
        const char* name;
        HttpReply reply;
        SupportClientError::Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {"no answer within the time-out", HttpReply::stall(), SupportClientError::Kind::network,
         "The support request timed out. Please try again."},
        {"the connection dropped", HttpReply::drop(), SupportClientError::Kind::network,
         "A network connection is required to send private support feedback. Please try again when online."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server;
        server.setReply(kPath, c.reply);
        const auto error = submitError(SupportClient(server.baseUrl(), 1s));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), c.kind);
        EXPECT_EQ(error->what(), c.text);
    }
}

TEST(SupportClient, NoServerListeningMeansOffline) {
    std::string base;
    {
        LoopbackHttpServer server;
        base = server.baseUrl();
    }
    const auto error = submitError(SupportClient(base));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->networkProblem(), SupportClientError::NetworkProblem::offline);
}

TEST(SupportClient, SendsNothingWithoutAnAllowedAddressOrWithTextThatIsNotUtf8) {
    LoopbackHttpServer server;
    server.setDefaultReply(HttpReply::json(201, "{}"));
    const std::string notConfigured =
        "Support intake is not configured correctly. Please contact support through another channel.";
    for (const std::optional<std::string>& base : std::initializer_list<std::optional<std::string>>{
             std::nullopt, "", "not a url", "ftp://127.0.0.1/", "http://example.com", "file:///etc/passwd"}) {
        SCOPED_TRACE(base.value_or("(unset)"));
        const auto error = submitError(SupportClient(base));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), SupportClientError::Kind::invalidConfiguration);
        EXPECT_EQ(error->what(), notConfigured);
    }
    SupportSubmission broken = aSubmission();
    broken.summary = "bad \xff";
    const auto error = submitError(SupportClient(server.baseUrl()), broken);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->what(), std::string("The support request could not be prepared. Please try again."));
    EXPECT_TRUE(server.requests().empty());
}

TEST(SupportServiceAddress, BuildsTheCollectionAddressFromAnAllowedBase) {
    struct Case {
        std::optional<std::string> base;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"https://support.example.com",
         "https://support.example.com/api/collections/support_submissions/records"},
        {"https://support.example.com/",
         "https://support.example.com/api/collections/support_submissions/records"},
        {"https://x.example/intake/", "https://x.example/intake/api/collections/support_submissions/records"},
        {"https://x.example/intake//",
         "https://x.example/intake//api/collections/support_submissions/records"},
        {"https://x.example:8443/a?b=c#d",
         "https://x.example:8443/a/api/collections/support_submissions/records"},
        {"http://127.0.0.1:8090", "http://127.0.0.1:8090/api/collections/support_submissions/records"},
        {"http://127.1.2.3", "http://127.1.2.3/api/collections/support_submissions/records"},
        {"http://localhost:8090/", "http://localhost:8090/api/collections/support_submissions/records"},
        {"http://[::1]:8090", "http://[::1]:8090/api/collections/support_submissions/records"},
        {"http://support.example.com", std::nullopt},
        {"http://128.0.0.1", std::nullopt},
        {"http://localhost.example.com", std::nullopt},
        {"ftp://x.example", std::nullopt},
        {"https://", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base.value_or("(unset)"));
        EXPECT_EQ(supportSubmissionURL(c.base), c.expected);
    }
    EXPECT_TRUE(isWebAddress("https://github.com/orvalen/orvalen/issues/new"));
    EXPECT_TRUE(isWebAddress("http://example.com"));
    EXPECT_FALSE(isWebAddress(""));
    EXPECT_FALSE(isWebAddress("javascript:alert(1)"));
    EXPECT_FALSE(isWebAddress("file:///etc/passwd"));
    EXPECT_FALSE(isWebAddress("not a url"));
}

TEST(SupportServiceReply, ReadsTheServicesMessageOnlyFromAJsonObject) {
    EXPECT_EQ(extractServerMessage(R"({"message":" x ","data":{}})"), "x");
    EXPECT_EQ(extractServerMessage(R"(["message"])"), std::nullopt);
    EXPECT_EQ(extractServerMessage(R"({"message":null})"), std::nullopt);
    EXPECT_EQ(extractServerMessage("{\"message\":\"\\u0000\\u0001\"}"), std::nullopt);
    EXPECT_EQ(extractServerMessage(std::string(100000, '[')), std::nullopt);
    EXPECT_EQ(extractServerMessage("{\"message\":\"bad \xff\"}"), std::nullopt) << "not JSON: not UTF-8";
}

}  // namespace
}  // namespace orvalen::support
