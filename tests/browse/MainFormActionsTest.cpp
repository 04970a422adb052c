// The main window's actions against the real servers: the login at start and before a movie
// page, the options dialog after a failed login, a cover click, Play, and play from links.
// The file host sits behind a recording proxy, which counts its logins and can hold one back.

#include "ActionsServers.h"
#include "api/Ttavilonapi.h"
#include "browse/TMainForm.h"
#include "movieinfo/TfrmMovieInfo.h"
#include "options/TBaseOptionsFrame.h"
#include "options/TLoginOptions.h"
#include "options/TOptionsDlg.h"
#include "options/TServerOptions.h"
#include "options/TfrmAddLinks.h"
#include "platform/OptionDefaults.h"
#include "platform/OptionsManager.h"
#include "playback/TPlayer.h"
#include "player/TfrmPlayer.h"
#include "support/ScriptedInteraction.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

constexpr int WaitMs = 30000;

// `QTest::qWaitFor` processes events while it polls, so the client's timers and network replies
// keep running during the wait.
bool WaitFor(const std::function<bool()>& done, int ms = WaitMs) {
    return QTest::qWaitFor(done, ms);
}

// Answers the modal windows as they come, each with the next script (none left: closed at
// once), and notes the class of each. A window is a new one once the one before it is gone
// or another one is on top.
class TModalScripts {
public:
    using TScript = std::function<void(QDialog*)>;

    // The 20 ms timer also fires inside each dialog's own modal event loop, which is how a script
    // reaches a dialog while `exec` is still running.
    explicit TModalScripts(std::vector<TScript> scripts) : scripts_(std::move(scripts)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }

    // Holds the class name of each modal dialog, in the order the dialogs appeared.
    QStringList seen;

private:
    void Poll() {
        auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // A non-dialog modal widget, or the same dialog seen again, is skipped, so each dialog
        // gets at most one script.
        if (!window || window == last_)
            return;
        last_ = window;
        seen.append(QString::fromLatin1(window->metaObject()->className()));
        if (next_ < scripts_.size())
            scripts_[next_++](window);
        // A script that pressed OK leaves the dialog hidden, or destroyed if the pointer reads
        // null. Otherwise it is cancelled here. With two scripts and three dialogs, for example,
        // the third is rejected as soon as it appears.
        if (last_ && last_->isVisible())
            last_->reject();
    }

    std::vector<TScript> scripts_;
    size_t next_ = 0;
    // `QPointer` reads null once the dialog is destroyed, so a new dialog at the same address
    // still counts as new.
    QPointer<QDialog> last_;
    QTimer timer_;
};

int OpenOptionsDialogs() {
    int count = 0;
    // Top-level widgets include hidden ones, so a count of 1 also rules out a closed dialog that
    // is still alive.
    for (QWidget* window : QApplication::topLevelWidgets())
        count += qobject_cast<TOptionsDlg*>(window) != nullptr;
    return count;
}

class MainFormActions : public testing::Test {
protected:
    void SetUp() override {
        servers = std::make_unique<TActionsServers>();
        ASSERT_TRUE(servers->Started()) << servers->Problem().toStdString();
    }

    void TearDown() override {
        // The player is closed, and the test waits until it is gone, before the form it returns to
        // is destroyed. `tavilonapi` is deleted after the form, and the servers are stopped last.
        // Deleting a null pointer does nothing, so this order also works when `Open` never ran.
        if (TfrmPlayer* player = CurrentPlayerWindow()) {
            player->btnCloseClick();
            WaitFor([] { return CurrentPlayerWindow() == nullptr; });
        }
        form.reset();
        delete tavilonapi;
        servers.reset();
    }

    // Creates the window; the login at start follows half a second later unless stopped.
    void Open(bool loginAtStart) {
        form = std::make_unique<TMainForm>();
        // Stopping the timer lets a test run the login itself, through `tmLoginTimer` or a cover
        // click.
        if (!loginAtStart)
            form->tmLogin->stop();
        ASSERT_NE(tavilonapi, nullptr);
    }

    TCoverPanel* Cover() const {
        // Finds the grid's cover for the single catalogue video; null when no panel has that
        // caption.
        for (TCoverPanel* panel : form->CoverPanels) {
            if (panel->Caption() == TActionsServers::VideoTitle)
                return panel;
        }
        return nullptr;
    }

