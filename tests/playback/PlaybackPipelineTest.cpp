// The whole pipeline with the real programs on 127.0.0.1: tavilon-pack makes the volumes,
// tavilon-filehost serves them, the playback controller logs in, checks the links, downloads
// and has the real extractor write the video.

#include "api/Ttavilonapi.h"
#include "core/Errors.h"
#include "core/UserInteraction.h"
#include "download/TDoneRanges.h"
#include "download/TDownloader.h"
#include "download/TMultipartHttpDownloader.h"
#include "extract/TDecompressor.h"
#include "platform/OptionDefaults.h"
#include "platform/OptionsManager.h"
#include "platform/ProcessState.h"
#include "playback/PipelineSupport.h"
#include "playback/TGrowingFileSource.h"
#include "playback/TPlayer.h"
#include "playback/TVolumeBytes.h"
#include "rar/ArchiveWriter.h"
#include "server/filehost/FileHostProcess.h"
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
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <httplib.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using testenv::Pack;
using testenv::PrivateUnrarDir;
using testenv::TFileHostProcess;

using testenv::PatternBytes;
using testenv::ReadAll;
using testenv::WaitUntil;

namespace {

constexpr int64_t kVideoSize = 3600000; // more than 3 MiB
constexpr int kPipelineTimeoutMs = 120000;

void WriteFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// 0 when `path` does not exist.
ino_t InodeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Answers the engine's questions through functions a test sets.
class TTestInteraction final : public IUserInteraction {
public:
    TTestInteraction() { SetUserInteraction(this); }
    ~TTestInteraction() override { SetUserInteraction(nullptr); }

    std::function<bool(const QString&)> yesNo = [](const QString&) {
        return false;
    };
    std::function<bool(QString&)> text = [](QString&) {
        return false;
    };
    QStringList questions, prompts, errors;

    void ShowMessage(const QString&) override {}
    void ShowError(const QString& message) override { errors << message; }
    bool AskYesNo(const QString& question) override {
        questions << question;
        return yesNo(question);
    }
    bool AskText(const QString&, const QString& prompt, QString& value) override {
        prompts << prompt;
        return text(value);
    }
    void ShowStatus(const QString&) override {}
    void HideStatus() override {}
};

class PlaybackPipeline : public testing::Test {
protected:
    void SetUp() override {
        if (!OptionsManager().FindSection(LoginSection))
            RegisterOptionDefaults();
        work = testenv::MakeTempDir(QStringLiteral("playback"));
        video = PatternBytes(kVideoSize, 11);
        sourcePath = work + QStringLiteral("/movie.avi");
        WriteFile(sourcePath, video);
    }
    void TearDown() override {
        if (player)
            player->Release();
        QCoreApplication::processEvents();
        data.reset();
        qunsetenv("TAVILON_FILEHOST_URL");
        qunsetenv("TAVILON_UNRAR_IDLE_TIMEOUT_MS");
    }

    // The data module of a client whose file host is `url`, logged in as ann.
    void Connect(const QString& url, bool login = true) {
        qputenv("TAVILON_FILEHOST_URL", url.toUtf8());
        TOptionValues* account = OptionsManager().FindSection(LoginSection);
        account->SetString(QStringLiteral("Username"), QStringLiteral("ann"));
        account->SetString(QStringLiteral("Password"), QStringLiteral("pw"));
        data = std::make_unique<Ttavilonapi>();
        data->Folders.CompressedDir = work + QStringLiteral("/compressed/");
        data->Folders.UncompressedDir = work + QStringLiteral("/uncompressed/");
        data->Folders.UnrarDir = PrivateUnrarDir();
        CreateDirectory(data->Folders.CompressedDir);
        CreateDirectory(data->Folders.UncompressedDir);
        // Stalled connections are given up quickly here.
        data->MPHTTP->StallTimeoutMs = 3000;
        data->MPHTTP->RestartDelayMs = 50;
        if (login) {
            ASSERT_TRUE(data->Login());
        }
    }

    void MakePlayer(const QStringList& links, const QString& password = {}) {
        player = data->NewPlayer();
        player->SetOnVideoFileReady([this](TDownloader*, const QString& fileName) {
            if (readyPath.isEmpty()) {
                readyPath = fileName;
                readySize = QFileInfo(fileName).size();
                readyAvailable = player->Downloader()->Available();
                readyFinished = player->Downloader()->Finished();
            }
            ++readyCount;
        });
        player->Links = links;
        player->ArchivePassword = password;
        player->TailEarly = tailEarly;
    }

    // Waits until the download is in volume `index` (from 0) and `started` holds there: the
    // moment a test stops a playback inside a volume.
    void WaitInsideVolume(int index, const std::function<bool()>& started) {
        const auto inside = [&] {
            return player->Downloader()->VolumeIndex() == index && started();
        };
        ASSERT_TRUE(WaitUntil([&] { return inside() || player->Downloader()->Finished(); },
                              kPipelineTimeoutMs));
        ASSERT_TRUE(inside()) << "the run was not seen inside volume " << index + 1;
    }

    // Runs the download to its end: every volume in, the video extracted completely and
    // reported ready (the ready check may come a poll after the last byte).
    void PlayToEnd(const QString& expectedPath) {
        ASSERT_TRUE(WaitUntil(
            [&] {
                return player->Downloader()->Finished() && readyCount >= 1 &&
                       QFileInfo(expectedPath).size() == static_cast<qint64>(video.size());
            },
            kPipelineTimeoutMs))
            << "finished " << player->Downloader()->Finished() << ", ready " << readyCount
            << ", extracted " << QFileInfo(expectedPath).size();
        // The extractor writes the video in order, so the size tells that it is all there.
        EXPECT_TRUE(ReadAll(expectedPath) == video);
        EXPECT_TRUE(player->Downloader()->SkippedVolumes().isEmpty());
        EXPECT_EQ(QFileInfo(readyPath), QFileInfo(expectedPath));
        EXPECT_GE(readyCount, 1);
    }

