// A video played the way the program plays it, with every real part: ffmpeg makes a 20-second
// video, tavilon-pack packs it into volumes, tavilon-filehost serves them more slowly than the
// video plays, and the player window (OpenPlayerWindow, PlayLinks) downloads, extracts and
// plays it under Xvfb with libVLC's X11 output. The screen shows moving pictures, the time
// advances, the download falls behind and the window buffers and resumes by itself (MKV, MP4;
// see below for the AVI), and a click on Close leaves no extractor, no child process and no
// extra thread behind.

#include "api/Ttavilonapi.h"
#include "download/TDownloader.h"
#include "download/TMultipartHttpDownloader.h"
#include "extract/TDecompressor.h"
#include "gui/TGuiInteraction.h"
#include "platform/OptionDefaults.h"
#include "platform/OptionsManager.h"
#include "platform/ProcessState.h"
#include "playback/DownloadedFiles.h"
#include "playback/PipelineSupport.h"
#include "playback/TPlayer.h"
#include "player/TVLCPlugin2.h"
#include "player/TestVideo.h"
#include "player/TfrmPlayer.h"
#include "server/filehost/FileHostProcess.h"
#include "support/Screenshots.h"
#include "support/ScriptedInteraction.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"
#include "support/WhenModal.h"
#include "support/XInput.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSlider>
#include <QThread>
#include <QThreadPool>
#include <QToolButton>
#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using testenv::BrightPixels;

// Long enough that the download still runs when the window is closed, also on a loaded machine
// where the first pictures take several seconds.
constexpr int kVideoSeconds = 30;
// Each connection's cap: with the downloader's eleven ranges at once, the download runs at
// about half the video's bit rate, so playback catches up with it and must wait long before
// the download ends.
const QString kRateLimit = QStringLiteral("8000");
constexpr int kMinVolumes = 4;
constexpr int kStepWaitMs = 60000;
// Two screen grabs a second apart that differ come within this (libVLC drops late pictures on
// a busy machine).
constexpr int kPicturesWaitMs = 15000;
// An ended playback's extractor and libVLC's threads are gone within this.
constexpr int kCleanUpWaitMs = 10000;

constexpr testenv::TEventWait WaitFor(kStepWaitMs);
using testenv::Serve;

// The names of this process's threads, but for Qt's D-Bus thread, which a shown window starts
// and which lives as long as the process.
QStringList Threads() {
    QStringList names;
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        const QString thread =
            name.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(name.readAll()).trimmed() : "";
        if (!thread.isEmpty() && thread != QLatin1String("QDBusConnection"))
            names << thread;
    }
    names.sort();
    return names;
}

// The processes whose parent is this test process, or whose command starts with `program`.
QList<qint64> ProcessesOf(const QString& program) {
    QList<qint64> found;
    const QString self = QString::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!stat.open(QIODevice::ReadOnly) || !command.open(QIODevice::ReadOnly))
            continue;
        // pid (name) state ppid ...: the name may hold blanks, the fields after it do not.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        const bool child = fields.size() > 1 && fields[1] == self.toLatin1();
        if (child || QString::fromLocal8Bit(command.readAll()).startsWith(program))
            found << pid.toLongLong();
    }
    return found;
}

bool Freed(const QPointer<TfrmPlayer>& window) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return window.isNull();
}

// A real click of the X server's pointer in the middle of `widget`.
bool Click(const QWidget* widget) {
    return testenv::Click(widget->mapToGlobal(widget->rect().center()));
}

bool Save(const QImage& picture, const QString& name) {
    return testenv::SaveScreenshot(picture, name, QStringLiteral(TAVILON_SCREENSHOT_DIR));
}

// A container, and whether the player reads from the volumes ("SeekAhead").
struct TPlayCase {
    testenv::TTestVideo video;
    bool seekAhead;
};

void PrintTo(const TPlayCase& c, std::ostream* os) {
    *os << c.video.name << (c.seekAhead ? " seek ahead" : "");
}

