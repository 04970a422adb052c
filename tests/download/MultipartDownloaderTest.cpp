/*
 * Drives TMultipartHttpDownloader against a local test HTTP server and checks the finished file
 * byte for byte. Each test publishes content and prepares a downloader that writes to a fresh
 * target file. It then runs the downloader through TPartDriver until exactly one end is reported.
 * The first request asks for no range and learns the length, and only then is the transfer split
 * into ranges. The server is set to stall, cut, redirect, throttle or answer wrongly, and its
 * request log shows which ranges were asked for and how often.
 */
#include "download/PartDriver.h"
#include "download/TMultipartHttpDownloader.h"
#include "support/TestData.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <map>
#include <thread>
#include <unistd.h>

// Defined in Qt's namespace so gtest finds it by argument-dependent lookup and prints QString
// values readably in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

using testenv::PatternBytes;
using testenv::ReadAll;
using testenv::WaitUntil;

namespace {

class MultipartTest : public testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own temporary directory, and the server is running before any content
        // is published.
        dir_ = testenv::MakeTempDir(QStringLiteral("multipart"));
        server_.Start();
    }

    // Puts `content` on the server under /files/<name>; returns its URL.
    QString Publish(const QString& name, const QByteArray& content) {
        const QString path = dir_ + QStringLiteral("/src-") + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        server_.ServeFile("/files/" + name.toStdString(), path.toStdString());
        return Url("/files/" + name.toStdString());
    }

    QString Url(const std::string& path) const { return QString::fromStdString(server_.Url(path)); }

    // A downloader writing into a fresh target file, with short failure timings.
    void Prepare(TMultipartHttpDownloader& downloader, const QString& url, int partCount = 100) {
        target_ = dir_ + QStringLiteral("/target.bin");
        downloader.URL = url;
        downloader.PartCount = partCount;
        // Short restart back-offs keep the tests with cuts and stalls fast.
        downloader.RestartDelayMs = 20;
        downloader.MaxRestartDelayMs = 80;
        downloader.SetFileStream(TSharedFileStream::Create(target_));
    }

    // Runs a transfer to its end the way the volume downloader does.
    void Run(TMultipartHttpDownloader& downloader, TPartDriver& driver, int ms = 60000) {
        downloader.Start();
        // The first wait ends on the first reported end; the 50 ms wait after it lets queued
        // events run, so a second end report would be counted and caught.
        ASSERT_TRUE(WaitUntil([&] { return driver.doneCount > 0; }, ms)) << "no end reported";
        WaitUntil([] { return false; }, 50);
        EXPECT_EQ(driver.doneCount, 1) << "one end per transfer";
    }

    QString dir_;
    QString target_;
    TTestHttpServer server_;
};