    QString work, sourcePath;
    QByteArray video;
    std::unique_ptr<Ttavilonapi> data;
    TTestInteraction interaction;
    QPointer<TPlayer> player;
    QString readyPath;
    int64_t readySize = -1;
    int64_t readyAvailable = -1;
    bool readyFinished = false;
    int readyCount = 0;
    // The volumes come strictly in order, unless a test has the later volumes' heads, the tail
    // and the places the player waits at fetched beside them.
    bool tailEarly = false;
};

struct TPipelineCase {
    const char* name;
    QStringList packOptions;
    const char* passwordLine; // nullptr: none
    QStringList serveOptions;
};

void PrintTo(const TPipelineCase& c, std::ostream* out) {
    *out << c.name;
}

class PipelineCases : public PlaybackPipeline, public testing::WithParamInterface<TPipelineCase> {};

TEST_P(PipelineCases, ExtractedVideoIsByteIdentical) {
    const TPipelineCase& c = GetParam();
    TFileHostProcess host(c.serveOptions);
    ASSERT_TRUE(host.Running());
    host.AddUser(QStringLiteral("ann"), QStringLiteral("pw"));
    const QStringList volumes = Pack(sourcePath, QStringLiteral("1M"), c.packOptions);
    ASSERT_EQ(volumes.size(), 4);
    const QStringList links = host.Add(volumes);
    Connect(host.Url());
    const QString password = c.passwordLine ? QString::fromLatin1(c.passwordLine) : QString();
    interaction.text = [password](QString& value) {
        value = password.trimmed();
        return true;
    };
    MakePlayer(links, password);
    player->Start();
    PlayToEnd(data->Folders.UncompressedDir + QStringLiteral("movie.avi"));
    EXPECT_GT(readySize, TDownloader::VideoReadySize);
    for (int i = 1; i <= 4; ++i)
        EXPECT_TRUE(
            QFile::exists(data->Folders.CompressedDir + QStringLiteral("movie.part%1.rar").arg(i)));
    // The "password:" line answers for encrypted headers too: nobody is asked.
    EXPECT_TRUE(interaction.prompts.isEmpty());
    EXPECT_TRUE(interaction.errors.isEmpty())
        << interaction.errors.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Sets, PipelineCases,
    testing::Values(TPipelineCase{"Plain", {}, nullptr, {}},
                    TPipelineCase{"Password",
                                  {QStringLiteral("--password"), QStringLiteral("s3cret")},
                                  "  s3cret ",
                                  {}},
                    TPipelineCase{"Rar4EncryptedHeaders",
                                  {QStringLiteral("--format"), QStringLiteral("4"),
                                   QStringLiteral("--password"), QStringLiteral("pw2"),
                                   QStringLiteral("--encrypt-headers")},
                                  "pw2",
                                  {}},
                    // Fault injection: a share of the answers is cut off, one range stalls.
                    TPipelineCase{"ResetsAndStall",
                                  {},
                                  nullptr,
                                  {QStringLiteral("--reset-share"), QStringLiteral("0.15"),
                                   QStringLiteral("--stall-count"), QStringLiteral("1"),
                                   QStringLiteral("--stall-seconds"), QStringLiteral("60")}},
                    TPipelineCase{"PasswordUnderFaults",
                                  {QStringLiteral("--password"), QStringLiteral("s3cret")},
                                  "s3cret",
                                  {QStringLiteral("--reset-share"), QStringLiteral("0.3")}}),
    [](const testing::TestParamInfo<TPipelineCase>& info) { return std::string(info.param.name); });

TEST_F(PlaybackPipeline, PlainVideoLinkLandsInTheUncompressedFolder) {
    // Each connection is slowed so that the video is ready well before its last byte is in.
    TFileHostProcess host({QStringLiteral("--rate-limit"), QStringLiteral("100000")});
    ASSERT_TRUE(host.Running());
    host.AddUser(QStringLiteral("ann"), QStringLiteral("pw"));
    const QStringList links = host.Add({sourcePath});
    Connect(host.Url());
    MakePlayer(links);
    player->Start();
    PlayToEnd(data->Folders.UncompressedDir + QStringLiteral("movie.avi"));
    EXPECT_EQ(player->Decompressor()->ExtractedFileName(), QStringLiteral("movie.avi"));
    // Ready counts the complete start of the file, not its (sparse) size.
    ASSERT_FALSE(readyFinished) << "the download ended before the video was ready";
    EXPECT_GT(readyAvailable, TDownloader::VideoReadySize);
    EXPECT_TRUE(QDir(data->Folders.CompressedDir).entryList(QDir::Files).isEmpty());
}

// A set packed as others pack it, the subtitle stored after the video in the last volume: the
// playback writes the subtitle from the early bytes of the volumes (their heads, the last one's
// tail) while most of the download is still to come, and the extractor, which reaches it only
// after the whole video, writes the same bytes again.
TEST_F(PlaybackPipeline, ASubtitleAfterTheVideoArrivesLongBeforeTheDownloadEnds) {
    constexpr int64_t kLateVolumeSize = 2 * TDownloader::TailSize;
    // Three volumes larger than the tail fetched early, slow enough that the set takes seconds:
    // the later volumes' heads and the last one's tail are a small part of it.
    video = PatternBytes(3 * kLateVolumeSize - 300000, 13);
    WriteFile(sourcePath, video);
    TFileHostProcess host({QStringLiteral("--rate-limit"), QStringLiteral("200000")});
    ASSERT_TRUE(host.Running());
    host.AddUser(QStringLiteral("ann"), QStringLiteral("pw"));
    const QByteArray subtitle =
        QByteArray("1\n00:00:01,000 --> 00:00:04,000\nStored after the video\n\n").repeated(30);
    WriteFile(work + QStringLiteral("/movie.srt"), subtitle);
    const QString packed = testenv::MakeTempDir(QStringLiteral("late"));
    rar::PackOptions options;
    options.volumeSize = kLateVolumeSize;
    const std::vector<std::string> paths =
        rar::PackArchive({{sourcePath.toStdString(), "movie.avi"},
                          {(work + QStringLiteral("/movie.srt")).toStdString(), "movie.srt"}},
                         packed.toStdString(), "movie", options);
    ASSERT_EQ(paths.size(), 3u);
    QStringList volumes;
    int64_t setSize = 0;
    for (const std::string& path : paths) {
        volumes << QString::fromStdString(path);
        setSize += QFileInfo(volumes.back()).size();
    }
    Connect(host.Url());
    tailEarly = true;
    MakePlayer(host.Add(volumes));
    player->Start();

    const QString written = data->Folders.UncompressedDir + QStringLiteral("movie.srt");
    const auto doneBytes = [&] {
        int64_t sum = 0;
        const auto done = player->Downloader()->DoneRanges();
        for (std::size_t v = 0; v < static_cast<std::size_t>(volumes.size()); ++v)
            for (const auto& [from, end] : done->Ranges(v))
                sum += static_cast<int64_t>(end - from);
        return sum;
    };
    int64_t doneWhenWritten = -1;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (QFileInfo(written).size() == subtitle.size())
                doneWhenWritten = doneBytes();
            return doneWhenWritten >= 0 || player->Downloader()->Finished();
        },
        kPipelineTimeoutMs));
    ASSERT_GE(doneWhenWritten, 0) << "the subtitle came only with the end of the download";
    EXPECT_LT(doneWhenWritten, setSize / 2);
    EXPECT_TRUE(ReadAll(written) == subtitle);
    EXPECT_EQ(player->Decompressor()->SubtitleFileNames(),
              QStringList{QStringLiteral("movie.srt")});

    // A second name keeps the file written early, so its inode cannot come back for another.
    const QString kept = work + QStringLiteral("/early.srt");
    ASSERT_EQ(::link(QFile::encodeName(written).constData(), QFile::encodeName(kept).constData()),
              0);
    const ino_t early = InodeOf(kept);
    PlayToEnd(data->Folders.UncompressedDir + QStringLiteral("movie.avi"));
    const qint64 extractor = player->Decompressor()->ExtractorProcessId();
    ASSERT_TRUE(WaitUntil([&] { return !ProcessRunning(extractor); }, kPipelineTimeoutMs));
    EXPECT_NE(InodeOf(written), early) << "the extractor did not write the subtitle again";
    EXPECT_TRUE(ReadAll(written) == subtitle);
    EXPECT_TRUE(player->Decompressor()->ExtractorFailure().isEmpty())
        << player->Decompressor()->ExtractorFailure().toStdString();
    EXPECT_TRUE(interaction.errors.isEmpty())
        << interaction.errors.join(QLatin1Char('\n')).toStdString();
}

// A video no longer than the ready size never passes it: it plays once it is whole, packed
// in volumes or behind a plain link.
class ShortVideo : public PlaybackPipeline, public testing::WithParamInterface<bool> {};