class PlayerEndToEndBase {
protected:
    void Prepare(const testenv::TTestVideo& video, bool seekAhead) {
        RegisterOptionDefaults();
        OptionsManager().FindSection(InterfaceSection)->SetBoolean(SeekAheadSetting, seekAhead);
        // Qt's pool threads end once idle, so that every thread left after a playback is one
        // that hangs.
        QThreadPool::globalInstance()->setExpiryTimeout(0);
        if (!testenv::HasEncoder(QLatin1String(video.videoEncoder)))
            GTEST_SKIP() << "ffmpeg has no " << video.videoEncoder;
    }

    void Finish() {
        delete window_.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        data_.reset();
    }

    // The data module of a client of `host`, logged in, with folders and an extractor of its own.
    void Connect(const testenv::TFileHostProcess& host) {
        qputenv("TAVILON_FILEHOST_URL", host.Url().toUtf8());
        TOptionValues* account = OptionsManager().FindSection(LoginSection);
        account->SetString(QStringLiteral("Username"), QStringLiteral("ann"));
        account->SetString(QStringLiteral("Password"), QStringLiteral("pw"));
        data_ = std::make_unique<Ttavilonapi>();
        const QString work = testenv::MakeTempDir(QStringLiteral("playback"));
        data_->Folders.CompressedDir = work + QStringLiteral("/compressed/");
        data_->Folders.UncompressedDir = work + QStringLiteral("/uncompressed/");
        data_->Folders.UnrarDir = testenv::PrivateUnrarDir();
        data_->CreateWorkingDirectories();
        ASSERT_TRUE(data_->Login());
    }

    std::unique_ptr<Ttavilonapi> data_;
    QPointer<TfrmPlayer> window_;
    TScriptedInteraction interaction_;
};

class PlayerEndToEnd : public PlayerEndToEndBase, public testing::TestWithParam<TPlayCase> {
protected:
    void SetUp() override { Prepare(GetParam().video, GetParam().seekAhead); }
    void TearDown() override { Finish(); }
};

