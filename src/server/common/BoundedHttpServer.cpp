#include "server/common/BoundedHttpServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How often the gate looks for connections past their deadline.
constexpr std::chrono::milliseconds DeadlineScan{200};
// After an error answer the gate reads and drops what the client still sends, for at most
// this long and this much, so that the answer is not lost to a reset.
constexpr std::chrono::milliseconds DrainTime{1000};
constexpr std::size_t DrainBytes = 1024 * 1024;
constexpr std::size_t ReadChunk = 16 * 1024;
constexpr int MaxEvents = 256;

// The address and port of the client (`peer`) or of this end of the connection.
void Address(bool peer, int fd, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int result = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                            : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (result != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// Waits for `events` on `fd` until `deadline`; false when the time ran out or the wait failed.
bool WaitUntil(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry{fd, events, 0};
        const int result = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (result > 0)
            return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
        if (result < 0 && errno != EINTR)
            return false;
    }
}

const char* StatusText(int status) {
    switch (status) {
    case 408:
        return "Request Timeout";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Service Unavailable";
    }
}

std::string ErrorAnswer(int status) {
    const std::string text = StatusText(status);
    return "HTTP/1.1 " + std::to_string(status) + " " + text +
           "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
           std::to_string(text.size() + 2) + "\r\n\r\n" + text + "\r\n";
}

} // namespace

// One client connection: the bytes read ahead of the library, and where it stands.
struct TConnection {
    enum class EState { Idle, Head, Worker, Draining };

    int Fd = -1;
    std::string Peer;
    std::string Buffer;
    EState State = EState::Idle;
    Clock::time_point Deadline;
    std::size_t Served = 0;
    std::size_t Drained = 0;
};

// The stream the library reads a request from and writes its answer to: the bytes the gate
// has read first, then the socket, each wait bounded.
class TGateStream : public httplib::Stream {
public:
    TGateStream(TConnection& connection, const THttpLimits& limits)
        : connection_(connection), limits_(limits),
          bodyDeadline_(Clock::now() + limits.BodyDeadline) {}

    bool is_readable() const override {
        return !connection_.Buffer.empty() || WaitUntil(connection_.Fd, POLLIN, bodyDeadline_);
    }
    bool is_writable() const override {
        return WaitUntil(connection_.Fd, POLLOUT, Clock::now() + limits_.WriteTimeout);
    }
    ssize_t read(char* ptr, size_t size) override {
        std::string& buffer = connection_.Buffer;
        if (!buffer.empty()) {
            const size_t count = std::min(size, buffer.size());
            buffer.copy(ptr, count);
            buffer.erase(0, count);
            return static_cast<ssize_t>(count);
        }
        for (;;) {
            const ssize_t count = ::recv(connection_.Fd, ptr, size, 0);
            if (count >= 0 || (errno != EAGAIN && errno != EINTR))
                return count;
            if (!WaitUntil(connection_.Fd, POLLIN, bodyDeadline_))
                return -1;
        }
    }
    ssize_t write(const char* ptr, size_t size) override {
        for (;;) {
            const ssize_t count = ::send(connection_.Fd, ptr, size, MSG_NOSIGNAL);
            if (count >= 0 || (errno != EAGAIN && errno != EINTR))
                return count;
            if (!is_writable())
                return -1;
        }
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        Address(true, connection_.Fd, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        Address(false, connection_.Fd, ip, port);
    }
    socket_t socket() const override { return connection_.Fd; }

private:
    TConnection& connection_;
    const THttpLimits& limits_;
    Clock::time_point bodyDeadline_;
};

// Waits on every connection that is not with a worker, reads request heads under the limits
// and hands complete ones to the workers.
class TConnectionGate {
public:
    explicit TConnectionGate(TBoundedHttpServer& server)
        : server_(server), limits_(server.limits_), epoll_(::epoll_create1(EPOLL_CLOEXEC)),
          wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = wake_;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
        loop_ = std::thread([this] { Loop(); });
        for (std::size_t i = 0; i < std::max<std::size_t>(limits_.Workers, 1); ++i)
            workers_.emplace_back([this] { Work(); });
    }

    ~TConnectionGate() { Stop(); }

    // From the accepting thread: a new connection.
    void Add(int fd) {
        const int flags = ::fcntl(fd, F_GETFL, 0);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        auto connection = std::make_unique<TConnection>();
        connection->Fd = fd;
        int port = 0;
        Address(true, fd, connection->Peer, port);
        std::lock_guard guard(mutex_);
        if (stopping_ || ++perAddress_[connection->Peer] > limits_.MaxConnectionsPerAddress) {
            const std::string answer = ErrorAnswer(503);
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            ForgetLocked(connection->Peer);
            ::close(fd);
            return;
        }
        TConnection* raw = connection.get();
        connections_.emplace(fd, std::move(connection));
        StartHeadLocked(*raw, Clock::now() + limits_.HeaderDeadline, EPOLL_CTL_ADD);
    }

