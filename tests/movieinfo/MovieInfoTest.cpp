/*
 * Tests the movie information window, its confirmation and report dialogs, and the address rules
 * they use, against local HTTP servers and proxies for the catalogue and the metadata site.
 * MoviePagesTest starts the servers and the main form, clears their records, and routes each title
 * confirmation through the form while recording what the form gave back. Tests drive the windows
 * through TWhenModal callbacks that run while a modal window is shown, clicking buttons and links.
 * Afterwards they count the requests each proxy saw. SoapCalls turns the catalogue's SOAP bodies
 * into a title and item lists for comparison, and MoviePagesConfirm repeats one confirmation flow
 * over several ways of reaching the confirmed page.
 */
#include "MoviePages.h"
#include "api/Ttavilonapi.h"
#include "browse/TMainForm.h"
#include "catalogue/GetCatalogueService.h"
#include "core/Errors.h"
#include "movieinfo/MovieAddresses.h"
#include "movieinfo/TLinkLabel.h"
#include "movieinfo/TfrmMovieInfo.h"
#include "movieinfo/TfrmReport.h"
#include "platform/OptionDefaults.h"
#include "platform/OptionsManager.h"
#include "support/ScriptedInteraction.h"
#include "support/TestHttpServer.h"
#include "webbrowser/TWebBrowser.h"

#include <QDesktopServices>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QWebEngineView>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

using namespace moviepages;

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

const QString GlassRiverId = QStringLiteral("9100002");
// 734265344 bytes is 700.25 × 1048576.
constexpr qint64 VideoSize = 734265344; // "700.25 MB"

// The addresses QDesktopServices was asked to open, instead of a real browser.
class TUrlRecorder : public QObject {
    Q_OBJECT

public:
    // Only the http scheme is taken over: QDesktopServices::openUrl with an http address then
    // calls Open instead of starting a browser.
    TUrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "Open"); }
    // Removes the handler so later tests open addresses normally again.
    ~TUrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
    QList<QUrl> opened;

public slots:
    void Open(const QUrl& url) { opened.append(url); }
};

// An environment variable set for one scope.
class TScopedVariable {
public:
    TScopedVariable(const char* name, const QByteArray& value)
        : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    ~TScopedVariable() {
        // A variable that was unset before is removed again, not left empty.
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Kept as given, so the name must outlive this object; the tests pass literals.
    const char* name_;
    QByteArray old_;
    bool had_;
};

// A SOAP call the catalogue proxy saw: the operation's parameters as texts, arrays as lists.
struct TSoapCall {
    QString title;
    QStringList items;
};

// Each POST whose body mentions the operation anywhere counts as one call, even when no title or
// items are found in it.
std::vector<TSoapCall> SoapCalls(const TRecordingProxy& proxy, const QString& operation) {
    std::vector<TSoapCall> calls;
    for (const TRecordingProxy::TRequest& request : proxy.Requests()) {
        const QString body = QString::fromStdString(request.body);
        if (request.method != "POST" || !body.contains(operation))
            continue;
        TSoapCall call;
        QXmlStreamReader xml(body);
        // Set while inside a links element, so that each start element there is read as one item.
        int inArray = 0;
        while (!xml.atEnd()) {
            xml.readNext();
            // The links check comes first, so a child inside links is taken as an item whatever
            // its name, even one called title.
            if (xml.isStartElement() && xml.name() == QLatin1String("links")) {
                inArray = 1;
            } else if (xml.isEndElement() && xml.name() == QLatin1String("links")) {
                inArray = 0;
            } else if (xml.isStartElement() && inArray) {
                // readElementText leaves the reader on the child's end element, so the next end
                // element the loop sees is the one closing links.
                call.items.append(xml.readElementText());
            } else if (xml.isStartElement() && xml.name() == QLatin1String("title")) {
                call.title = xml.readElementText();
            }
        }
        calls.push_back(call);
    }
    return calls;
}

class MoviePagesTest : public testing::Test {
protected:
    void SetUp() override {
        servers = StartServers();
        ASSERT_TRUE(servers->Started()) << servers->Problem().toStdString();
        form = std::make_unique<TMainForm>();
        // The login at start has tests of its own.
        form->tmLogin->stop();
        ASSERT_NE(tavilonapi, nullptr);
        ASSERT_FALSE(form->CoverPanels.isEmpty());
        // The first cover panel's Tag is the catalogue id of the video the tests use as Glass
        // River.
        glassRiverVideo = form->CoverPanels[0]->Tag;
        site = QString::fromStdString(servers->metadataProxy->Url());
        interaction.errors.clear();
        // Cleared so that counts include only requests made by the test itself, not those made
        // while the form started.
        servers->metadataProxy->Clear();
        servers->catalogueProxy->Clear();
        // As the program does: the data module asks the main window; the test sees each answer.
        tavilonapi->SetOnConfirmImdbTitle([this](QString& title, QString& imdbId) {
            form->ConfirmImdbTitle(title, imdbId);
            // Recorded after the form has answered, so the entry holds the title and id the form
            // gave back through the references.
            confirmations.push_back({title, imdbId});
        });
    }