TEST_P(ShortVideo, IsReadyOnceWhole) {
    video = PatternBytes(TDownloader::VideoReadySize / 2, 12);
    WriteFile(sourcePath, video);
    TFileHostProcess host;
    ASSERT_TRUE(host.Running());
    host.AddUser(QStringLiteral("ann"), QStringLiteral("pw"));
    const bool packed = GetParam();
    const QStringList links =
        host.Add(packed ? Pack(sourcePath, QStringLiteral("200K")) : QStringList{sourcePath});
    Connect(host.Url());
    MakePlayer(links);
    player->Start();
    PlayToEnd(data->Folders.UncompressedDir + QStringLiteral("movie.avi"));
    EXPECT_EQ(readySize, video.size());
}

INSTANTIATE_TEST_SUITE_P(Links, ShortVideo, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Volumes" : "PlainLink");
                         });

TEST_F(PlaybackPipeline, PasswordPromptWhileVolumesEnd) {
    // No password line and encrypted headers: the decompressor asks from inside its first
    // notification. The answer comes after a nested event loop during which the volumes end;
    // the next volume must wait for the prompt without blocking it.
    TFileHostProcess host;
    ASSERT_TRUE(host.Running());
    host.AddUser(QStringLiteral("ann"), QStringLiteral("pw"));
    const QStringList volumes = Pack(
        sourcePath, QStringLiteral("1M"),
        {QStringLiteral("--password"), QStringLiteral("pw3"), QStringLiteral("--encrypt-headers")});
    const QStringList links = host.Add(volumes);
    Connect(host.Url());
    int volumesSeenDuringPrompt = -1;
    interaction.text = [&](QString& value) {
        QEventLoop loop;
        QTimer::singleShot(1500, &loop, &QEventLoop::quit);
        loop.exec();
        volumesSeenDuringPrompt = player->Downloader()->VolumeIndex();
        value = QStringLiteral("pw3");
        return true;
    };
    MakePlayer(links);
    player->Start();
    PlayToEnd(data->Folders.UncompressedDir + QStringLiteral("movie.avi"));
    EXPECT_EQ(interaction.prompts.size(), 1);
    // The first volume ended during the prompt; the second waited for it.
    EXPECT_EQ(volumesSeenDuringPrompt, 0);
}

// The same video played twice into the same folders, the first playback ended while its third
// volume is in transfer. The second must not take the first one's volumes for its own: an
// extractor that saw the old volume 2 while volume 1 was downloaded again would read "volume ends
// early" and stop there.
TEST_F(PlaybackPipeline, SecondRunAfterAnEndedOneIsByteIdentical) {
    // Slow enough that a volume takes seconds: the first run is seen inside volume 3.
    TFileHostProcess host({QStringLiteral("--rate-limit"), QStringLiteral("30000")});
    ASSERT_TRUE(host.Running());
    host.AddUser(QStringLiteral("ann"), QStringLiteral("pw"));
    const QStringList links = host.Add(Pack(sourcePath, QStringLiteral("1M")));
    ASSERT_EQ(links.size(), 4);
    Connect(host.Url());

    MakePlayer(links);
    player->Start();
    ASSERT_NO_FATAL_FAILURE(
        WaitInsideVolume(2, [this] { return player->Downloader()->Available() > 0; }));
    const int64_t thirdVolumeSize = player->Multipart()->ContentLength();
    const int64_t thirdVolumeIn = player->Downloader()->Available();
    player->Release();
    ASSERT_TRUE(WaitUntil([] { return !ProcessRunning(TPlayer::LastExtractorProcessId()); }));
    ASSERT_LT(thirdVolumeIn, thirdVolumeSize);
    const QString extracted = data->Folders.UncompressedDir + QStringLiteral("movie.avi");
    ASSERT_LT(QFileInfo(extracted).size(), video.size());

    readyPath.clear();
    readyCount = 0;
    MakePlayer(links);
    player->Start();
    PlayToEnd(extracted);
    EXPECT_TRUE(interaction.errors.isEmpty())
        << interaction.errors.join(QLatin1Char('\n')).toStdString();
}

// Resumed downloads. The file host logs every request; a volume's ranges are the requests for
// its file that carry a Range header.
using TByteRange = std::pair<int64_t, int64_t>; // [first, last]

std::vector<TByteRange> RangesAsked(const QStringList& log, const QString& volumeName) {
    std::vector<TByteRange> ranges;
    for (const QString& line : log) {
        const QStringList f = line.split(QLatin1Char(' '));
        if (f.size() != 6 || f[5] != QLatin1String("start") ||
            !f[3].section(QLatin1Char('?'), 0, 0).endsWith(QLatin1Char('/') + volumeName) ||
            !f[4].startsWith(QLatin1String("bytes=")))
            continue;
        const QStringList bounds = f[4].mid(6).split(QLatin1Char('-'));
        ranges.emplace_back(bounds.value(0).toLongLong(), bounds.value(1).toLongLong());
    }
    return ranges;
}

// The union of `ranges` is exactly [0, size).
bool CoverWhole(std::vector<TByteRange> ranges, int64_t size) {
    std::sort(ranges.begin(), ranges.end());
    int64_t end = 0;
    for (const auto& [first, last] : ranges) {
        if (first > end)
            return false;
        end = std::max(end, last + 1);
    }
    return end == size;
}

class ResumePipeline : public PlaybackPipeline {
protected:
    // A file host that logs its requests, with each connection slowed to `rate` bytes a second
    // (0: no limit), serving `video` packed into `volumeCount` volumes of `volumeSize`.
    void Serve(int rate = 0, const QStringList& packOptions = {},
               const QString& volumeSize = QStringLiteral("1M"), int volumeCount = 4) {
        QStringList options{QStringLiteral("--log")};
        if (rate > 0)
            options << QStringLiteral("--rate-limit") << QString::number(rate);
        host = std::make_unique<TFileHostProcess>(options);
        ASSERT_TRUE(host->Running());
        host->AddUser(QStringLiteral("ann"), QStringLiteral("pw"));
        links = host->Add(Pack(sourcePath, volumeSize, packOptions));
        ASSERT_EQ(links.size(), volumeCount);
        Connect(host->Url());
    }
    QString Volume(int number) const { return data->Folders.CompressedDir + VolumeName(number); }
    static QString VolumeName(int number) { return QStringLiteral("movie.part%1.rar").arg(number); }
    QString Extracted() const {
        return data->Folders.UncompressedDir + QStringLiteral("movie.avi");
    }
    // Plays the video to its end, then waits for its extractor to end.
    void PlayWhole() {
        MakePlayer(links, password);
        player->Start();
        PlayToEnd(Extracted());
        EndPlayer();
    }
    void EndPlayer() {
        player->Release();
        ASSERT_TRUE(WaitUntil([] { return !ProcessRunning(TPlayer::LastExtractorProcessId()); }));
        readyPath.clear();
        readyCount = 0;
    }
    // Plays again from the start with a clean log; checks on the way that the extracted file is
    // a prefix of the video at every look.
    void PlayAgain() {
        host->ClearLog();
        MakePlayer(links, password);
        player->Start();
        checkedSize = -1;
        ASSERT_TRUE(
            WaitUntil([&] { return ExtractedIsAPrefix() && player->Downloader()->Finished(); },
                      kPipelineTimeoutMs));
        PlayToEnd(Extracted());
        EXPECT_TRUE(interaction.errors.isEmpty())
            << interaction.errors.join(QLatin1Char('\n')).toStdString();
        log = host->RequestLog();
    }
    // Checks that the extracted file is a prefix of the video whenever its size changed; false
    // until the extractor started (the listing before it removes an earlier video).
    bool ExtractedIsAPrefix() {
        if (!player->Decompressor()->ExtractorStarted())
            return false;
        const QByteArray extracted = ReadAll(Extracted());
        if (extracted.size() != checkedSize && extracted != "<missing>") {
            checkedSize = extracted.size();
            EXPECT_TRUE(video.startsWith(extracted)) << "at " << checkedSize;
        }
        return true;
    }
    // The number of requests for the volume's file without a range: its first request.
    int FirstRequests(int number) const {
        return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const QString& line) {
            const QStringList f = line.split(QLatin1Char(' '));
            return f.size() == 6 && f[5] == QLatin1String("start") && f[4] == QLatin1String("-") &&
                   f[3].section(QLatin1Char('?'), 0, 0)
                       .endsWith(QLatin1Char('/') + VolumeName(number));
        }));
    }

    std::unique_ptr<TFileHostProcess> host;
    QStringList links;
    QString password;
    QStringList log;
    int64_t checkedSize = -1;
};