    // Closes the connections that wait, gives the ones with a worker the grace time, then
    // closes them too and ends every thread.
    void Stop() {
        {
            std::unique_lock lock(mutex_);
            if (stopped_)
                return;
            stopping_ = true;
            for (auto& [fd, connection] : connections_)
                if (connection->State != TConnection::EState::Worker)
                    ::shutdown(fd, SHUT_RDWR);
            Wake();
            const auto graceEnd = Clock::now() + limits_.ShutdownGrace;
            idle_.wait_until(lock, graceEnd, [this] { return busy_ == 0 && ready_.empty(); });
            for (auto& [fd, connection] : connections_)
                ::shutdown(fd, SHUT_RDWR);
            stopped_ = true;
        }
        work_.notify_all();
        Wake();
        for (auto& worker : workers_)
            worker.join();
        workers_.clear();
        if (loop_.joinable())
            loop_.join();
        for (auto& [fd, connection] : connections_)
            ::close(fd);
        connections_.clear();
        ::close(epoll_);
        ::close(wake_);
    }

private:
    TBoundedHttpServer& server_;
    const THttpLimits& limits_;
    int epoll_;
    int wake_;
    std::thread loop_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable idle_;
    std::map<int, std::unique_ptr<TConnection>> connections_;
    std::map<std::string, std::size_t> perAddress_;
    std::deque<TConnection*> ready_;
    std::size_t busy_ = 0;
    bool stopping_ = false;
    bool stopped_ = false;

    void Wake() {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    }

    void ForgetLocked(const std::string& peer) {
        auto entry = perAddress_.find(peer);
        if (entry != perAddress_.end() && --entry->second == 0)
            perAddress_.erase(entry);
    }

    void CloseLocked(TConnection& connection) {
        const int fd = connection.Fd;
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        ForgetLocked(connection.Peer);
        ::close(fd);
        connections_.erase(fd);
    }

    // Waits for a request head (already begun in the buffer or not) until `deadline`.
    void StartHeadLocked(TConnection& connection, Clock::time_point deadline, int operation) {
        connection.State =
            connection.Buffer.empty() ? TConnection::EState::Idle : TConnection::EState::Head;
        connection.Deadline = deadline;
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = connection.Fd;
        ::epoll_ctl(epoll_, operation, connection.Fd, &event);
        if (!connection.Buffer.empty())
            CheckHeadLocked(connection);
    }