TEST_P(PlayerEndToEnd, PlaysBuffersAndClosesCleanly) {
    const testenv::TTestVideo& kind = GetParam().video;
    const QString video = testenv::CachedTestVideo(kind, kVideoSeconds);
    ASSERT_FALSE(video.isEmpty());
    const int64_t videoSize = QFileInfo(video).size();
    const QStringList volumes = testenv::Pack(video, QStringLiteral("1M"));
    ASSERT_GE(volumes.size(), kMinVolumes);
    testenv::TFileHostProcess host({QStringLiteral("--rate-limit"), kRateLimit});
    ASSERT_TRUE(host.Running());
    host.AddUser(QStringLiteral("ann"), QStringLiteral("pw"));
    const QStringList links = host.Add(volumes);
    ASSERT_NO_FATAL_FAILURE(Connect(host));
    const QStringList threadsBefore = Threads();
    const QString name = QLatin1String("player-e2e-") + QLatin1String(kind.name) +
                         QLatin1String(GetParam().seekAhead ? "-seek-ahead" : "");

    QElapsedTimer clock;
    clock.start();
    window_ = OpenPlayerWindow(links, QStringLiteral("A sample video (2026)"), false);
    TfrmPlayer* window = window_;
    ASSERT_NE(window, nullptr);

    // Playback starts long before the download ends.
    ASSERT_TRUE(WaitFor([window] { return window->PlaybackStarted(); }));
    const qint64 startedMs = clock.elapsed();
    EXPECT_LT(window->Player()->Downloader()->OverallPercent(), 50);
    EXPECT_FALSE(window->Player()->Downloader()->Finished());
    EXPECT_EQ(window->ReadsFromVolumes(), GetParam().seekAhead);

    // Moving pictures on the screen and a time that advances.
    TVLCPlugin2* vlc = window->VLC();
    ASSERT_TRUE(WaitFor([vlc] { return vlc->Input().Time() > 0; }));
    const QString timeBefore = window->lbTime->text();
    const QRect area(vlc->mapToGlobal(QPoint(0, 0)), vlc->size());
    QImage first, second = testenv::GrabScreen();
    EXPECT_TRUE(WaitFor(
        [&] {
            first = second;
            Serve(1000);
            second = testenv::GrabScreen();
            return testenv::Colours(first, area) > 50 && first.copy(area) != second.copy(area);
        },
        kPicturesWaitMs))
        << "the video area shows " << testenv::Colours(second, area) << " colours";
    EXPECT_TRUE(Save(second, name + QStringLiteral("-playing.png")));
    EXPECT_TRUE(WaitFor([&] { return window->lbTime->text() != timeBefore; }));
    const qint64 picturesMs = clock.elapsed();

    // An AVI shows no length while it grows (VLC finds its index at the end), and then the
    // window buffers only from 95 % of the video on.
    if (kind.lengthInHeader) {
        // The download falls behind: the window buffers by itself ...
        ASSERT_TRUE(WaitFor([window] { return window->pnBuffering->isVisible(); }))
            << "no buffering; download at " << window->Player()->Downloader()->OverallPercent();
        EXPECT_TRUE(window->tmBuffer->isActive());
        EXPECT_FALSE(window->Player()->Downloader()->Finished());
        const double pausedAt = vlc->Input().Time();
        Serve(200);
        EXPECT_TRUE(Save(testenv::GrabScreen(), name + QStringLiteral("-buffering.png")));
        // ... and plays on once the download has gained on it.
        EXPECT_TRUE(WaitFor([&] {
            return !window->pnBuffering->isVisible() && vlc->Input().Time() > pausedAt + 200;
        })) << "still buffering at "
            << vlc->Input().Time() << " ms; download at "
            << window->Player()->Downloader()->OverallPercent();
        EXPECT_FALSE(window->Player()->Downloader()->Finished());
    }
    std::printf("%s: playing after %lld ms, pictures by %lld ms, done at %lld ms with the "
                "download at %.1f %% of %lld bytes\n",
                kind.name, static_cast<long long>(startedMs), static_cast<long long>(picturesMs),
                static_cast<long long>(clock.elapsed()),
                window->Player()->Downloader()->OverallPercent(),
                static_cast<long long>(videoSize));
    EXPECT_FALSE(window->Player()->Downloader()->Finished());

    // A click on Close ends everything the playback started.
    const qint64 extractor = window->Player()->Decompressor()->ExtractorProcessId();
    const QString unrar = data_->Folders.UnrarDir;
    EXPECT_TRUE(ProcessesOf(unrar).contains(extractor));
    ASSERT_TRUE(Click(window->btnClose));
    EXPECT_TRUE(WaitFor([this] { return Freed(window_); }, kCleanUpWaitMs));
    EXPECT_TRUE(WaitFor([extractor] { return !ProcessRunning(extractor); }, kCleanUpWaitMs));
    EXPECT_FALSE(data_->MPHTTP->InTransfer());
    const qint64 server = host.ProcessId();
    EXPECT_TRUE(
        WaitFor([&] { return ProcessesOf(unrar) == QList<qint64>{server}; }, kCleanUpWaitMs))
        << "left behind: " << ProcessesOf(unrar).size() - 1;
    EXPECT_TRUE(WaitFor([&] { return Threads().size() <= threadsBefore.size(); }, kCleanUpWaitMs))
        << "threads now: " << Threads().join(QLatin1Char(' ')).toStdString()
        << "; before the playback: " << threadsBefore.join(QLatin1Char(' ')).toStdString();
}

