// The options dialog with the pages the main window registers: the category tree, pages made
// when first chosen, what OK and Cancel write to the settings file, and the two mends of OK
// (a failed grid reload loses no settings; OK does not run twice).
#include "OptionsFixture.h"
#include "core/Errors.h"
#include "options/TInterfaceOptions.h"
#include "options/TLoginOptions.h"
#include "options/TOptionsDlg.h"
#include "options/TServerOptions.h"
#include "options/TWholeNumberBox.h"
#include "platform/OptionDefaults.h"
#include "support/ScriptedInteraction.h"
#include "support/TestEnvironment.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

using namespace optionstest;

namespace {

// The first entry of each list is the section name, and the rest are the value names checked
// against the file.
const QStringList AllSettings[] = {
    {LoginSection, "Username", "Password"},
    {InterfaceSection, "Background", "Columns", "Rows", "CompressedDirectory",
     "UncompressedDirectory", "SeekAhead"},
    {ServerSection, "SendInfo", "Servers", "DefaultServer", "Default"}};

class OptionsDialog : public testing::Test {
protected:
    void SetUp() override { ResetSettings(); }

    // The dialog shown with `initialPage`.
    TOptionsDlg& Open(const QString& initialPage = {}) {
        // Each call replaces the previous dialog, so a loop in a test gets a fresh dialog whose
        // pages are created anew and counted again in log.
        dlg = std::make_unique<TOptionsDlg>(pages);
        dlg->InitialPage = initialPage;
        dlg->show();
        return *dlg;
    }

    // Keys in PageNodes end in "|". A key that is not there gives nullptr.
    QTreeWidgetItem* Node(const QString& key) const {
        for (const auto& [nodeKey, node] : dlg->PageNodes)
            if (nodeKey == key)
                return node;
        return nullptr;
    }

    // Chooses the category under `key` as a click in the tree would.
    template <typename Page> Page& Choose(const QString& key) {
        QTreeWidgetItem* node = Node(key);
        dlg->tvCategories->setCurrentItem(node);
        auto* page = qobject_cast<Page*>(TOptionsDlg::PageOf(node));
        EXPECT_NE(page, nullptr) << key.toStdString();
        return *page;
    }

    void ClickOK() { QTest::mouseClick(dlg->btnOK, Qt::LeftButton); }