// The headers of each kind of set are read to the end of every volume, with the "password:"
// line where they are encrypted.
class KeptVolumes : public ResumePipeline, public testing::WithParamInterface<TPipelineCase> {};

TEST_P(KeptVolumes, AreNotDownloadedByTheNextPlayback) {
    Serve(0, GetParam().packOptions);
    password = GetParam().passwordLine ? QString::fromLatin1(GetParam().passwordLine) : QString();
    PlayWhole();
    PlayAgain();
    for (int number = 1; number <= 4; ++number) {
        EXPECT_TRUE(RangesAsked(log, VolumeName(number)).empty()) << number;
        // The host was asked for its length once.
        EXPECT_EQ(FirstRequests(number), 1) << number;
    }
    EXPECT_TRUE(interaction.prompts.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Sets, KeptVolumes,
    testing::Values(TPipelineCase{"Rar5", {}, nullptr, {}},
                    TPipelineCase{"Rar5EncryptedHeaders",
                                  {QStringLiteral("--password"), QStringLiteral("s3cret"),
                                   QStringLiteral("--encrypt-headers")},
                                  " s3cret ",
                                  {}},
                    TPipelineCase{"Rar4EncryptedHeaders",
                                  {QStringLiteral("--format"), QStringLiteral("4"),
                                   QStringLiteral("--password"), QStringLiteral("pw2"),
                                   QStringLiteral("--encrypt-headers")},
                                  "pw2",
                                  {}}),
    [](const testing::TestParamInfo<TPipelineCase>& info) { return std::string(info.param.name); });

TEST_F(ResumePipeline, PlaybackStoppedInsideAVolumeResumesIt) {
    // Slow enough that a volume takes seconds: the first run is stopped inside volume 3.
    Serve(30000);
    MakePlayer(links);
    player->Start();
    ASSERT_NO_FATAL_FAILURE(
        WaitInsideVolume(2, [this] { return player->Downloader()->Available() > 0; }));
    const int64_t thirdSize = player->Multipart()->ContentLength();
    EndPlayer();
    // What the record of volume 3 says was done when the playback stopped.
    TDoneRanges recorded;
    ASSERT_TRUE(recorded.LoadVolume(2, static_cast<std::uint64_t>(thirdSize),
                                    TFileHostProcess::IdOf(links[2]),
                                    Volume(3) + QStringLiteral(".ranges")));
    const auto done = recorded.Ranges(2);
    ASSERT_FALSE(done.empty());
    ASSERT_FALSE(recorded.Covers(2, static_cast<std::uint64_t>(thirdSize)));

    // The resumed volume stays out of the extractor's sight until it is complete.
    bool sawTemporary = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (QFile::exists(Volume(3) + QStringLiteral(".partial"))) {
            sawTemporary = true;
            EXPECT_FALSE(QFile::exists(Volume(3)));
        }
    });
    look.start(5);
    PlayAgain();
    EXPECT_TRUE(sawTemporary);
    EXPECT_TRUE(RangesAsked(log, VolumeName(1)).empty());
    EXPECT_TRUE(RangesAsked(log, VolumeName(2)).empty());
    // Volume 3: only what the record did not hold.
    const std::vector<TByteRange> third = RangesAsked(log, VolumeName(3));
    ASSERT_FALSE(third.empty());
    int64_t asked = 0;
    for (const auto& [first, last] : third) {
        asked += last - first + 1;
        for (const auto& [from, end] : done)
            EXPECT_TRUE(last < static_cast<int64_t>(from) || first >= static_cast<int64_t>(end))
                << first << "-" << last << " was recorded done";
    }
    EXPECT_LT(asked, thirdSize);
    EXPECT_TRUE(CoverWhole(RangesAsked(log, VolumeName(4)), QFileInfo(Volume(4)).size()));
    EXPECT_FALSE(QFile::exists(Volume(3) + QStringLiteral(".partial")));
}

// Stopped inside volume 3, stopped again while the second playback was filling it under its
// temporary name, then played a third time: the third takes the temporary file back with the
// ranges recorded so far and fetches only the rest; what the second wrote outside them counts
// for nothing.
TEST_F(ResumePipeline, VolumeStoppedTwiceIsTakenBackFromItsTemporaryFile) {
    Serve(30000);
    const auto thirdVolumeDone = [this] {
        return player->Downloader()->DoneRanges()->Ranges(2);
    };
    const auto bytesIn = [](const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
        std::uint64_t bytes = 0;
        for (const auto& [from, end] : ranges)
            bytes += end - from;
        return bytes;
    };
    MakePlayer(links);
    player->Start();
    ASSERT_NO_FATAL_FAILURE(WaitInsideVolume(2, [&] { return !thirdVolumeDone().empty(); }));
    const std::uint64_t firstRunBytes = bytesIn(thirdVolumeDone());
    EndPlayer();

    // The second playback is stopped while bytes arrive in the temporary file.
    const QString temporary = Volume(3) + QStringLiteral(".partial");
    MakePlayer(links);
    player->Start();
    const auto filledFurther = [&] {
        return QFile::exists(temporary) && player->Downloader()->VolumeIndex() == 2 &&
               player->Multipart()->TotalCount() > 0;
    };
    checkedSize = -1;
    ASSERT_TRUE(WaitUntil(
        [&] {
            ExtractedIsAPrefix();
            return filledFurther() || player->Downloader()->Finished();
        },
        kPipelineTimeoutMs));
    ASSERT_TRUE(filledFurther()) << "the second run was not seen filling volume 3";
    const int64_t thirdSize = player->Multipart()->ContentLength();
    EndPlayer();
    ASSERT_TRUE(QFile::exists(temporary));
    EXPECT_FALSE(QFile::exists(Volume(3)));
    TDoneRanges recorded;
    ASSERT_TRUE(recorded.LoadVolume(2, static_cast<std::uint64_t>(thirdSize),
                                    TFileHostProcess::IdOf(links[2]),
                                    Volume(3) + QStringLiteral(".ranges")));
    const auto done = recorded.Ranges(2);
    ASSERT_GE(bytesIn(done), firstRunBytes);
    ASSERT_FALSE(recorded.Covers(2, static_cast<std::uint64_t>(thirdSize)));

    PlayAgain();
    const std::vector<TByteRange> third = RangesAsked(log, VolumeName(3));
    ASSERT_FALSE(third.empty());
    for (const auto& [first, last] : third)
        for (const auto& [from, end] : done)
            EXPECT_TRUE(last < static_cast<int64_t>(from) || first >= static_cast<int64_t>(end))
                << first << "-" << last << " was recorded done";
    EXPECT_TRUE(RangesAsked(log, VolumeName(1)).empty());
    EXPECT_TRUE(RangesAsked(log, VolumeName(2)).empty());
    EXPECT_FALSE(QFile::exists(temporary));
    EXPECT_TRUE(ReadAll(Volume(3)) == ReadAll(host->StoredFile(TFileHostProcess::IdOf(links[2]))));
}