// Reading from the volumes, the window decides on the bytes present after the play position.
INSTANTIATE_TEST_SUITE_P(
    Containers, PlayerEndToEnd,
    testing::Values(TPlayCase{testenv::kAviVideo, false}, TPlayCase{testenv::kMkvVideo, false},
                    TPlayCase{testenv::kMp4Video, false}, TPlayCase{testenv::kMkvVideo, true},
                    TPlayCase{testenv::kMp4Video, true}),
    [](const testing::TestParamInfo<TPlayCase>& info) {
        return std::string(info.param.video.name) + (info.param.seekAhead ? "SeekAhead" : "");
    });

// A subtitle packed beside the video: the window gives it to VLC once it is extracted, the
// picture carries its text, and a real S key press switches it off and names the choice.
// Deleting the downloaded files meanwhile leaves every file of the playing video.
class PlayerSubtitlesEndToEnd : public PlayerEndToEndBase,
                                public testing::TestWithParam<testenv::TTestVideo> {
protected:
    void SetUp() override { Prepare(GetParam(), false); }
    void TearDown() override { Finish(); }
};

TEST_P(PlayerSubtitlesEndToEnd, ShowsTheArchivesSubtitles) {
    const QString dir = testenv::MakeTempDir(QStringLiteral("subtitled"));
    const QString video = dir + QStringLiteral("/Sample Film") + GetParam().extension;
    ASSERT_TRUE(QFile::copy(testenv::CachedTestVideo(GetParam(), kVideoSeconds), video));
    QFile srt(dir + QStringLiteral("/Sample Film.srt"));
    ASSERT_TRUE(srt.open(QIODevice::WriteOnly));
    srt.write("1\n00:00:00,000 --> 00:01:00,000\nWHITE WORDS FROM THE ARCHIVE\n");
    srt.close();
    const QStringList volumes =
        testenv::Pack(video, QStringLiteral("1M"),
                      {QStringLiteral("--name"), QStringLiteral("Sample Film"), srt.fileName()});
    testenv::TFileHostProcess host;
    ASSERT_TRUE(host.Running());
    host.AddUser(QStringLiteral("ann"), QStringLiteral("pw"));
    const QStringList links = host.Add(volumes);
    ASSERT_NO_FATAL_FAILURE(Connect(host));

    window_ = OpenPlayerWindow(links, QStringLiteral("A subtitled video"), false);
    TfrmPlayer* window = window_;
    ASSERT_TRUE(WaitFor([window] { return window->PlaybackStarted(); }));
    EXPECT_EQ(window->Player()->Decompressor()->SubtitleFileNames(),
              QStringList{QStringLiteral("Sample Film.srt")});
    IVLCSubtitle& subtitle = window->VLC()->Subtitle();
    ASSERT_TRUE(WaitFor([&subtitle] {
        return subtitle.Tracks().size() == 2 && subtitle.Track() != IVLCSubtitle::OffTrack;
    }));

    // Deleting the downloaded files while it plays removes another video's file and none of
    // this one's (its volumes, the video, the subtitle); it plays on below.
    const QString stray = QDir(data_->Folders.UncompressedDir).filePath(QStringLiteral("Old.avi"));
    QFile strayFile(stray);
    ASSERT_TRUE(strayFile.open(QIODevice::WriteOnly));
    strayFile.close();
    const QStringList inUse = window->FilesInUse();
    for (const QString& volume : QDir(data_->Folders.CompressedDir).entryList(QDir::Files))
        EXPECT_TRUE(inUse.contains(data_->Folders.CompressedDir + volume)) << volume.toStdString();
    TDownloadedFiles downloads(data_->Folders.CompressedDir, data_->Folders.UncompressedDir, inUse);
    EXPECT_EQ(downloads.Videos(), 2);
    EXPECT_EQ(downloads.Deletable(), 1);
    EXPECT_EQ(downloads.DeleteAll(), 0);
    EXPECT_FALSE(QFileInfo::exists(stray));
    EXPECT_EQ(downloads.Videos(), 1);

    // The letters are drawn over the lower part of the picture.
    TVLCPlugin2* vlc = window->VLC();
    const QRect area(vlc->mapToGlobal(QPoint(0, vlc->height() * 3 / 4)),
                     QSize(vlc->width(), vlc->height() / 4));
    QImage shown;
    EXPECT_TRUE(WaitFor(
        [&] {
            Serve(500);
            shown = testenv::GrabScreen();
            return BrightPixels(shown, area) > 500;
        },
        kPicturesWaitMs))
        << BrightPixels(shown, area) << " bright pixels";
    EXPECT_TRUE(Save(shown, QStringLiteral("player-e2e-subtitles.png")));

    // S: off, named for a moment.
    ASSERT_TRUE(testenv::RunXdotool({QStringLiteral("key"), QStringLiteral("s")}));
    ASSERT_TRUE(WaitFor([window] { return window->lbSubtitle->isVisible(); }, 5000));
    EXPECT_EQ(window->lbSubtitle->text().trimmed(), QStringLiteral("Subtitles: Off"));
    EXPECT_EQ(subtitle.Track(), IVLCSubtitle::OffTrack);
    QImage off;
    EXPECT_TRUE(WaitFor(
        [&] {
            Serve(500);
            off = testenv::GrabScreen();
            return BrightPixels(off, area) < BrightPixels(shown, area) / 10;
        },
        kPicturesWaitMs))
        << BrightPixels(off, area) << " bright pixels";
    EXPECT_TRUE(Save(off, QStringLiteral("player-e2e-subtitles-off.png")));
    EXPECT_TRUE(WaitFor([window] { return !window->lbSubtitle->isVisible(); },
                        TfrmPlayer::SubtitleNoticeMs + 2000));
    ASSERT_TRUE(Click(window->btnClose));
    EXPECT_TRUE(WaitFor([this] { return Freed(window_); }, kCleanUpWaitMs));
}