    // The options dialog at the account's page: the page of "Megaupload" is shown.
    static void ExpectAccountPage(QDialog* window) {
        auto* dialog = qobject_cast<TOptionsDlg*>(window);
        ASSERT_NE(dialog, nullptr);
        ASSERT_NE(dialog->tvCategories->currentItem(), nullptr);
        // The test checks both the selected tree node's text and the kind of page behind it.
        EXPECT_EQ(dialog->tvCategories->currentItem()->text(0), TMainForm::LoginPageName);
        EXPECT_NE(
            qobject_cast<TLoginOptions*>(TOptionsDlg::PageOf(dialog->tvCategories->currentItem())),
            nullptr);
    }

    // Types the account into the dialog's login page and presses OK.
    static void EnterAccount(QDialog* window, const QString& name, const QString& password) {
        auto* dialog = qobject_cast<TOptionsDlg*>(window);
        ASSERT_NE(dialog, nullptr);
        auto* page =
            qobject_cast<TLoginOptions*>(TOptionsDlg::PageOf(dialog->tvCategories->currentItem()));
        ASSERT_NE(page, nullptr);
        page->edUsername->setText(name);
        page->edPassword->setText(password);
        // The fields are set directly; OK then ends the dialog, which is accepted or shown again
        // depending on the login.
        QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
    }

    TScriptedInteraction interaction;
    std::unique_ptr<TActionsServers> servers;
    std::unique_ptr<TMainForm> form;
};

TEST_F(MainFormActions, FirstStartShowsTheLoginMessageThenTheOptionsAtTheAccountPage) {
    QElapsedTimer sinceWindow;
    Open(true);
    // The clock starts right after the window is created, so `dialogAfterMs` measures the delay of
    // the timed login.
    sinceWindow.start();
    qint64 dialogAfterMs = -1;
    QStringList messagesBeforeDialog;
    TModalScripts modals({[&](QDialog* window) {
        dialogAfterMs = sinceWindow.elapsed();
        messagesBeforeDialog = interaction.messages;
        ExpectAccountPage(window);
    }});
    // The test waits for a dialog to appear and for the login timer to finish; the extra 200 ms
    // then gives any unwanted second dialog time to show.
    ASSERT_TRUE(WaitFor([&] { return !modals.seen.isEmpty() && !form->tmLogin->isActive(); }));
    QTest::qWait(200);

    EXPECT_EQ(modals.seen, QStringList{"TOptionsDlg"}) << "Cancel ends it";
    EXPECT_EQ(messagesBeforeDialog, QStringList{TMainForm::LoginFailedText});
    EXPECT_EQ(interaction.messages, QStringList{TMainForm::LoginFailedText});
    // The dialog may come at most 50 ms before `LoginDelayMs` and must come less than 2 s after
    // it. With no account stored, no login request is sent at all.
    EXPECT_GE(dialogAfterMs, TMainForm::LoginDelayMs - 50);
    EXPECT_LT(dialogAfterMs, TMainForm::LoginDelayMs + 2000);
    EXPECT_EQ(servers->LoginPosts(), 0) << "no account, no login request";
    EXPECT_FALSE(tavilonapi->IsLoggedIn());
}

