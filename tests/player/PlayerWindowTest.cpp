// The player window with libVLC's dummy outputs on a real video made by ffmpeg: the password
// lines, the track bar, the timers on the buffering decision, a failed registration, the lifetime
// rules and one playback at a time. The download is stood in for by the window's own seam
// (volume in transfer, overall percentage); the video file is given to VideoFileReady.

#include "api/Ttavilonapi.h"
#include "download/TMultipartHttpDownloader.h"
#include "extract/TDecompressor.h"
#include "platform/OptionDefaults.h"
#include "platform/OptionsManager.h"
#include "platform/ProcessState.h"
#include "platform/WatchPositions.h"
#include "playback/PipelineSupport.h"
#include "playback/TPlayer.h"
#include "player/BufferingDecision.h"
#include "player/TVLCPlugin2.h"
#include "player/TestVideo.h"
#include "player/TfrmPlayer.h"
#include "server/filehost/FileHostProcess.h"
#include "support/ScriptedInteraction.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScopeGuard>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr int kVideoSeconds = 8;
// A click on the track bar lands this near the value under the pointer (the thumb's width).
constexpr int kTrackBarClickSlack = 100;
constexpr int kWaitMs = 30000;
// Nothing listens there: every request to it fails at once.
const QString kDeadServer = QStringLiteral("http://127.0.0.1:1");

const testenv::TTestVideo& kMkv = testenv::kMkvVideo;
const testenv::TTestVideo& kAvi = testenv::kAviVideo;

QString Video(const testenv::TTestVideo& video) {
    return testenv::CachedTestVideo(video, kVideoSeconds);
}

// The window frees itself from the event loop; the test's loop level needs the push.
bool Freed(const QPointer<TfrmPlayer>& window) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return window.isNull();
}

constexpr testenv::TEventWait WaitFor(kWaitMs);

// The download as the test sets it.
class TTestPlayerWindow : public TfrmPlayer {
public:
    bool inTransfer = false;
    double percent = 0;
    int percentUpdates = 0;
    int64_t videoSize = 0;

protected:
    bool VolumeInTransfer() const override { return inTransfer; }
    double OverallPercent() const override { return percent; }
    void UpdateOverallPercent() override { ++percentUpdates; }
    bool DownloadFinished() const override { return !inTransfer; }
    int64_t VideoSize() const override { return videoSize; }
};

class PlayerWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("TAVILON_FILEHOST_URL", kDeadServer.toLatin1());
        RegisterOptionDefaults();
        // Buffering on the overall percentage, as without SeekAhead.
        OptionsManager().FindSection(InterfaceSection)->SetBoolean(SeekAheadSetting, false);
        OptionsManager()
            .FindSection(ServerSection)
            ->SetString(QStringLiteral("DefaultServer"), kDeadServer + "/tavilonserver.php");
        api_ = new Ttavilonapi();
    }
    static void TearDownTestSuite() {
        delete api_;
        api_ = nullptr;
    }

    void TearDown() override {
        delete window_.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    TTestPlayerWindow* OpenWindow() {
        auto* window = new TTestPlayerWindow();
        window_ = window;
        window->show();
        return window;
    }

    // Starts the video as the downloader's ready event does, and waits until it plays.
    bool StartPlaying(TTestPlayerWindow* window, const testenv::TTestVideo& video = kMkv) {
        const QString file = Video(video);
        if (file.isEmpty())
            return false;
        window->videoSize = QFileInfo(file).size();
        window->VideoFileReady(nullptr, file);
        return WaitFor([window] { return window->VLC()->Input().Position() > 0; });
    }

    static inline Ttavilonapi* api_ = nullptr;
    QPointer<TfrmPlayer> window_;
    TScriptedInteraction interaction_;
};

TEST_F(PlayerWindowTest, StartsWithItsLayout) {
    TTestPlayerWindow* window = OpenWindow();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("tavilon player"));
    EXPECT_FALSE(window->pnFile->isVisible());
    EXPECT_FALSE(window->pnBuffering->isVisible());
    EXPECT_EQ(window->pbProgress->maximum(), 500);
    EXPECT_EQ(window->tbProgress->maximum(), 100);
    EXPECT_EQ(window->lbTime->text(), QStringLiteral("00:00:00/00:00:00"));
    EXPECT_EQ(window->lbSpeed->text(), QStringLiteral("speed"));
    EXPECT_EQ(window->PlayerPlayCommand->text(), QStringLiteral("Play"));
    EXPECT_FALSE(window->PlayerPlayCommand->isEnabled());
    EXPECT_TRUE(window->tmVideo->isActive());
    EXPECT_FALSE(window->tmBuffer->isActive());
    ASSERT_NE(window->VLC(), nullptr);
    for (int picture : {8, 13, 17, 18, 21})
        EXPECT_TRUE(window->imMain.contains(picture)) << picture;
}

