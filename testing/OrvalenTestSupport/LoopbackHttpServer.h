// LoopbackHttpServer.h: a real HTTP/1.1 server on 127.0.0.1 for the tests of HTTP clients (the
// model download, the asset download, the support client). It listens on a port the system picks
// (read it with port() or baseUrl()) from construction on, and serves every connection on its own
// thread, each connection independently, so one stalled reply does not hold up the next request.
//
// Each request gets the reply the test scripted for its path (see HttpExchange.h for replies that
// stall, cut or drop the connection), and is recorded for assertions before it is answered. The
// destructor closes every connection at once, stalled ones included.
#pragma once

#include "HttpExchange.h"

#include <asio.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvalen::testing {

class LoopbackHttpServer {
public:
    // Limits on what a client may send: larger heads get 431, larger bodies 413.
    static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
    static constexpr std::uint64_t kMaxBodyBytes = 64 * 1024 * 1024;

    LoopbackHttpServer();  // listening when it returns
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string baseUrl() const;                       // "http://127.0.0.1:<port>"
    std::string url(const std::string& target) const;  // baseUrl() + target, target starting with '/'

    // Replies are chosen by the request's path (its target without the query): first the replies
    // queued for that path, once each in order, then the one set for it, then the default (404
    // "nothing scripted for <path>" unless set).
    void setDefaultReply(HttpReply reply);
    void setReply(const std::string& path, HttpReply reply);
    void queueReply(const std::string& path, HttpReply reply);

    // Every request read so far, in arrival order. Malformed requests are answered, not recorded.
    std::vector<HttpRequest> requests() const;
    // Waits until `count` requests have arrived in all; false at the deadline.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    asio::awaitable<void> acceptConnections();
    asio::awaitable<void> serve(asio::ip::tcp::socket socket);
    asio::awaitable<void> deliver(asio::ip::tcp::socket& socket, const HttpRequest& request, HttpReply reply);
    HttpReply record(const HttpRequest& request);  // stores the request, picks its reply

    asio::io_context context_;          // run by thread_; destroyed last, with what is pending
    asio::ip::tcp::acceptor acceptor_;  // server thread only
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable requestArrived_;
    std::vector<HttpRequest> requests_;                    // guarded by mutex_
    std::map<std::string, std::deque<HttpReply>> queued_;  // guarded by mutex_
    std::map<std::string, HttpReply> standing_;            // guarded by mutex_
    HttpReply defaultReply_;                               // guarded by mutex_
    bool defaultReplySet_ = false;                         // guarded by mutex_

    std::thread thread_;  // last: starts when everything above exists
};

}  // namespace orvalen::testing