TEST_F(MultipartTest, SplitTableAndContiguousPercentAsPartsFinish) {
    const QByteArray content = PatternBytes(1000000);
    const QString url = Publish(QStringLiteral("million.bin"), content);
    TMultipartHttpDownloader downloader;
    Prepare(downloader, url);
    // Restarts after 1 ms, so the held-back parts come back quickly.
    downloader.RestartDelayMs = 1;
    // Part 0 and part 10 hold back, then are cut off and restarted.
    server_.AddStall(0, 1500, 1, 0);
    // 100010 is the start of part 10, 10 x 10,001 bytes in.
    server_.AddStall(0, 3000, 1, 100010);
    TPartDriver driver(downloader);
    std::vector<double> contiguous;
    downloader.SetOnShowStats([&](TMultipartHttpDownloader* sender) {
        contiguous.push_back(sender->ContiguousPercent());
        EXPECT_TRUE(std::isfinite(sender->CurSpeed()));
    });
    Run(downloader, driver);
    ASSERT_EQ(driver.doneCode, 200);
    EXPECT_EQ(driver.doneReason, QStringLiteral("OK"));

    const auto& parts = downloader.Parts();
    // The million bytes split into 100 inclusive ranges of 10,001 bytes, with the last taking the
    // rest: 99 x 10,001 = 990,099, leaving 9,901 bytes for 990099-999999.
    ASSERT_EQ(parts.size(), 100u);
    EXPECT_EQ(parts[0]->StartOffset, 0);
    EXPECT_EQ(parts[0]->EndOffset, 10000);
    EXPECT_EQ(parts[1]->StartOffset, 10001);
    EXPECT_EQ(parts[1]->EndOffset, 20001);
    EXPECT_EQ(parts[99]->StartOffset, 990099);
    EXPECT_EQ(parts[99]->EndOffset, 999999);
    EXPECT_EQ(parts[99]->RangeLength(), 9901);
    EXPECT_EQ(downloader.ContentLength(), 1000000);
    EXPECT_EQ(downloader.FileStream(), nullptr) << "released at the end";
    EXPECT_TRUE(ReadAll(target_) == content);

    // Part 0 held back over a tick (minus its share), later part 10 with parts 0 to 9 done
    // (the run less its last range: 9 x 10,001 bytes).
    const auto seen = [&contiguous](double percent) {
        return std::any_of(contiguous.begin(), contiguous.end(),
                           [percent](double value) { return std::abs(value - percent) < 1e-9; });
    };
    // -1.0001 is part 0's 10,001 bytes taken away as a share of 1,000,000; 9.0009 is 9 x 10,001
    // bytes done.
    EXPECT_TRUE(seen(-1.0001));
    EXPECT_TRUE(seen(9.0009));
    EXPECT_EQ(contiguous.back(), 100.0);
    // Only from the third report on must the percentage never fall.
    EXPECT_TRUE(std::is_sorted(contiguous.begin() + 2, contiguous.end()));
    EXPECT_GE(downloader.Percent(), 100.0);

    // The range header of each part's (last) request.
    std::set<std::string> ranges;
    for (const auto& request : server_.Requests())
        ranges.insert(request.range);
    EXPECT_TRUE(ranges.count("bytes=0-10000"));
    EXPECT_TRUE(ranges.count("bytes=10001-20001"));
    EXPECT_TRUE(ranges.count("bytes=990099-999999"));
    EXPECT_TRUE(ranges.count("")) << "the first request asks for no range";
}