// The later "password:" line wins; blank lines stay links in their place. The link check fails
// (nothing answers), so the window closes itself and the error goes on.
TEST_F(PlayerWindowTest, PasswordLinesAndAFailedStartCloseTheWindow) {
    TTestPlayerWindow* window = OpenWindow();
    const QStringList lines = {QStringLiteral("password:first"), kDeadServer + "/?d=AAA", QString(),
                               QStringLiteral("password:second"), kDeadServer + "/?d=BBB"};
    EXPECT_ANY_THROW(window->PlayLinks(lines));
    ASSERT_FALSE(window_.isNull()); // freed from the event loop, not under the caller
    EXPECT_EQ(window->Player()->ArchivePassword, QStringLiteral("second"));
    EXPECT_EQ(window->Player()->Links,
              (QStringList{kDeadServer + "/?d=AAA", QString(), kDeadServer + "/?d=BBB"}));
    EXPECT_TRUE(window->Closing());
    EXPECT_TRUE(WaitFor([this] { return Freed(window_); }, 2000));
}

TEST_F(PlayerWindowTest, APasswordLineAloneGivesAnEmptyPassword) {
    TTestPlayerWindow* window = OpenWindow();
    window->Player()->ArchivePassword = QStringLiteral("stale");
    EXPECT_ANY_THROW(window->PlayLinks({QStringLiteral("password:")}));
    EXPECT_EQ(window->Player()->ArchivePassword, QString());
    EXPECT_TRUE(window->Player()->Links.isEmpty());
}

// The user's seek goes to VLC; the timer's own moves of the thumb do not seek again (which
// would hold playback at the thumb), so the video plays on from where the user put it. A click
// on the bar at a quarter of its length goes there (not a page step towards it).
TEST_F(PlayerWindowTest, TrackBarSeeksAndTheTimerDoesNotEcho) {
    TTestPlayerWindow* window = OpenWindow();
    ASSERT_TRUE(StartPlaying(window));
    EXPECT_EQ(window->PlayerPlayCommand->text(), QStringLiteral("Pause"));
    EXPECT_TRUE(WaitFor([window] { return window->tbProgress->maximum() == 10000; }));
    QSlider* bar = window->tbProgress;
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 4, bar->height() / 2));
    EXPECT_NEAR(bar->value(), 2500, kTrackBarClickSlack);
    ASSERT_TRUE(WaitFor([window] { return window->VLC()->Input().Position() >= 0.24; }));
    ASSERT_TRUE(WaitFor([window] { return window->VLC()->Input().Position() >= 0.36; }));
    EXPECT_TRUE(WaitFor([window] { return window->tbProgress->value() >= 3600; }));
    EXPECT_TRUE(WaitFor([window] { return window->lbTime->text().endsWith("/00:00:08"); }));
}