// After OK the dialog comes back at the account's page while the login fails; the dialog
// before is gone each time, and the loop ends with Cancel or with a login that succeeds.
TEST_F(MainFormActions, AStillWrongPasswordBringsTheOptionsBackUntilCancelOrALogin) {
    const struct {
        const char* name;
        // Trace for "cancel": the stored wrong password is POST 1, "still wrong" is POST 2, and
        // Cancel sends nothing, so 2. For "right password", the third POST succeeds, so 3.
        QString secondPassword; // empty: Cancel in the second dialog
        int logins;
        bool loggedIn;
    } cases[] = {
        {"cancel", QString(), 2, false},
        {"right password", TActionsServers::Password, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same stored wrong password, and with the proxy's log and the
        // messages cleared.
        servers->StoreAccount(TActionsServers::UserName, QStringLiteral("wrong"));
        servers->loginProxy.Clear();
        interaction.messages.clear();
        int dialogsWhenSecondShown = -1;
        TModalScripts modals({
            [&](QDialog* window) {
                ExpectAccountPage(window);
                EnterAccount(window, TActionsServers::UserName, QStringLiteral("still wrong"));
            },
            [&](QDialog* window) {
                dialogsWhenSecondShown = OpenOptionsDialogs();
                ExpectAccountPage(window);
                if (!c.secondPassword.isEmpty())
                    EnterAccount(window, TActionsServers::UserName, c.secondPassword);
            },
        });
        Open(false);
        // The dialogs run nested inside this call, so by the time it returns the whole loop of
        // failed logins and dialogs has ended.
        form->tmLoginTimer();

        EXPECT_EQ(modals.seen, QStringList({"TOptionsDlg", "TOptionsDlg"}));
        EXPECT_EQ(dialogsWhenSecondShown, 1) << "the first dialog is gone before the second";
        EXPECT_EQ(interaction.messages,
                  QStringList({TMainForm::LoginFailedText, TMainForm::LoginFailedText}));
        EXPECT_EQ(servers->LoginPosts(), c.logins);
        EXPECT_EQ(tavilonapi->IsLoggedIn(), c.loggedIn);
        EXPECT_EQ(OpenOptionsDialogs(), 0);
        // The form and the API object are deleted for each case, so the next `Open` starts logged
        // out.
        form.reset();
        delete tavilonapi;
    }
}

// OK in the options: the background anew and a fresh login always; the page again at the same
// offset when the catalogue server changed, from the first page when the interface page
// rebuilt the grid, not at all otherwise.
TEST_F(MainFormActions, OptionsConfirmedLogInAgainAndReloadThePageAsTheirChangesNeed) {
    servers->StoreAccount(TActionsServers::UserName, TActionsServers::Password);
    Open(false);
    const QString first = GetOptionString(ServerSection, QStringLiteral("DefaultServer"));
    const QString second = first + QStringLiteral("?second");
    // The second server differs from the first only by a query suffix; the entries are separated
    // by "\r\n".
    OptionsManager()
        .FindSection(ServerSection)
        ->SetString(QStringLiteral("Servers"), first + "\r\n" + second + "\r\n");
    const auto choose = [](TOptionsDlg* dialog, const QString& name) {
        // Selecting the matching node shows its page in the dialog. The lambda returns that page,
        // or null when the name is not found exactly once.
        const auto nodes =
            dialog->tvCategories->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
        EXPECT_EQ(nodes.size(), 1);
        if (nodes.isEmpty())
            return static_cast<TBaseOptionsFrame*>(nullptr);
        dialog->tvCategories->setCurrentItem(nodes.first());
        return TOptionsDlg::PageOf(nodes.first());
    };
    const struct {
        const char* name;
        std::function<void(TOptionsDlg*)> change;
        qint64 reloadedAt; // -1: no reload
        QString server;
    } cases[] = {
        {"nothing changed", [](TOptionsDlg*) {}, -1, first},
        {"another server ticked",
         [&](TOptionsDlg* dialog) {
             auto* page = qobject_cast<TServerOptions*>(choose(dialog, QStringLiteral("Server")));
             ASSERT_NE(page, nullptr);
             ASSERT_EQ(page->clbServers->count(), 2);
             page->clbServers->item(1)->setCheckState(Qt::Checked);
         },
         18, second},
        {"interface page shown",
         [&](TOptionsDlg* dialog) { choose(dialog, QStringLiteral("Interface")); }, 0, second},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An offset of 18 makes "same offset" (18) and "first page" (0) distinguishable for each
        // case.
        form->PageOffset = 18;
        const size_t pagesBefore = servers->PageRequests().size();
        const int loginsBefore = servers->LoginPosts();
        TModalScripts modals({[&](QDialog* window) {
            auto* dialog = qobject_cast<TOptionsDlg*>(window);
            ASSERT_NE(dialog, nullptr);
            c.change(dialog);
            QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
        }});
        // `btnOptionsClick` returns only after the dialog is gone and the login and reload it
        // caused are done.
        form->btnOptionsClick();

        EXPECT_EQ(modals.seen, QStringList{"TOptionsDlg"});
        EXPECT_EQ(servers->LoginPosts(), loginsBefore + 1) << "logged in again";
        EXPECT_TRUE(tavilonapi->IsLoggedIn());
        EXPECT_EQ(GetOptionString(ServerSection, QStringLiteral("DefaultServer")), c.server);
        const auto pages = servers->PageRequests();
        if (c.reloadedAt < 0) {
            EXPECT_EQ(pages.size(), pagesBefore);
            continue;
        }
        ASSERT_EQ(pages.size(), pagesBefore + 1);
        EXPECT_EQ(pages.back().start, c.reloadedAt);
        EXPECT_EQ(form->PageOffset, c.reloadedAt);
    }
    EXPECT_TRUE(interaction.messages.isEmpty());
    EXPECT_TRUE(interaction.errors.isEmpty()) << interaction.errors.join('\n').toStdString();
}

TEST_F(MainFormActions, ACoverClickWhileLoggedOutWithAFailingLoginOpensTheOptionsNotTheMoviePage) {
    servers->StoreAccount(TActionsServers::UserName, QStringLiteral("wrong"));
    Open(false);
    // `ExpectAccountPage` never closes the dialog, so `Poll` cancels it right after the checks
    // run.
    TModalScripts modals({ExpectAccountPage});
    servers->metadataProxy->Clear();
    ASSERT_NE(Cover(), nullptr);
    QTest::mouseClick(Cover(), Qt::LeftButton);

    EXPECT_EQ(modals.seen, QStringList{"TOptionsDlg"});
    EXPECT_EQ(interaction.messages, QStringList{TMainForm::LoginFailedText});
    EXPECT_EQ(servers->LoginPosts(), 1);
    // No `/title/` request means the movie page never fetched its metadata.
    EXPECT_EQ(servers->metadataProxy->Count("/title/"), 0);
    EXPECT_EQ(form->focusWidget(), Cover()) << "the clicked cover has the focus";
}

TEST_F(MainFormActions, ACoverClickWhileLoggedInOpensTheMoviePageAndPlayPlaysThatVideo) {
    servers->StoreAccount(TActionsServers::UserName, TActionsServers::Password);
    Open(false);
    // Logging in beforehand means the cover click needs no login, so the count stays at 1.
    ASSERT_TRUE(tavilonapi->Login());
    TCoverPanel* cover = Cover();
    ASSERT_NE(cover, nullptr);
    // The tooltip is the description that the movie page and the player are expected to show; the
    // player prefixes it with two spaces.
    const QString description = cover->toolTip();
    ASSERT_FALSE(description.isEmpty());
    servers->metadataProxy->Clear();
    const std::string TitlePage = "/title/tt" + TActionsServers::ImdbId.toStdString() + "/";
    TModalScripts modals({[&](QDialog* window) {
        auto* movie = qobject_cast<TfrmMovieInfo*>(window);
        ASSERT_NE(movie, nullptr);
        EXPECT_EQ(movie->lbFile->text(), description);
        EXPECT_EQ(movie->Tag, cover->Tag);
        // The test waits inside the dialog until the title page has been fetched exactly once
        // before pressing Play.
        EXPECT_TRUE(WaitFor([&] { return servers->metadataProxy->Count(TitlePage) == 1; }));
        QTest::mouseClick(movie->btnPlay, Qt::LeftButton);
    }});
    QTest::mouseClick(cover, Qt::LeftButton);

    EXPECT_EQ(modals.seen, QStringList{"TfrmMovieInfo"});
    EXPECT_EQ(servers->LoginPosts(), 1) << "logged in already: no second login";
    TfrmPlayer* player = CurrentPlayerWindow();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->pnFile->text(), QStringLiteral("  ") + description);
    EXPECT_EQ(player->Player()->Links, servers->Links());
    // On failure, the message gathers every dialog text and both player labels, to show why
    // playback never started.
    EXPECT_TRUE(WaitFor([&] { return player->PlaybackStarted(); }))
        << (interaction.errors + interaction.questions + interaction.messages +
            QStringList{player->lbBuffering->text(), player->lbSpeed->text()})
               .join('\n')
               .toStdString();
    EXPECT_TRUE(interaction.errors.isEmpty()) << interaction.errors.join('\n').toStdString();

    // A closed player window shows the main window again.
    form->hide();
    player->btnCloseClick();
    EXPECT_TRUE(WaitFor([] { return CurrentPlayerWindow() == nullptr; }));
    EXPECT_TRUE(form->isVisible());
}

