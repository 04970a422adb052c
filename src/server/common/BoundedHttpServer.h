#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <httplib.h>
#include <memory>
#include <string>

// What one connection may cost the server. The defaults hold for all three servers; the times
// and the connection counts can be changed on each server's command line.
struct THttpLimits {
    // Longest request line (method, target, version) before 414.
    static constexpr std::size_t DefaultMaxRequestLine = 8 * 1024;
    // Largest header block after the request line, and most header lines, before 431.
    static constexpr std::size_t DefaultMaxHeaderBlock = 64 * 1024;
    static constexpr std::size_t DefaultMaxHeaderLines = 100;
    // The whole header block must have arrived this long after its first byte (408 after).
    static constexpr std::chrono::milliseconds DefaultHeaderDeadline{10000};
    // A connection without a request waits that long for the next one.
    static constexpr std::chrono::milliseconds DefaultKeepAliveIdle{30000};
    // A body must have arrived this long after its header block; one read or write of an
    // answer may wait that long for the client.
    static constexpr std::chrono::milliseconds DefaultBodyDeadline{30000};
    static constexpr std::chrono::milliseconds DefaultWriteTimeout{10000};
    // Open connections from one client address; more are answered 503 and closed.
    static constexpr std::size_t DefaultMaxConnectionsPerAddress = 64;
    // Requests handled at once (each on a thread of its own); the rest wait their turn.
    static constexpr std::size_t DefaultWorkers = 32;
    // After a stop, running answers get this long before their connections are closed.
    static constexpr std::chrono::milliseconds DefaultShutdownGrace{5000};
    // Requests served on one connection.
    static constexpr std::size_t DefaultKeepAliveRequests = 100;

    std::size_t MaxRequestLine = DefaultMaxRequestLine;
    std::size_t MaxHeaderBlock = DefaultMaxHeaderBlock;
    std::size_t MaxHeaderLines = DefaultMaxHeaderLines;
    std::chrono::milliseconds HeaderDeadline = DefaultHeaderDeadline;
    std::chrono::milliseconds KeepAliveIdle = DefaultKeepAliveIdle;
    std::chrono::milliseconds BodyDeadline = DefaultBodyDeadline;
    std::chrono::milliseconds WriteTimeout = DefaultWriteTimeout;
    std::size_t MaxConnectionsPerAddress = DefaultMaxConnectionsPerAddress;
    std::size_t Workers = DefaultWorkers;
    std::chrono::milliseconds ShutdownGrace = DefaultShutdownGrace;
    std::size_t KeepAliveRequests = DefaultKeepAliveRequests;
};

class TConnectionGate;

// cpp-httplib's server behind a gate that bounds every connection. One thread waits on all
// connections at once (epoll) and reads each request's head under THttpLimits; only a complete
// head goes to a worker, which lets the library parse and answer it. A client that sends
// slowly, or sends nothing, so holds no worker, and a hostile head is answered 414, 431, 408
// or 503 before the library sees it. Serve it with RunHttpServer.
class TBoundedHttpServer : public httplib::Server {
public:
    explicit TBoundedHttpServer(THttpLimits limits = {});
    ~TBoundedHttpServer() override;

    // Before serving.
    void SetLimits(const THttpLimits& limits);
    const THttpLimits& Limits() const { return limits_; }
    // Rewrites each request head (request line and header lines, up to and with the blank
    // line) before the library parses it.
    void SetHeadRewrite(std::function<void(std::string& head)> rewrite);
    // For a head rewrite: replaces the request line (without its line end) with what `rewrite`
    // makes of it.
    static void RewriteRequestLine(std::string& head,
                                   const std::function<std::string(const std::string&)>& rewrite);
    // For a head rewrite: gives every header line named `from` (any case) the name `to`, so that
    // the library leaves it to the handler.
    static void RenameHeader(std::string& head, const std::string& from, const std::string& to);

private:
    THttpLimits limits_;
    std::function<void(std::string& head)> rewrite_;
    std::unique_ptr<TConnectionGate> gate_;

    bool process_and_close_socket(socket_t sock) override;
    // Serves one complete head (and what follows it) on a worker; false to close.
    bool ServeRequest(httplib::Stream& stream, bool lastRequest);

    friend class TConnectionGate;
};