// Close to the download's end the tick pauses under the buffering bar; a gain of half a point
// resumes after the one-second wait; the user's own pause is never undone by buffering.
TEST_F(PlayerWindowTest, TimersBufferOnTheDecisionAndResume) {
    TTestPlayerWindow* window = OpenWindow();
    window->inTransfer = true;
    window->percent = 100;
    const QString title = QStringLiteral("  A sample video");
    window->pnFile->setText(title);
    ASSERT_TRUE(StartPlaying(window));

    window->percent = 0.5; // margin (0.5 - 0.3) / 100 - p is below 0.01 at any p > 0
    ASSERT_TRUE(WaitFor([window] { return window->tmBuffer->isActive(); }));
    // The tick's numbers never take the title's place.
    EXPECT_EQ(window->pnFile->text(), title);
    EXPECT_EQ(window->pnFile->toolTip().split(QLatin1Char(' ')).size(), 3);
    EXPECT_FALSE(window->tmVideo->isActive());
    EXPECT_TRUE(window->pnBuffering->isVisible());
    EXPECT_EQ(window->BufferStartPercent(), 0.5);
    EXPECT_EQ(window->PlayerPlayCommand->text(), QStringLiteral("Play"));
    EXPECT_EQ(window->pbProgress->value(), 0);

    window->percent = 0.75;
    ASSERT_TRUE(WaitFor([window] { return window->pbProgress->value() == 250; }, 3000));
    EXPECT_TRUE(window->tmBuffer->isActive());
    EXPECT_GT(window->percentUpdates, 0);

    window->percent = 1.0;
    ASSERT_TRUE(WaitFor([window] { return !window->tmBuffer->isActive(); }, 3000));
    EXPECT_EQ(window->PlayerPlayCommand->text(), QStringLiteral("Pause"));
    EXPECT_EQ(window->BufferStartPercent(), 0);
    window->percent = 100;
    ASSERT_TRUE(WaitFor([window] { return window->tmVideo->isActive(); }, 3000));

    // The user pauses; a buffering condition then leaves the pause alone.
    window->PlayerPlayCommandExecute();
    EXPECT_EQ(window->PlayerPlayCommand->text(), QStringLiteral("Play"));
    window->percent = 0.5;
    WaitFor([] { return false; }, 300);
    EXPECT_FALSE(window->tmBuffer->isActive());
    EXPECT_TRUE(window->tmVideo->isActive());
    EXPECT_EQ(window->PlayerPlayCommand->text(), QStringLiteral("Play"));
}

// Closing the window while the one-second wait after buffering runs: the window stays until
// the wait has returned, and then goes.
TEST_F(PlayerWindowTest, ClosingDuringTheResumeWaitFreesTheWindowAfterIt) {
    TTestPlayerWindow* window = OpenWindow();
    window->inTransfer = true;
    window->percent = 100;
    ASSERT_TRUE(StartPlaying(window));
    window->percent = 0.5;
    ASSERT_TRUE(WaitFor([window] { return window->tmBuffer->isActive(); }));
    bool closedInWait = false;
    bool aliveAfterClose = false;
    window->percent = 1.0;
    QTimer::singleShot(1300, [&] {
        closedInWait = true;
        window->btnCloseClick();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        aliveAfterClose = !window_.isNull();
    });
    ASSERT_TRUE(WaitFor([this] { return Freed(window_); }, 10000));
    EXPECT_TRUE(closedInWait);
    EXPECT_TRUE(aliveAfterClose);
}

// The catalogue is down: the registration's error is shown and the video plays all the same.
TEST_F(PlayerWindowTest, ARegistrationErrorStillStartsPlayback) {
    TTestPlayerWindow* window = OpenWindow();
    window->SendInfo = true;
    ASSERT_TRUE(StartPlaying(window));
    EXPECT_TRUE(window->PlaybackStarted());
    EXPECT_EQ(interaction_.errors.size(), 1);
    EXPECT_FALSE(window->pnBuffering->isVisible());
    // Later ready events change nothing, and the registration is not tried again.
    window->VideoFileReady(nullptr, Video(kMkv));
    EXPECT_EQ(window->VLC()->Playlist().ItemCount(), 1);
    EXPECT_EQ(interaction_.errors.size(), 1);
}

// A second playback closes the first before it starts, so the two never share the downloader.
TEST_F(PlayerWindowTest, ASecondPlaybackClosesTheFirst) {
    QPointer<TfrmPlayer> first = NewPlayerWindow();
    first->VideoFileReady(nullptr, Video(kAvi));
    ASSERT_EQ(first->VLC()->Playlist().ItemCount(), 1);
    QPointer<TfrmPlayer> second = NewPlayerWindow();
    window_ = second;
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(CurrentPlayerWindow(), second.data());
    EXPECT_EQ(second->VLC()->Playlist().ItemCount(), 0);
}

