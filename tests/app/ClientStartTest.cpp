/*
 * Starts the built client as a separate process, with folder settings written beforehand into a
 * cleared settings store. It then checks that the client creates both folders and exits with code
 * 0 after a stop request, and it clears the store again at the end.
 */
#include "platform/OptionDefaults.h"
#include "platform/OptionsManager.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

constexpr int PollMs = 50;
constexpr testenv::TPollWait WaitFor(testenv::DefaultWaitMs, PollMs);

// The real program on the real display: it starts, creates its folders, and ends cleanly when
// its window is closed by the window system's request to stop.
TEST(Client, StartsCreatesItsFoldersAndQuitsCleanly) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "e2e tests run under xvfb-run";
    testenv::ClearSettingsStore();
    const QString root = testenv::MakeTempDir(QStringLiteral("client"));
    TOptionsManager writer;
    RegisterOptionDefaults(writer);
    writer.FindSection(InterfaceSection)
        ->SetString(QStringLiteral("CompressedDirectory"), root + "/c/");
    writer.FindSection(InterfaceSection)
        ->SetString(QStringLiteral("UncompressedDirectory"), root + "/u");
    writer.SaveAll();

    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    client.start(testenv::BinDir() + QStringLiteral("/tavilon"), {});
    ASSERT_TRUE(client.waitForStarted(10000));
    // The wait for the second folder polls every PollMs for up to 20 s; the first folder is then
    // expected to exist as well.
    EXPECT_TRUE(WaitFor([&] { return QFileInfo(root + "/u").isDir(); }, 20000));
    EXPECT_TRUE(QFileInfo(root + "/c").isDir());
    EXPECT_EQ(client.state(), QProcess::Running);

    // On Unix, terminate sends SIGTERM, so a normal exit with code 0 shows that the client handles
    // the stop request.
    client.terminate();
    ASSERT_TRUE(client.waitForFinished(10000));
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);
    testenv::ClearSettingsStore();
}

} // namespace
