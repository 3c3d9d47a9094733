#include "HttpExchange.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

namespace orvalen::testing {

namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// RFC 9110's token characters: what a method and a header name are made of.
bool isToken(std::string_view text) {
    static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || kSymbols.find(c) != std::string_view::npos;
    });
}

bool hasControlCharacters(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view reasonPhrase(int status) {
    static const std::map<int, std::string_view> kPhrases = {
        {100, "Continue"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {204, "No Content"},
        {206, "Partial Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {408, "Request Timeout"},
        {413, "Content Too Large"},
        {416, "Range Not Satisfiable"},
        {422, "Unprocessable Content"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    };
    const auto found = kPhrases.find(status);
    return found == kPhrases.end() ? "Status" : found->second;
}

HttpReply withBody(int status, std::string body, std::string contentType) {
    HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers.push_back({"Content-Type", std::move(contentType)});
    return reply;
}

}  // namespace

std::string HttpRequest::path() const {
    return target.substr(0, target.find('?'));
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    for (const HttpHeader& header : headers) {
        if (equalIgnoringCase(header.name, name)) {
            return header.value;
        }
    }
    return std::nullopt;
}

HttpReply HttpReply::text(int status, std::string body) {
    return withBody(status, std::move(body), "text/plain; charset=utf-8");
}

HttpReply HttpReply::json(int status, std::string body) {
    return withBody(status, std::move(body), "application/json");
}

HttpReply HttpReply::file(std::filesystem::path path, std::string contentType) {
    HttpReply reply = withBody(200, {}, std::move(contentType));
    reply.bodyFile = std::move(path);
    return reply;
}

HttpReply HttpReply::stall() {
    HttpReply reply;
    reply.delivery = Delivery::stallBeforeHead;
    return reply;
}

HttpReply HttpReply::raw(std::string bytes) {
    HttpReply reply;
    reply.delivery = Delivery::raw;
    reply.body = std::move(bytes);
    reply.announceLength = false;  // nothing is added to the bytes
    return reply;
}

HttpReply HttpReply::drop() {
    HttpReply reply;
    reply.delivery = Delivery::dropConnection;
    return reply;
}

HttpReply HttpReply::withHeader(std::string name, std::string value) const {
    HttpReply reply = *this;
    reply.headers.push_back({std::move(name), std::move(value)});
    return reply;
}

HttpReply HttpReply::stallingAfter(std::uint64_t bodyBytes) const {
    HttpReply reply = *this;
    reply.delivery = Delivery::stallMidBody;
    reply.partialBodyBytes = bodyBytes;
    return reply;
}

HttpReply HttpReply::withoutLength() const {
    HttpReply reply = *this;
    reply.announceLength = false;
    return reply;
}

HttpReply HttpReply::cutAfter(std::uint64_t bodyBytes) const {
    HttpReply reply = *this;
    reply.delivery = Delivery::cutMidBody;
    reply.partialBodyBytes = bodyBytes;
    return reply;
}

HttpRequest parseRequestHead(std::string_view head) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= head.size();) {
        const std::size_t end = head.find("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(head.substr(start));
            break;
        }
        lines.push_back(head.substr(start, end - start));
        start = end + 2;
    }
    if (!lines.empty() && lines.back().empty()) {
        lines.pop_back();  // the head's own final CR LF
    }
    if (lines.empty()) {
        throw HttpRequestError(400, "empty request");
    }

    // Request line: method SP target SP version, nothing more.
    const std::string_view requestLine = lines.front();
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t secondSpace =
        firstSpace == std::string_view::npos ? firstSpace : requestLine.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos ||
        requestLine.find(' ', secondSpace + 1) != std::string_view::npos) {
        throw HttpRequestError(400, "malformed request line");
    }
    HttpRequest request;
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const std::string_view version = requestLine.substr(secondSpace + 1);
    if (!isToken(request.method) || request.target.empty() || hasControlCharacters(request.target)) {
        throw HttpRequestError(400, "malformed request line");
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        throw HttpRequestError(400, "unsupported HTTP version");
    }

    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t colon = line.find(':');
        // A name with white space before the colon, or a folded continuation line, is refused.
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
            throw HttpRequestError(400, "malformed header line");
        }
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (hasControlCharacters(value)) {
            throw HttpRequestError(400, "control character in a header value");
        }
        request.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    return request;
}

std::uint64_t contentLength(const HttpRequest& request, std::uint64_t maxBodyBytes) {
    if (request.header("Transfer-Encoding")) {
        throw HttpRequestError(501, "chunked request bodies are not supported");
    }
    std::optional<std::uint64_t> length;
    for (const HttpHeader& header : request.headers) {
        if (!equalIgnoringCase(header.name, "Content-Length")) {
            continue;
        }
        std::uint64_t value = 0;
        const char* end = header.value.data() + header.value.size();
        const auto [stop, error] = std::from_chars(header.value.data(), end, value);
        if (header.value.empty() || error != std::errc() || stop != end) {
            throw HttpRequestError(400, "malformed Content-Length");
        }
        if (length && *length != value) {
            throw HttpRequestError(400, "conflicting Content-Length headers");
        }
        length = value;
    }
    if (length.value_or(0) > maxBodyBytes) {
        throw HttpRequestError(413, "request body over " + std::to_string(maxBodyBytes) + " bytes");
    }
    return length.value_or(0);
}

std::string replyHead(const HttpReply& reply, std::uint64_t bodyBytes) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " ";
    head += reasonPhrase(reply.status);
    head += "\r\n";
    bool lengthGiven = false;
    for (const HttpHeader& header : reply.headers) {
        head += header.name + ": " + header.value + "\r\n";
        lengthGiven = lengthGiven || equalIgnoringCase(header.name, "Content-Length");
    }
    if (!lengthGiven && reply.announceLength) {
        head += "Content-Length: " + std::to_string(bodyBytes) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    return head;
}

}  // namespace orvalen::testing