// Space plays and pauses, Up and Down change the volume by 10, M mutes, Right and Left seek 10 s
// within the length.
TEST_F(PlayerWindowTest, KeysControlPlayback) {
    TTestPlayerWindow* window = OpenWindow();
    ASSERT_TRUE(StartPlaying(window));
    const auto press = [window](Qt::Key key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &event);
    };
    ASSERT_TRUE(WaitFor([window] { return window->PlayerPlayCommand->isEnabled(); }));
    press(Qt::Key_Space);
    EXPECT_EQ(window->PlayerPlayCommand->text(), QStringLiteral("Play"));
    press(Qt::Key_Space);
    EXPECT_EQ(window->PlayerPlayCommand->text(), QStringLiteral("Pause"));

    IVLCAudio& audio = window->VLC()->Audio();
    const int volume = audio.Volume();
    press(Qt::Key_Up);
    EXPECT_EQ(audio.Volume(), volume + 10);
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    EXPECT_EQ(audio.Volume(), volume - 10);
    press(Qt::Key_M);
    EXPECT_TRUE(audio.Mute());
    press(Qt::Key_M);
    EXPECT_FALSE(audio.Mute());

    ASSERT_TRUE(WaitFor([window] { return window->VLC()->Input().Length() > 0; }));
    const double before = window->VLC()->Input().Time();
    press(Qt::Key_Right);
    EXPECT_TRUE(
        WaitFor([window, before] { return window->VLC()->Input().Time() > before + 5000; }, 5000));
}

// The watch position on a video of a little over three minutes: kept when the window closes
// midway, offered on the next play of the same first link (Continue jumps there, with the word
// about the download while the position lies beyond it), and forgotten when the window closes
// near the end or at the start.
TEST_F(PlayerWindowTest, RemembersTheWatchPosition) {
    constexpr int kLongVideoSeconds = 200;
    const QString link = QStringLiteral("http://127.0.0.1:1/?d=RESUME");
    const QString file = testenv::CachedTestVideo(kMkv, kLongVideoSeconds);
    ASSERT_FALSE(file.isEmpty());
    const TWatchPositions store(TWatchPositions::DefaultFileName());
    const auto play = [&](bool inTransfer) {
        auto* window = new TTestPlayerWindow();
        window_ = window;
        window->show();
        window->Player()->Links = {link};
        window->inTransfer = inTransfer;
        window->percent = 10;
        window->videoSize = QFileInfo(file).size();
        window->VideoFileReady(nullptr, file);
        window->inTransfer = false;
        window->percent = 100;
        EXPECT_TRUE(WaitFor([window] { return window->VLC()->Input().Length() > 0; }));
        return window;
    };
    const auto seekAndClose = [&](TTestPlayerWindow* window, double ms) {
        window->VLC()->Input().SetTime(ms);
        EXPECT_TRUE(WaitFor([window, ms] { return window->VLC()->Input().Time() >= ms; }));
        WaitFor([] { return false; }, 100); // a tick of the video timer sees it
        window->btnCloseClick();
        ASSERT_TRUE(WaitFor([this] { return Freed(window_); }));
    };

    // Nothing kept: no question; a close midway keeps the position.
    seekAndClose(play(false), 70000);
    EXPECT_TRUE(interaction_.questions.isEmpty());
    const std::optional<TWatchPositions::TEntry> kept = store.Find(link);
    ASSERT_TRUE(kept);
    EXPECT_GE(kept->positionMs, 70000);
    EXPECT_LT(kept->positionMs, 75000);
    EXPECT_NEAR(kept->lengthMs, kLongVideoSeconds * 1000, 1000);

    // Continue, with only 10 % downloaded.
    interaction_.yesNoAnswers = {true};
    TTestPlayerWindow* window = play(true);
    ASSERT_EQ(interaction_.questions.size(), 1);
    EXPECT_EQ(interaction_.questions[0],
              QStringLiteral("Continue from %1? The video must download up to there first.")
                  .arg(FormatSeconds(static_cast<int>(kept->positionMs / 1000))));
    EXPECT_TRUE(WaitFor(
        [window, &kept] { return window->VLC()->Input().Time() >= kept->positionMs; }, 5000));
    // Near the end: forgotten.
    seekAndClose(window, (kLongVideoSeconds - 30) * 1000.0);
    EXPECT_FALSE(store.Find(link));

    // Stored again, then Start over and a close in the first minute: forgotten too.
    seekAndClose(play(false), 70000);
    ASSERT_TRUE(store.Find(link));
    interaction_.yesNoAnswers = {false};
    window = play(false);
    EXPECT_EQ(interaction_.questions.size(), 2);
    EXPECT_LT(window->VLC()->Input().Time(), 60000);
    seekAndClose(window, 2000);
    EXPECT_FALSE(store.Find(link));
}

