// Each server program against the clients an attacker would write: huge heads, endless heads,
// slow heads, many connections. Every answer must come quickly, the memory must stay bounded,
// and other clients must still be served.

#include "support/ServerProcess.h"
#include "support/TestEnvironment.h"

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The port of a server started by the test.
int PortOf(const testenv::TServerProcess& server) {
    const QString& url = server.Url();
    return url.mid(url.lastIndexOf(u':') + 1).toInt();
}

// The server's resident memory in KiB.
long RssKiB(testenv::TServerProcess& server) {
    std::ifstream status("/proc/" + std::to_string(server.Process().processId()) + "/status");
    std::string word;
    while (status >> word)
        if (word == "VmRSS:") {
            long value = 0;
            status >> value;
            return value;
        }
    return -1;
}

// A raw connection from a chosen loopback address.
class TRawClient {
public:
    TRawClient(int port, const char* from = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    }
    ~TRawClient() { ::close(fd_); }
    TRawClient(const TRawClient&) = delete;
    TRawClient& operator=(const TRawClient&) = delete;

    bool Connected() const { return connected_; }

    // Sends all of `data`; false once the server has closed or stopped reading for a second.
    bool Send(const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            pollfd entry{fd_, POLLOUT, 0};
            if (::poll(&entry, 1, 1000) <= 0)
                return false;
            const ssize_t count =
                ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (count <= 0)
                return false;
            sent += static_cast<size_t>(count);
        }
        return true;
    }

    // The status code of the answer, 0 when the connection closed without one, -1 when none
    // came within `wait`.
    int Status(std::chrono::milliseconds wait) {
        std::string head;
        const auto deadline = Clock::now() + wait;
        while (head.find("\r\n") == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd entry{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                return -1;
            char chunk[4096];
            const ssize_t count = ::recv(fd_, chunk, sizeof chunk, 0);
            if (count <= 0)
                break;
            head.append(chunk, static_cast<size_t>(count));
        }
        if (head.rfind("HTTP/1.", 0) != 0 || head.size() < 12)
            return 0;
        return std::stoi(head.substr(9, 3));
    }

    // True when the server closes the connection within `wait`.
    bool ClosedWithin(std::chrono::milliseconds wait) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0)
            return false;
        char byte;
        return ::recv(fd_, &byte, 1, MSG_PEEK) == 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

struct TServerCase {
    const char* program;
    QStringList arguments;
    const char* path; // a path the server answers
};

std::vector<TServerCase> Servers() {
    const QString catalogue = testenv::MakeTempDir(QStringLiteral("hostile-catalogue"));
    const QString store = testenv::MakeTempDir(QStringLiteral("hostile-store"));
    const QString library = testenv::MakeTempDir(QStringLiteral("hostile-library"));
    return {
        {"tavilon-catalogue",
         {QStringLiteral("serve"), QStringLiteral("--db"),
          QStringLiteral("sqlite:") + catalogue + QStringLiteral("/catalogue.db")},
         "/tavilonserver.php?id=1"},
        {"tavilon-filehost", {QStringLiteral("serve"), QStringLiteral("--store"), store}, "/"},
        {"tavilon-metadata", {QStringLiteral("--dir"), library}, "/find?q=x"},
    };
}

std::string Get(const std::string& path, const std::string& headers = {}) {
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n";
}

std::string HeaderLines(size_t count, size_t length) {
    std::string lines;
    for (size_t i = 0; i < count; ++i)
        lines += "X-" + std::to_string(i) + ": " + std::string(length, 'v') + "\r\n";
    return lines;
}