INSTANTIATE_TEST_SUITE_P(Matroska, PlayerSubtitlesEndToEnd, testing::Values(testenv::kMkvVideo),
                         [](const testing::TestParamInfo<testenv::TTestVideo>& info) {
                             return std::string(info.param.name);
                         });

// Seeking ahead of the download: a two-minute Matroska video whose picture carries a time bar,
// packed into several volumes and served slowly, plays from its start; a real click on the
// track bar at 75 % shows pictures from there within seconds, read from a volume the download
// in order has not reached; the click comes while the file host has sent less than a fifth of
// the set.
// The index (cues) at the front, where the demuxer reads it while it opens, so that the seek
// goes straight to the cluster that holds the point (ffmpeg writes it at the end unless told;
// there the demuxer finds it only if the video's tail is present when it opens). A constant
// 6 Mbit/s with filler, so that two minutes make a set large against what the download fetches
// meanwhile (the heads, the tail, the region at the seek point and the ranges in order).
const testenv::TTestVideo kSeekableMkv{
    "mkv-cues-first",
    ".mkv",
    "libx264",
    "aac",
    true,
    "-cluster_time_limit 1000 -reserve_index_space 65536",
    "-b:v 6000k -minrate 6000k -maxrate 6000k -bufsize 3000k -x264-params nal-hrd=cbr"};
