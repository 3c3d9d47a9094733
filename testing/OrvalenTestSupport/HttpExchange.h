// HttpExchange.h: what passes through LoopbackHttpServer: the requests it records and the replies
// a test scripts, and the HTTP/1.1 text of both (RFC 9112). Requests are read with a
// Content-Length body or none; chunked request bodies are refused. Replies carry Content-Length
// (unless a test leaves it out) and always "Connection: close", so one connection serves one request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvalen::testing {

struct HttpHeader {
    std::string name;  // as sent
    std::string value;
    bool operator==(const HttpHeader&) const = default;
};

struct HttpRequest {
    std::string method;               // "GET", "POST", …
    std::string target;               // as sent: "/api/models/x?revision=main"
    std::vector<HttpHeader> headers;  // in the order sent
    std::string body;

    // The target without its query.
    std::string path() const;
    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// One scripted reply. Build it with the factories, then change it with the modifiers:
// HttpReply::file(path).stallingAfter(4096).
struct HttpReply {
    enum class Delivery {
        complete,         // the head and the whole body, then the connection is closed
        stallMidBody,     // the head (with the full length) and partialBodyBytes, then nothing
        cutMidBody,       // the head (with the full length) and partialBodyBytes, then close
        stallBeforeHead,  // nothing at all, the connection held open
        dropConnection,   // close at once, without a reply
        raw,              // the body's bytes as they are, no head, then close: no HTTP at all
    };

    int status = 200;
    // Sent as given. Content-Length is added unless a test gives its own (to promise more or less
    // than it sends); "Connection: close" is always added.
    std::vector<HttpHeader> headers;
    std::string body;
    // When set, the body is this file's contents, read as it is sent (for large bodies).
    std::optional<std::filesystem::path> bodyFile;
    Delivery delivery = Delivery::complete;
    std::uint64_t partialBodyBytes = 0;
    bool announceLength = true;  // false: no Content-Length, the body ends with the connection

    static HttpReply text(int status, std::string body);  // text/plain; charset=utf-8
    static HttpReply json(int status, std::string body);  // application/json
    static HttpReply file(std::filesystem::path path, std::string contentType = "application/octet-stream");
    // Reads the request, then sends nothing and holds the connection until the client closes it
    // or the server stops: for a client's time-outs.
    static HttpReply stall();
    // Reads the request, then closes the connection without a word.
    static HttpReply drop();
    // Reads the request, then sends exactly `bytes` and closes: a server that does not speak HTTP
    // (or a reply made by hand, such as a chunked body cut inside a chunk).
    static HttpReply raw(std::string bytes);

    HttpReply withHeader(std::string name, std::string value) const;
    // Sends the head and the first `bodyBytes` bytes of the body, then holds the connection.
    HttpReply stallingAfter(std::uint64_t bodyBytes) const;
    // Sends the head and the first `bodyBytes` bytes of the body, then closes the connection.
    HttpReply cutAfter(std::uint64_t bodyBytes) const;
    // Sends no Content-Length: the body is whatever comes until the connection closes, so a client
    // cannot know its length beforehand (for clients that must bound a body themselves).
    HttpReply withoutLength() const;
};

// A request the server cannot take; `status` is the reply it gets (400, 413, 431, 501…).
class HttpRequestError : public std::runtime_error {
public:
    HttpRequestError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// The request line and headers up to, not including, the empty line. The body is left empty;
// contentLength() says how much of it follows. Throws HttpRequestError.
HttpRequest parseRequestHead(std::string_view head);
// The body length the request announces: 0 without Content-Length. Throws HttpRequestError for a
// malformed or conflicting length, a chunked body, or one over maxBodyBytes.
std::uint64_t contentLength(const HttpRequest& request, std::uint64_t maxBodyBytes);

// "HTTP/1.1 <status> <reason>", the reply's headers, the added ones, and the empty line.
std::string replyHead(const HttpReply& reply, std::uint64_t bodyBytes);

}  // namespace orvalen::testing