    // Answers `status`, stops sending and reads what still comes for a moment, then closes.
    void RefuseLocked(TConnection& connection, int status) {
        const std::string answer = ErrorAnswer(status);
        ::send(connection.Fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::shutdown(connection.Fd, SHUT_WR);
        connection.Buffer.clear();
        connection.Buffer.shrink_to_fit();
        connection.State = TConnection::EState::Draining;
        connection.Deadline = Clock::now() + DrainTime;
    }

    // Looks at the head read so far: refuses it, hands it to a worker when complete (true
    // then), or leaves it to wait for more.
    bool CheckHeadLocked(TConnection& connection) {
        const std::string& buffer = connection.Buffer;
        const std::size_t lineEnd = buffer.find('\n');
        if (lineEnd == std::string::npos)
            return RefuseWhen(connection, buffer.size() > limits_.MaxRequestLine + 1, 414);
        if (lineEnd > limits_.MaxRequestLine + 1)
            return RefuseWhen(connection, true, 414);
        std::size_t lines = 0;
        std::size_t start = lineEnd + 1;
        for (;;) {
            const std::size_t end = buffer.find('\n', start);
            const std::size_t blockSize =
                (end == std::string::npos ? buffer.size() : end + 1) - (lineEnd + 1);
            if (blockSize > limits_.MaxHeaderBlock)
                return RefuseWhen(connection, true, 431);
            if (end == std::string::npos)
                return false;
            if (end == start || (end == start + 1 && buffer[start] == '\r')) {
                HandOverLocked(connection, end + 1);
                return true;
            }
            if (++lines > limits_.MaxHeaderLines)
                return RefuseWhen(connection, true, 431);
            start = end + 1;
        }
    }

    bool RefuseWhen(TConnection& connection, bool refuse, int status) {
        if (refuse)
            RefuseLocked(connection, status);
        return refuse;
    }

    void HandOverLocked(TConnection& connection, std::size_t headSize) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, connection.Fd, nullptr);
        if (server_.rewrite_) {
            std::string head = connection.Buffer.substr(0, headSize);
            server_.rewrite_(head);
            connection.Buffer.replace(0, headSize, head);
        }
        connection.State = TConnection::EState::Worker;
        ready_.push_back(&connection);
        work_.notify_one();
    }

    void Readable(TConnection& connection) {
        char chunk[ReadChunk];
        for (;;) {
            const ssize_t count = ::recv(connection.Fd, chunk, sizeof chunk, 0);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && errno == EAGAIN)
                return;
            if (count <= 0)
                return CloseLocked(connection);
            if (connection.State == TConnection::EState::Draining) {
                connection.Drained += static_cast<std::size_t>(count);
                if (connection.Drained > DrainBytes)
                    return CloseLocked(connection);
                continue;
            }
            if (connection.State == TConnection::EState::Idle) {
                connection.State = TConnection::EState::Head;
                connection.Deadline = Clock::now() + limits_.HeaderDeadline;
            }
            connection.Buffer.append(chunk, static_cast<std::size_t>(count));
            if (CheckHeadLocked(connection))
                return;
        }
    }

    void ExpireLocked() {
        const auto now = Clock::now();
        std::vector<TConnection*> late;
        for (auto& [fd, connection] : connections_)
            if (connection->State != TConnection::EState::Worker && connection->Deadline <= now)
                late.push_back(connection.get());
        for (TConnection* connection : late) {
            if (connection->State == TConnection::EState::Head)
                RefuseLocked(*connection, 408);
            else
                CloseLocked(*connection);
        }
    }

    void Loop() {
        epoll_event events[MaxEvents];
        auto nextScan = Clock::now() + DeadlineScan;
        for (;;) {
            const int count =
                ::epoll_wait(epoll_, events, MaxEvents, static_cast<int>(DeadlineScan.count()));
            std::lock_guard guard(mutex_);
            if (stopped_)
                return;
            for (int i = 0; i < count; ++i) {
                const int fd = events[i].data.fd;
                if (fd == wake_) {
                    uint64_t value;
                    [[maybe_unused]] const auto read = ::read(wake_, &value, sizeof value);
                    continue;
                }
                auto entry = connections_.find(fd);
                if (entry != connections_.end() &&
                    entry->second->State != TConnection::EState::Worker)
                    Readable(*entry->second);
            }
            if (stopping_) {
                std::vector<TConnection*> waiting;
                for (auto& [fd, connection] : connections_)
                    if (connection->State != TConnection::EState::Worker)
                        waiting.push_back(connection.get());
                for (TConnection* connection : waiting)
                    CloseLocked(*connection);
            } else if (Clock::now() >= nextScan) {
                ExpireLocked();
                nextScan = Clock::now() + DeadlineScan;
            }
        }
    }

    void Work() {
        for (;;) {
            TConnection* connection = nullptr;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [this] { return stopped_ || !ready_.empty(); });
                if (ready_.empty())
                    return;
                connection = ready_.front();
                ready_.pop_front();
                ++busy_;
            }
            const bool last = ++connection->Served >= limits_.KeepAliveRequests;
            TGateStream stream(*connection, limits_);
            const bool keep = server_.ServeRequest(stream, last) && !last;
            std::lock_guard guard(mutex_);
            --busy_;
            if (keep && !stopping_)
                StartHeadLocked(*connection, Clock::now() + limits_.KeepAliveIdle, EPOLL_CTL_ADD);
            else
                CloseLocked(*connection);
            if (busy_ == 0 && ready_.empty())
                idle_.notify_all();
        }
    }
};

namespace {

// Runs each accepted connection's task at once on the accepting thread: the task only hands
// the connection to the gate. The library ends serving by shutting the queue down, which
// stops the gate.
class TGateQueue : public httplib::TaskQueue {
public:
    explicit TGateQueue(std::function<void()> stop) : stop_(std::move(stop)) {}
    void enqueue(std::function<void()> task) override { task(); }
    void shutdown() override { stop_(); }

private:
    std::function<void()> stop_;
};

} // namespace

TBoundedHttpServer::TBoundedHttpServer(THttpLimits limits) : limits_(limits) {
    new_task_queue = [this] {
        gate_ = std::make_unique<TConnectionGate>(*this);
        return new TGateQueue([this] { gate_->Stop(); });
    };
}

TBoundedHttpServer::~TBoundedHttpServer() = default;

void TBoundedHttpServer::SetLimits(const THttpLimits& limits) {
    limits_ = limits;
}

void TBoundedHttpServer::SetHeadRewrite(std::function<void(std::string& head)> rewrite) {
    rewrite_ = std::move(rewrite);
}

void TBoundedHttpServer::RewriteRequestLine(
    std::string& head, const std::function<std::string(const std::string&)>& rewrite) {
    std::size_t length = head.find('\n');
    if (length == std::string::npos)
        return;
    if (length > 0 && head[length - 1] == '\r')
        --length;
    head.replace(0, length, rewrite(head.substr(0, length)));
}

void TBoundedHttpServer::RenameHeader(std::string& head, const std::string& from,
                                      const std::string& to) {
    for (std::size_t line = head.find('\n'); line != std::string::npos;
         line = head.find('\n', line)) {
        ++line;
        if (head.size() - line > from.size() && head[line + from.size()] == ':' &&
            strncasecmp(head.data() + line, from.data(), from.size()) == 0)
            head.replace(line, from.size(), to);
    }
}

bool TBoundedHttpServer::process_and_close_socket(socket_t sock) {
    gate_->Add(sock);
    return true;
}

bool TBoundedHttpServer::ServeRequest(httplib::Stream& stream, bool lastRequest) {
    bool closed = false;
    return process_request(stream, lastRequest, closed, nullptr) && !closed;
}