TEST_F(MultipartTest, SplitsCoverTheResourceInOrderWithoutOverlapOrPastTheEnd) {
    struct Case {
        int64_t length;
        int parts;
        // The head asked for, and the ranges it should get.
        int64_t headLength = 0;
        int headPartCount = 0;
        int headRanges = 0;
    };
    // E.g. one byte over ten parts leaves nine ranges empty, and a 5-byte head cannot hold 22
    // non-empty ranges, so it gets 5.
    const Case cases[] = {{1, 10},
                          {9, 10},
                          {50, 100},
                          {5000, 100},
                          {9999, 100},
                          {10099, 100},
                          {5000, 10, 1000, 22, 22},
                          {20000, 100, 1100, 22, 22},
                          // Longer than the resource: all of it; no empty range in a head.
                          {5000, 10, 9000, 4, 4},
                          {5, 10, 5, 22, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1 bytes, head %2").arg(c.length).arg(c.headLength).toStdString());
        // The seed is the length, so each published file differs.
        const QByteArray content = PatternBytes(c.length, static_cast<uint32_t>(c.length));
        const QString url = Publish(QStringLiteral("small%1.bin").arg(c.length), content);
        // The log is cleared so the request count below covers this case alone.
        server_.ClearRequests();
        TMultipartHttpDownloader downloader;
        Prepare(downloader, url, c.parts);
        downloader.HeadLength = c.headLength;
        downloader.HeadPartCount = c.headPartCount;
        TPartDriver driver(downloader);
        Run(downloader, driver);
        ASSERT_EQ(driver.doneCode, 200);
        const auto& parts = downloader.Parts();
        // Head ranges come first, before the regular ones.
        ASSERT_EQ(parts.size(), static_cast<size_t>(c.headRanges + c.parts));
        const int64_t head = std::min(c.headLength, c.length);
        for (int i = 0; i < c.headRanges; ++i) {
            // About equal, and the head alone.
            EXPECT_LE(parts[i]->EndOffset, head - 1) << i;
            // E.g. a 1000-byte head in 22 ranges: 1000 / 22 = 45, so each head range must hold 45
            // or 46 bytes.
            EXPECT_LE(std::abs(parts[i]->RangeLength() - head / c.headRanges), 1) << i;
        }
        // The regular ranges then start at the first byte past the head.
        if (c.headRanges > 0 && c.length > head) {
            EXPECT_EQ(parts[c.headRanges]->StartOffset, head);
        }
        int64_t next = 0;
        size_t requested = 1; // the first request
        // The non-empty ranges must follow each other with no gap or overlap and stay inside the
        // resource; each is one request.
        for (const TMyHttpCli* part : parts) {
            EXPECT_TRUE(part->Done);
            if (part->RangeLength() == 0)
                continue;
            EXPECT_EQ(part->StartOffset, next);
            EXPECT_LE(part->EndOffset, c.length - 1);
            next = part->EndOffset + 1;
            ++requested;
        }
        // The last range ends at the resource's last byte.
        EXPECT_EQ(next, c.length);
        EXPECT_EQ(server_.RequestCount(), requested) << "empty ranges are never requested";
        EXPECT_TRUE(ReadAll(target_) == content);
    }
}

TEST_F(MultipartTest, RelocatedFirstRequestAndPartsKeepTheirRanges) {
    const QByteArray content = PatternBytes(200000);
    const QString fileUrl = Publish(QStringLiteral("movie.part1.rar"), content);
    // Two relocations, 302 then 301, lie before the file itself, for the first request and for
    // every part.
    server_.AddRedirect("/mgr_dl.php", "/hop", 302);
    server_.AddRedirect("/hop", fileUrl.toStdString(), 301);
    TMultipartHttpDownloader downloader;
    Prepare(downloader, Url("/mgr_dl.php"), 20);
    TPartDriver driver(downloader);
    std::vector<std::pair<int, QString>> headers;
    // Header events come for every hop of the first request, in order; the count changed there is
    // the one the split uses, hence 25 parts.
    downloader.SetOnAsyncHeaderEnd([&](THttpCli* sender) {
        headers.emplace_back(sender->StatusCode(), sender->DocName());
        // The volume downloader changes the part count once it sees the real file.
        if (sender->DocName() != QStringLiteral("mgr_dl.php"))
            downloader.PartCount = 25;
    });
    Run(downloader, driver);
    ASSERT_EQ(driver.doneCode, 200);
    const std::vector<std::pair<int, QString>> expected = {
        {302, QStringLiteral("mgr_dl.php")},
        {301, QStringLiteral("hop")},
        {200, QStringLiteral("movie.part1.rar")}};
    EXPECT_EQ(headers, expected);
    EXPECT_EQ(downloader.Parts().size(), 25u);
    EXPECT_TRUE(ReadAll(target_) == content);
    // Every hop of a part asks for the part's range.
    std::map<std::string, int> hopsPerRange;
    for (const auto& request : server_.Requests())
        if (!request.range.empty())
            ++hopsPerRange[request.range];
    // Each range counts 3 requests: /mgr_dl.php, /hop and the file, all with the same Range
    // header.
    EXPECT_EQ(hopsPerRange.size(), 25u);
    for (const auto& [range, hops] : hopsPerRange)
        EXPECT_EQ(hops, 3) << range;
}

TEST_F(MultipartTest, RangesRestartAfterCutsAndStalls) {
    const QByteArray content = PatternBytes(2000000);
    const QString url = Publish(QStringLiteral("cuts.bin"), content);
    {
        SCOPED_TRACE("cut connections");
        server_.SetCutAfter(3000, 15);
        TMultipartHttpDownloader downloader;
        Prepare(downloader, url);
        TPartDriver driver(downloader);
        Run(downloader, driver);
        ASSERT_EQ(driver.doneCode, 200);
        EXPECT_GE(server_.CutCount(), 14) << "the first request may take one cut";
        EXPECT_GT(downloader.TotalCount(), content.size()) << "restarted bytes are counted";
        EXPECT_TRUE(ReadAll(target_) == content);
    }
    {
        SCOPED_TRACE("one range cut again and again, each time after some data");
        // 7 x (2,000,000 / 100 + 1) = 140,007 is the start of range 7, the range to be cut again
        // and again.
        server_.SetCutAfter(1000, 30, 7 * (2000000 / 100 + 1));
        TMultipartHttpDownloader downloader;
        Prepare(downloader, url);
        // Back-offs of 1 ms let many restarts of that range happen quickly.
        downloader.RestartDelayMs = 1;
        downloader.MaxRestartDelayMs = 1;
        TPartDriver driver(downloader);
        Run(downloader, driver);
        ASSERT_EQ(driver.doneCode, 200) << "data received resets the failure count";
        EXPECT_TRUE(ReadAll(target_) == content);
    }
    {
        SCOPED_TRACE("stalled connection");
        const int cutsBefore = server_.CutCount();
        // 3 x 20,001 = 60,003 is the start of range 3.
        server_.AddStall(5000, 20000, 1, 3 * (2000000 / 100 + 1));
        TMultipartHttpDownloader downloader;
        Prepare(downloader, url);
        // A short stall timeout lets the silent range be dropped and asked for again.
        downloader.StallTimeoutMs = 600;
        TPartDriver driver(downloader);
        QElapsedTimer clock;
        clock.start();
        Run(downloader, driver);
        ASSERT_EQ(driver.doneCode, 200);
        EXPECT_LT(clock.elapsed(), 10000) << "the stalled range was restarted, not waited for";
        EXPECT_TRUE(ReadAll(target_) == content);
        server_.Stop(); // ends the stalled answer on the server side
        // The stalled answer is the one cut this case adds.
        EXPECT_EQ(server_.CutCount(), cutsBefore + 1);
    }
}

TEST_F(MultipartTest, RandomCutsStillGiveAnIdenticalFile) {
    // An odd size that is not a multiple of the part count.
    const QByteArray content = PatternBytes(4 * 1024 * 1024 + 17);
    const QString url = Publish(QStringLiteral("random.bin"), content);
    server_.SetRandomCuts(0.3, 99);
    TMultipartHttpDownloader downloader;
    Prepare(downloader, url);
    TPartDriver driver(downloader);
    Run(downloader, driver);
    ASSERT_EQ(driver.doneCode, 200);
    EXPECT_GT(server_.CutCount(), 10);
    EXPECT_TRUE(ReadAll(target_) == content);
}

// A host at fault: the first request gets the resource's length, every ranged request the fault.
// The fault gets the range asked for and answers it.
using TRangeFault = std::function<void(int64_t first, int64_t last, const std::string& total,
                                       httplib::Response& response)>;

void ServeWithFault(TTestHttpServer& server, const std::string& path, const QByteArray& content,
                    TRangeFault fault) {
    const std::string body = content.toStdString();
    server.AddHandler(path,
                      [body, fault](const httplib::Request& request, httplib::Response& response) {
                          int64_t first = 0, last = 0;
                          const std::string range = request.get_header_value("Range");
                          // A request without a parsable Range header is the first request; it
                          // gets the whole body at the default status, so the downloader learns
                          // the length.
                          if (std::sscanf(range.c_str(), "bytes=%ld-%ld", &first, &last) != 2) {
                              response.set_content(body, "application/octet-stream");
                              return;
                          }
                          // The body's size is passed as text for use as a Content-Range total.
                          fault(first, last, std::to_string(body.size()), response);
                      });
}

// A 206 with the range's header whose body does not come: the connection stays silent for a
// second (long after the client gave up on it), then closes.
void SilentBody(int64_t first, int64_t last, const std::string& total,
                httplib::Response& response) {
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                             std::to_string(last) + "/" + total);
    // The declared length is the range's own, so the header looks right; the provider sleeps and
    // returns false, so the connection closes with no body byte sent.
    response.set_content_provider(static_cast<size_t>(last - first + 1), "application/octet-stream",
                                  [](size_t, size_t, httplib::DataSink&) {
                                      std::this_thread::sleep_for(std::chrono::seconds(1));
                                      return false;
                                  });
}