    void TearDown() override {
        // The form goes first, then the data module, and the servers last.
        form.reset();
        delete tavilonapi;
        servers.reset();
    }

    // Counts the POST requests that mention the operation; see SoapCalls.
    int CatalogueCalls(const char* operation) const {
        return static_cast<int>(
            SoapCalls(*servers->catalogueProxy, QLatin1String(operation)).size());
    }

    TScriptedInteraction interaction;
    std::unique_ptr<TBrowseServers> servers;
    std::unique_ptr<TMainForm> form;
    qint64 glassRiverVideo = 0;
    QString site;
    // What each ConfirmImdbTitle gave back.
    struct TConfirmation {
        QString title;
        QString imdbId;
    };
    std::vector<TConfirmation> confirmations;
};

TEST_F(MoviePagesTest, TheWindowCoversTheWholeScreenAtEveryShow) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The tests run on a 1280×1024 primary screen, and the checks below rely on these numbers.
    ASSERT_EQ(screen, QRect(0, 0, 1280, 1024));
    TfrmMovieInfo frm(form.get());
    // One size smaller than the screen and one wider: each show must still fill it.
    for (const QSize size : {QSize(300, 200), QSize(2000, 90)}) {
        frm.resize(size);
        frm.show();
        EXPECT_EQ(frm.geometry(), screen);
        EXPECT_EQ(frm.Panel1->height(), TfrmMovieInfo::Panel1Height);
        EXPECT_EQ(frm.Panel2->height(), TfrmMovieInfo::Panel2Height);
        EXPECT_EQ(frm.browser->geometry().top(), TfrmMovieInfo::Panel1Height);
        // QRect's bottom is inclusive, hence the +1; the browser ends where Panel2 begins.
        EXPECT_EQ(frm.browser->geometry().bottom() + 1,
                  screen.height() - TfrmMovieInfo::Panel2Height);
        frm.hide();
    }
}

TEST_F(MoviePagesTest, BrowseModeShowsTheEntryAndPlayStartsItWhicheverPageIsShown) {
    // Play goes through the data module's PlayVideo, which hands the video's lines to the
    // player; here the test takes them instead of a player window.
    std::vector<std::pair<QStringList, QString>> played;
    // Takes the lines and the description instead of a player; the last flag is not checked.
    tavilonapi->SetOnPlayLinks([&](const QStringList& lines, const QString& description, bool) {
        played.emplace_back(lines, description);
    });

    // An entry without an IMDb id opens the page of the empty id; closing plays nothing.
    TWhenModal<TfrmMovieInfo> look([&](TfrmMovieInfo* frm) {
        // An empty id gives the page of no id, /title/tt/.
        EXPECT_TRUE(WaitForPageEndingWith(frm->browser->View(), QStringLiteral("/title/tt/")));
        EXPECT_EQ(frm->browser->LocationURL(), site + QStringLiteral("/title/tt/"));
        QTest::mouseClick(frm->btnClose, Qt::LeftButton);
    });
    form->ShowMovieInfo(QString(), glassRiverVideo, QStringLiteral("Untitled"));
    EXPECT_TRUE(look.ran);
    EXPECT_EQ(servers->metadataProxy->Count("/title/tt/"), 1);
    EXPECT_TRUE(played.empty());

    // The user follows a link away from the title page, then presses Play.
    const QString description = QStringLiteral("Glass River\nDVD Rip, English");
    TWhenModal<TfrmMovieInfo> follow([&](TfrmMovieInfo* frm) {
        EXPECT_EQ(frm->geometry(), QGuiApplication::primaryScreen()->geometry());
        // In browse mode the title editor is hidden but holds the description, and Panel2 with
        // Play is shown.
        EXPECT_TRUE(frm->edTitle->isHidden());
        EXPECT_EQ(frm->lbFile->text(), description);
        EXPECT_EQ(frm->edTitle->text(), description);
        EXPECT_EQ(frm->Tag, glassRiverVideo);
        EXPECT_TRUE(frm->Panel2->isVisible());
        QWebEngineView* view = frm->browser->View();
        ASSERT_TRUE(WaitForPageEndingWith(view, QStringLiteral("/title/tt9100002/")));
        ASSERT_FALSE(ClickLink(view, QStringLiteral("/poster/")).isEmpty());
        // Play uses the video in Tag, not the page now shown.
        QTest::mouseClick(frm->btnPlay, Qt::LeftButton);
    });
    form->ShowMovieInfo(GlassRiverId, glassRiverVideo, description);
    EXPECT_TRUE(follow.ran);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].first,
              QStringList{QStringLiteral("password:secret")} + GlassRiverLinkLines());
    EXPECT_EQ(played[0].second, description);
    EXPECT_TRUE(interaction.errors.isEmpty()) << interaction.errors.join('\n').toStdString();
}

