// LoopbackHttpServerTests.cpp: the test server as a real HTTP client (libcurl) sees it: scripted
// replies, large bodies, recorded requests, and each fault a client must survive (a stall, a body
// cut short, a dropped connection), plus malformed requests sent over a plain socket.
#include <OrvalenTestSupport/LoopbackHttpServer.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <asio.hpp>
#include <curl/curl.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvalen::testing {
namespace {

using namespace std::chrono_literals;

struct Fetch {
    std::string method = "GET";
    std::optional<std::string> body = std::nullopt;  // sent as a POST body
    std::vector<std::string> headers = {};           // "Name: value"
    std::chrono::milliseconds timeout = 10s;
};

struct Fetched {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;                            // what arrived, also when the transfer failed
    std::map<std::string, std::string> headers;  // names in lower case
};

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

std::size_t appendHeader(char* data, std::size_t size, std::size_t count, void* target) {
    const std::string line(data, size * count);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of("\r\n") + 1);
        (*static_cast<std::map<std::string, std::string>*>(target))[name] = value;
    }
    return size * count;
}

Fetched fetch(const std::string& url, const Fetch& options = {}) {
    Fetched result;
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const std::string& header : options.headers) {
        headers = curl_slist_append(headers, header.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // libcurl asks before sending a large body (Expect: 100-continue) and goes on after 1 s without
    // an answer. Waiting longer than any test's time-out makes a server that never answers fail.
    curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, 600'000L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, appendHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
    if (options.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.body->size()));
    }
    if (options.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (options.method != "GET" && options.method != "POST") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, options.method.c_str());
    }
    result.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}

// Bytes that differ from position to position, so a body shifted or cut shows.
std::string patternOfSize(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 251) % 256);
    }
    return bytes;
}