// A resumed volume fills out of the extractor's sight, and no range of it may end for longer than
// the extractor waits without news: the count it has is written again while bytes arrive, so it
// waits for the volume instead of giving up. The last volume is stopped after its first ranges,
// then served again from the same store so slowly that its other ranges take longer than the
// shortened idle timeout.
TEST_F(ResumePipeline, ExtractorWaitsForAResumedVolumeSlowerThanItsIdleTimeout) {
    Serve(30000);
    MakePlayer(links);
    player->Start();
    const auto lastVolumeBegun = [this] {
        const TDownloader* downloader = player->Downloader();
        return downloader->VolumeIndex() == 3 && !downloader->DoneRanges()->Ranges(3).empty();
    };
    ASSERT_TRUE(WaitUntil([&] { return lastVolumeBegun() || player->Downloader()->Finished(); },
                          kPipelineTimeoutMs));
    ASSERT_TRUE(lastVolumeBegun()) << "the first run was not seen inside volume 4";
    EndPlayer();

    // About one range's time on each connection, several times the idle timeout.
    constexpr int kSlowRate = 3000;
    constexpr int kIdleTimeoutMs = 2500;
    const QString store = host->Store();
    const QString oldHost = QStringLiteral("127.0.0.1:%1").arg(host->Port());
    host.reset();
    host = std::make_unique<TFileHostProcess>(QStringList{QStringLiteral("--log"),
                                                          QStringLiteral("--rate-limit"),
                                                          QString::number(kSlowRate)},
                                              store);
    ASSERT_TRUE(host->Running());
    for (QString& link : links)
        link.replace(oldHost, QStringLiteral("127.0.0.1:%1").arg(host->Port()));
    Connect(host->Url());
    qputenv("TAVILON_UNRAR_IDLE_TIMEOUT_MS", QByteArray::number(kIdleTimeoutMs));
    PlayAgain();
    EXPECT_TRUE(player->Decompressor()->ExtractorFailure().isEmpty())
        << player->Decompressor()->ExtractorFailure().toStdString();
    // The volume was resumed, not fetched again.
    EXPECT_FALSE(RangesAsked(log, VolumeName(4)).empty());
    EXPECT_FALSE(CoverWhole(RangesAsked(log, VolumeName(4)), QFileInfo(Volume(4)).size()));
}

TEST_F(ResumePipeline, PlainVideoStoppedHalfwayResumesUnderItsName) {
    TFileHostProcess plainHost(
        {QStringLiteral("--log"), QStringLiteral("--rate-limit"), QStringLiteral("30000")});
    ASSERT_TRUE(plainHost.Running());
    plainHost.AddUser(QStringLiteral("ann"), QStringLiteral("pw"));
    links = plainHost.Add({sourcePath});
    Connect(plainHost.Url());
    MakePlayer(links);
    player->Start();
    ASSERT_TRUE(WaitUntil(
        [&] { return player->Downloader()->DoneRanges()->FirstGap(0, 0) > uint64_t{1500000}; },
        kPipelineTimeoutMs));
    EndPlayer();

    plainHost.ClearLog();
    MakePlayer(links);
    player->Start();
    // The video plays from its file as it fills: resumed under its own name.
    PlayToEnd(Extracted());
    int64_t asked = 0;
    for (const auto& [first, last] :
         RangesAsked(plainHost.RequestLog(), QStringLiteral("movie.avi")))
        asked += last - first + 1;
    EXPECT_GT(asked, 0);
    EXPECT_LE(asked, video.size() - 1500000);
}

// What is wrong with the earlier copy of volume 2, and which volumes are fetched afresh then.
struct TUnusableCase {
    const char* name;
    std::function<void(class UnusableEarlierCopy&)> spoil;
    std::vector<int> fetched;
};

void PrintTo(const TUnusableCase& c, std::ostream* out) {
    *out << c.name;
}

class UnusableEarlierCopy : public ResumePipeline,
                            public testing::WithParamInterface<TUnusableCase> {
public:
    void WriteRecord(const QByteArray& text) {
        WriteFile(Volume(2) + QStringLiteral(".ranges"), text);
    }
    // A byte of the main header's checksum changed; size and record stay.
    void DamageHeaders() {
        QFile file(Volume(2));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(9));
        const char byte = file.read(1).at(0);
        ASSERT_TRUE(file.seek(9));
        file.write(QByteArray(1, static_cast<char>(byte ^ 0x5A)));
    }
    void CutVolume() { ASSERT_TRUE(QFile::resize(Volume(2), QFileInfo(Volume(2)).size() - 1000)); }
    // The volume moved out of the folder, a symbolic link left in its place.
    void LinkOutOfTheFolder() {
        outside =
            testenv::MakeTempDir(QStringLiteral("outside")) + QLatin1Char('/') + VolumeName(2);
        ASSERT_TRUE(QFile::rename(Volume(2), outside));
        ASSERT_TRUE(QFile::link(outside, Volume(2)));
        outsideContent = ReadAll(outside);
    }
    QString outside;
    QByteArray outsideContent;

    // The next playback is of another video whose set has the same names and sizes.
    void PlayAnotherSetOfTheSameNames() {
        const QString folder = testenv::MakeTempDir(QStringLiteral("other"));
        video = PatternBytes(video.size(), 99);
        WriteFile(folder + QStringLiteral("/movie.avi"), video);
        const QStringList other = Pack(folder + QStringLiteral("/movie.avi"), QStringLiteral("1M"));
        ASSERT_EQ(other.size(), links.size());
        for (int i = 0; i < other.size(); ++i)
            ASSERT_EQ(QFileInfo(other[i]).size(), QFileInfo(Volume(i + 1)).size());
        links = host->Add(other);
    }
    // A record for the right source but another length.
    void RecordAnotherLength() {
        WriteRecord("tavilon volume ranges 1\nlength 5\nsource " +
                    TFileHostProcess::IdOf(links[1]).toLatin1() + "\n0 5\n");
    }

    // The host's files replaced by the same video in volumes of another size.
    void RepackOnTheHost() {
        const QStringList other = Pack(sourcePath, QStringLiteral("900K"));
        ASSERT_EQ(other.size(), links.size());
        for (int i = 0; i < other.size(); ++i) {
            const QString stored = host->StoredFile(TFileHostProcess::IdOf(links[i]));
            ASSERT_FALSE(stored.isEmpty());
            ASSERT_NE(QFileInfo(stored).size(), QFileInfo(other[i]).size());
            WriteFile(stored, ReadAll(other[i]));
        }
    }
};

