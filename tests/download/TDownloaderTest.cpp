#include "download/TDownloader.h"

#include "core/Utils.h"
#include "download/TDoneRanges.h"
#include "download/TMultipartHttpDownloader.h"
#include "download/TMyHttpCli.h"
#include "extract/TDecompressor.h"
#include "server/filehost/FileHostProcess.h"
#include "support/ScriptedInteraction.h"
#include "support/TestData.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <set>

using testenv::PatternBytes;
using testenv::ReadAll;
using testenv::WaitUntil;

namespace {

// One OnDataAvailable as the handler saw it.
struct TNotice {
    QString fileName;
    int64_t available;
    bool finished;
};

class DownloaderTest : public testing::Test {
protected:
    void SetUp() override {
        dir = testenv::MakeTempDir(QStringLiteral("downloader"));
        compressed = dir + QStringLiteral("/compressed/");
        uncompressed = dir + QStringLiteral("/uncompressed");
        QDir().mkpath(compressed);
        QDir().mkpath(uncompressed);
        server.Start();
        multipart.RestartDelayMs = 20;
        multipart.MaxRestartDelayMs = 80;
        decompressor.SetOutputDirectory(uncompressed);
    }

    // Puts `content` on the test server under /files/<name>.
    QString Publish(const QString& name, const QByteArray& content) {
        const QString path = dir + QStringLiteral("/src-") + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        server.ServeFile("/files/" + name.toStdString(), path.toStdString());
        return QString::fromStdString(server.Url("/files/" + name.toStdString()));
    }

    // A downloader wired the way the playback controller wires it.
    std::unique_ptr<TDownloader> MakeDownloader(const QStringList& links) {
        auto downloader = std::make_unique<TDownloader>();
        downloader->SetCompressedDirectory(compressed);
        downloader->SetUncompressedDirectory(uncompressed);
        downloader->SetDecompressor(&decompressor);
        downloader->SetOnProgress([this](const QString&, const QString&, const QString&,
                                         const QString&, const QString& elapsed, int position,
                                         int max) {
            positions.push_back(position);
            EXPECT_EQ(max, 500);
            lastElapsed = elapsed;
        });
        downloader->SetOnVideoFileReady([this](TDownloader* sender, const QString& fileName) {
            if (readyFiles.isEmpty())
                availableWhenReady = sender->Finished() ? -1 : sender->Available();
            readyFiles << fileName;
        });
        downloader->SetOnDataAvailable([this](TDownloader* sender) {
            notices.push_back({sender->FileName(), sender->Available(), sender->Finished()});
            // What is available is in the record of done ranges too.
            if (!sender->Finished()) {
                EXPECT_GE(sender->DoneRanges()->RunFrom(sender->VolumeIndex(), 0),
                          static_cast<std::uint64_t>(sender->Available()));
            }
        });
        downloader->SetMultipartDownloader(&multipart);
        downloader->Links = links;
        downloader->VolumeRetryDelayMs = 20;
        return downloader;
    }

    bool RunToEnd(TDownloader& downloader, int ms = 120000) {
        downloader.Start();
        return WaitUntil([&] { return downloader.Finished(); }, ms);
    }