// Play in the play-from-links window: blanks start nothing; links start a player with the
// lines as typed (a last line break adds no line) and the tick box's send-info flag, without
// a login first.
TEST_F(MainFormActions, PlayFromLinksStartsAPlayerOnlyForLinks) {
    Open(false);
    const struct {
        const char* name;
        QString text;
        bool sendInfo;
        bool player;
    } cases[] = {
        {"blanks", QStringLiteral("  \n\t \n "), true, false},
        {"empty", QString(), false, false},
        {"a link", servers->Links().join('\n') + QLatin1Char('\n'), false, true},
        {"a link, send info", servers->Links().join('\n'), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This starts true, so a player case also fails when the watcher never saw the dialog and
        // the player at the same moment.
        bool shownWhenPlayerOpened = true;
        TModalScripts modals({[&](QDialog* window) {
            auto* links = qobject_cast<TfrmAddLinks*>(window);
            ASSERT_NE(links, nullptr);
            links->meLinks->setPlainText(c.text);
            links->cbSendInfo->setChecked(c.sendInfo);
            QTest::mouseClick(links->AdvSmoothButton1, Qt::LeftButton);
        }});
        QPointer<TfrmAddLinks> dialog;
        QTimer watch;
        watch.setInterval(5);
        // Every 5 ms the watcher records the dialog once it becomes modal, and whether it was
        // still visible while a player window existed.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!dialog)
                dialog = qobject_cast<TfrmAddLinks*>(QApplication::activeModalWidget());
            if (CurrentPlayerWindow() && dialog)
                shownWhenPlayerOpened = dialog->isVisible();
        });
        watch.start();
        form->btnAddLinksClick();
        watch.stop();

        EXPECT_EQ(modals.seen, QStringList{"TfrmAddLinks"});
        // A null pointer here means the dialog was destroyed by the time `btnAddLinksClick`
        // returned.
        EXPECT_TRUE(dialog.isNull()) << "freed";
        TfrmPlayer* player = CurrentPlayerWindow();
        ASSERT_EQ(player != nullptr, c.player);
        EXPECT_EQ(servers->LoginPosts(), 0);
        if (!player)
            continue;
        EXPECT_FALSE(shownWhenPlayerOpened) << "hidden before the player opens";
        EXPECT_EQ(player->Player()->Links, servers->Links());
        EXPECT_EQ(player->SendInfo, c.sendInfo);
        EXPECT_TRUE(player->pnFile->isHidden());
        player->btnCloseClick();
        EXPECT_TRUE(WaitFor([] { return CurrentPlayerWindow() == nullptr; }));
    }
}