constexpr int kSeekVideoSeconds = 120;
// Six volumes, the seek point in the fifth.
const QString kSeekVolumeSize = QStringLiteral("16M");
constexpr int kSeekMinVolumes = 5;
// Each connection's cap: the head (1 MB on eleven connections) comes in about two seconds, a
// seek piece (the downloader cuts the 2 MiB after a wanted byte into eleven) in about three.
const QString kSeekRateLimit = QStringLiteral("64000");
constexpr double kSeekFraction = 0.75;
// The click comes while the file host has read less than kMaxSentAtClick of the set. The
// pictures after it come from this share of the video (playing on for a few seconds included).
// The first comes within kSeekPictureWaitMs, when the file host has read less than
// kMaxSentAtPicture (far from what a download in order to there would take; about 14 % here,
// 28 % seen once after a slow start); then it plays on within kPlaysOnWaitMs (the window
// buffers until the run after the play position holds 5 % of the video).
constexpr double kMaxSentAtClick = 0.20;
constexpr double kSeekPictureLow = 0.70;
constexpr double kSeekPictureHigh = 0.85;
constexpr int kSeekPictureWaitMs = 15000;
constexpr double kMaxSentAtPicture = 1.0 / 3;
constexpr int kPlaysOnWaitMs = 30000;
// Between two screen grabs.
constexpr int kGrabPauseMs = 500;
// The picture before the click comes from the first seconds; a picture of the video has more
// colours than this.
constexpr double kStartPictureHigh = 0.10;
constexpr int kPictureColours = 50;
// Near-white, in the time bar.
constexpr int kWhiteGray = 200;

// Where libVLC draws the picture in the window's video area, on the screen: it keeps the
// picture's shape, centred. Taken afresh for each look (the strips above it come and go).
QRect PictureRect(const TVLCPlugin2* vlc) {
    const QRect area(vlc->mapToGlobal(QPoint(0, 0)), vlc->size());
    const double scale = std::min(area.width() / double(testenv::TestPictureWidth),
                                  area.height() / double(testenv::TestPictureHeight));
    QRect picture(0, 0, qRound(testenv::TestPictureWidth * scale),
                  qRound(testenv::TestPictureHeight * scale));
    picture.moveCenter(area.center());
    return picture;
}

// The share of the time bar that is white: about the share of the video played.
double TimeBarShare(const QImage& screen, const QRect& picture) {
    const double scale = picture.height() / double(testenv::TestPictureHeight);
    const int y =
        picture.top() + qRound((testenv::TestPictureHeight - testenv::TimeBarHeight / 2) * scale);
    int white = 0;
    for (int x = picture.left(); x <= picture.right(); ++x)
        if (qGray(screen.pixel(x, y)) > kWhiteGray)
            ++white;
    return white / double(picture.width());
}

// The bytes process `pid` has read through read calls (for the file host: the stored files it
// sends, read before they are sent), from /proc.
int64_t BytesRead(qint64 pid) {
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar: "))
            return line.mid(7).toLongLong();
    return -1;
}

int64_t TotalSize(const QStringList& files) {
    int64_t total = 0;
    for (const QString& file : files)
        total += QFileInfo(file).size();
    return total;
}

class PlayerSeekEndToEnd : public PlayerEndToEndBase, public testing::Test {
protected:
    void SetUp() override { Prepare(kSeekableMkv, true); }
    void TearDown() override { Finish(); }

    // A screen grab, within `ms`, whose time bar lies in [low, high]; kept in `shown`.
    bool WaitForPictureAt(double low, double high, int ms, QImage* shown) {
        QRect picture;
        const bool seen = WaitFor(
            [&] {
                Serve(kGrabPauseMs);
                *shown = testenv::GrabScreen();
                picture = PictureRect(window_->VLC());
                return BarWithin(*shown, picture, low, high);
            },
            ms);
        if (!seen)
            ADD_FAILURE() << "the time bar shows " << TimeBarShare(*shown, picture);
        return seen;
    }

    // Two screen grabs in a row, within `ms`, whose pictures differ and whose time bars both
    // lie in [low, high]; the second is kept in `shown`.
    bool WaitForMovingPicturesAt(double low, double high, int ms, QImage* shown) {
        QImage first, second = testenv::GrabScreen();
        QRect picture;
        const bool seen = WaitFor(
            [&] {
                first = second;
                Serve(kGrabPauseMs);
                second = testenv::GrabScreen();
                picture = PictureRect(window_->VLC());
                return BarWithin(first, picture, low, high) &&
                       BarWithin(second, picture, low, high) &&
                       first.copy(picture) != second.copy(picture);
            },
            ms);
        *shown = second;
        if (!seen)
            ADD_FAILURE() << "the time bar shows " << TimeBarShare(second, picture);
        return seen;
    }

