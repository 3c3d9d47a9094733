#include "LoopbackHttpServer.h"

#include <algorithm>
#include <fstream>
#include <variant>

namespace orvalen::testing {

namespace {

using asio::ip::tcp;

constexpr std::size_t kFileChunkBytes = 64 * 1024;

// Reads and throws away what the client sends until it closes its side (or the server stops and
// the connection is destroyed): holds a stalled connection open without a busy loop.
asio::awaitable<void> holdUntilClientCloses(tcp::socket& socket) {
    char ignored[1024];
    std::error_code error;
    while (!error) {
        co_await socket.async_read_some(asio::buffer(ignored),
                                        asio::redirect_error(asio::use_awaitable, error));
    }
}

asio::awaitable<bool> writeAll(tcp::socket& socket, std::string_view bytes) {
    std::error_code error;
    co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                               asio::redirect_error(asio::use_awaitable, error));
    co_return !error;
}

// Sends up to `limit` bytes of the file, chunk by chunk; false when the client went away.
asio::awaitable<bool> writeFile(tcp::socket& socket, const std::filesystem::path& path, std::uint64_t limit) {
    std::ifstream file(path, std::ios::binary);
    std::string chunk(kFileChunkBytes, '\0');
    std::uint64_t sent = 0;
    while (sent < limit && file) {
        file.read(chunk.data(),
                  static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), limit - sent)));
        const auto count = static_cast<std::size_t>(file.gcount());
        if (count == 0 || !co_await writeAll(socket, std::string_view(chunk.data(), count))) {
            co_return false;
        }
        sent += count;
    }
    co_return true;
}

// Answers a request the server cannot take, then closes gently: our side first, then waiting for
// the client's close. Closing at once with the rest of its request unread would reset the
// connection, and the client could lose the reply on the way.
asio::awaitable<void> refuse(tcp::socket& socket, const HttpReply& refusal) {
    if (co_await writeAll(socket, replyHead(refusal, refusal.body.size()) + refusal.body)) {
        std::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        co_await holdUntilClientCloses(socket);
    }
}

struct ReadableRequest {
    HttpRequest request;  // without its body yet
    std::uint64_t bodyBytes;
};