    QString dir, compressed, uncompressed;
    TTestHttpServer server;
    TMultipartHttpDownloader multipart;
    TDecompressor decompressor;
    std::vector<TNotice> notices;
    std::vector<int> positions;
    QStringList readyFiles;
    // Available at the first OnVideoFileReady, -1 when the download had finished.
    int64_t availableWhenReady = 0;
    QString lastElapsed;
};

TEST_F(DownloaderTest, VolumesArriveInOrderUnderTheirOwnNames) {
    const QByteArray one = PatternBytes(400000, 1), two = PatternBytes(300001, 2),
                     three = PatternBytes(123457, 3);
    auto downloader =
        MakeDownloader({Publish(QStringLiteral("movie.part1.rar"), one),
                        QStringLiteral("  ") + Publish(QStringLiteral("movie.part2.rar"), two),
                        Publish(QStringLiteral("movie.part3.rar"), three)});
    ASSERT_TRUE(RunToEnd(*downloader));

    EXPECT_EQ(ReadAll(compressed + QStringLiteral("movie.part1.rar")), one);
    EXPECT_EQ(ReadAll(compressed + QStringLiteral("movie.part2.rar")), two);
    EXPECT_EQ(ReadAll(compressed + QStringLiteral("movie.part3.rar")), three);
    for (const char* placeholder : {"file.part1.rar", "file.part2.rar", "file.part3.rar"})
        EXPECT_FALSE(QFile::exists(compressed + QString::fromLatin1(placeholder))) << placeholder;
    EXPECT_TRUE(downloader->SkippedVolumes().isEmpty());
    EXPECT_DOUBLE_EQ(downloader->OverallPercent(), 100);

    // Notices come volume by volume, each count only grows, and the last one of a volume
    // names its full length; then one final notice.
    ASSERT_GE(notices.size(), 4u);
    const QStringList names = {compressed + QStringLiteral("movie.part1.rar"),
                               compressed + QStringLiteral("movie.part2.rar"),
                               compressed + QStringLiteral("movie.part3.rar")};
    const int64_t sizes[] = {one.size(), two.size(), three.size()};
    int volume = 0;
    int64_t previous = -1;
    for (size_t i = 0; i + 1 < notices.size(); ++i) {
        if (notices[i].fileName != names[volume]) {
            EXPECT_EQ(notices[i - 1].available, sizes[volume]) << "end of volume " << volume;
            ++volume;
            previous = -1;
            ASSERT_LT(volume, 3);
            ASSERT_EQ(notices[i].fileName, names[volume]);
        }
        EXPECT_GE(notices[i].available, previous);
        EXPECT_FALSE(notices[i].finished);
        previous = notices[i].available;
    }
    EXPECT_EQ(volume, 2);
    EXPECT_EQ(notices[notices.size() - 2].available, sizes[2]);
    // The record of done ranges holds every volume whole, under its real name.
    for (std::size_t v = 0; v < 3; ++v) {
        EXPECT_EQ(downloader->DoneRanges()->Ranges(v),
                  (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                      {0, static_cast<std::uint64_t>(sizes[v])}}));
        EXPECT_EQ(downloader->DoneRanges()->VolumePath(v), names[static_cast<int>(v)]);
    }
    EXPECT_TRUE(notices.back().finished);
    EXPECT_EQ(notices.back().available, 0);

    // Position: 0 before the split, 500 once the head is in.
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.front(), 0);
    EXPECT_EQ(positions.back(), 500);
}

TEST_F(DownloaderTest, HeadComesFirstOnAllConnectionsAndMakesTheVideoReadyWhenComplete) {
    const QByteArray content = PatternBytes(4000000, 10);
    // Slowed so that the ranges overlap in time as they do on a real link.
    server.SetRateLimit(400000);
    std::vector<bool> headReadyAtNotice;
    auto downloader = MakeDownloader({Publish(QStringLiteral("movie.part1.rar"), content)});
    downloader->SetOnDataAvailable([&](TDownloader* sender) {
        notices.push_back({sender->FileName(), sender->Available(), sender->Finished()});
        headReadyAtNotice.push_back(sender->HeadReady());
    });
    ASSERT_TRUE(RunToEnd(*downloader));
    EXPECT_EQ(ReadAll(compressed + QStringLiteral("movie.part1.rar")), content);

    // The head's ranges were asked for before any other, so the whole head came first.
    std::vector<int64_t> starts;
    for (const auto& request : server.Requests())
        if (request.range.rfind("bytes=", 0) == 0)
            starts.push_back(std::stoll(request.range.substr(6)));
    ASSERT_GT(starts.size(), static_cast<size_t>(TDownloader::HeadParts));
    for (size_t i = 0; i < starts.size(); ++i)
        EXPECT_EQ(starts[i] < TDownloader::HeadSize, i < TDownloader::HeadParts) << i;

    // The first notice comes with the head complete, and it makes enough of the volume
    // available for the headers and a ready video.
    ASSERT_FALSE(notices.empty());
    EXPECT_TRUE(headReadyAtNotice.front());
    EXPECT_GE(notices.front().available,
              TDownloader::VideoReadySize + 1 + TDownloader::HeadHeaderRoom);
    EXPECT_LT(notices.front().available, TDownloader::HeadSize);
    // Position follows the head's bytes: it only grows, and is 500 from the head's end on.
    ASSERT_FALSE(positions.empty());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(positions.back(), 500);
}