// The account joins a login that is still waiting: a click on a cover during the login at
// start opens the movie page on that login's outcome, and the file host sees one login.
TEST_F(MainFormActions, ACoverClickDuringTheLoginAtStartJoinsIt) {
    servers->StoreAccount(TActionsServers::UserName, TActionsServers::Password);
    // The proxy holds the login reply for 1.5 s, so the click lands while the login at start is
    // still waiting.
    servers->loginProxy.SetDelay("/", 1500);
    Open(true);
    ASSERT_NE(Cover(), nullptr);
    TModalScripts modals({[](QDialog* window) {
        EXPECT_NE(qobject_cast<TfrmMovieInfo*>(window), nullptr);
    }});
    bool clicked = false;
    bool loginWaitingAtClick = false;
    QTimer click;
    click.setInterval(10);
    QObject::connect(&click, &QTimer::timeout, [&] {
        // The timer waits until the login POST has reached the proxy, clicks once, then stops
        // itself.
        if (servers->LoginPosts() == 0)
            return;
        click.stop();
        loginWaitingAtClick = !tavilonapi->IsLoggedIn();
        QTest::mouseClick(Cover(), Qt::LeftButton);
        clicked = true;
    });
    click.start();
    ASSERT_TRUE(WaitFor([&] { return clicked && !form->tmLogin->isActive(); }));
    // The extra 2 s gives a second login or another dialog time to appear before the counts are
    // checked.
    QTest::qWait(2000);

    EXPECT_TRUE(loginWaitingAtClick);
    EXPECT_EQ(modals.seen, QStringList{"TfrmMovieInfo"});
    // A single POST means the click joined the waiting login rather than starting a second one.
    EXPECT_EQ(servers->LoginPosts(), 1);
    EXPECT_TRUE(tavilonapi->IsLoggedIn());
    EXPECT_TRUE(interaction.messages.isEmpty());
}

} // namespace