TEST_F(MoviePagesTest, BackOrForwardWithNoPageThereIsReportedAndTheWindowStays) {
    TfrmMovieInfo frm(form.get());
    frm.OpenTitlePage(GlassRiverId);
    frm.show();
    QWebEngineView* view = frm.browser->View();
    ASSERT_TRUE(WaitForPageEndingWith(view, QStringLiteral("/title/tt9100002/")));

    // At the first page there is nothing back or forward: each click shows one message and the
    // window stays.
    QTest::mouseClick(frm.btnPrevious, Qt::LeftButton);
    QTest::mouseClick(frm.btnNext, Qt::LeftButton);
    EXPECT_EQ(interaction.errors,
              QStringList({TWebBrowser::NoPageBackText, TWebBrowser::NoPageForwardText}));
    EXPECT_TRUE(frm.isVisible());

    // With pages on either side, the buttons move through them.
    const QString poster = ClickLink(view, QStringLiteral("/poster/"));
    ASSERT_FALSE(poster.isEmpty());
    // Back returns to the title page, and forward then returns to the poster.
    QTest::mouseClick(frm.btnPrevious, Qt::LeftButton);
    EXPECT_TRUE(WaitForPageEndingWith(view, QStringLiteral("/title/tt9100002/")));
    QTest::mouseClick(frm.btnNext, Qt::LeftButton);
    EXPECT_TRUE(WaitForPage(view, [&](const QString& address) { return address == poster; }));
    EXPECT_EQ(frm.browser->LocationURL(), poster);
    // Still only the two messages from before: moving where pages exist reports nothing.
    EXPECT_EQ(interaction.errors.size(), 2);
}

// How the user reaches the page confirmed, and what comes of it. The rows that click a link to
// another title or to a title's sub-page need the metadata site's title pages to carry such links.
struct TConfirmCase {
    // The row's name in the test's name.
    const char* name;
    // Brings the window to the page to confirm; returns its address, empty when it failed.
    std::function<QString(TfrmMovieInfo*, TTestHttpServer&)> reach;
    // The id ConfirmImdbTitle gives for that address.
    std::function<QString(const QString&)> id;
    // Whether a registervideo call is expected; only rows that confirm a title page set it.
    bool registered;
};

// gtest prints the parameter with this, so failures name the row.
void PrintTo(const TConfirmCase& c, std::ostream* out) {
    *out << c.name;
}

// Four ways to reach the confirmed page. The id is the part of the address after the title prefix
// with slashes removed, or, off the metadata site, the whole address with slashes removed.
const TConfirmCase ConfirmCases[] = {
    {"ThePageFound",
     [](TfrmMovieInfo* frm, TTestHttpServer&) { return frm->browser->LocationURL(); },
     [](const QString&) { return GlassRiverId; }, true},
    {"AnotherTitleReachedByAClick",
     [](TfrmMovieInfo* frm, TTestHttpServer&) {
         // The lookahead skips links back to this title, so some other title page is clicked.
         return ClickLink(frm->browser->View(), QStringLiteral("/title/tt(?!9100002/)\\d+/?$"));
     },
     [](const QString& address) {
         static const QRegularExpression digits(QStringLiteral("/title/tt(\\d+)/?$"));
         // Another title's digits are its id.
         return digits.match(address).captured(1);
     },
     true},
    {"ASubPageOfTheTitleReachedByAClick",
     [](TfrmMovieInfo* frm, TTestHttpServer&) {
         return ClickLink(frm->browser->View(), QStringLiteral("/title/tt9100002/plotsummary/?$"));
     },
     [](const QString&) { return QStringLiteral("9100002plotsummary"); }, false},
    {"APageOfAnotherSite",
     [](TfrmMovieInfo* frm, TTestHttpServer& elsewhere) {
         const QString address = QString::fromStdString(elsewhere.Url("/reviews/glass-river.html"));
         frm->browser->Navigate(address);
         return WaitForPage(frm->browser->View(),
                            [&](const QString& shown) { return shown == address; })
                    ? address
                    : QString();
     },
     [](const QString& address) { return QString(address).remove(QLatin1Char('/')); }, false},
};

