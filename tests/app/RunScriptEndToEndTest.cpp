// The README's run command, scripts/run, on the Xvfb display, pointed at (a copy of) this
// build's programs (TAVILON_BUILD_DIR) and made short (ten-second videos, a private data folder and
// ports). The first start makes the demo's content and shows the grid; a click on the first cover
// (the RAR 4 set with encrypted headers, opened with its "password:" line and no prompt) opens its
// movie page, Play opens the player, the video's frames move on the screen and the archive's
// subtitle shows over them. Ctrl-C stops the client and the servers. A second start reuses the
// content; SIGTERM stops it as well.
// Screenshots go to build/screenshots/.

#include "movieinfo/TfrmMovieInfo.h"
#include "support/Screenshots.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"
#include "support/XInput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The first start makes 21 short videos before the window shows.
constexpr int FirstStartWaitMs = 300000;
constexpr int StepWaitMs = 30000;
constexpr int PlayWaitMs = 90000;
constexpr int StopWaitMs = 20000;
constexpr int VideoSeconds = 10;

constexpr int PollMs = 100;
constexpr testenv::TPollWait WaitFor(StepWaitMs, PollMs);

using testenv::Click;
using testenv::WindowShown;

bool Save(const QImage& picture, const QString& name) {
    return testenv::SaveScreenshot(picture, name, QStringLiteral(TAVILON_SCREENSHOT_DIR));
}

bool PortFree(quint16 port) {
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, port);
}

bool Listening(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

// Three free ports in a row, away from the demo's usual ones.
quint16 FreePorts() {
    for (;;) {
        const auto base = static_cast<quint16>(QRandomGenerator::global()->bounded(20000, 60000));
        if (PortFree(base) && PortFree(base + 1) && PortFree(base + 2))
            return base;
    }
}

// A copy of this build's programs, so that the extractor's progress file beside them is this
// test's own while other tests play through the build's.
QString PrivateBuild() {
    const QString build = testenv::MakeTempDir(QStringLiteral("build"));
    for (const char* file : {"tavilon", "tavilon-catalogue", "tavilon-filehost", "tavilon-metadata",
                             "tavilon-pack", "libunrar.so", "unrar/unrar", "images/noimage.png"}) {
        const QString target = build + QStringLiteral("/bin/") + QLatin1String(file);
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QFile::copy(testenv::BinDir() + QLatin1Char('/') + QLatin1String(file), target))
            return QString();
    }
    return build;
}

// scripts/run in a process group of its own, as a terminal runs a command.
class TRunScript {
public:
    TRunScript(const QString& build, const QString& data, quint16 port) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVILON_BUILD_DIR"), build);
        environment.insert(QStringLiteral("TAVILON_DEMO_DATA"), data);
        environment.insert(QStringLiteral("TAVILON_DEMO_PORT"), QString::number(port));
        environment.insert(QStringLiteral("TAVILON_DEMO_SECONDS"), QString::number(VideoSeconds));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setChildProcessModifier([] {
            ::setsid();
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        });
        process_.start(QStringLiteral("bash"), {QStringLiteral(TAVILON_SOURCE_DIR "/scripts/run")});
        process_.waitForStarted();
    }
    ~TRunScript() {
        if (process_.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
            process_.waitForFinished(StopWaitMs);
        }
    }

    // Everything it printed so far.
    const QString& Output() {
        // Without an event loop the pipe is read only inside a wait.
        process_.waitForReadyRead(50);
        output_ += QString::fromUtf8(process_.readAll());
        return output_;
    }
    bool Printed(const QString& text) { return Output().contains(text); }
    bool Running() const { return process_.state() == QProcess::Running; }
    // Ctrl-C: SIGINT to the whole group.
    void Interrupt() { ::kill(-static_cast<pid_t>(process_.processId()), SIGINT); }
    void Terminate() { ::kill(static_cast<pid_t>(process_.processId()), SIGTERM); }
    bool WaitForEnd() { return process_.waitForFinished(StopWaitMs); }

private:
    QProcess process_;
    QString output_;
};