// The state of the playback when the user is told of an error.
class TErrorWitness final : public IUserInteraction {
public:
    explicit TErrorWitness(Ttavilonapi& data) : data_(data) { SetUserInteraction(this); }
    ~TErrorWitness() override { SetUserInteraction(nullptr); }

    QPointer<TfrmPlayer> window;
    QStringList errors;
    bool windowShown = false;
    bool stopped = false;
    bool transferRunning = true;

    void ShowError(const QString& text) override {
        errors << text;
        windowShown = window && window->isVisible();
        stopped = window && window->VLC()->Input().Time() == 0;
        transferRunning = data_.MPHTTP->InTransfer();
    }
    void ShowMessage(const QString&) override {}
    bool AskYesNo(const QString&) override { return false; }
    bool AskText(const QString&, const QString&, QString&) override { return false; }
    void ShowStatus(const QString&) override {}
    void HideStatus() override {}

private:
    Ttavilonapi& data_;
};

// A damaged volume stops the real extractor midway through a video that plays: the window stops
// the playback and the download, shows the extractor's message over itself, then closes.
TEST(PlayerExtractorFailure, EndsThePlaybackWithTheMessageAndClosesTheWindow) {
    constexpr int kSeconds = 20;
    const QString video = testenv::CachedTestVideo(kMkv, kSeconds);
    ASSERT_FALSE(video.isEmpty());
    const QStringList volumes = testenv::PackWithDamagedThirdVolume(video);
    ASSERT_FALSE(volumes.isEmpty());
    // Slow enough that the video plays before the third volume is in.
    testenv::TFileHostProcess host({QStringLiteral("--rate-limit"), QStringLiteral("40000")});
    ASSERT_TRUE(host.Running());
    host.AddUser(QStringLiteral("ann"), QStringLiteral("pw"));
    const QStringList links = host.Add(volumes);
    if (!OptionsManager().FindSection(LoginSection))
        RegisterOptionDefaults();
    qputenv("TAVILON_FILEHOST_URL", host.Url().toUtf8());
    const auto deadServerAgain =
        qScopeGuard([] { qputenv("TAVILON_FILEHOST_URL", kDeadServer.toLatin1()); });
    TOptionValues* account = OptionsManager().FindSection(LoginSection);
    account->SetString(QStringLiteral("Username"), QStringLiteral("ann"));
    account->SetString(QStringLiteral("Password"), QStringLiteral("pw"));
    Ttavilonapi data;
    const QString work = testenv::MakeTempDir(QStringLiteral("failure"));
    data.Folders.CompressedDir = work + QStringLiteral("/compressed/");
    data.Folders.UncompressedDir = work + QStringLiteral("/uncompressed/");
    data.Folders.UnrarDir = testenv::PrivateUnrarDir();
    data.CreateWorkingDirectories();
    ASSERT_TRUE(data.Login());
    TErrorWitness witness(data);
    const auto freeWindow = qScopeGuard([&witness] {
        delete witness.window.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });

    auto* window = new TfrmPlayer();
    witness.window = window;
    window->show();
    window->PlayLinks(links);
    ASSERT_TRUE(WaitFor([&] { return window->PlaybackStarted(); }, 60000));
    const qint64 extractor = window->Player()->Decompressor()->ExtractorProcessId();
    ASSERT_TRUE(WaitFor([&] { return !witness.errors.isEmpty(); }, 60000));
    ASSERT_EQ(witness.errors.size(), 1);
    EXPECT_TRUE(witness.errors[0].startsWith(QStringLiteral("The extractor failed (exit code 2)")))
        << witness.errors[0].toStdString();
    EXPECT_TRUE(witness.windowShown) << "the message comes over the stopped window";
    EXPECT_TRUE(witness.stopped);
    EXPECT_FALSE(witness.transferRunning);
    EXPECT_TRUE(WaitFor([&] { return Freed(witness.window); }, 5000));
    EXPECT_FALSE(data.MPHTTP->InTransfer());
    EXPECT_FALSE(ProcessRunning(extractor));
    // Nothing further of the ended playback comes.
    WaitFor([] { return false; }, 1500);
    EXPECT_EQ(witness.errors.size(), 1);
}

} // namespace
