// Pictures of the options dialog on each of its pages and of the play-from-links window, taken
// of the real (Xvfb) screen and saved under TAVILON_SCREENSHOT_DIR for a person to look at.
#include "OptionsFixture.h"
#include "core/Endpoints.h"
#include "options/TOptionsDlg.h"
#include "options/TServerOptions.h"
#include "options/TfrmAddLinks.h"
#include "platform/OptionDefaults.h"
#include "support/Screenshots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace optionstest;
using testenv::Colours;
using testenv::GrabScreen;

namespace {

// A pause after the window is exposed lets painting finish before the screen is grabbed.
constexpr int PaintSettleMs = 300;

// The screen's picture of `window` once it is drawn.
QImage Picture(QWidget& window) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(PaintSettleMs);
    // The whole screen is grabbed and cut to the frame geometry, so the window's frame appears in
    // the picture.
    return GrabScreen().copy(window.frameGeometry());
}

bool Save(const QImage& picture, const QString& name) {
    return testenv::SaveScreenshot(picture, name, QStringLiteral(TAVILON_SCREENSHOT_DIR));
}

TEST(OptionsScreenshot, EveryPageOfTheDialogAndThePlayFromLinksWindow) {
    // Grabbing needs a real display.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "e2e tests run under xvfb-run";
    ResetSettings();
    Section(LoginSection).SetString("Username", "alice");
    Section(LoginSection).SetString("Password", "secret");
    // Two servers, so the server page shows a list with more than one line.
    Section(ServerSection)
        .SetString("Servers",
                   BuiltInCatalogueEndpoint() + "\r\nhttp://catalogue.example/s.php\r\n");
    // Downloads for the interface page's disk-use line: a set of two volumes and its video.
    for (const QString& file : {DefaultCompressedDirectory() + "Sample.part1.rar",
                                DefaultCompressedDirectory() + "Sample.part2.rar",
                                DefaultUncompressedDirectory() + "/Sample.mkv"}) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile video(file);
        ASSERT_TRUE(video.open(QIODevice::WriteOnly));
        // resize gives each file 3 MiB without writing data, enough for the disk-use line to show
        // sizes in MB.
        video.resize(3 * 1024 * 1024);
    }
    TPageLog log;
    const TOptionPages pages = RegisteredPages(log);
    TOptionsDlg dlg(pages);
    dlg.show();
    const QImage empty = Picture(dlg);
    EXPECT_TRUE(Save(empty, QStringLiteral("options-no-page.png")));
    // More than four colours tells a drawn window apart from a blank or single-colour grab.
    EXPECT_GT(Colours(empty, empty.rect()), 4);

    const std::pair<QString, const char*> shown[] = {{"Login|", "options-login-group.png"},
                                                     {"Login|Megaupload|", "options-login.png"},
                                                     {"Interface|", "options-interface.png"},
                                                     {"Server|", "options-server.png"}};
    for (const auto& [key, file] : shown) {
        // Chooses the node with this key, as a click in the tree would.
        for (const auto& [nodeKey, node] : dlg.PageNodes)
            if (nodeKey == key)
                dlg.tvCategories->setCurrentItem(node);
        const QImage page = Picture(dlg);
        EXPECT_TRUE(Save(page, QLatin1String(file)));
        EXPECT_GT(Colours(page, page.rect()), 4) << file;
    }
    // Four nodes are shown but only three pages are created, since the "Login|" group has no page
    // of its own.
    EXPECT_EQ(log.login + log.interface + log.server, 3);

    TfrmAddLinks frm;
    frm.show();
    // Two links and a password line fill the window so that its picture shows text.
    frm.meLinks->setPlainText(
        QStringLiteral("http://127.0.0.1:8181/mgr_dl.php?d=A1B2C3D4\n"
                       "http://127.0.0.1:8181/mgr_dl.php?d=E5F6G7H8\npassword: secret"));
    const QImage links = Picture(frm);
    EXPECT_TRUE(Save(links, QStringLiteral("add-links.png")));
    EXPECT_GT(Colours(links, links.rect()), 4);
}

} // namespace