class MoviePagesConfirm : public MoviePagesTest,
                          public testing::WithParamInterface<TConfirmCase> {};

TEST_P(MoviePagesConfirm, TakesTheIdOfThePageShownAndOnlyATitlesIdIsRegistered) {
    const TConfirmCase& c = GetParam();
    // A second server serves a page of another site for the last row.
    TTestHttpServer elsewhere;
    elsewhere.AddPage("/reviews/glass-river.html", 200,
                      "<html><body><h1>A review of Glass River</h1></body></html>");
    elsewhere.Start();
    // A setting written loosely: capitals, trailing slashes. Pages and ids still match.
    const TScopedVariable loose(
        "TAVILON_METADATA_URL",
        QString(site).replace(QStringLiteral("http://"), QStringLiteral("HTTP://")).toUtf8() +
            "//");
    // Links new to the catalogue, so the video is unknown and the window asks for confirmation.
    const QStringList links = {QStringLiteral("http://127.0.0.1:9/?d=NEWA"),
                               QStringLiteral("http://127.0.0.1:9/?d=NEWB")};
    const QString file = QStringLiteral("/videos/Glass.River.1974.DVDRip.XviD.avi");

    QString reached;
    TWhenModal<TfrmMovieInfo> confirm([&](TfrmMovieInfo* frm) {
        // In confirmation mode the title editor shows the name taken from the file, Panel2 is
        // hidden and Tag is 0.
        EXPECT_TRUE(frm->edTitle->isVisible());
        EXPECT_EQ(frm->edTitle->text(), QStringLiteral("Glass River"));
        EXPECT_TRUE(frm->Panel2->isHidden());
        EXPECT_EQ(frm->Tag, 0);
        ASSERT_TRUE(
            WaitForPageEndingWith(frm->browser->View(), QStringLiteral("/title/tt9100002/")));
        EXPECT_EQ(frm->browser->LocationURL(), site + QStringLiteral("/title/tt9100002/"));
        reached = c.reach(frm, elsewhere);
        ASSERT_FALSE(reached.isEmpty())
            << "the page to confirm was not reached (no such link on the title page, or the "
               "page it leads to did not load)";
        // The user adds the year at the end of the title, then confirms with Play.
        frm->edTitle->setFocus();
        frm->edTitle->end(false);
        QTest::keyClicks(frm->edTitle, QStringLiteral(" (1974)"));
        QTest::mouseClick(frm->btnPlay, Qt::LeftButton);
    });
    QString failure;
    // Rows that are not title pages end in an exception, whose message is compared below.
    try {
        tavilonapi->SendVideoInfo(file, links, QStringLiteral("pw"), VideoSize);
    } catch (const Exception& e) {
        failure = e.Message();
    }
    ASSERT_TRUE(confirm.ran);
    ASSERT_FALSE(reached.isEmpty());

    // One check, one search of the metadata site by title, and one confirmation.
    EXPECT_EQ(CatalogueCalls("checkvideo"), 1);
    EXPECT_EQ(servers->metadataProxy->Count("/find?q=Glass+River;mx=20;tt=on"), 1);
    ASSERT_EQ(confirmations.size(), 1u);
    EXPECT_EQ(confirmations[0].title, QStringLiteral("Glass River (1974)"));
    const QString id = c.id(reached);
    EXPECT_EQ(confirmations[0].imdbId, id);

    const std::vector<TSoapCall> registrations =
        SoapCalls(*servers->catalogueProxy, QStringLiteral("registervideo"));
    // Non-title pages give the message NotATitlePageText and no registration.
    if (!c.registered) {
        EXPECT_EQ(failure, Ttavilonapi::NotATitlePageText);
        EXPECT_TRUE(registrations.empty());
        return;
    }
    EXPECT_EQ(failure, QString());
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].title, QStringLiteral("Glass River (1974)"));
    // Items in order: password, the size from VideoSize, the file name without its folder,
    // quality, language and id, then the links.
    EXPECT_EQ(registrations[0].items,
              QStringList({QStringLiteral("password:pw"), QStringLiteral("size:700.25 MB"),
                           QStringLiteral("file:Glass.River.1974.DVDRip.XviD.avi"),
                           QStringLiteral("quality:DVD Rip"), QStringLiteral("lang:English"),
                           QStringLiteral("imdbid:") + id}) +
                  links);
    // The server has it now.
    EXPECT_TRUE(GetCatalogueService()->checkvideo(links));
}