    static bool BarWithin(const QImage& screen, const QRect& picture, double low, double high) {
        const double share = TimeBarShare(screen, picture);
        return share >= low && share <= high;
    }
};

TEST_F(PlayerSeekEndToEnd, AClickAtThreeQuartersShowsPicturesFromThereSoon) {
    const QString video =
        testenv::CachedTestVideo(kSeekableMkv, kSeekVideoSeconds, testenv::TTestPicture::TimeBar);
    ASSERT_FALSE(video.isEmpty());
    const QStringList volumes = testenv::Pack(video, kSeekVolumeSize);
    ASSERT_GE(volumes.size(), kSeekMinVolumes);
    const double setSize = static_cast<double>(TotalSize(volumes));
    testenv::TFileHostProcess host({QStringLiteral("--rate-limit"), kSeekRateLimit});
    ASSERT_TRUE(host.Running());
    host.AddUser(QStringLiteral("ann"), QStringLiteral("pw"));
    const QStringList links = host.Add(volumes);
    ASSERT_NO_FATAL_FAILURE(Connect(host));
    const int64_t readBefore = BytesRead(host.ProcessId());
    ASSERT_GE(readBefore, 0);
    const auto sentShare = [&] {
        return (BytesRead(host.ProcessId()) - readBefore) / setSize;
    };
    const QString name = QStringLiteral("player-e2e-seek");

    QElapsedTimer clock;
    clock.start();
    window_ = OpenPlayerWindow(links, QStringLiteral("A long video (2026)"), false);
    TfrmPlayer* window = window_;
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitFor([window] { return window->PlaybackStarted(); }));
    ASSERT_TRUE(window->ReadsFromVolumes());
    TVLCPlugin2* vlc = window->VLC();
    ASSERT_TRUE(WaitFor([vlc] { return vlc->Input().Length() > 0; }));

    // It plays from the start.
    QImage shown;
    ASSERT_TRUE(WaitFor(
        [&] {
            shown = testenv::GrabScreen();
            return vlc->Input().Time() > 0 &&
                   testenv::Colours(shown, PictureRect(vlc)) > kPictureColours;
        },
        kPicturesWaitMs));
    EXPECT_LE(TimeBarShare(shown, PictureRect(vlc)), kStartPictureHigh);
    EXPECT_TRUE(Save(shown, name + QStringLiteral("-start.png")));

    // A real click on the track bar at three quarters of its length.
    const QSlider* bar = window->tbProgress;
    const qint64 clickedMs = clock.elapsed();
    const double sentAtClick = sentShare();
    EXPECT_LT(sentAtClick, kMaxSentAtClick);
    ASSERT_TRUE(testenv::Click(
        bar->mapToGlobal(QPoint(qRound(bar->width() * kSeekFraction), bar->height() / 2))));

    // Within seconds a picture from there, fetched ahead of the download ...
    ASSERT_TRUE(WaitForPictureAt(kSeekPictureLow, kSeekPictureHigh, kSeekPictureWaitMs, &shown))
        << "VLC at " << vlc->Input().Position() << ", " << 100 * sentShare()
        << " % sent, the download in order at " << window->Player()->Downloader()->OverallPercent()
        << " %";
    const qint64 pictureMs = clock.elapsed();
    const double sent = sentShare();
    EXPECT_LT(sent, kMaxSentAtPicture);
    EXPECT_GE(vlc->Input().Position(), kSeekPictureLow);
    EXPECT_TRUE(Save(shown, name + QStringLiteral("-75.png")));
    // ... and it plays on from there.
    EXPECT_TRUE(WaitForMovingPicturesAt(kSeekPictureLow, kSeekPictureHigh, kPlaysOnWaitMs, &shown));
    const qint64 movingMs = clock.elapsed();
    EXPECT_TRUE(Save(shown, name + QStringLiteral("-75-playing.png")));
    EXPECT_FALSE(window->Player()->Downloader()->Finished());
    std::printf("%lld volumes of %.0f bytes; clicked at %lld ms with %.1f %% sent; a picture "
                "from 75 %% %lld ms after it with %.1f %% sent, moving %lld ms after it; the "
                "download in order at %.1f %%\n",
                static_cast<long long>(volumes.size()), setSize, static_cast<long long>(clickedMs),
                100 * sentAtClick, static_cast<long long>(pictureMs - clickedMs), 100 * sent,
                static_cast<long long>(movingMs - clickedMs),
                window->Player()->Downloader()->OverallPercent());
}