// The hostile-host table: however the host answers the ranges, the transfer ends with an error
// that names what went wrong, within the attempts its settings allow: a wrong answer is tried
// WrongAnswerRetries times more, a failure of the network MaxFruitlessRestarts times in all, each
// after a back-off and at worst after the stall timeout. Nothing of a wrong answer is written.
TEST_F(MultipartTest, HostileHostsEndTheTransferWithAClearErrorInBoundedTime) {
    constexpr int Stall = 400, Delay = 20, MaxDelay = 80, Fruitless = 4, Parts = 10;
    const QByteArray content = PatternBytes(300000);
    struct TCase {
        const char* name;
        TRangeFault fault;
        int retries; // WrongAnswerRetries
        int code;
        const char* reason;
        int attempts; // most requests of one range
    };
    // For wrong answers the most attempts are retries plus one (2, 2, 1 and 3 below); the busy and
    // silent hosts get Fruitless attempts, and the silent one ends with ErrorRangeFailed.
    const TCase cases[] = {
        {"another range",
         [](int64_t first, int64_t last, const std::string& total, httplib::Response& response) {
             // Content-Range starts one byte late and the body is one byte short to match it, so
             // it is still not the range asked for.
             response.status = 206;
             response.set_header("Content-Range", "bytes " + std::to_string(first + 1) + "-" +
                                                      std::to_string(last) + "/" + total);
             response.set_content(std::string(static_cast<size_t>(last - first), 'x'),
                                  "application/octet-stream");
         },
         1, TMultipartHttpDownloader::ErrorWrongAnswer, "with \"bytes ", 2},
        {"a range past any number",
         [](int64_t first, int64_t last, const std::string& total, httplib::Response& response) {
             response.status = 206;
             // The start is 1 followed by 19 zeros, 10^19, above the largest signed 64-bit value;
             // the reason quotes it as sent.
             response.set_header("Content-Range", "bytes 1" + std::string(19, '0') + "-" +
                                                      std::to_string(last) + "/" + total);
             response.set_content(std::string(static_cast<size_t>(last - first + 1), 'x'),
                                  "application/octet-stream");
         },
         1, TMultipartHttpDownloader::ErrorWrongAnswer, "with \"bytes 100000", 2},
        {"the whole resource, no range",
         [&content](int64_t, int64_t, const std::string&, httplib::Response& response) {
             // Status 200 with the whole length in filler means the range was ignored.
             response.set_content(std::string(static_cast<size_t>(content.size()), 'x'),
                                  "application/octet-stream");
         },
         0, TMultipartHttpDownloader::ErrorWrongAnswer, "with status 200", 1},
        {"its own length refused",
         [](int64_t, int64_t, const std::string& total, httplib::Response& response) {
             response.status = 416;
             // 416 quotes the resource's own length back.
             response.set_header("Content-Range", "bytes */" + total);
         },
         2, TMultipartHttpDownloader::ErrorWrongAnswer, "with status 416", 3},
        {"busy",
         [](int64_t, int64_t, const std::string&, httplib::Response& response) {
             // 503 is retried like a network failure, and its status becomes the end code.
             response.status = 503;
         },
         1, 503, "not served", Fruitless},
        {"silent after the header", SilentBody, 1, TMultipartHttpDownloader::ErrorRangeFailed,
         "not served", Fruitless},
    };
    int number = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        server_.ClearRequests();
        // Each case gets its own path, so handlers added for earlier cases do not answer it.
        const std::string path = "/hostile/" + std::to_string(++number);
        ServeWithFault(server_, path, content, c.fault);
        TMultipartHttpDownloader downloader;
        Prepare(downloader, QString::fromStdString(server_.Url(path)), Parts);
        downloader.StallTimeoutMs = Stall;
        downloader.RestartDelayMs = Delay;
        downloader.MaxRestartDelayMs = MaxDelay;
        downloader.MaxFruitlessRestarts = Fruitless;
        downloader.WrongAnswerRetries = c.retries;
        TPartDriver driver(downloader);
        QElapsedTimer clock;
        clock.start();
        Run(downloader, driver);
        const qint64 elapsed = clock.elapsed();
        EXPECT_EQ(driver.doneCode, c.code);
        // The reason must start with the failure prefix and name the fault, such as the status or
        // the Content-Range given.
        EXPECT_TRUE(driver.doneReason.startsWith(QStringLiteral("Download failed: ")) &&
                    driver.doneReason.contains(QLatin1String(c.reason)))
            << driver.doneReason.toStdString();
        // Every attempt may wait for the stall timeout, and each restart for its back-off.
        int backOff = 0;
        // E.g. four attempts mean three restarts after 20, 40 and 80 ms, 140 ms in all; the
        // doubling stops at 80.
        for (int i = 1, delay = Delay; i < c.attempts; ++i, delay = std::min(delay * 2, MaxDelay))
            backOff += delay;
        // Only the silent host makes each attempt wait out the stall timeout; for it the bound is
        // 4 x 400 x 3 / 2 + 140 + 3000 = 5,540 ms.
        const int stalls = c.code == TMultipartHttpDownloader::ErrorRangeFailed ? c.attempts : 1;
        // The stall check looks twice per stall timeout.
        EXPECT_LT(elapsed, stalls * Stall * 3 / 2 + backOff + 3000);
        std::map<std::string, int> attempts;
        for (const auto& request : server_.Requests())
            if (request.path == path && !request.range.empty())
                ++attempts[request.range];
        for (const auto& [range, count] : attempts)
            EXPECT_LE(count, c.attempts) << range;
        // Nothing of a wrong answer counts as received, no range is reported done, and no filler
        // 'x' reaches the file.
        EXPECT_EQ(downloader.TotalCount(), 0);
        EXPECT_TRUE(driver.partsDone.empty());
        QFile target(target_);
        ASSERT_TRUE(target.open(QIODevice::ReadOnly));
        EXPECT_FALSE(target.readAll().contains('x')) << "a wrong answer reached the file";
    }
}