INSTANTIATE_TEST_SUITE_P(Pages, MoviePagesConfirm, testing::ValuesIn(ConfirmCases),
                         [](const testing::TestParamInfo<TConfirmCase>& info) {
                             // Each row runs as Pages/MoviePagesConfirm.<row name>.
                             return std::string(info.param.name);
                         });

TEST_F(MoviePagesTest, AKnownVideoIsAskedAboutOnceAndNothingElseHappens) {
    tavilonapi->SendVideoInfo(QStringLiteral("/videos/Glass.River.1974.DVDRip.XviD.avi"),
                              GlassRiverLinkLines(), QStringLiteral("secret"), VideoSize);
    // Only the checkvideo request: a known video goes no further.
    ASSERT_EQ(servers->catalogueProxy->Requests().size(), 1u);
    const std::vector<TSoapCall> questions =
        SoapCalls(*servers->catalogueProxy, QStringLiteral("checkvideo"));
    ASSERT_EQ(questions.size(), 1u);
    // The check carries the password and size first, then the link lines.
    EXPECT_EQ(questions[0].items,
              QStringList({QStringLiteral("password:secret"), QStringLiteral("size:700.25 MB")}) +
                  GlassRiverLinkLines());
    EXPECT_TRUE(confirmations.empty());
    // No metadata request at all: neither a search nor a page.
    EXPECT_EQ(servers->metadataProxy->Requests().size(), 0u);
}

// An unknown video whose confirmation window the user closes: the page of the title found, or
// of the empty id when the search finds none, and nothing registered.
TEST_F(MoviePagesTest, AnUnknownVideoDeclinedIsSearchedShownAndNotRegistered) {
    const struct {
        const char* file;
        const char* title;
        const char* search;
        const char* page;
    } rows[] = {
        {"Glass.River.1974.DVDRip.avi", "Glass River", "/find?q=Glass+River;mx=20;tt=on",
         "/title/tt9100002/"},
        {"Unlisted.Picture.avi", "Unlisted Picture", "/find?q=Unlisted+Picture;mx=20;tt=on",
         "/title/tt/"},
    };
    // Each row starts from cleared counts and confirmations.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        servers->catalogueProxy->Clear();
        servers->metadataProxy->Clear();
        confirmations.clear();
        TWhenModal<TfrmMovieInfo> decline([&](TfrmMovieInfo* frm) {
            // A title that is found opens its page; when none is found, /title/tt/ opens.
            EXPECT_TRUE(WaitForPageEndingWith(frm->browser->View(), QLatin1String(row.page)));
            EXPECT_EQ(frm->browser->LocationURL(), site + QLatin1String(row.page));
            QTest::mouseClick(frm->btnClose, Qt::LeftButton);
        });
        tavilonapi->SendVideoInfo(QStringLiteral("/videos/") + QLatin1String(row.file),
                                  {QStringLiteral("http://127.0.0.1:9/?d=UNKNOWN")}, QString(),
                                  VideoSize);
        EXPECT_TRUE(decline.ran);
        EXPECT_EQ(CatalogueCalls("checkvideo"), 1);
        EXPECT_EQ(CatalogueCalls("registervideo"), 0);
        EXPECT_EQ(servers->metadataProxy->Count("/find"), 1);
        EXPECT_EQ(servers->metadataProxy->Count(row.search), 1);
        EXPECT_EQ(servers->metadataProxy->Count(row.page), 1);
        ASSERT_EQ(confirmations.size(), 1u);
        EXPECT_EQ(confirmations[0].title, QLatin1String(row.title));
        // Closing the window gives back no id.
        EXPECT_EQ(confirmations[0].imdbId, QString());
    }
}