TEST_P(UnusableEarlierCopy, FetchesTheVolumeAfresh) {
    Serve();
    PlayWhole();
    GetParam().spoil(*this);
    PlayAgain();
    for (int number = 1; number <= 4; ++number) {
        const bool fetched =
            std::count(GetParam().fetched.begin(), GetParam().fetched.end(), number);
        const std::vector<TByteRange> asked = RangesAsked(log, VolumeName(number));
        if (fetched)
            EXPECT_TRUE(CoverWhole(asked, QFileInfo(Volume(number)).size())) << number;
        else
            EXPECT_TRUE(asked.empty()) << number;
    }
    if (!outside.isEmpty()) {
        EXPECT_TRUE(ReadAll(outside) == outsideContent) << "written through the link";
        EXPECT_FALSE(QFileInfo(Volume(2)).isSymLink());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Copies, UnusableEarlierCopy,
    testing::Values(
        TUnusableCase{
            "DamagedRecord",
            [](UnusableEarlierCopy& t) { t.WriteRecord("tavilon volume ranges 1\nlength x\n"); },
            {2}},
        TUnusableCase{"HeadersDamaged", [](UnusableEarlierCopy& t) { t.DamageHeaders(); }, {2}},
        TUnusableCase{
            "RecordLongerThanTheFile", [](UnusableEarlierCopy& t) { t.CutVolume(); }, {2}},
        TUnusableCase{
            "RecordOfAnotherLength", [](UnusableEarlierCopy& t) { t.RecordAnotherLength(); }, {2}},
        TUnusableCase{"AnotherSetOfTheSameNamesAndSizes",
                      [](UnusableEarlierCopy& t) { t.PlayAnotherSetOfTheSameNames(); },
                      {1, 2, 3, 4}},
        TUnusableCase{"SymbolicLinkOutOfTheFolder",
                      [](UnusableEarlierCopy& t) { t.LinkOutOfTheFolder(); },
                      {2}},
        TUnusableCase{"HostFilesChangedSize",
                      [](UnusableEarlierCopy& t) { t.RepackOnTheHost(); },
                      {1, 2, 3, 4}}),
    [](const testing::TestParamInfo<TUnusableCase>& info) { return std::string(info.param.name); });

// Seeks far ahead while the download is still in its first volumes, the player reading from the
// volumes: the later volumes' heads and the tail come first, beside the volume in transfer; then
// a side transfer brings the bytes where the player waits, in a volume the download has not
// reached. Such a volume stays out of the extractor's sight under its temporary name, and the
// download resumes it from what the side transfer left.
class SeekAheadPipeline : public ResumePipeline {
protected:
    static constexpr int64_t kLongVideoSize = 24 * 1000 * 1000;
    static constexpr int64_t kReadSize = 64 * 1024;

    void SetUp() override {
        ResumePipeline::SetUp();
        video = PatternBytes(kLongVideoSize, 23);
        WriteFile(sourcePath, video);
        tailEarly = true;
    }
    void TearDown() override {
        if (source)
            source->Abort();
        if (reading.valid())
            reading.wait();
        ResumePipeline::TearDown();
    }

    // Opens the video the way the player window does with seek ahead: from the volumes, a read
    // that waits moving the download there.
    void OpenFromTheVolumes() {
        ASSERT_TRUE(WaitUntil([&] { return readyCount > 0; }, kPipelineTimeoutMs));
        bytes = player->VideoBytes(readyPath, kLongVideoSize);
        ASSERT_TRUE(bytes) << "the video is not read from the volumes";
        source = std::make_unique<TGrowingFileSource>(readyPath);
        source->SetFinalSize(kLongVideoSize);
        source->SetVolumeBytes(bytes);
        source->SetOnWantBytes([this](int64_t at) {
            QMetaObject::invokeMethod(
                player,
                [this, at] {
                    if (player)
                        player->WantVideoBytes(bytes, at);
                },
                Qt::QueuedConnection);
        });
        ASSERT_TRUE(source->Open());
        source->SetOpened();
    }
    // Reads kReadSize bytes at `fraction` of the video, serving events meanwhile and checking
    // the extracted file on the way. The volume the bytes lie in, and the volume in transfer
    // when they had come.
    std::pair<int, int> ReadAt(double fraction) {
        const auto offset = static_cast<int64_t>(fraction * kLongVideoSize);
        reading = std::async(std::launch::async, [this, offset] {
            QByteArray out(kReadSize, '\0');
            if (!source->Seek(offset))
                return QByteArray("seek failed");
            int64_t done = 0;
            while (done < kReadSize) {
                const int64_t n = source->Read(out.data() + done, kReadSize - done);
                if (n <= 0)
                    return QByteArray("read failed");
                done += n;
            }
            return out;
        });
        const auto read = [&] {
            return reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        };
        EXPECT_TRUE(WaitUntil([&] { return ExtractedIsAPrefix() && read(); }, kPipelineTimeoutMs));
        const int inTransfer = player->Downloader()->VolumeIndex();
        if (!read())
            return {-1, inTransfer};
        EXPECT_TRUE(reading.get() == video.mid(offset, kReadSize)) << "at " << fraction;
        return {bytes->Locate(offset).first, inTransfer};
    }

    std::shared_ptr<IVolumeBytes> bytes;
    std::unique_ptr<TGrowingFileSource> source;
    std::future<QByteArray> reading;
};

TEST_F(SeekAheadPipeline, SeeksIntoLaterVolumesAreReadLongBeforeTheDownloadGetsThere) {
    // Eight volumes; the download in order takes about ten seconds.
    Serve(200000, {}, QStringLiteral("3M"), 8);
    MakePlayer(links);
    bool sawTemporaryOnly = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (int number = 2; number <= 8; ++number)
            if (QFile::exists(Volume(number) + QStringLiteral(".partial"))) {
                sawTemporaryOnly = true;
                EXPECT_FALSE(QFile::exists(Volume(number))) << number;
            }
    });
    look.start(5);
    player->Start();
    ASSERT_NO_FATAL_FAILURE(OpenFromTheVolumes());

    for (const double fraction : {0.5, 0.8}) {
        const auto [volume, inTransfer] = ReadAt(fraction);
        EXPECT_GT(volume, inTransfer) << "at " << fraction;
    }
    // Back near the start: from the volume in transfer or one already complete.
    ReadAt(0.1);
    // The video's tail comes early, long before the download reaches the last volume.
    ASSERT_TRUE(WaitUntil([&] { return bytes->PresentFrom(kLongVideoSize - 65536) == 65536; },
                          kPipelineTimeoutMs));
    EXPECT_LT(player->Downloader()->VolumeIndex(), 7);

    log = host->RequestLog();
    // The place in volume 7 the player waited at was asked for as a range of its own.
    const auto [seventh, at] = bytes->Locate(static_cast<int64_t>(0.8 * kLongVideoSize));
    ASSERT_EQ(seventh, 6);
    const std::vector<TByteRange> asked = RangesAsked(log, VolumeName(7));
    EXPECT_TRUE(std::any_of(asked.begin(), asked.end(),
                            [at = at](const TByteRange& r) { return r.first == at; }));

    PlayToEnd(Extracted());
    EXPECT_TRUE(sawTemporaryOnly);
    for (int number = 1; number <= 8; ++number) {
        EXPECT_TRUE(QFile::exists(Volume(number))) << number;
        EXPECT_FALSE(QFile::exists(Volume(number) + QStringLiteral(".partial"))) << number;
    }
    EXPECT_TRUE(interaction.errors.isEmpty())
        << interaction.errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(PlaybackPipeline, UnavailableLinkAnsweredNoAbortsSilently) {
    TFileHostProcess host;
    ASSERT_TRUE(host.Running());
    host.AddUser(QStringLiteral("ann"), QStringLiteral("pw"));
    const QStringList links = host.Add(Pack(sourcePath, QStringLiteral("1M")));
    host.Disable(TFileHostProcess::IdOf(links[2]));
    Connect(host.Url());
    MakePlayer(links);
    EXPECT_THROW(player->Start(), EAbort);
    EXPECT_EQ(interaction.questions, QStringList{TPlayer::RetryQuestion});
    EXPECT_FALSE(data->MPHTTP->InTransfer());
    EXPECT_TRUE(QDir(data->Folders.CompressedDir).entryList(QDir::Files).isEmpty());
}