// A 206 that goes on past its range (here: declares and sends a gigabyte) is cut at the range's
// end and its connection closed: the range is done at once, the rest is never read.
TEST_F(MultipartTest, BodyPastItsRangeIsCutAndItsConnectionClosed) {
    const QByteArray content = PatternBytes(300000);
    std::atomic<int> closedEarly = 0;
    ServeWithFault(server_, "/past", content,
                   [&content, &closedEarly](int64_t first, int64_t last, const std::string& total,
                                            httplib::Response& response) {
                       // The answer declares 1 GiB and a Content-Range ending 1,000,000 bytes past
                       // the range asked for.
                       constexpr size_t Declared = size_t{1} << 30;
                       response.status = 206;
                       response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                                std::to_string(last + 1000000) +
                                                                "/" + total);
                       const std::string range = content.mid(first, last - first + 1).toStdString();
                       response.set_content_provider(
                           Declared, "application/octet-stream",
                           [range, &closedEarly](size_t offset, size_t, httplib::DataSink& sink) {
                               // The first calls send the range's real bytes; after them, filler
                               // follows every 5 ms until writing fails, which counts as a
                               // connection closed early.
                               if (offset < range.size())
                                   return sink.write(range.data() + offset, range.size() - offset);
                               const std::string filler(65536, 'x');
                               std::this_thread::sleep_for(std::chrono::milliseconds(5));
                               if (sink.is_writable() && sink.write(filler.data(), filler.size()))
                                   return true;
                               ++closedEarly;
                               return false;
                           });
                   });
    TMultipartHttpDownloader downloader;
    Prepare(downloader, Url("/past"), 10);
    // With a long stall timeout, a fast finish shows that ranges end at their last byte rather
    // than by stall.
    downloader.StallTimeoutMs = 60000;
    TPartDriver driver(downloader);
    QElapsedTimer clock;
    clock.start();
    Run(downloader, driver, 30000);
    ASSERT_EQ(driver.doneCode, 200);
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(ReadAll(target_) == content);
    EXPECT_EQ(downloader.TotalCount(), content.size()) << "each range once, cut at its end";
    // Every ranged answer found its connection closed by the client while it still had a
    // gigabyte to send.
    ASSERT_TRUE(WaitUntil([&] { return closedEarly >= 10; }, 5000)) << closedEarly;
    // One first request plus the ten ranges.
    EXPECT_EQ(server_.Requests().size(), 11u) << "no range was asked for twice";
}