TEST_F(DownloaderTest, SeekAheadCutsSmallRangesAtThePlaceGoesOnFromThereThenFillsTheGaps) {
    const QByteArray content = PatternBytes(8000000, 11);
    server.SetRateLimit(400000);
    auto downloader = MakeDownloader({Publish(QStringLiteral("movie.avi"), content)});
    // Ranges started before the player first waits, and the two places it waits for.
    std::set<int64_t> startedBeforeWant, startedBeforeSecond;
    int64_t rangeSize = 0;
    const int64_t wants[] = {4000000, 6500000};
    int wantsMade = 0;
    bool seekRegionBeforeGap = false;
    // The player's waits come while the download runs, as a read callback makes them.
    QTimer player;
    player.setInterval(10);
    QObject::connect(&player, &QTimer::timeout, [&] {
        const TDoneRanges& done = *downloader->DoneRanges();
        if (downloader->Finished() || !downloader->HeadReady())
            return;
        if (wantsMade == 0) {
            for (const TMyHttpCli* part : multipart.Parts()) {
                if (part->Started())
                    startedBeforeWant.insert(part->StartOffset);
                rangeSize = std::max(rangeSize, part->RangeLength());
            }
            downloader->WantBytes(0, wants[0]);
            ++wantsMade;
        } else if (wantsMade == 1 && done.RunFrom(0, wants[0]) >= std::uint64_t{300000}) {
            for (const TMyHttpCli* part : multipart.Parts())
                if (part->Started())
                    startedBeforeSecond.insert(part->StartOffset);
            downloader->WantBytes(0, wants[1]);
            ++wantsMade;
        }
        if (done.RunFrom(0, wants[1]) > 0 && done.FirstGap(0, 0) < std::uint64_t{4000000})
            seekRegionBeforeGap = true;
    });
    player.start();
    ASSERT_TRUE(RunToEnd(*downloader));
    EXPECT_EQ(ReadAll(uncompressed + QStringLiteral("/movie.avi")), content);
    EXPECT_EQ(downloader->DoneRanges()->Ranges(0),
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 8000000}}));
    ASSERT_EQ(wantsMade, 2);
    EXPECT_TRUE(seekRegionBeforeGap);

    // The requests after each want, leaving out the ranges started before it. Ranges that start
    // together may reach the server in any order, so the order is checked to within the ranges
    // that run at once.
    const auto startsAfter = [&](const std::set<int64_t>& before) {
        std::vector<int64_t> starts;
        for (const auto& request : server.Requests())
            if (request.range.rfind("bytes=", 0) == 0) {
                const int64_t start = std::stoll(request.range.substr(6));
                if (!before.count(start))
                    starts.push_back(start);
            }
        return starts;
    };
    const auto holding = [&](int64_t offset) {
        return [offset, rangeSize](int64_t start) {
            return start <= offset && offset < start + rangeSize;
        };
    };
    const std::ptrdiff_t window = TDownloader::RunningParts;
    const std::vector<int64_t> first = startsAfter(startedBeforeWant);

    // The range holding the first place was cut there: the first requests after the want are
    // SeekParts small ranges, one after another from the place on.
    ASSERT_GE(first.size(), std::size_t{TDownloader::SeekParts});
    std::vector<std::pair<int64_t, int64_t>> pieces;
    for (const auto& request : server.Requests()) {
        const std::string& range = request.range;
        if (range.rfind("bytes=", 0) != 0)
            continue;
        const int64_t start = std::stoll(range.substr(6));
        if (std::find(first.begin(), first.begin() + TDownloader::SeekParts, start) !=
            first.begin() + TDownloader::SeekParts)
            pieces.emplace_back(start, std::stoll(range.substr(range.find('-') + 1)));
    }
    std::sort(pieces.begin(), pieces.end());
    ASSERT_EQ(pieces.size(), std::size_t{TDownloader::SeekParts});
    EXPECT_EQ(pieces.front().first, wants[0]);
    for (std::size_t i = 1; i < pieces.size(); ++i)
        EXPECT_EQ(pieces[i].first, pieces[i - 1].second + 1) << "piece " << i;
    for (const auto& [from, to] : pieces)
        EXPECT_LE(to - from + 1, TDownloader::SeekPartSize);

    const auto seek1 = std::find_if(first.begin(), first.end(), holding(wants[0]));
    EXPECT_LT(seek1 - first.begin(), window) << "the first want moves the next ranges";
    const auto isGap = [&](int64_t start) {
        return start + rangeSize <= wants[0];
    };
    const auto firstGap = std::find_if(first.begin(), first.end(), isGap);
    EXPECT_GE(firstGap - first.begin(), window);
    const std::vector<int64_t> second = startsAfter(startedBeforeSecond);
    const auto seek2 = std::find_if(second.begin(), second.end(), holding(wants[1]));
    EXPECT_LT(seek2 - second.begin(), window) << "the second want moves them again";
    // The region after the second place is asked for before the gaps from the start.
    const auto lastTail = std::find_if(first.rbegin(), first.rend(),
                                       [&](int64_t start) { return start >= wants[1]; });
    EXPECT_LT(first.rend() - lastTail - 1, (firstGap - first.begin()) + window);
}