TEST(LoopbackHttpServer, RepliesAsScriptedForEachPath) {
    LoopbackHttpServer server;
    server.setReply("/api/models/x/revision/main",
                    HttpReply::json(200, R"({"siblings":[]})").withHeader("X-Repo-Commit", "abc123"));
    server.queueReply("/busy", HttpReply::text(503, "try later"));
    server.queueReply("/busy", HttpReply::text(502, "still"));
    server.setReply("/busy", HttpReply::text(200, "ready"));

    struct Case {
        const char* target;
        long status;
        std::string body;
    };
    const Case cases[] = {
        {"/api/models/x/revision/main", 200, R"({"siblings":[]})"},
        {"/api/models/x/revision/main?expand=1", 200, R"({"siblings":[]})"},  // the query is not the path
        {"/busy", 503, "try later"},
        {"/busy", 502, "still"},
        {"/busy", 200, "ready"},
        {"/busy", 200, "ready"},
        {"/nothing", 404, "nothing scripted for /nothing\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const Fetched fetched = fetch(server.url(c.target));
        ASSERT_EQ(fetched.code, CURLE_OK) << curl_easy_strerror(fetched.code);
        EXPECT_EQ(fetched.status, c.status);
        EXPECT_EQ(fetched.body, c.body);
        EXPECT_EQ(fetched.headers.at("content-length"), std::to_string(c.body.size()));
    }
    const Fetched json = fetch(server.url("/api/models/x/revision/main"));
    EXPECT_EQ(json.headers.at("content-type"), "application/json");
    EXPECT_EQ(json.headers.at("x-repo-commit"), "abc123");

    server.setDefaultReply(HttpReply::text(410, "gone"));
    EXPECT_EQ(fetch(server.url("/nothing")).status, 410);
    EXPECT_EQ(server.requests().size(), std::size(cases) + 2);
}

TEST(LoopbackHttpServer, RecordsEachRequestWithItsHeadersAndBody) {
    LoopbackHttpServer server;
    server.setReply("/support", HttpReply::json(201, "{}"));
    const std::string json = R"({"message":"hello","context":{"frames":3}})";
    // Beyond any single read, and large enough that libcurl asks "Expect: 100-continue" first.
    const std::string large = patternOfSize(2 * 1024 * 1024);

    ASSERT_EQ(fetch(server.url("/support?lang=en"),
                    {.body = json, .headers = {"Content-Type: application/json", "X-Install-Id: 42"}})
                  .status,
              201);
    ASSERT_EQ(fetch(server.url("/support"), {.body = large}).status, 201);
    ASSERT_EQ(fetch(server.url("/support"), {.method = "DELETE"}).status, 201);

    const std::vector<HttpRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/support?lang=en");
    EXPECT_EQ(requests[0].path(), "/support");
    EXPECT_EQ(requests[0].header("content-type"), "application/json") << "names match in any case";
    EXPECT_EQ(requests[0].header("X-INSTALL-ID"), "42");
    EXPECT_EQ(requests[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(requests[0].header("X-Missing"), std::nullopt);
    EXPECT_EQ(requests[0].body, json);
    EXPECT_EQ(requests[1].body.size(), large.size());
    EXPECT_TRUE(requests[1].body == large) << "the large body arrived changed";
    EXPECT_EQ(requests[2].method, "DELETE");
    EXPECT_EQ(requests[2].body, "");
}

TEST(LoopbackHttpServer, ServesALargeBodyFromAFile) {
    TemporaryHome home;
    const std::string contents = patternOfSize(5 * 1024 * 1024 + 17);
    const auto file = home.writeFile("assets/model.tar.gz", contents);
    LoopbackHttpServer server;
    server.setReply("/model.tar.gz", HttpReply::file(file, "application/gzip"));
    server.setReply("/missing.tar.gz", HttpReply::file(home.path() / "missing.tar.gz"));

    const Fetched fetched = fetch(server.url("/model.tar.gz"));
    ASSERT_EQ(fetched.code, CURLE_OK) << curl_easy_strerror(fetched.code);
    EXPECT_EQ(fetched.headers.at("content-type"), "application/gzip");
    EXPECT_EQ(fetched.body.size(), contents.size());
    EXPECT_TRUE(fetched.body == contents) << "the file arrived changed";

    const Fetched head = fetch(server.url("/model.tar.gz"), {.method = "HEAD"});
    EXPECT_EQ(head.code, CURLE_OK);
    EXPECT_EQ(head.headers.at("content-length"), std::to_string(contents.size()))
        << "HEAD announces the size";
    EXPECT_EQ(head.body, "");

    const Fetched missing = fetch(server.url("/missing.tar.gz"));
    EXPECT_EQ(missing.status, 500) << "a test's missing file is an error, not an empty body";
    EXPECT_NE(missing.body.find("missing.tar.gz"), std::string::npos);
}

// Each fault as the client meets it: what libcurl reports and what arrived before it.
TEST(LoopbackHttpServer, FaultsReachTheClientAsTheyWouldFromARealServer) {
    const std::string body = patternOfSize(100'000);
    struct Case {
        const char* name;
        HttpReply reply;
        CURLcode expected;
        std::size_t bodyBytesArrived;
    };
    const Case cases[] = {
        {"stall before the head: the client's time-out", HttpReply::stall(), CURLE_OPERATION_TIMEDOUT, 0},
        {"stall in the body: the client's time-out", HttpReply::text(200, body).stallingAfter(1000),
         CURLE_OPERATION_TIMEDOUT, 1000},
        {"body cut short: a partial file", HttpReply::text(200, body).cutAfter(1000), CURLE_PARTIAL_FILE,
         1000},
        {"dropped connection: nothing came", HttpReply::drop(), CURLE_GOT_NOTHING, 0},
        {"a length that promises more than the body",
         HttpReply::text(200, body.substr(0, 10)).withHeader("Content-Length", "100000"), CURLE_PARTIAL_FILE,
         10},
        {"no length: the body is all that comes before the close", HttpReply::text(200, body).withoutLength(),
         CURLE_OK, body.size()},
        {"a chunked body cut inside a chunk, made by hand",
         HttpReply::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" + body.substr(0, 10)),
         CURLE_PARTIAL_FILE, 10},
        {"a server that speaks no HTTP", HttpReply::raw("SSH-2.0-OpenSSH_9.2\r\n"),
         CURLE_UNSUPPORTED_PROTOCOL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server;
        server.setReply("/file", c.reply);
        const Fetched fetched = fetch(server.url("/file"), {.timeout = 300ms});
        EXPECT_EQ(fetched.code, c.expected) << curl_easy_strerror(fetched.code);
        EXPECT_EQ(fetched.body.size(), c.bodyBytesArrived);
        EXPECT_EQ(fetched.body, body.substr(0, c.bodyBytesArrived));
        EXPECT_EQ(server.requests().size(), 1U) << "the request is recorded before the fault";
        if (!fetched.headers.empty()) {  // a head came
            EXPECT_EQ(fetched.headers.contains("content-length"), c.reply.announceLength);
        }
    }
}

TEST(LoopbackHttpServer, StopsAtOnceWhileAReplyIsStalled) {
    std::optional<LoopbackHttpServer> server(std::in_place);
    server->setReply("/slow", HttpReply::text(200, patternOfSize(1000)).stallingAfter(10));
    server->queueReply("/slow", HttpReply::stall());
    const std::string url = server->url("/slow");
    // Both clients would wait 60 s for a server that never answers; stopping the server must end
    // their wait long before that, with a closed connection rather than their time-out.
    Fetched stalledBeforeHead;
    Fetched stalledInBody;
    std::thread first([&] { stalledBeforeHead = fetch(url, {.timeout = 60s}); });
    ASSERT_TRUE(server->waitForRequests(1, 10s));
    std::thread second([&] { stalledInBody = fetch(url, {.timeout = 60s}); });
    ASSERT_TRUE(server->waitForRequests(2, 10s));

    const auto before = std::chrono::steady_clock::now();
    server.reset();
    first.join();
    second.join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
    for (const Fetched* fetched : {&stalledBeforeHead, &stalledInBody}) {
        EXPECT_NE(fetched->code, CURLE_OK);
        EXPECT_NE(fetched->code, CURLE_OPERATION_TIMEDOUT) << curl_easy_strerror(fetched->code);
    }
}

TEST(LoopbackHttpServer, AnswersMalformedRequestsWithoutRecordingThem) {
    LoopbackHttpServer server;
    struct Case {
        const char* name;
        std::string request;
        std::string expectedStatusLine;
    };
    const Case cases[] = {
        {"no request line", "\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"two words", "GET /\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"space in the target", "GET /a b HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"unknown version", "GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"header without a colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"space before the colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"folded header", "GET / HTTP/1.1\r\nX-A: 1\r\n  2\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"conflicting lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"length past 64 bits", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"body too large", "POST / HTTP/1.1\r\nContent-Length: 1000000000\r\n\r\n",
         "HTTP/1.1 413 Content Too Large"},
        {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 501 Not Implemented"},
        {"head too large", "GET / HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context context;
        asio::ip::tcp::socket socket(context);
        socket.connect({asio::ip::make_address_v4("127.0.0.1"), server.port()});
        asio::write(socket, asio::buffer(c.request));
        std::string reply;
        std::error_code error;
        asio::read(socket, asio::dynamic_buffer(reply), error);  // until the server closes
        EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.expectedStatusLine);
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(fetch(server.url("/after")).status, 404) << "the server still serves";
}

}  // namespace
}  // namespace orvalen::testing