// The request in `head` and the length of its body, or the reply that refuses it.
std::variant<ReadableRequest, HttpReply> readableRequest(std::string_view head, std::uint64_t maxBodyBytes) {
    try {
        HttpRequest request = parseRequestHead(head);
        const std::uint64_t bodyBytes = contentLength(request, maxBodyBytes);
        return ReadableRequest{std::move(request), bodyBytes};
    } catch (const HttpRequestError& refused) {
        return HttpReply::text(refused.status(), std::string(refused.what()) + "\n");
    }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer()
    : acceptor_(context_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
      port_(acceptor_.local_endpoint().port()) {
    // acceptConnections() ends only when the server stops; then nothing is left to report.
    asio::co_spawn(context_, acceptConnections(), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // Stopping the context abandons every connection where it waits (a stall waits forever); the
    // context's destructor then destroys those coroutines, closing their sockets.
    context_.stop();
    thread_.join();
}

std::string LoopbackHttpServer::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string LoopbackHttpServer::url(const std::string& target) const {
    return baseUrl() + target;
}

void LoopbackHttpServer::setDefaultReply(HttpReply reply) {
    std::lock_guard lock(mutex_);
    defaultReply_ = std::move(reply);
    defaultReplySet_ = true;
}

void LoopbackHttpServer::setReply(const std::string& path, HttpReply reply) {
    std::lock_guard lock(mutex_);
    standing_[path] = std::move(reply);
}

void LoopbackHttpServer::queueReply(const std::string& path, HttpReply reply) {
    std::lock_guard lock(mutex_);
    queued_[path].push_back(std::move(reply));
}

std::vector<HttpRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool LoopbackHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return requestArrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

HttpReply LoopbackHttpServer::record(const HttpRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    requestArrived_.notify_all();
    const std::string path = request.path();
    if (auto queued = queued_.find(path); queued != queued_.end() && !queued->second.empty()) {
        HttpReply reply = std::move(queued->second.front());
        queued->second.pop_front();
        return reply;
    }
    if (auto standing = standing_.find(path); standing != standing_.end()) {
        return standing->second;
    }
    return defaultReplySet_ ? defaultReply_ : HttpReply::text(404, "nothing scripted for " + path + "\n");
}

asio::awaitable<void> LoopbackHttpServer::acceptConnections() {
    for (;;) {
        std::error_code error;
        tcp::socket socket =
            co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, error));
        if (error == asio::error::connection_aborted) {
            continue;  // a client that gave up before we took its connection
        }
        if (error) {
            co_return;  // stopped, or the socket is unusable: clients then see no answer
        }
        // A connection's coroutine owns its socket: when it ends, returning or throwing (out of
        // memory), the socket closes and its client sees the end. Other connections go on.
        asio::co_spawn(context_, serve(std::move(socket)), [](const std::exception_ptr&) {});
    }
}

asio::awaitable<void> LoopbackHttpServer::serve(tcp::socket socket) {
    std::string received;
    std::error_code error;
    const std::size_t headBytes =
        co_await asio::async_read_until(socket, asio::dynamic_buffer(received, kMaxHeadBytes), "\r\n\r\n",
                                        asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::not_found) {
        co_await refuse(
            socket, HttpReply::text(431, "request head over " + std::to_string(kMaxHeadBytes) + " bytes\n"));
        co_return;
    }
    if (error) {
        co_return;  // the client went away before finishing its request
    }
    std::variant<ReadableRequest, HttpReply> head =
        readableRequest(std::string_view(received).substr(0, headBytes - 2), kMaxBodyBytes);
    if (const HttpReply* refusal = std::get_if<HttpReply>(&head)) {
        co_await refuse(socket, *refusal);
        co_return;
    }
    auto& [request, bodyBytes] = std::get<ReadableRequest>(head);
    if (bodyBytes > 0 && request.header("Expect").value_or("") == "100-continue") {
        co_await writeAll(socket, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    request.body = received.substr(headBytes, bodyBytes);
    if (request.body.size() < bodyBytes) {
        co_await asio::async_read(socket, asio::dynamic_buffer(request.body),
                                  asio::transfer_exactly(bodyBytes - request.body.size()),
                                  asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            co_return;  // the client went away in the middle of its body
        }
    }
    co_await deliver(socket, request, record(request));
}

asio::awaitable<void> LoopbackHttpServer::deliver(tcp::socket& socket, const HttpRequest& request,
                                                  HttpReply reply) {
    using Delivery = HttpReply::Delivery;
    if (reply.delivery == Delivery::dropConnection) {
        co_return;
    }
    if (reply.delivery == Delivery::stallBeforeHead) {
        co_await holdUntilClientCloses(socket);
        co_return;
    }
    if (reply.delivery == Delivery::raw) {
        co_await writeAll(socket, reply.body);
        co_return;
    }
    std::error_code sizeError;
    const std::uint64_t bodySize =
        reply.bodyFile ? std::filesystem::file_size(*reply.bodyFile, sizeError) : reply.body.size();
    if (sizeError) {
        const HttpReply missing = HttpReply::text(500, "cannot read " + reply.bodyFile->string() + "\n");
        co_await writeAll(socket, replyHead(missing, missing.body.size()) + missing.body);
        co_return;
    }
    const bool partial = reply.delivery == Delivery::stallMidBody || reply.delivery == Delivery::cutMidBody;
    // A reply to HEAD announces the body it would send but sends none.
    const std::uint64_t bytesToSend =
        request.method == "HEAD" ? 0 : (partial ? std::min(reply.partialBodyBytes, bodySize) : bodySize);
    if (!co_await writeAll(socket, replyHead(reply, bodySize))) {
        co_return;
    }
    const bool sent = reply.bodyFile
                          ? co_await writeFile(socket, *reply.bodyFile, bytesToSend)
                          : co_await writeAll(socket, std::string_view(reply.body).substr(0, bytesToSend));
    if (sent && reply.delivery == Delivery::stallMidBody) {
        co_await holdUntilClientCloses(socket);
    }
}

}  // namespace orvalen::testing