TEST_F(MoviePagesTest, TheReportShowsTheLinesWithoutPasswordAndOpensTheAbusePage) {
    TTestHttpServer catalogue;
    // CRLF lines, among them three containing password: and one starting with Password:.
    catalogue.AddPage("/tavilonserver.php", 200,
                      "password:secret\r\nsize:700.00 MB\r\nhttp://127.0.0.1:9/?d=A\r\n"
                      "a note with password: inside\r\nPassword:Shown\r\n"
                      "http://127.0.0.1:9/?d=B\r\npassword:another\r\n",
                      {}, "text/plain");
    catalogue.Start();
    // Points the report's catalogue requests at this server.
    OptionsManager()
        .FindSection(ServerSection)
        ->SetString(QStringLiteral("DefaultServer"),
                    QString::fromStdString(catalogue.Url("/tavilonserver.php")));
    // The file host's address as an operator may write it.
    const TScopedVariable fileHost("TAVILON_FILEHOST_URL", "HTTP://Files.Example:80/upload/");
    // Catches the abuse page being opened, instead of a browser opening it.
    TUrlRecorder browser;

    TfrmMovieInfo frm(form.get());
    frm.Tag = 7;
    frm.show();
    // The host appears in lower case in the report label.
    EXPECT_TRUE(frm.lbReport->text().contains(QStringLiteral(" files.example.")))
        << frm.lbReport->text().toStdString();
    EXPECT_TRUE(frm.lbReport->wordWrap());
    EXPECT_TRUE(frm.lbReport->font().underline());

    TWhenModal<TfrmReport> look([&](TfrmReport* report) {
        EXPECT_EQ(report->windowTitle(), QStringLiteral("Report abuse"));
        EXPECT_EQ(report->size(), QSize(562, 294));
        const QPoint middle = QGuiApplication::primaryScreen()->availableGeometry().center();
        // Centred on the available screen area, within 2 pixels.
        EXPECT_LE((report->frameGeometry().center() - middle).manhattanLength(), 2);
        EXPECT_TRUE(report->meLinks->isReadOnly());
        EXPECT_TRUE(QFontInfo(report->meLinks->font()).fixedPitch());
        // Lines containing password: are dropped, the note included, while Password: with a
        // capital stays. The CRLFs and the final break leave no empty lines.
        EXPECT_EQ(report->meLinks->toPlainText().split(QLatin1Char('\n')),
                  QStringList({QStringLiteral("size:700.00 MB"),
                               QStringLiteral("http://127.0.0.1:9/?d=A"),
                               QStringLiteral("Password:Shown"),
                               QStringLiteral("http://127.0.0.1:9/?d=B")}));
        // Scheme and host are lower-cased, the default port 80 and the path /upload/ are dropped,
        // and ?c=abuse is added.
        EXPECT_EQ(report->lbWeb->text(), QStringLiteral("http://files.example/?c=abuse"));
        QTest::mouseClick(report->lbWeb, Qt::LeftButton);
        report->close();
    });
    QTest::mouseClick(frm.lbReport, Qt::LeftButton);
    EXPECT_TRUE(look.ran);
    const auto requests = catalogue.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The report asks the catalogue by the window's Tag, 7.
    EXPECT_EQ(requests[0].query, "id=7");
    EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(QStringLiteral("http://files.example/?c=abuse"))});
    // The report window has closed; the info window stays.
    EXPECT_TRUE(frm.isVisible());
    EXPECT_TRUE(interaction.errors.isEmpty()) << interaction.errors.join('\n').toStdString();
}

TEST_F(MoviePagesTest, TheReportShowsTheCataloguesLinesOfTheVideoInTheTag) {
    TfrmMovieInfo frm(form.get());
    frm.Tag = glassRiverVideo;
    frm.show();
    QString shown;
    TWhenModal<TfrmReport> look(
        [&](TfrmReport* report) { shown = report->meLinks->toPlainText(); });
    QTest::mouseClick(frm.lbReport, Qt::LeftButton);
    EXPECT_TRUE(look.ran);
    // The report shows the catalogue's lines for the video.
    EXPECT_EQ(shown.split(QLatin1Char('\n')), GlassRiverLinkLines());
    EXPECT_EQ(
        servers->catalogueProxy->Count("/tavilonserver.php?id=" + std::to_string(glassRiverVideo)),
        1);
}