TEST_F(DownloaderTest, RelocationFromTheFileHostNamesTheVolume) {
    testenv::TFileHostProcess host;
    ASSERT_TRUE(host.Running());
    host.AddUser(QStringLiteral("ann"), QStringLiteral("pw"));
    const QString source = dir + QStringLiteral("/film.part1.rar");
    const QByteArray content = PatternBytes(250000, 4);
    {
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        file.write(content);
    }
    const QString id = testenv::TFileHostProcess::IdOf(host.Add({source})[0]);
    httplib::Client client("127.0.0.1", host.Port());
    const auto login =
        client.Post("/", "username=ann&password=pw&login=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(login);
    const std::string cookie = login->get_header_value("Set-Cookie");
    const QString token = QString::fromStdString(cookie.substr(5, cookie.find(';') - 5));
    auto downloader = MakeDownloader(
        {host.Url() + QStringLiteral("/mgr_dl.php?d=") + id + QStringLiteral("&u=") + token});
    ASSERT_TRUE(RunToEnd(*downloader));
    EXPECT_EQ(ReadAll(compressed + QStringLiteral("film.part1.rar")), content);
    EXPECT_FALSE(QFile::exists(compressed + QStringLiteral("file.part1.rar")));
}

TEST_F(DownloaderTest, PlayableFileGoesToTheUncompressedFolderAndBecomesReady) {
    const QByteArray content = PatternBytes(3000000, 5);
    // Slowed connections keep the download running well past the ready point.
    server.SetRateLimit(100000);
    auto downloader = MakeDownloader({Publish(QStringLiteral("movie.avi"), content)});
    downloader->Start();
    ASSERT_TRUE(WaitUntil([&] { return !readyFiles.isEmpty(); }));
    EXPECT_EQ(decompressor.ExtractedFileName(), QStringLiteral("movie.avi"));
    EXPECT_EQ(QFileInfo(readyFiles.front()),
              QFileInfo(uncompressed + QStringLiteral("/movie.avi")));
    // Ready means that much of its start is in, not that the file has reached that size.
    ASSERT_GE(availableWhenReady, 0) << "the download ended before the video was ready";
    EXPECT_GT(availableWhenReady, TDownloader::VideoReadySize);
    ASSERT_TRUE(WaitUntil([&] { return downloader->Finished(); }));
    EXPECT_EQ(ReadAll(uncompressed + QStringLiteral("/movie.avi")), content);
    EXPECT_FALSE(QFile::exists(compressed + QStringLiteral("file.part1.rar")));
}

TEST_F(DownloaderTest, DocumentNamesThatAreNotPlainFileNamesKeepThePlaceholder) {
    const QByteArray content = PatternBytes(100000, 6);
    const QString url = Publish(QStringLiteral("a..b.rar"), content);
    // A relocation answer that still names the download page changes nothing either.
    server.AddRedirect("/mgr_dl.php", "/files/a..b.rar");
    auto downloader = MakeDownloader(
        {QString::fromStdString(server.Url("/mgr_dl.php")) + QStringLiteral("?d=X")});
    ASSERT_TRUE(RunToEnd(*downloader));
    EXPECT_EQ(ReadAll(compressed + QStringLiteral("file.part1.rar")), content);
    EXPECT_FALSE(QFile::exists(compressed + QStringLiteral("a..b.rar")));
    (void)url;
}

TEST_F(DownloaderTest, RangeCountFollowsTheVolumeSize) {
    struct SizeCase {
        int64_t size;
        int parts;
    };
    for (const SizeCase& c : {SizeCase{150LL * 1048576, 150}, SizeCase{99LL * 1048576, 100},
                              SizeCase{100LL * 1048576 + 524288, 100}}) {
        const QString path = dir + QStringLiteral("/sparse.rar");
        QFile::remove(path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(c.size)); // sparse: nothing is written
        file.close();
        server.ServeFile("/files/big.part1.rar", path.toStdString());
        server.SetRateLimit(100000);
        auto downloader =
            MakeDownloader({QString::fromStdString(server.Url("/files/big.part1.rar"))});
        downloader->Start();
        ASSERT_TRUE(WaitUntil([&] { return multipart.Parts().size() > 1; }));
        EXPECT_EQ(static_cast<int>(multipart.Parts().size()), TDownloader::HeadParts + c.parts)
            << c.size;
        // The split started the head's first ranges on all connections; none beyond until one
        // finishes.
        EXPECT_TRUE(multipart.Parts()[TDownloader::RunningParts - 1]->Started());
        EXPECT_FALSE(multipart.Parts()[TDownloader::RunningParts]->Started());
        // Destroying it aborts the transfer; its end reaches nobody.
        downloader.reset();
        EXPECT_TRUE(WaitUntil([&] { return !multipart.InTransfer(); }, 10000));
        QCoreApplication::processEvents();
        server.SetRateLimit(0);
    }
}

TEST_F(DownloaderTest, FailedVolumeIsRetriedThenSkipped) {
    const QByteArray two = PatternBytes(200000, 7);
    // The first volume's file is missing for good; the second fails twice, then is served.
    auto downloader = MakeDownloader({QString::fromStdString(server.Url("/files/gone.part1.rar")),
                                      Publish(QStringLiteral("v.part2.rar"), two)});
    downloader->MaxVolumeAttempts = 3;
    // Requests of any kind: the three attempts at the first volume, then two at the second.
    server.SetFailFirst(5, 503);
    ASSERT_TRUE(RunToEnd(*downloader));
    EXPECT_EQ(downloader->SkippedVolumes(), QList<int>{1});
    EXPECT_EQ(ReadAll(compressed + QStringLiteral("v.part2.rar")), two);
    EXPECT_TRUE(lastElapsed.contains(QStringLiteral("volume 1 skipped")))
        << lastElapsed.toStdString();
    size_t requestsForGone = 0;
    for (const auto& request : server.Requests())
        if (request.path == "/files/gone.part1.rar")
            ++requestsForGone;
    EXPECT_EQ(requestsForGone, 3u);
}

// A host that answers the ranges of a volume with other bytes than asked for ends the whole
// download with the multipart downloader's message: the volume is not tried again nor skipped,
// and no later volume is asked for.
TEST_F(DownloaderTest, HostAnsweringOtherRangesEndsTheDownloadWithItsMessage) {
    const std::string one(400000, 'v');
    server.AddHandler("/files/v.part1.rar",
                      [one](const httplib::Request& request, httplib::Response& response) {
                          if (request.get_header_value("Range").empty()) {
                              response.set_content(one, "application/octet-stream");
                              return;
                          }
                          response.status = 206;
                          response.set_header("Content-Range", "bytes 7-106/400000");
                          response.set_content(std::string(100, 'x'), "application/octet-stream");
                      });
    TScriptedInteraction interaction;
    auto downloader =
        MakeDownloader({QString::fromStdString(server.Url("/files/v.part1.rar")),
                        Publish(QStringLiteral("v.part2.rar"), PatternBytes(5000, 2))});
    multipart.WrongAnswerRetries = 1;
    QElapsedTimer clock;
    clock.start();
    downloader->Start();
    ASSERT_TRUE(WaitUntil([&] { return !interaction.errors.isEmpty(); }, 30000));
    // Two attempts of a range and one back-off, far below a volume's retries.
    EXPECT_LT(clock.elapsed(), multipart.RestartDelayMs + 3000);
    ASSERT_EQ(interaction.errors.size(), 1);
    EXPECT_TRUE(interaction.errors[0].startsWith(
        QStringLiteral("Download failed: the host answered the request for bytes ")))
        << interaction.errors[0].toStdString();
    EXPECT_TRUE(interaction.errors[0].endsWith(QStringLiteral(" with \"bytes 7-106/400000\"")))
        << interaction.errors[0].toStdString();
    EXPECT_TRUE(downloader->Finished());
    EXPECT_EQ(downloader->Error(), interaction.errors[0]);
    EXPECT_TRUE(downloader->SkippedVolumes().isEmpty());
    ASSERT_FALSE(notices.empty());
    EXPECT_TRUE(notices.back().finished);
    WaitUntil([] { return false; }, 300);
    size_t firstRequests = 0;
    for (const auto& request : server.Requests()) {
        EXPECT_NE(request.path, "/files/v.part2.rar");
        if (request.path == "/files/v.part1.rar" && request.range.empty())
            ++firstRequests;
    }
    EXPECT_EQ(firstRequests, 1u) << "the volume was not tried again";
    EXPECT_FALSE(ReadAll(compressed + QStringLiteral("v.part1.rar")).contains('x'));
}

TEST_F(DownloaderTest, BlankLinkKeepsTheNumberingOfTheOthers) {
    const QByteArray one = PatternBytes(50000, 8), three = PatternBytes(60000, 9);
    // Names the host gives are refused here, so the placeholders show the numbering.
    auto downloader = MakeDownloader({Publish(QStringLiteral("x..1.rar"), one), QString(),
                                      Publish(QStringLiteral("x..3.rar"), three)});
    ASSERT_TRUE(RunToEnd(*downloader));
    EXPECT_EQ(ReadAll(compressed + QStringLiteral("file.part1.rar")), one);
    EXPECT_EQ(ReadAll(compressed + QStringLiteral("file.part3.rar")), three);
    EXPECT_EQ(downloader->SkippedVolumes(), QList<int>{2});
}

TEST_F(DownloaderTest, VolumeFileThatCannotBeCreatedEndsTheDownloadWithItsMessage) {
    // The compressed folder lies under a regular file, so no volume file can be made there
    // (permissions prove nothing for root).
    const QString blocker = dir + QStringLiteral("/blocker");
    QFile(blocker).open(QIODevice::WriteOnly);
    compressed = blocker + QStringLiteral("/compressed/");
    TScriptedInteraction interaction;
    auto downloader =
        MakeDownloader({Publish(QStringLiteral("v.part1.rar"), PatternBytes(5000, 1)),
                        Publish(QStringLiteral("v.part2.rar"), PatternBytes(5000, 2))});
    downloader->Start();
    // Nothing is shown from inside Start: the message comes from the event loop.
    EXPECT_TRUE(interaction.errors.isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return !interaction.errors.isEmpty(); }, 10000));
    EXPECT_TRUE(downloader->Finished());
    EXPECT_EQ(interaction.errors, QStringList{downloader->Error()});
    EXPECT_FALSE(downloader->Error().isEmpty());
    // The final notification still tells the decompressor that the download is over.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices.back().finished);
    EXPECT_EQ(notices.back().available, 0);
    EXPECT_TRUE(server.Requests().empty());
}

