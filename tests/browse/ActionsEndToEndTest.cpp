// The real program on the Xvfb display against the real servers, driven with real key and mouse
// events (xdotool): the first start without an account, the account typed into the options,
// the login, a cover click, Play, and the video's frames on the screen. Screenshots of each
// step go to TAVILON_SCREENSHOT_DIR.

#include "ActionsServers.h"
#include "movieinfo/TfrmMovieInfo.h"
#include "support/Screenshots.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"
#include "support/XInput.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>
#include <optional>

namespace {

constexpr int StepWaitMs = 30000;
constexpr int PlayWaitMs = 90000;
// A window shown at least this long is a dialog, not the status window passing by.
constexpr int SteadyWindowMs = 400;

constexpr int PollMs = 50;
constexpr testenv::TPollWait WaitFor(StepWaitMs, PollMs);

using testenv::Click;
using testenv::Keys;
using testenv::Type;
using testenv::Xdotool;

// The visible windows whose name matches `pattern` and that are narrower than the screen.
QStringList SmallWindows(const QString& pattern) {
    QStringList found;
    const QStringList ids = Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                     QStringLiteral("--name"), pattern})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    static const QRegularExpression width(QStringLiteral("WIDTH=(\\d+)"));
    for (const QString& id : ids) {
        const QRegularExpressionMatch match = width.match(
            Xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id}));
        if (match.hasMatch() && match.captured(1).toInt() < 1000)
            found.append(id);
    }
    return found;
}

// The window matching `pattern` once it has stayed on the screen for SteadyWindowMs.
std::optional<QString> WaitForDialog(const QString& pattern) {
    QString seen;
    QDeadlineTimer steady;
    std::optional<QString> result;
    WaitFor([&] {
        const QStringList windows = SmallWindows(pattern);
        if (windows.isEmpty() || windows.first() != seen) {
            seen = windows.isEmpty() ? QString() : windows.first();
            steady.setRemainingTime(SteadyWindowMs);
            return false;
        }
        if (!steady.hasExpired())
            return false;
        result = seen;
        return true;
    });
    return result;
}

bool Save(const QImage& picture, const QString& name) {
    return testenv::SaveScreenshot(picture, name, QStringLiteral(TAVILON_SCREENSHOT_DIR));
}

TEST(ActionsEndToEnd, FirstStartAccountInTheOptionsCoverClickPlayShowsTheVideo) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "e2e tests run under xvfb-run";
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        << "scripts/setup installs xdotool";
    TActionsServers servers(QStringLiteral("300K"));
    ASSERT_TRUE(servers.Started()) << servers.Problem().toStdString();
    ASSERT_GT(servers.Links().size(), 2) << "the video comes in several volumes";

    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    client.start(testenv::BinDir() + QStringLiteral("/tavilon"), {});
    ASSERT_TRUE(client.waitForStarted(10000));

    // No account yet: the login message, then the options at the account's page.
    const std::optional<QString> message = WaitForDialog(QStringLiteral("^tavilon$"));
    ASSERT_TRUE(message) << "the login message";
    EXPECT_TRUE(Save(testenv::GrabScreen(), QStringLiteral("actions-login-message.png")));
    EXPECT_EQ(servers.LoginPosts(), 0);
    Keys(*message, {QStringLiteral("Return")});

    const std::optional<QString> options = WaitForDialog(QStringLiteral("^Options$"));
    ASSERT_TRUE(options) << "the options dialog";
    Keys(*options, {QStringLiteral("alt+u")});
    Type(TActionsServers::UserName);
    Keys(*options, {QStringLiteral("alt+p")});
    Type(TActionsServers::Password);
    EXPECT_TRUE(Save(testenv::GrabScreen(), QStringLiteral("actions-options-account.png")));
    Keys(*options, {QStringLiteral("Return")});

    ASSERT_TRUE(WaitFor([&] { return servers.LoginPosts() == 1; })) << "the login after OK";
    ASSERT_TRUE(WaitFor([] { return SmallWindows(QStringLiteral("^Options$")).isEmpty(); }));
    QThread::msleep(1000);
    EXPECT_TRUE(SmallWindows(QStringLiteral("^(tavilon|Options)$")).isEmpty())
        << "logged in: no message, no options again";
    EXPECT_TRUE(Save(testenv::GrabScreen(), QStringLiteral("actions-logged-in.png")));

    // The first cover of the grid (6 x 3 on 1280 x 1024: cells of 208 x 316 from 15, 75).
    servers.metadataProxy->Clear();
    Click(QPoint(15 + 100, 75 + 150));
    const std::string titlePage = "/title/tt" + TActionsServers::ImdbId.toStdString() + "/";
    ASSERT_TRUE(WaitFor([&] { return servers.metadataProxy->Count(titlePage) >= 1; }))
        << "the movie page of the clicked cover";
    QThread::msleep(2000);
    EXPECT_TRUE(Save(testenv::GrabScreen(), QStringLiteral("actions-movie-page.png")));

    // Play, at the left of the movie page's top band.
    Click(QPoint(8 + TfrmMovieInfo::PlayButtonSize.width() / 2, TfrmMovieInfo::Panel1Height / 2));

    // Frames: the middle of the screen shows a picture with many colours, and it moves.
    const QRect middle(440, 300, 400, 400);
    QImage first;
    const bool drawn = WaitFor(
        [&] {
            first = testenv::GrabScreen();
            return testenv::Colours(first, middle) > 50;
        },
        PlayWaitMs);
    EXPECT_TRUE(Save(first, QStringLiteral("actions-playing.png")));
    ASSERT_TRUE(drawn) << "no video on the screen";
    QThread::msleep(1000);
    const QImage second = testenv::GrabScreen();
    EXPECT_TRUE(Save(second, QStringLiteral("actions-playing-later.png")));
    EXPECT_NE(first.copy(middle), second.copy(middle)) << "the picture moves";
    EXPECT_EQ(servers.LoginPosts(), 1);

    client.terminate();
    ASSERT_TRUE(client.waitForFinished(15000));
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);
}

} // namespace