TEST_F(MultipartTest, FirstRequestFailuresEndTheTransfer) {
    server_.AddHandler("/nolength", [](const httplib::Request&, httplib::Response& response) {
        // A chunked answer carries no Content-Length, so no length can be learned.
        response.set_chunked_content_provider("application/octet-stream",
                                              [](size_t, httplib::DataSink& sink) {
                                                  sink.write("abc", 3);
                                                  sink.done();
                                                  return true;
                                              });
    });
    server_.AddPage("/gone", 404, "no such file");
    // Started and stopped at once to get a URL where nothing listens.
    TTestHttpServer closed;
    closed.Start();
    const QString closedUrl = QString::fromStdString(closed.Url("/x"));
    closed.Stop();
    struct Case {
        QString url;
        int code;
        QString reason;
    };
    // The failed connection is reported with libcurl's own error code.
    const Case cases[] = {
        {Url("/nolength"), TMultipartHttpDownloader::ErrorNoContentLength,
         QStringLiteral("Download failed: no content length")},
        {Url("/gone"), 404, QStringLiteral("Not Found")},
        {closedUrl, CURLE_COULDNT_CONNECT, QStringLiteral("Download failed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        TMultipartHttpDownloader downloader;
        Prepare(downloader, c.url);
        TPartDriver driver(downloader);
        Run(downloader, driver);
        EXPECT_EQ(driver.doneCode, c.code);
        EXPECT_EQ(driver.doneReason, c.reason);
        // No split happens when the first request fails.
        EXPECT_EQ(downloader.Parts().size(), 1u);
    }
}

TEST_F(MultipartTest, AbortEndsIn503Once) {
    const QByteArray content = PatternBytes(1000000);
    const QString url = Publish(QStringLiteral("abort.bin"), content);
    {
        SCOPED_TRACE("ranges running");
        // Throttled so the abort lands while ranges are still running.
        server_.SetRateLimit(100000);
        TMultipartHttpDownloader downloader;
        Prepare(downloader, url);
        TPartDriver driver(downloader);
        downloader.Start();
        ASSERT_TRUE(WaitUntil([&] { return downloader.TotalCount() > 100000; }));
        downloader.Abort();
        // Abort reports the end before it returns, so the count is checked without waiting.
        EXPECT_EQ(driver.doneCount, 1);
        EXPECT_EQ(driver.doneCode, 503);
        EXPECT_EQ(driver.doneReason, QStringLiteral("Transfert aborted"));
        EXPECT_FALSE(downloader.InTransfer());
        for (const TMyHttpCli* part : downloader.Parts())
            EXPECT_TRUE(part->Done);
        // A second Abort on the idle component must report nothing.
        downloader.Abort();
        WaitUntil([] { return false; }, 200);
        EXPECT_EQ(driver.doneCount, 1) << "an idle component reports nothing";
        server_.SetRateLimit(0);
    }
    {
        SCOPED_TRACE("split pending");
        server_.ClearRequests();
        TMultipartHttpDownloader downloader;
        Prepare(downloader, url);
        TPartDriver driver(downloader);
        // The zero timer runs the abort after the stats callback returns, between the length being
        // known and the split; only the first request reaches the server.
        downloader.SetOnShowStats([&](TMultipartHttpDownloader* sender) {
            if (sender->ContentLength() > 0 && sender->Parts().size() == 1)
                QTimer::singleShot(0, sender, [sender] { sender->Abort(); });
        });
        Run(downloader, driver);
        EXPECT_EQ(driver.doneCode, 503);
        EXPECT_EQ(downloader.Parts().size(), 1u) << "the split never ran";
        EXPECT_EQ(server_.RequestCount(), 1u);
    }
    {
        SCOPED_TRACE("new start while the split is pending");
        TMultipartHttpDownloader downloader;
        Prepare(downloader, url);
        TPartDriver driver(downloader);
        int starts = 0;
        // starts++ makes the restart happen only once.
        downloader.SetOnShowStats([&](TMultipartHttpDownloader* sender) {
            if (sender->ContentLength() > 0 && sender->Parts().size() == 1 && starts++ == 0)
                QTimer::singleShot(0, sender, [&, sender] {
                    // The restart writes to the same path through a new stream and must still
                    // finish with the whole content.
                    sender->SetFileStream(TSharedFileStream::Create(target_));
                    sender->Start();
                });
        });
        Run(downloader, driver);
        EXPECT_EQ(driver.doneCode, 200);
        EXPECT_TRUE(ReadAll(target_) == content);
    }
}

TEST_F(MultipartTest, StartAndAbortFromInsideItsOwnEvents) {
    const QByteArray content = PatternBytes(500000);
    const QString url = Publish(QStringLiteral("reenter.bin"), content);
    TMultipartHttpDownloader downloader;
    Prepare(downloader, url);
    TPartDriver driver(downloader);
    // The second range to finish aborts; the end event starts the next transfer at once, as
    // the volume downloader does for its next volume.
    int transfers = 0;
    // This handler replaces the driver's; in the first transfer driver.doneCount counts the ranges
    // done, and all other ranges go on to StartMore as usual.
    downloader.SetOnRequestPartDone(
        [&](TMultipartHttpDownloader* sender, int, const QString&, int) {
            if (transfers == 0 && ++driver.doneCount == 2)
                sender->Abort();
            else
                driver.StartMore();
        });
    std::vector<int> ends;
    downloader.SetOnRequestDone([&](TMultipartHttpDownloader* sender, int code, const QString&) {
        ends.push_back(code);
        if (++transfers == 1) {
            sender->SetFileStream(TSharedFileStream::Create(target_));
            sender->Start();
        }
    });
    downloader.Start();
    ASSERT_TRUE(WaitUntil([&] { return ends.size() == 2; }));
    EXPECT_EQ(ends, (std::vector<int>{503, 200}));
    EXPECT_TRUE(ReadAll(target_) == content);
    // After the second end no new file stream has been set, and this Start must throw.
    EXPECT_THROW(
        [&] {
            downloader.PartCount = 9;
            downloader.Start();
        }(),
        Exception);
}

TEST_F(MultipartTest, SparseFileOf3GiBArrivesIntact) {
    // 3 GiB, beyond what a signed 32-bit offset can hold.
    constexpr int64_t Size = 3LL * 1024 * 1024 * 1024;
    const QString source = dir_ + QStringLiteral("/sparse.bin");
    // The marks sit at, just below and past 2 GiB, at 2.5 GiB plus 12,345 and in the last 8 bytes;
    // the rest of the file is never written.
    const int64_t marks[] = {0, (2LL << 30) - 3, 2LL << 30, (5LL << 29) + 12345, Size - 8};
    {
        auto stream = TSharedFileStream::Create(source);
        for (const int64_t mark : marks) {
            // Each mark's offset in decimal, padded on the left with '#' to at least 8 bytes, of
            // which the first 8 are written; e.g. "#######0" for offset 0.
            const QByteArray tag =
                QByteArray::number(static_cast<qlonglong>(mark)).rightJustified(8, '#');
            ASSERT_TRUE(stream->WriteAt(mark, tag.constData(), 8));
        }
        // Writing the last mark at Size - 8 makes the file exactly Size bytes.
        ASSERT_EQ(stream->Size(), Size);
    }
    server_.ServeFile("/files/sparse.bin", source.toStdString());
    TMultipartHttpDownloader downloader;
    // 3072 parts of about 1 MiB each.
    Prepare(downloader, Url("/files/sparse.bin"), 3072);
    TPartDriver driver(downloader);
    Run(downloader, driver, 120000);
    ASSERT_EQ(driver.doneCode, 200);
    EXPECT_EQ(downloader.ContentLength(), Size);
    EXPECT_EQ(downloader.Parts().back()->EndOffset, Size - 1);
    auto target = TSharedFileStream::Open(target_);
    auto original = TSharedFileStream::Open(source);
    ASSERT_EQ(target->Size(), Size);
    // Whole-file comparison in blocks.
    constexpr int64_t Block = 8 * 1024 * 1024;
    std::vector<char> a(Block), b(Block);
    bool same = true;
    for (int64_t at = 0; at < Size && same; at += Block) {
        // got > 0 makes a failed or empty read count as a difference.
        const int64_t got = target->ReadAt(at, a.data(), Block);
        same = got == original->ReadAt(at, b.data(), Block) && got > 0 &&
               std::memcmp(a.data(), b.data(), static_cast<size_t>(got)) == 0;
    }
    EXPECT_TRUE(same);
    // The stream is released before its file is removed.
    target.reset();
    QFile::remove(target_);
    QFile::remove(source);
}

} // namespace