// No report window: when the catalogue fails (the error is reported, the window stays), and
// when the window was closed while the lines were on their way (further clicks meanwhile are
// ignored).
TEST_F(MoviePagesTest, TheReportIsNotShownWhenTheLinesFailOrTheWindowClosedMeanwhile) {
    const struct {
        const char* name;
        bool knownVideo;
        bool closeWhileWaiting;
        int errors;
        bool windowStays;
    } rows[] = {
        {"a video the catalogue does not have", false, false, 1, true},
        {"the window closed while waiting", true, true, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        servers->catalogueProxy->Clear();
        interaction.errors.clear();
        // Only the second row delays the reply, by 1500 ms, long enough for the 300 ms timer to
        // act while the first click waits.
        servers->catalogueProxy->SetDelay("/tavilonserver.php", row.closeWhileWaiting ? 1500 : 0);
        TfrmMovieInfo frm(form.get());
        // 999999 is a video the catalogue does not have.
        frm.Tag = row.knownVideo ? glassRiverVideo : 999999;
        frm.show();
        TWhenModal<TfrmReport> report([](TfrmReport*) {});
        if (row.closeWhileWaiting) {
            // Fires while the first click still waits: a second click, which must send no request,
            // then Close.
            QTimer::singleShot(300, &frm, [&frm] {
                QTest::mouseClick(frm.lbReport, Qt::LeftButton);
                QTest::mouseClick(frm.btnClose, Qt::LeftButton);
            });
        }
        QTest::mouseClick(frm.lbReport, Qt::LeftButton);
        EXPECT_FALSE(report.ran);
        // One request either way, so the second click added none.
        EXPECT_EQ(servers->catalogueProxy->Count("/tavilonserver.php?id="), 1);
        EXPECT_EQ(interaction.errors.size(), row.errors)
            << interaction.errors.join('\n').toStdString();
        EXPECT_EQ(frm.isVisible(), row.windowStays);
    }
    // Back to no delay after the loop.
    servers->catalogueProxy->SetDelay("/tavilonserver.php", 0);
}

TEST(MovieAddresses, SettingsWrittenDifferentlyGiveOneAddressAndTheIdRuleHolds) {
    const struct {
        const char* setting;
        const char* site;
    } sites[] = {
        {"http://127.0.0.1:8182/", "http://127.0.0.1:8182"},
        {"HTTP://Meta.Example:80//", "http://meta.example"},
        {"https://meta.example:443/imdb/", "https://meta.example/imdb"},
        {"http://meta.example:8080", "http://meta.example:8080"},
    };
    // Scheme and host are lower-cased, and default ports (80 for http, 443 for https) and trailing
    // slashes are dropped. Other ports and paths are kept.
    for (const auto& s : sites)
        EXPECT_EQ(NormalizedSiteAddress(QLatin1String(s.setting)), QLatin1String(s.site))
            << s.setting;

    const QString site = QStringLiteral("http://meta.example");
    // Digits give tt0123 with a trailing slash.
    EXPECT_EQ(ImdbTitlePage(site, QStringLiteral("0123")), site + QStringLiteral("/title/tt0123/"));
    // An id that is not made of digits goes into no address.
    for (const char* notAnId : {"", "12a", "1/../../x"})
        EXPECT_EQ(ImdbTitlePage(site, QLatin1String(notAnId)), site + QStringLiteral("/title/tt/"));

    // As the rows show, ImdbIdFromAddress matches this prefix regardless of case. It keeps the
    // rest of the address with slashes removed, or, when the prefix does not match, the whole
    // address with slashes removed.
    const QString prefix = ImdbTitlePrefix(site);
    const struct {
        const char* location;
        const char* id;
    } ids[] = {
        {"http://meta.example/title/tt0123/", "0123"},
        {"HTTP://META.EXAMPLE/TITLE/TT0123/", "0123"},
        {"http://meta.example/title/tt0123/plotsummary", "0123plotsummary"},
        {"http://meta.example/title/tt/", ""},
        {"http://other.example/page/", "http:other.examplepage"},
    };
    for (const auto& i : ids)
        EXPECT_EQ(ImdbIdFromAddress(QLatin1String(i.location), prefix), QLatin1String(i.id))
            << i.location;
}

} // namespace

#include "MovieInfoTest.moc"