TEST_F(PlaybackPipeline, RetryAnsweredYesTwiceThenAvailable) {
    TTestHttpServer server;
    server.Start();
    int checks = 0;
    server.AddHandler("/mgr_linkcheck.php",
                      [&checks](const httplib::Request&, httplib::Response& response) {
                          response.set_content(++checks < 3 ? "id0=1" : "id0=0", "text/plain");
                      });
    server.AddPage("/", 200, "ok", {{"Set-Cookie", "user=tok; path=/"}});
    server.AddRedirect("/mgr_dl.php", "/files/movie.avi");
    server.ServeFile("/files/movie.avi", sourcePath.toStdString());
    Connect(QString::fromStdString(server.BaseUrl()));
    interaction.yesNo = [](const QString&) {
        return true;
    };
    MakePlayer({QStringLiteral("http://h/?d=ABCDEFGH")});
    player->Start();
    EXPECT_EQ(interaction.questions.size(), 2);
    EXPECT_EQ(checks, 3);
    ASSERT_TRUE(WaitUntil([&] { return player->Downloader()->Finished(); }, kPipelineTimeoutMs));
    // Nothing was downloaded before the third check.
    const auto requests = server.Requests();
    int lastCheck = -1, firstDownload = -1;
    for (int i = 0; i < static_cast<int>(requests.size()); ++i) {
        if (requests[i].path == "/mgr_linkcheck.php")
            lastCheck = i;
        else if (requests[i].path == "/mgr_dl.php" && firstDownload < 0)
            firstDownload = i;
    }
    ASSERT_GE(firstDownload, 0);
    EXPECT_LT(lastCheck, firstDownload);
    EXPECT_EQ(requests[static_cast<size_t>(firstDownload)].query, "d=ABCDEFGH&u=tok");
    EXPECT_TRUE(ReadAll(data->Folders.UncompressedDir + QStringLiteral("movie.avi")) == video);
}

TEST_F(PlaybackPipeline, ReleaseDuringTheLinkCheckWaitsForStart) {
    TTestHttpServer server;
    server.Start();
    server.AddHandler("/mgr_linkcheck.php",
                      [](const httplib::Request&, httplib::Response& response) {
                          std::this_thread::sleep_for(std::chrono::milliseconds(500));
                          response.set_content("id0=0", "text/plain");
                      });
    server.AddPage("/", 200, "ok", {{"Set-Cookie", "user=tok; path=/"}});
    Connect(QString::fromStdString(server.BaseUrl()));
    MakePlayer({QStringLiteral("http://h/?d=ABCDEFGH")});
    QTimer::singleShot(100, [this] {
        player->Release();
        // Still there: Start is running below.
        EXPECT_FALSE(player.isNull());
    });
    EXPECT_THROW(player->Start(), EAbort);
    ASSERT_TRUE(WaitUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return player.isNull();
        },
        5000));
    EXPECT_FALSE(data->MPHTTP->InTransfer());
}

TEST_F(PlaybackPipeline, OnlyAPasswordLineStartsNothing) {
    TTestHttpServer server;
    server.Start();
    server.AddPage("/", 200, "ok", {{"Set-Cookie", "user=tok; path=/"}});
    server.AddPage("/mgr_linkcheck.php", 200, "");
    Connect(QString::fromStdString(server.BaseUrl()));
    MakePlayer({}, QStringLiteral("pw"));
    EXPECT_THROW(player->Start(), Exception);
    EXPECT_FALSE(data->MPHTTP->InTransfer());
}

// tavilon-fetch as users and the bench run it.
class FetchProgram : public PlaybackPipeline {
protected:
    // A private copy of the programs, so that its extractor's progress file is its own.
    QString PrivateBin() {
        const QString bin = testenv::MakeTempDir(QStringLiteral("bin"));
        QFile::copy(testenv::BinDir() + QStringLiteral("/tavilon-fetch"),
                    bin + QStringLiteral("/tavilon-fetch"));
        QFile::copy(testenv::BinDir() + QStringLiteral("/libunrar.so"),
                    bin + QStringLiteral("/libunrar.so"));
        QDir().mkpath(bin + QStringLiteral("/unrar"));
        QFile::copy(testenv::BinDir() + QStringLiteral("/unrar/unrar"),
                    bin + QStringLiteral("/unrar/unrar"));
        for (const char* program : {"/tavilon-fetch", "/unrar/unrar"})
            QFile(bin + QString::fromLatin1(program))
                .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                QFileDevice::ExeOwner);
        return bin;
    }

    struct TRun {
        int exitCode = -1;
        QStringList out;
        QString err;
    };

    TRun Fetch(const QString& url, const QStringList& arguments, const QByteArray& input = {}) {
        QProcess fetch;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVILON_FILEHOST_URL"), url);
        fetch.setProcessEnvironment(environment);
        fetch.start(bin + QStringLiteral("/tavilon-fetch"), arguments);
        EXPECT_TRUE(fetch.waitForStarted());
        fetch.write(input);
        fetch.closeWriteChannel();
        EXPECT_TRUE(fetch.waitForFinished(kPipelineTimeoutMs));
        TRun run;
        run.exitCode = fetch.exitStatus() == QProcess::NormalExit ? fetch.exitCode() : -1;
        run.out = QString::fromUtf8(fetch.readAllStandardOutput())
                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        run.err = QString::fromUtf8(fetch.readAllStandardError());
        return run;
    }

    QString bin = PrivateBin();
};

TEST_F(FetchProgram, FetchesAVideoFromStandardInput) {
    TFileHostProcess host;
    ASSERT_TRUE(host.Running());
    host.AddUser(QStringLiteral("ann"), QStringLiteral("pw"));
    const QStringList links = host.Add(Pack(sourcePath, QStringLiteral("1M"),
                                            {QStringLiteral("--password"), QStringLiteral("k")}));
    const QString out = work + QStringLiteral("/out");
    const TRun run =
        Fetch(host.Url(),
              {QStringLiteral("--user"), QStringLiteral("ann"), QStringLiteral("--password"),
               QStringLiteral("pw"), QStringLiteral("--compressed"), work + QStringLiteral("/c"),
               QStringLiteral("--uncompressed"), out},
              (links.join(QLatin1Char('\n')) + QStringLiteral("\npassword:k\n")).toUtf8());
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString path = QDir(out).absoluteFilePath(QStringLiteral("movie.avi"));
    const QRegularExpression playable(QStringLiteral("^playable [0-9.]+ (.+)$"));
    const QRegularExpression done(QStringLiteral("^done [0-9.]+ (.+)$"));
    ASSERT_GE(run.out.size(), 2);
    EXPECT_TRUE(run.out.filter(QRegularExpression(QStringLiteral("^volume 1/4 "))).size() > 0);
    const QStringList playableLines = run.out.filter(playable);
    ASSERT_EQ(playableLines.size(), 1);
    EXPECT_EQ(playable.match(playableLines[0]).captured(1), path);
    EXPECT_EQ(done.match(run.out.last()).captured(1), path);
    EXPECT_TRUE(ReadAll(path) == video);
}

