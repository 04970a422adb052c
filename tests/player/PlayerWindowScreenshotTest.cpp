// Pictures of the player window on the real (Xvfb) screen while a video plays and while it
// buffers, saved under TAVILON_SCREENSHOT_DIR for a person to look at. The screen is grabbed
// (a widget grab misses VLC's own window); the checks make sure the video area shows moving
// pictures and the buffering strip shows.

#include "api/Ttavilonapi.h"
#include "platform/OptionDefaults.h"
#include "platform/OptionsManager.h"
#include "player/TVLCPlugin2.h"
#include "player/TestVideo.h"
#include "player/TfrmPlayer.h"
#include "support/Screenshots.h"
#include "support/ScriptedInteraction.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <gtest/gtest.h>

using testenv::Colours;
using testenv::GrabScreen;

namespace {

// Every WaitFor call below uses this one limit of 30000.
constexpr testenv::TEventWait WaitFor(30000);
using testenv::Serve;

// Writes into the directory fixed at build time; the bool goes to EXPECT_TRUE, so a failed write
// marks the test failed without stopping it.
bool Save(const QImage& picture, const QString& name) {
    return testenv::SaveScreenshot(picture, name, QStringLiteral(TAVILON_SCREENSHOT_DIR));
}

// The test sets the download state through these fields. UpdateOverallPercent does nothing, so
// percent stays as the test set it, and DownloadFinished is always false.
class TScreenshotWindow : public TfrmPlayer {
public:
    bool inTransfer = true;
    // Starting at 100 lets the video play before the test lowers it to force buffering.
    double percent = 100;
    int64_t videoSize = 0;

protected:
    bool VolumeInTransfer() const override { return inTransfer; }
    double OverallPercent() const override { return percent; }
    void UpdateOverallPercent() override {}
    bool DownloadFinished() const override { return false; }
    int64_t VideoSize() const override { return videoSize; }
};

TEST(PlayerWindowScreenshot, PlayingAndBuffering) {
    RegisterOptionDefaults();
    // With SeekAhead off, buffering follows the overall percentage.
    OptionsManager().FindSection(InterfaceSection)->SetBoolean(SeekAheadSetting, false);
    TScriptedInteraction interaction;
    Ttavilonapi api;
    const QString video = testenv::CachedTestVideo(testenv::kMkvVideo, 20);
    ASSERT_FALSE(video.isEmpty());

    auto* window = new TScreenshotWindow();
    window->showMaximized();
    window->pnFile->setText(QStringLiteral("  A sample video (2026)"));
    window->pnFile->show();
    window->videoSize = QFileInfo(video).size();
    // Fills the speed and buffering labels so they appear in the pictures; 300 is set against the
    // progress bar's maximum of 500.
    window->DownloadProgress({}, {}, QStringLiteral(" 1.52 MB/s "), {},
                             QStringLiteral("Buffering 00:00:07"), 300, 500);
    window->VideoFileReady(nullptr, video);
    ASSERT_TRUE(WaitFor([window] { return window->VLC()->Input().Time() > 2000; }));

    // Global coordinates, because GrabScreen captures the whole screen, not the widget.
    const QRect area(window->VLC()->mapToGlobal(QPoint(0, 0)), window->VLC()->size());
    const QImage first = GrabScreen();
    Serve(1000);
    const QImage second = GrabScreen();
    EXPECT_TRUE(Save(second, QStringLiteral("player-playing.png")));
    // More than 50 colours means the video area is not blank; two grabs a second apart must differ
    // to show moving pictures.
    EXPECT_GT(Colours(first, area), 50);
    EXPECT_NE(first.copy(area), second.copy(area));
    EXPECT_NE(window->lbTime->text(), QStringLiteral("00:00:00/00:00:20"));

    // Dropping to 0.5 starts buffering; the rise to 0.8 must show in the target label before the
    // picture is taken.
    window->percent = 0.5;
    ASSERT_TRUE(WaitFor([window] { return window->tmBuffer->isActive(); }));
    window->percent = 0.8;
    ASSERT_TRUE(WaitFor([window] { return window->lbBufferTarget->text().startsWith("60"); }));
    Serve(500);
    EXPECT_TRUE(Save(GrabScreen(), QStringLiteral("player-buffering.png")));

    // The close frees the window later, so the deferred deletes are pushed by hand until the
    // QPointer turns null.
    window->btnCloseClick();
    QPointer<TfrmPlayer> closed = window;
    EXPECT_TRUE(WaitFor([&closed] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return closed.isNull();
    }));
}

} // namespace