// Heads over a limit are answered with their status at once; the server's memory does not
// follow a flood of header lines.
TEST(HostileClients, OversizedHeadsAreRefusedWithTheirStatus) {
    for (const TServerCase& server : Servers()) {
        testenv::TServerProcess process(QString::fromLatin1(server.program), server.arguments);
        const int port = PortOf(process);
        ASSERT_GT(port, 0) << server.program;
        const std::string path = server.path;
        const std::string query = path.find('?') == std::string::npos ? "?" : "&";
        const struct {
            const char* what;
            std::string request;
            int status;
        } cases[] = {
            {"normal", Get(path), 0},
            {"request line over 8 KiB", Get(path + query + "q=" + std::string(9000, 'a')), 414},
            {"101 header lines", Get(path, HeaderLines(101, 4)), 431},
            {"header block over 64 KiB", Get(path, HeaderLines(20, 4000)), 431},
        };
        for (const auto& c : cases) {
            TRawClient client(port);
            ASSERT_TRUE(client.Connected());
            client.Send(c.request);
            const int status = client.Status(3s);
            if (c.status == 0)
                EXPECT_TRUE(status >= 200 && status < 500) << server.program << ": " << c.what;
            else
                EXPECT_EQ(status, c.status) << server.program << ": " << c.what;
        }

        // 200,000 header lines (2.6 MB), sent as fast as the server takes them.
        const long before = RssKiB(process);
        TRawClient flood(port);
        const auto start = Clock::now();
        bool accepted = flood.Send("GET " + path + " HTTP/1.1\r\n");
        const std::string block = HeaderLines(1000, 1);
        for (int i = 0; i < 200 && accepted; ++i)
            accepted = flood.Send(block);
        EXPECT_EQ(flood.Status(3s), 431) << server.program;
        EXPECT_LT(Clock::now() - start, 5s) << server.program;
        EXPECT_LT(RssKiB(process) - before, 8 * 1024) << server.program << ": KiB grown";
    }
}

// A client that sends its head slowly holds no worker: it is answered 408 at the header
// deadline, and 150 of them (from several addresses) do not keep others from being served.
// An idle connection is closed after the idle time; one address opens at most 64 connections;
// a stop ends within the grace time even while clients drip.
TEST(HostileClients, SlowAndManyClientsDoNotBlockService) {
    for (const TServerCase& server : Servers()) {
        testenv::TServerProcess process(
            QString::fromLatin1(server.program),
            server.arguments + QStringList{QStringLiteral("--header-timeout"), QStringLiteral("2"),
                                           QStringLiteral("--idle-timeout"), QStringLiteral("1")});
        const int port = PortOf(process);
        ASSERT_GT(port, 0) << server.program;
        const std::string path = server.path;

        std::vector<std::unique_ptr<TRawClient>> drips;
        for (int i = 0; i < 150; ++i) {
            const std::string from = "127.0.2." + std::to_string(i % 50 + 1);
            drips.push_back(std::make_unique<TRawClient>(port, from.c_str()));
            drips.back()->Send("GET " + path + " HTTP/1.1\r\nX-Drip: 1\r\n");
        }
        for (int round = 0; round < 2; ++round) {
            std::this_thread::sleep_for(400ms);
            for (auto& drip : drips)
                drip->Send("X-Drip: 1\r\n");
            TRawClient normal(port);
            const auto start = Clock::now();
            normal.Send(Get(path));
            const int status = normal.Status(2s);
            EXPECT_TRUE(status >= 200 && status < 500) << server.program << ": " << status;
            EXPECT_LT(Clock::now() - start, 1s) << server.program;
        }
        EXPECT_EQ(drips.front()->Status(3s), 408) << server.program;
        drips.clear();

        TRawClient idle(port);
        EXPECT_TRUE(idle.ClosedWithin(3s)) << server.program << ": idle connection kept";

        std::vector<std::unique_ptr<TRawClient>> crowd;
        for (int i = 0; i < 64; ++i)
            crowd.push_back(std::make_unique<TRawClient>(port, "127.0.3.1"));
        TRawClient oneTooMany(port, "127.0.3.1");
        EXPECT_EQ(oneTooMany.Status(2s), 503) << server.program;
        TRawClient other(port, "127.0.3.2");
        other.Send(Get(path));
        const int status = other.Status(2s);
        EXPECT_TRUE(status >= 200 && status < 500) << server.program << ": " << status;

        TRawClient dripping(port);
        dripping.Send("GET " + path + " HTTP/1.1\r\n");
        const auto stopStart = Clock::now();
        EXPECT_EQ(process.Stop(), 0) << server.program;
        EXPECT_LT(Clock::now() - stopStart, 6s) << server.program;
    }
}

} // namespace