// --seek reads 2 MiB from a place far ahead as the player would. Reading from the volumes, the
// download brings them there long before its leading run gets there; from the extracted file,
// they come once the extraction has passed them. Either way the fetch ends as usual.
TEST_F(FetchProgram, ASeekIsReadAheadOfTheDownloadFromTheVolumes) {
    TFileHostProcess host({QStringLiteral("--rate-limit"), QStringLiteral("60000")});
    ASSERT_TRUE(host.Running());
    host.AddUser(QStringLiteral("ann"), QStringLiteral("pw"));
    const QStringList links = host.Add(Pack(sourcePath, QStringLiteral("10M"), {}));
    ASSERT_EQ(links.size(), 1);
    const QRegularExpression seekable(QStringLiteral("^seekable 0\\.8 [0-9.]+ (.+)$"));
    const QRegularExpression overall(QStringLiteral(" overall ([0-9.]+)%$"));
    for (const bool ahead : {true, false}) {
        SCOPED_TRACE(ahead ? "seek ahead" : "extracted file");
        const QString out = work + (ahead ? QStringLiteral("/on") : QStringLiteral("/off"));
        const TRun run =
            Fetch(host.Url(),
                  {QStringLiteral("--user"), QStringLiteral("ann"), QStringLiteral("--password"),
                   QStringLiteral("pw"), QStringLiteral("--compressed"), out + QStringLiteral("/c"),
                   QStringLiteral("--uncompressed"), out, QStringLiteral("--seek"),
                   QStringLiteral("0.8"), QStringLiteral("--seek-ahead"),
                   ahead ? QStringLiteral("on") : QStringLiteral("off"), links[0]});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QString path = QDir(out).absoluteFilePath(QStringLiteral("movie.avi"));
        const auto line = std::find_if(run.out.begin(), run.out.end(), [&](const QString& l) {
            return seekable.match(l).hasMatch();
        });
        ASSERT_NE(line, run.out.end()) << run.out.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(seekable.match(*line).captured(1), path);
        EXPECT_TRUE(run.out.last().startsWith(QStringLiteral("done ")));
        EXPECT_TRUE(ReadAll(path) == video);
        // The leading run the download reported last before the seek was read.
        double leading = 0;
        for (auto l = run.out.begin(); l != line; ++l)
            if (const auto m = overall.match(*l); m.hasMatch())
                leading = m.captured(1).toDouble();
        if (ahead) {
            EXPECT_LT(leading, 80.0) << run.out.join(QLatin1Char('\n')).toStdString();
        }
    }
}

// An extractor that cannot go on (a damaged volume) ends the fetch with its message and exit
// code 1, long before the fetch's own stall limit.
TEST_F(FetchProgram, AnExtractorFailureEndsTheFetch) {
    TFileHostProcess host;
    ASSERT_TRUE(host.Running());
    host.AddUser(QStringLiteral("ann"), QStringLiteral("pw"));
    const QStringList volumes = Pack(sourcePath, QStringLiteral("1M"), {});
    ASSERT_GE(volumes.size(), 3);
    {
        QFile damaged(volumes[1]);
        ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
        damaged.write(QByteArray(64, '\x5A')); // its signature and headers
    }
    const QStringList links = host.Add(volumes);
    const auto start = std::chrono::steady_clock::now();
    const TRun run =
        Fetch(host.Url(),
              {QStringLiteral("--user"), QStringLiteral("ann"), QStringLiteral("--password"),
               QStringLiteral("pw"), QStringLiteral("--compressed"), work + QStringLiteral("/c"),
               QStringLiteral("--uncompressed"), work + QStringLiteral("/out")},
              links.join(QLatin1Char('\n')).toUtf8());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("The extractor failed (exit code 2)")))
        << run.err.toStdString();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// A host that answers every range with other bytes than asked for ends the fetch with exit code
// 1 and a message naming the answer, after --retries more attempts of a range: within the stall
// timeout and the back-off those retries imply.
TEST_F(FetchProgram, AHostAnsweringOtherRangesEndsTheFetchAfterItsRetries) {
    const TMultipartHttpDownloader defaults;
    for (const int retries : {0, 2}) {
        SCOPED_TRACE(retries);
        // A server of its own, so that no late request of the run before is counted.
        TTestHttpServer server;
        server.Start();
        server.AddPage("/", 200, "ok", {{"Set-Cookie", "user=tok; path=/"}});
        server.AddPage("/mgr_linkcheck.php", 200, "");
        server.AddRedirect("/mgr_dl.php", "/files/movie.part1.rar");
        const std::string volume = video.toStdString();
        server.AddHandler("/files/movie.part1.rar", [volume](const httplib::Request& request,
                                                             httplib::Response& response) {
            if (request.get_header_value("Range").empty()) {
                response.set_content(volume, "application/octet-stream");
                return;
            }
            response.status = 206;
            response.set_header("Content-Range", "bytes 3-12/" + std::to_string(volume.size()));
            response.set_content("0123456789", "application/octet-stream");
        });
        QElapsedTimer clock;
        clock.start();
        const TRun run =
            Fetch(QString::fromStdString(server.BaseUrl()),
                  {QStringLiteral("--user"), QStringLiteral("ann"), QStringLiteral("--password"),
                   QStringLiteral("pw"), QStringLiteral("--compressed"),
                   work + QStringLiteral("/c"), QStringLiteral("--uncompressed"),
                   work + QStringLiteral("/out"), QStringLiteral("--retries"),
                   QString::number(retries), QStringLiteral("http://h/?d=ABCDEFGH")});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(QStringLiteral("tavilon-fetch: Download failed: the host "
                                                    "answered the request for bytes ")) &&
                    run.err.contains(QStringLiteral("with \"bytes 3-12/3600000\"")))
            << run.err.toStdString();
        const int backOff = defaults.RestartDelayMs * ((1 << retries) - 1);
        EXPECT_LT(clock.elapsed(), defaults.StallTimeoutMs + backOff);
        std::map<std::string, int> attempts;
        for (const auto& request : server.Requests())
            if (request.path == "/files/movie.part1.rar" && !request.range.empty())
                ++attempts[request.range];
        EXPECT_FALSE(attempts.empty());
        for (const auto& [range, count] : attempts)
            EXPECT_LE(count, retries + 1) << range;
    }
}

TEST_F(FetchProgram, FailuresExitNonZeroWithAMessage) {
    TFileHostProcess host;
    ASSERT_TRUE(host.Running());
    host.AddUser(QStringLiteral("ann"), QStringLiteral("pw"));
    const QStringList links = host.Add({sourcePath});
    host.Disable(TFileHostProcess::IdOf(links[0]));
    const QStringList account = {QStringLiteral("--user"), QStringLiteral("ann"),
                                 QStringLiteral("--password"), QStringLiteral("pw")};
    struct TCase {
        QStringList arguments;
        int exitCode;
        const char* message;
    };
    for (const TCase& c :
         {TCase{{QStringLiteral("--user"), QStringLiteral("ann"), QStringLiteral("--password"),
                 QStringLiteral("nope"), links[0]},
                1,
                "Couldn't login"},
          TCase{account + QStringList{links[0]}, 1, "not available"},
          TCase{{links[0]}, 2, "--user and --password are required"},
          TCase{account + QStringList{QStringLiteral("--bogus"), QStringLiteral("x")}, 2,
                "unknown option"}}) {
        const TRun run = Fetch(host.Url(), c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.message;
        EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.message))) << run.err.toStdString();
    }
}

} // namespace