    TScriptedInteraction interaction;
    TPageLog log;
    std::function<void()> onGridChanged;
    // onGridChanged is checked at each grid change rather than when the pages are registered, so a
    // test can set it afterwards.
    TOptionPages pages = RegisteredPages(log, [this] {
        if (onGridChanged)
            onGridChanged();
    });
    std::unique_ptr<TOptionsDlg> dlg;
};

TEST_F(OptionsDialog, RegistersAPathOnceWhateverItsCase) {
    // "Login|Megaupload" already exists, so a path differing only in case is refused;
    // "Login|Other" is new and makes 3 + 1 = 4 pages.
    EXPECT_FALSE(RegisterOptionsPage(pages, QStringLiteral("login|MEGAUPLOAD"), {}));
    EXPECT_TRUE(RegisterOptionsPage(pages, QStringLiteral("Login|Other"), {}));
    EXPECT_EQ(pages.size(), 4);
}

TEST_F(OptionsDialog, WithoutAnInitialPageSelectsNothingAndBuildsTheTreeExpanded) {
    Open();
    // The tree taking the focus chooses nothing either.
    dlg->activateWindow();
    // The window must be active for setFocus to give the tree focus; otherwise the focus check
    // would say nothing about selection.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    dlg->tvCategories->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(dlg->tvCategories->hasFocus());
    EXPECT_TRUE(dlg->tvCategories->selectedItems().isEmpty());
    EXPECT_EQ(dlg->nbPages->currentWidget(), dlg->pgNoPage);
    EXPECT_EQ(dlg->lbHeader->text(), QString());
    EXPECT_EQ(dlg->lbSelect->text(), QStringLiteral("Please, select an option on the left"));
    QStringList keys;
    for (const auto& [key, node] : dlg->PageNodes) {
        keys.append(key);
        EXPECT_TRUE(node->childCount() == 0 || node->isExpanded()) << key.toStdString();
    }
    // The "Login|" group node exists only because of the "Login|Megaupload" path.
    EXPECT_EQ(keys, QStringList({"Login|", "Login|Megaupload|", "Interface|", "Server|"}));
    EXPECT_EQ(Node("Login|Megaupload|")->parent(), Node("Login|"));
    // Login, Interface and Server are the top-level nodes.
    EXPECT_EQ(dlg->tvCategories->topLevelItemCount(), 3);
    // No page factory has run, since nothing was chosen.
    EXPECT_EQ(log.login + log.interface + log.server, 0);
}

TEST_F(OptionsDialog, MegauploadAsInitialPageCreatesTheLoginPageAtOnce) {
    Section(LoginSection).SetString(QStringLiteral("Username"), QStringLiteral("alice"));
    Section(LoginSection).SetString(QStringLiteral("Password"), QStringLiteral("s3cret"));
    Open(QStringLiteral("Megaupload"));
    EXPECT_EQ(dlg->tvCategories->currentItem(), Node("Login|Megaupload|"));
    auto* page = qobject_cast<TLoginOptions*>(TOptionsDlg::PageOf(Node("Login|Megaupload|")));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(log.login, 1);
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(page->edUsername->text(), QStringLiteral("alice"));
    EXPECT_EQ(page->edPassword->text(), QStringLiteral("s3cret"));
    EXPECT_EQ(page->edPassword->echoMode(), QLineEdit::Password);

    // A group shows its name over the empty page; coming back shows the same page again.
    dlg->tvCategories->setCurrentItem(Node("Login|"));
    EXPECT_EQ(dlg->nbPages->currentWidget(), dlg->pgNoPage);
    EXPECT_EQ(dlg->lbHeader->text(), QStringLiteral("Login"));
    EXPECT_FALSE(page->isVisible());
    EXPECT_EQ(&Choose<TLoginOptions>("Login|Megaupload|"), page);
    EXPECT_TRUE(page->isVisible());
    // Choosing the node again reuses the page built at show; the factory ran only once.
    EXPECT_EQ(log.login, 1);
}

TEST_F(OptionsDialog, HelpExplainsThePageShown) {
    Open();
    QTest::mouseClick(dlg->btnHelp, Qt::LeftButton);
    Choose<TServerOptions>("Server|");
    QTest::mouseClick(dlg->btnHelp, Qt::LeftButton);
    ASSERT_EQ(interaction.messages.size(), 2);
    // With no page shown, help talks about choosing a category; with the server page shown, it
    // talks about servers.
    EXPECT_TRUE(interaction.messages[0].contains(QStringLiteral("category")));
    EXPECT_TRUE(interaction.messages[1].contains(QStringLiteral("server")));
}

TEST_F(OptionsDialog, OKAfterTheLoginPageWritesTheAccountThenAllSettings) {
    Open(QStringLiteral("Megaupload"));
    auto& page = Choose<TLoginOptions>("Login|Megaupload|");
    // keyClicks appends to the box, which starts empty because ResetSettings restored the
    // defaults.
    QTest::keyClicks(page.edUsername, QStringLiteral("bob"));
    QTest::keyClicks(page.edPassword, QStringLiteral("pa ss"));
    ClickOK();

    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(Stored(LoginSection, "Username"), QStringLiteral("bob"));
    EXPECT_EQ(Stored(LoginSection, "Password"), QStringLiteral("pa ss"));
    // OK writes every value of all three sections, not just those of the visited page, so each
    // stored value equals the one in memory.
    for (const QStringList& section : AllSettings)
        for (const QString& name : section.mid(1))
            EXPECT_EQ(Stored(section[0], name), Section(section[0]).GetString(name))
                << name.toStdString();
    // The server page was never opened, yet SendInfo is written from the in-memory value.
    EXPECT_EQ(Stored(ServerSection, "SendInfo"), QStringLiteral("1"));
    // Only the login page was created, and no grid change was asked for.
    EXPECT_EQ(log.interface + log.server + log.gridChanges, 0);
    EXPECT_TRUE(interaction.errors.isEmpty());
}

TEST_F(OptionsDialog, CancelAndEscapeWriteNothing) {
    for (const bool escape : {false, true}) {
        Open(QStringLiteral("Megaupload"));
        QTest::keyClicks(Choose<TLoginOptions>("Login|Megaupload|").edUsername, "carol");
        Choose<TInterfaceOptions>("Interface|").seColumns->setValue(9);
        if (escape)
            QTest::keyClick(dlg.get(), Qt::Key_Escape);
        else
            QTest::mouseClick(dlg->btnCancel, Qt::LeftButton);
        EXPECT_EQ(dlg->result(), QDialog::Rejected);
        // Neither run creates the settings file, since Cancel and Escape write nothing.
        EXPECT_FALSE(QFileInfo::exists(testenv::SettingsFile()));
        // The typed name and the changed column count do not reach the settings in memory either.
        EXPECT_EQ(Section(LoginSection).GetString("Username"), QString());
        EXPECT_EQ(Section(InterfaceSection).GetString("Columns"), QStringLiteral("6"));
        EXPECT_EQ(log.gridChanges, 0);
    }
}

TEST_F(OptionsDialog, FolderBoxesStoreTheirTrailingSlashRules) {
    struct TCase {
        QString typed;
        QString compressed;
        QString uncompressed;
    };
    const QString compressedDefault = DefaultCompressedDirectory();
    const QString uncompressedDefault = DefaultUncompressedDirectory();
    // The compressed folder gets a "/" added when it does not end in one; the uncompressed folder
    // loses one trailing "/". Examples: "/data//" gives "/data//" and "/data/". Empty text gives
    // both defaults. "/" stays "/" for compressed, but for uncompressed it becomes empty and falls
    // back to the default. Spaces are kept as typed.
    const TCase cases[] = {
        {"/data", "/data/", "/data"},     {"/data/", "/data/", "/data"},
        {"/data//", "/data//", "/data/"}, {"", compressedDefault, uncompressedDefault},
        {"/", "/", uncompressedDefault},  {"with space ", "with space /", "with space "},
    };
    for (const TCase& c : cases) {
        Open(QStringLiteral("Interface"));
        auto& page = Choose<TInterfaceOptions>("Interface|");
        page.jvCompressedFolder->setText(c.typed);
        page.jvUncompressedFolder->setText(c.typed);
        ClickOK();
        EXPECT_EQ(Stored(InterfaceSection, "CompressedDirectory"), c.compressed)
            << c.typed.toStdString();
        EXPECT_EQ(Stored(InterfaceSection, "UncompressedDirectory"), c.uncompressed)
            << c.typed.toStdString();
    }
    // Each OK asks for one grid change, six in all.
    EXPECT_EQ(log.gridChanges, static_cast<int>(std::size(cases)));
}

TEST_F(OptionsDialog, NumberBoxesStoreWhatIsTypedAndTextAsZero) {
    // Text that is not wholly a number, "7x" included, is stored as "0"; negative numbers and zero
    // are stored as typed.
    const std::pair<QString, QString> cases[] = {{"abc", "0"}, {"", "0"},  {"12", "12"},
                                                 {"-3", "-3"}, {"0", "0"}, {"7x", "0"}};
    for (const auto& [typed, stored] : cases) {
        Section(InterfaceSection).SetString("Columns", "6");
        Open(QStringLiteral("Interface"));
        auto& page = Choose<TInterfaceOptions>("Interface|");
        EXPECT_EQ(page.seColumns->value(), 6);
        EXPECT_EQ(page.seRows->value(), 3);
        page.seColumns->selectAll();
        // Select-all plus Delete empties the box before typing, so typed is the box's whole text.
        QTest::keyClick(page.seColumns, Qt::Key_Delete);
        QTest::keyClicks(page.seColumns, typed);
        // Focus leaves the columns box before OK, as it would when the user moves on.
        page.seRows->setFocus();
        ClickOK();
        EXPECT_EQ(Stored(InterfaceSection, "Columns"), stored) << typed.toStdString();
        // The untouched rows box writes back its default of 3.
        EXPECT_EQ(Stored(InterfaceSection, "Rows"), QStringLiteral("3"));
    }
}

TEST_F(OptionsDialog, NumberBoxesLoadDefaultsForTextAndKeepLargeNumbers) {
    Section(InterfaceSection).SetString("Columns", "many");
    Section(InterfaceSection).SetString("Rows", "2000000000");
    Open(QStringLiteral("Interface"));
    auto& page = Choose<TInterfaceOptions>("Interface|");
    // Text that is not a number loads as the default 6.
    EXPECT_EQ(page.seColumns->value(), 6);
    EXPECT_EQ(page.seRows->value(), 2000000000);
    page.seRows->stepBy(1);
    // The box takes two billion and steps past it, so it is not capped at a small maximum.
    EXPECT_EQ(page.seRows->value(), 2000000001);
}

TEST_F(OptionsDialog, TickingTheSecondServerStoresItAsTheDefault) {
    Section(ServerSection).SetString("Servers", "http://a/s.php\r\nhttp://b/s.php\r\n");
    Open(QStringLiteral("Server"));
    auto& page = Choose<TServerOptions>("Server|");
    ASSERT_EQ(page.clbServers->count(), 2);
    EXPECT_EQ(page.clbServers->item(0)->checkState(), Qt::Checked);
    // A click on the tick box of the second line.
    QListWidgetItem* second = page.clbServers->item(1);
    const QRect line = page.clbServers->visualItemRect(second);
    // The point lies half a line-height in from the line's left edge, where the tick box is drawn.
    QTest::mouseClick(page.clbServers->viewport(), Qt::LeftButton, {},
                      QPoint(line.left() + line.height() / 2, line.center().y()));
    EXPECT_EQ(second->checkState(), Qt::Checked);
    // Ticking one line unticks the other, so only one line is ticked at a time.
    EXPECT_EQ(page.clbServers->item(0)->checkState(), Qt::Unchecked);
    // Clicking the ticked line's box leaves it ticked.
    QTest::mouseClick(page.clbServers->viewport(), Qt::LeftButton, {},
                      QPoint(line.left() + line.height() / 2, line.center().y()));
    EXPECT_EQ(second->checkState(), Qt::Checked);
    ClickOK();
    // Default holds the ticked row's index and DefaultServer holds that line's text; the server
    // list is written back unchanged.
    EXPECT_EQ(Stored(ServerSection, "Default"), QStringLiteral("1"));
    EXPECT_EQ(Stored(ServerSection, "DefaultServer"), QStringLiteral("http://b/s.php"));
    EXPECT_EQ(Stored(ServerSection, "Servers"),
              QStringLiteral("http://a/s.php\r\nhttp://b/s.php\r\n"));
}

TEST_F(OptionsDialog, AServerPageVisitedWithoutAClickWritesBackWhatItLoaded) {
    struct TCase {
        QString servers;
        QString defaultIndex;
        int ticked; // -1: none
        QString storedServers;
        QString storedDefault;
    };
    const TCase cases[] = {
        {"a\r\nb\r\nc\r\n", "2", 2, "a\r\nb\r\nc\r\n", "2"},
        {"a\nb\rc", "1", 1, "a\r\nb\r\nc\r\n", "1"},
        {"a\r\nb\r\n", "5", -1, "a\r\nb\r\n", "5"},
        {"a\r\nb\r\n", "-1", -1, "a\r\nb\r\n", "-1"},
        {"", "0", -1, "", "0"},
        {"a\r\nb\r\n", "x", 0, "a\r\nb\r\n", "0"},
    };
    for (const TCase& c : cases) {
        Section(ServerSection).SetString("Servers", c.servers);
        Section(ServerSection).SetString("Default", c.defaultIndex);
        Section(ServerSection).SetString("DefaultServer", "http://kept/");
        Section(ServerSection).SetString("SendInfo", "0");
        Open(QStringLiteral("Server"));
        auto& page = Choose<TServerOptions>("Server|");
        for (int row = 0; row < page.clbServers->count(); ++row)
            EXPECT_EQ(page.clbServers->item(row)->checkState() == Qt::Checked, row == c.ticked)
                << c.servers.toStdString() << " line " << row;
        // SendInfo "0" loads unticked and is written back as "0".
        EXPECT_FALSE(page.cbSendInfo->isChecked());
        ClickOK();
        EXPECT_EQ(Stored(ServerSection, "Servers"), c.storedServers) << c.servers.toStdString();
        EXPECT_EQ(Stored(ServerSection, "Default"), c.storedDefault) << c.servers.toStdString();
        EXPECT_EQ(Stored(ServerSection, "DefaultServer"), QStringLiteral("http://kept/"));
        EXPECT_EQ(Stored(ServerSection, "SendInfo"), QStringLiteral("0"));
    }
}

TEST_F(OptionsDialog, AddEditAndDeleteKeepTheTickedServer) {
    struct TCase {
        const char* name;
        int selected;
        QPushButton* TServerOptions::*button;
        std::optional<QString> typed; // the input dialog's answer
        bool confirm;                 // the answer to the deletion question
        QString servers;
        QString defaultIndex;
        QString defaultServer;
    };
    const TCase cases[] = {
        {"edit the ticked line", 1, &TServerOptions::btnEdit, "B2", false, "a\r\nB2\r\nc\r\n", "1",
         "B2"},
        {"edit another line", 0, &TServerOptions::btnEdit, "A2", false, "A2\r\nb\r\nc\r\n", "1",
         "b"},
        {"edit cancelled", 1, &TServerOptions::btnEdit, std::nullopt, false, "a\r\nb\r\nc\r\n", "1",
         "b"},
        {"delete above the ticked line",
         0,
         &TServerOptions::btnDelete,
         {},
         true,
         "b\r\nc\r\n",
         "0",
         "b"},
        {"delete the ticked line",
         1,
         &TServerOptions::btnDelete,
         {},
         true,
         "a\r\nc\r\n",
         "-1",
         "b"},
        {"delete below the ticked line",
         2,
         &TServerOptions::btnDelete,
         {},
         true,
         "a\r\nb\r\n",
         "1",
         "b"},
        {"delete refused", 0, &TServerOptions::btnDelete, {}, false, "a\r\nb\r\nc\r\n", "1", "b"},
        {"add", -1, &TServerOptions::btnAdd, "d", false, "a\r\nb\r\nc\r\nd\r\n", "1", "b"},
        {"add empty", -1, &TServerOptions::btnAdd, "", false, "a\r\nb\r\nc\r\n\r\n", "1", "b"},
        {"edit with nothing selected", -1, &TServerOptions::btnEdit, "z", false, "a\r\nb\r\nc\r\n",
         "1", "b"},
    };
    for (const TCase& c : cases) {
        Section(ServerSection).SetString("Servers", "a\r\nb\r\nc\r\n");
        Section(ServerSection).SetString("Default", "1");
        Section(ServerSection).SetString("DefaultServer", "b");
        // The answers are reset for each case. nullopt means the input dialog was cancelled.
        interaction.textAnswers = {c.typed};
        interaction.yesNoAnswers = {c.confirm};
        Open(QStringLiteral("Server"));
        auto& page = Choose<TServerOptions>("Server|");
        page.clbServers->setCurrentRow(c.selected);
        // The pointer to member picks which of the page's buttons this case clicks.
        QTest::mouseClick(page.*c.button, Qt::LeftButton);
        ClickOK();
        EXPECT_EQ(Stored(ServerSection, "Servers"), c.servers) << c.name;
        EXPECT_EQ(Stored(ServerSection, "Default"), c.defaultIndex) << c.name;
        EXPECT_EQ(Stored(ServerSection, "DefaultServer"), c.defaultServer) << c.name;
        // After OK the tick is on the row whose index was stored, and on no row when it was "-1".
        for (int row = 0; row < page.clbServers->count(); ++row)
            EXPECT_EQ(page.clbServers->item(row)->checkState() == Qt::Checked,
                      QString::number(row) == c.defaultIndex)
                << c.name << " line " << row;
    }
    // Five cases ask for an address: three edits, two adds. Editing with nothing selected asks
    // nothing, so its "z" goes unused.
    EXPECT_EQ(interaction.prompts.count(QStringLiteral("Server address:")), 5);
    // Only the four delete cases ask the yes/no question.
    EXPECT_EQ(interaction.questions.size(), 4);
}

TEST_F(OptionsDialog, AFailedGridReloadIsReportedAfterEveryPageAndTheFileAreWritten) {
    // The interface page's grid-change hook throws the way a failed reload would.
    onGridChanged = [] {
        throw Exception(QStringLiteral("Could not connect to the server"));
    };
    Section(ServerSection).SetString("Servers", "http://dead/\r\nhttp://alive/\r\n");
    Open(QStringLiteral("Megaupload"));
    QTest::keyClicks(Choose<TLoginOptions>("Login|Megaupload|").edUsername, "dave");
    auto& look = Choose<TInterfaceOptions>("Interface|");
    look.seRows->setValue(4);
    EXPECT_TRUE(look.cbSeekAhead->isChecked()); // on by default
    QTest::keyClick(look.cbSeekAhead, Qt::Key_Space);
    auto& server = Choose<TServerOptions>("Server|");
    server.clbServersClickCheck(server.clbServers->item(1));
    // Earlier errors are dropped so that only what OK reports is checked.
    interaction.errors.clear();
    ClickOK();

    // The exception is reported once, and the dialog still closes as accepted, with the values of
    // all three pages and the file written.
    EXPECT_EQ(interaction.errors, QStringList{"Could not connect to the server"});
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(log.gridChanges, 1);
    EXPECT_EQ(Stored(LoginSection, "Username"), QStringLiteral("dave"));
    EXPECT_EQ(Stored(InterfaceSection, "Rows"), QStringLiteral("4"));
    EXPECT_EQ(Stored(InterfaceSection, "SeekAhead"), QStringLiteral("0"));
    EXPECT_EQ(Stored(ServerSection, "DefaultServer"), QStringLiteral("http://alive/"));
    EXPECT_EQ(Stored(ServerSection, "Default"), QStringLiteral("1"));
}

TEST_F(OptionsDialog, OKDoesNotRunAgainWhileTheGridReloads) {
    bool buttonsDisabled = false;
    onGridChanged = [&] {
        // The three buttons must already be disabled when the grid change runs.
        buttonsDisabled =
            !dlg->btnOK->isEnabled() && !dlg->btnCancel->isEnabled() && !dlg->btnHelp->isEnabled();
        // The covers load in a nested loop, where the user presses OK, Escape and the close box.
        QEventLoop covers;
        // With a zero timeout the callback runs inside covers.exec(), so the OK, Return, Escape
        // and close attempts all arrive while the first OK is still running.
        QTimer::singleShot(0, &covers, [&] {
            QTest::mouseClick(dlg->btnOK, Qt::LeftButton);
            QTest::keyClick(dlg.get(), Qt::Key_Return);
            QTest::keyClick(dlg.get(), Qt::Key_Escape);
            dlg->close();
            dlg->btnOKClick();
            covers.quit();
        });
        covers.exec();
        // None of those attempts closed the dialog during the reload.
        EXPECT_TRUE(dlg->isVisible());
    };
    Open(QStringLiteral("Interface"));
    QTest::keyClicks(Choose<TInterfaceOptions>("Interface|").jvBackgroundImage, "/pic.png");
    ClickOK();
    EXPECT_TRUE(buttonsDisabled);
    // The repeated OKs during the reload asked for no second grid change.
    EXPECT_EQ(log.gridChanges, 1);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(Stored(InterfaceSection, "Background"), QStringLiteral("/pic.png"));
    // The OK button is enabled again after the dialog has closed.
    EXPECT_TRUE(dlg->btnOK->isEnabled());
}

TEST_F(OptionsDialog, ExecEndsWithAcceptedAfterOK) {
    Open();
    // exec shows the dialog itself; the timer click runs inside exec's loop and ends it.
    dlg->hide();
    QTimer::singleShot(0, dlg.get(), [this] { ClickOK(); });
    EXPECT_EQ(dlg->exec(), QDialog::Accepted);
    EXPECT_EQ(Stored(ServerSection, "DefaultServer"),
              Section(ServerSection).GetString("DefaultServer"));
}

} // namespace