// The program's own message box: a damaged volume stops the real extractor while the video
// plays; the box with the extractor's message stands over the stopped window, and a real click
// on its OK closes the window and leaves no extractor behind.
class PlayerExtractorFailureEndToEnd : public PlayerEndToEnd {};

TEST_P(PlayerExtractorFailureEndToEnd, TheMessageStandsOverTheStoppedWindowThenItCloses) {
    const QString video = testenv::CachedTestVideo(GetParam().video, 20);
    ASSERT_FALSE(video.isEmpty());
    const QStringList volumes = testenv::PackWithDamagedThirdVolume(video);
    ASSERT_FALSE(volumes.isEmpty());
    testenv::TFileHostProcess host({QStringLiteral("--rate-limit"), QStringLiteral("40000")});
    ASSERT_TRUE(host.Running());
    host.AddUser(QStringLiteral("ann"), QStringLiteral("pw"));
    const QStringList links = host.Add(volumes);
    ASSERT_NO_FATAL_FAILURE(Connect(host));
    TGuiInteraction gui;
    SetUserInteraction(&gui);
    const auto scripted = qScopeGuard([this] { SetUserInteraction(&interaction_); });

    QString text;
    bool stoppedUnderTheBox = false, clicked = false;
    testenv::TWhenModal<QMessageBox> box(
        [&](QMessageBox* message) {
            text = message->text();
            stoppedUnderTheBox = window_ && window_->isVisible() &&
                                 window_->VLC()->Input().Time() == 0 &&
                                 !data_->MPHTTP->InTransfer();
            Serve(300);
            EXPECT_TRUE(
                Save(testenv::GrabScreen(), QStringLiteral("player-extractor-failure.png")));
            QPointer<QMessageBox> guard(message);
            clicked = Click(message->button(QMessageBox::Ok));
            WaitFor([&] { return !guard || !guard->isVisible(); }, 5000);
        },
        kStepWaitMs * 2);
    window_ = OpenPlayerWindow(links, QStringLiteral("A damaged video (2026)"), false);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(WaitFor([this] { return window_->PlaybackStarted(); }));
    const qint64 extractor = window_->Player()->Decompressor()->ExtractorProcessId();
    ASSERT_TRUE(WaitFor([&] { return box.ran; }, kStepWaitMs * 2));
    EXPECT_TRUE(text.startsWith(QStringLiteral("The extractor failed (exit code 2)")))
        << text.toStdString();
    EXPECT_TRUE(stoppedUnderTheBox);
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(WaitFor([this] { return Freed(window_); }, kCleanUpWaitMs));
    EXPECT_FALSE(ProcessRunning(extractor));
    EXPECT_FALSE(data_->MPHTTP->InTransfer());
}

INSTANTIATE_TEST_SUITE_P(Matroska, PlayerExtractorFailureEndToEnd,
                         testing::Values(TPlayCase{testenv::kMkvVideo, false},
                                         TPlayCase{testenv::kMkvVideo, true}),
                         [](const testing::TestParamInfo<TPlayCase>& info) {
                             return std::string(info.param.video.name) +
                                    (info.param.seekAhead ? "SeekAhead" : "");
                         });

} // namespace