// A volume that declares more bytes than the compressed folder has free ends the download with
// a message before anything is written (no sparse file of that size appears).
TEST_F(DownloaderTest, VolumeLargerThanTheFreeSpaceEndsTheDownloadBeforeWriting) {
    constexpr size_t kDeclared = 1000000000000000; // 10^15 bytes
    server.AddHandler("/files/huge.part1.rar",
                      [](const httplib::Request&, httplib::Response& response) {
                          response.set_content_provider(
                              kDeclared, "application/octet-stream",
                              [](size_t, size_t length, httplib::DataSink& sink) {
                                  const std::string zeros(std::min<size_t>(length, 65536), '\0');
                                  return sink.write(zeros.data(), zeros.size());
                              });
                      });
    TScriptedInteraction interaction;
    auto downloader = MakeDownloader({QString::fromStdString(server.Url("/files/huge.part1.rar"))});
    downloader->Start();
    ASSERT_TRUE(WaitUntil([&] { return !interaction.errors.isEmpty(); }, 10000));
    ASSERT_EQ(interaction.errors.size(), 1);
    const QString& message = interaction.errors[0];
    EXPECT_TRUE(message.startsWith(
        QStringLiteral("Not enough free space in ") + QDir::toNativeSeparators(compressed) +
        QStringLiteral(": the video needs ") + FormatSize(static_cast<int64_t>(kDeclared))))
        << message.toStdString();
    EXPECT_TRUE(message.endsWith(QStringLiteral(" is free."))) << message.toStdString();
    EXPECT_TRUE(downloader->Finished());
    qint64 written = 0;
    for (const QFileInfo& file : QDir(compressed).entryInfoList(QDir::Files))
        written += file.size();
    EXPECT_EQ(written, 0);
    // One request, for the header: no range was asked for.
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(DownloaderTest, DownloaderDestroyedBeforeItsErrorIsShownShowsNothing) {
    const QString blocker = dir + QStringLiteral("/blocker");
    QFile(blocker).open(QIODevice::WriteOnly);
    compressed = blocker + QStringLiteral("/compressed/");
    TScriptedInteraction interaction;
    auto downloader =
        MakeDownloader({Publish(QStringLiteral("v.part1.rar"), PatternBytes(5000, 1))});
    downloader->Start();
    downloader.reset();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(interaction.errors.isEmpty());
    EXPECT_TRUE(notices.empty());
}

TEST_F(DownloaderTest, StartWithoutLinksRaises) {
    auto downloader = MakeDownloader({});
    EXPECT_THROW(downloader->Start(), Exception);
    EXPECT_TRUE(QDir(compressed).isEmpty());
}

TEST(VideoFiles, PlayableExtensions) {
    for (const char* name : {"a.avi", "b.MKV", "c.d.divx", "e.rmvb", "f.mpg"})
        EXPECT_TRUE(IsVideoFile(QString::fromLatin1(name))) << name;
    for (const char* name : {"a.rar", "avi", "a.avi.rar", "", "a.mp4"})
        EXPECT_FALSE(IsVideoFile(QString::fromLatin1(name))) << name;
}

} // namespace