TEST(RunScript, FirstStartMakesTheDemoAndPlaysACoverSecondStartReusesIt) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "e2e tests run under xvfb-run";
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        << "scripts/setup installs xdotool";
    const QString build = PrivateBuild();
    ASSERT_FALSE(build.isEmpty()) << "a copy of the build's programs";
    const QString data = testenv::MakeTempDir(QStringLiteral("demo"));
    const quint16 port = FreePorts();
    {
        TRunScript run(build, data, port);
        const bool shown =
            WaitFor([&] { return WindowShown(QStringLiteral("tavilon")) || !run.Running(); },
                    FirstStartWaitMs);
        // What the screen showed meanwhile, should the window not have come.
        EXPECT_TRUE(Save(testenv::GrabScreen(), QStringLiteral("run-first-start.png")));
        ASSERT_TRUE(shown) << run.Output().toStdString();
        ASSERT_TRUE(run.Running()) << run.Output().toStdString();
        EXPECT_TRUE(run.Printed(QStringLiteral("demo: making sample videos [21/21]")));
        EXPECT_TRUE(run.Printed(QStringLiteral("demo: made and stored 21 videos")));
        for (quint16 p = port; p < port + 3; ++p)
            EXPECT_TRUE(Listening(p)) << p;
        // The grid with the demo's covers, logged in with the demo account (no message).
        QThread::msleep(3000);
        EXPECT_TRUE(Save(testenv::GrabScreen(), QStringLiteral("run-grid.png")));

        // The first cover of the grid (6 x 3 on 1280 x 1024: cells of 208 x 316 from 15, 75).
        Click(QPoint(15 + 100, 75 + 150));
        ASSERT_TRUE(WaitFor([] { return WindowShown(QStringLiteral("Movie information")); }))
            << run.Output().toStdString();
        QThread::msleep(2000);
        EXPECT_TRUE(Save(testenv::GrabScreen(), QStringLiteral("run-movie-page.png")));
        Click(
            QPoint(8 + TfrmMovieInfo::PlayButtonSize.width() / 2, TfrmMovieInfo::Panel1Height / 2));

        // Frames: the middle of the screen shows a picture with many colours, and it moves.
        const QRect middle(440, 300, 400, 400);
        QImage first;
        const bool drawn = WaitFor(
            [&] {
                first = testenv::GrabScreen();
                // The 4:3 video leaves black bars at the sides of the full-screen player.
                return WindowShown(QStringLiteral("tavilon player")) &&
                       first.pixel(8, 512) == qRgb(0, 0, 0) && testenv::Colours(first, middle) > 50;
            },
            PlayWaitMs);
        EXPECT_TRUE(Save(first, QStringLiteral("run-playing.png")));
        ASSERT_TRUE(drawn) << "no video on the screen\n" << run.Output().toStdString();
        EXPECT_FALSE(WindowShown(QStringLiteral("Enter RAR password:")));
        QThread::msleep(1000);
        EXPECT_NE(first.copy(middle), testenv::GrabScreen().copy(middle)) << "the picture moves";

        // Its archive carries a subtitle, which the player shows in white letters across the
        // top of the picture (the picture there has no near-white pixels of its own).
        const QRect top(460, 130, 360, 170);
        QImage subtitled;
        const bool subtitleShown = WaitFor([&] {
            subtitled = testenv::GrabScreen();
            return testenv::BrightPixels(subtitled, top) > 500;
        });
        EXPECT_TRUE(Save(subtitled, QStringLiteral("run-subtitle.png")));
        EXPECT_TRUE(subtitleShown) << testenv::BrightPixels(subtitled, top) << " bright pixels";
        EXPECT_GT(QFileInfo(data + QStringLiteral("/uncompressed/home.movie.srt")).size(), 0);

        run.Interrupt();
        ASSERT_TRUE(run.WaitForEnd()) << run.Output().toStdString();
        EXPECT_TRUE(run.Printed(QStringLiteral("demo: stopping the servers")));
        for (quint16 p = port; p < port + 3; ++p)
            EXPECT_TRUE(PortFree(p)) << p;
    }
    {
        TRunScript run(build, data, port);
        ASSERT_TRUE(WaitFor([&] {
            return WindowShown(QStringLiteral("tavilon")) || !run.Running();
        })) << run.Output().toStdString();
        EXPECT_TRUE(run.Printed(QStringLiteral("demo: reusing the demo content")));
        EXPECT_FALSE(run.Printed(QStringLiteral("making sample videos")));
        run.Terminate();
        ASSERT_TRUE(run.WaitForEnd()) << run.Output().toStdString();
        EXPECT_TRUE(run.Printed(QStringLiteral("demo: stopping the servers")));
        for (quint16 p = port; p < port + 3; ++p)
            EXPECT_TRUE(PortFree(p)) << p;
    }
}

} // namespace
