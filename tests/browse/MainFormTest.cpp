/*
 * Drives TMainForm, the cover browser window, against the local servers that TBrowseServers
 * starts, and checks paging, searching, caption shortening, cover fetching and caching, the
 * delayed reload after sorting, keyboard focus, grid sizing, backgrounds and the window's
 * controls. Each MainForm test gets fresh servers in SetUp and builds the window with Open, which
 * also stops the start-up login timer. It then reads back what the servers logged (page requests
 * and metadata proxy hits) and what the panels show. TearDown releases the form, then the global
 * tavilonapi, then the servers. The last test builds its own form against an unreachable
 * catalogue, outside the fixture.
 */
#include "BrowseFixture.h"
#include "api/Ttavilonapi.h"
#include "browse/CoverCaption.h"
#include "browse/TCloseUpComboBox.h"
#include "browse/TGradientLabel.h"
#include "browse/TMainForm.h"
#include "platform/OptionDefaults.h"
#include "platform/OptionsManager.h"
#include "support/ScriptedInteraction.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Returns the whole file, or an empty array when it cannot be opened, so a cover that was never
// written compares unequal to any non-empty poster bytes.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Fixture for every TEST_F below. Tests that loop over cases start each case over by calling
// TearDown and SetUp themselves, or by resetting form and deleting tavilonapi by hand.
class MainForm : public testing::Test {
protected:
    // A fatal assertion here makes gtest skip the test body, so no test runs against servers that
    // did not start; Problem() supplies the reason in the failure message.
    void SetUp() override {
        servers = std::make_unique<TBrowseServers>();
        ASSERT_TRUE(servers->Started()) << servers->Problem().toStdString();
    }

    // The form is released first, the global api object next and the servers last. This also runs
    // between cases of a looping test, where form may already be reset.
    void TearDown() override {
        form.reset();
        delete tavilonapi;
        servers.reset();
    }

    // Creates the window, which loads the first page.
    void Open() {
        // Building the form already requests the first page, so the tests count that request as
        // the first entry in PageRequests.
        form = std::make_unique<TMainForm>();
        // The login at start has tests of its own (MainFormActionsTest).
        loginArmed = form->tmLogin->isActive();
        form->tmLogin->stop();
        // The api object must exist once the form is built, and its images folder must be the
        // servers' folder, or cover files would be read and written elsewhere.
        ASSERT_NE(tavilonapi, nullptr);
        ASSERT_EQ(tavilonapi->Folders.ImagesDir, servers->ImagesDir());
    }

    // Shows the window and makes it the active one, for keyboard tests.
    void ShowActive() {
        // Key clicks go to the focused widget of the active window, so keyboard tests need this;
        // qWaitForWindowActive waits until the platform reports the window active.
        form->show();
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    // Calls the click handler directly, which needs no shown window; callers read the page's
    // results right after this returns.
    void Search(const QString& text) {
        form->edSearch->setText(text);
        form->btnSearchClick();
    }

    // The visible panels in grid order.
    QList<TCoverPanel*> Shown() const {
        // Keeps the CoverPanels order, so Shown()[i] is the i-th filled cell; panels past the end
        // of a short page are hidden and left out.
        QList<TCoverPanel*> shown;
        for (TCoverPanel* panel : form->CoverPanels) {
            if (!panel->isHidden())
                shown.append(panel);
        }
        return shown;
    }

    // Returns the first visible panel with exactly this caption, or nullptr, so tests need not
    // rely on which cell holds a title.
    TCoverPanel* PanelWithCaption(const QString& caption) const {
        for (TCoverPanel* panel : Shown()) {
            if (panel->Caption() == caption)
                return panel;
        }
        return nullptr;
    }

    // Expected picture caption: the image is three ImageMargins smaller than the cell on each
    // axis. With the 208 by 316 cell of BuildsTheGridFromTheScreenSize this gives 148 by 256, so
    // the margin there is 20.
    QString Markup(const QString& picture) const {
        return QStringLiteral("<IMG src=\"%1\" width=\"%2\" height=\"%3\">")
            .arg(picture)
            .arg(form->CellWidth - 3 * form->ImageMargin)
            .arg(form->CellHeight - 3 * form->ImageMargin);
    }

    // Returns a default-constructed request when none was logged, so an assertion on it fails
    // instead of calling back() on an empty list.
    TBrowseServers::TPageRequest LastPage() const {
        const auto pages = servers->PageRequests();
        return pages.empty() ? TBrowseServers::TPageRequest() : pages.back();
    }

    std::unique_ptr<TBrowseServers> servers;
    std::unique_ptr<TMainForm> form;
    // Whether tmLogin was running when Open stopped it.
    bool loginArmed = false;
};

// A page is 18 entries (6 columns by 3 rows) of a 40-entry catalogue; the first request has offset
// 0, no search and sort type 0.
TEST_F(MainForm, PagesForwardAndBackAndSendsNothingBeforeTheFirstPage) {
    Open();
    ASSERT_EQ(servers->PageRequests().size(), 1u);
    EXPECT_EQ(LastPage().start, 0);
    EXPECT_EQ(LastPage().limit, 18);
    EXPECT_EQ(LastPage().search, QString());
    EXPECT_EQ(LastPage().type, 0);
    // The status shows start to start plus limit, not to the last entry; that is why the page
    // holding entries 36 to 39 reads "36 to 54 (of 40)".
    EXPECT_EQ(form->statusLabel->text(), QStringLiteral("0 to 18 (of 40)"));
    EXPECT_EQ(Shown().size(), 18);

    // Each step gives the button clicked, the offset expected in the new request, the status text
    // and how many panels stay visible.
    const struct {
        QPushButton* button;
        qint64 start;
        const char* status;
        int shown;
    } steps[] = {
        {form->btnNext, 18, "18 to 36 (of 40)", 18},
        {form->btnNext, 36, "36 to 54 (of 40)", 4}, // a short page hides the panels after it
        {form->btnPrevious, 18, "18 to 36 (of 40)", 18},
        {form->btnPrevious, 0, "0 to 18 (of 40)", 18},
    };
    for (const auto& step : steps) {
        step.button->click();
        EXPECT_EQ(LastPage().start, step.start);
        EXPECT_EQ(form->statusLabel->text(), QLatin1String(step.status));
        EXPECT_EQ(Shown().size(), step.shown) << step.status;
        // PanelImdbIds holds one id per filled panel, so it shrinks to 4 on the short page along
        // with the visible panels.
        EXPECT_EQ(form->PanelImdbIds.size(), step.shown);
    }
    // After coming back from the short page, the first four visible panels are still the first
    // four in the grid, so hidden panels return to their own cells.
    const QList<TCoverPanel*> shortPage = form->CoverPanels.mid(0, 4);
    EXPECT_EQ(Shown().mid(0, 4), shortPage);

    // On the first page, Previous neither sends a request nor moves PageOffset below zero.
    const size_t before = servers->PageRequests().size();
    form->btnPrevious->click();
    EXPECT_EQ(servers->PageRequests().size(), before) << "no request before the first page";
    EXPECT_EQ(form->PageOffset, 0);
    EXPECT_EQ(form->statusLabel->text(), QStringLiteral("0 to 18 (of 40)"));
}

// PageDown and PageUp act as Next and Previous. That makes three requests in all, counting the one
// Open made.
TEST_F(MainForm, PageDownAndPageUpPage) {
    Open();
    ShowActive();
    QTest::keyClick(form.get(), Qt::Key_PageDown);
    EXPECT_EQ(LastPage().start, 18);
    QTest::keyClick(form.get(), Qt::Key_PageUp);
    EXPECT_EQ(LastPage().start, 0);
    EXPECT_EQ(servers->PageRequests().size(), 3u);
}

// The search starts again from offset 0 even after paging to 18, and Return must not type into the
// box; the catalogue answers with three entries, hence "(of 3)".
TEST_F(MainForm, EnterInTheSearchBoxSearchesFromTheFirstPageAndTypesNothing) {
    Open();
    form->btnNextClick();
    ShowActive();
    form->edSearch->setFocus();
    QTest::keyClicks(form->edSearch, QStringLiteral("Caf"));
    QTest::keyClick(form->edSearch, Qt::Key_Return);
    EXPECT_EQ(form->edSearch->text(), QStringLiteral("Caf"));
    EXPECT_EQ(LastPage().search, QStringLiteral("Caf"));
    EXPECT_EQ(LastPage().start, 0);
    EXPECT_EQ(form->statusLabel->text(), QStringLiteral("0 to 18 (of 3)"));

    // Numeric references with upper-case hexadecimal digits and decimal ones are decoded,
    // lower-case hexadecimal digits are left alone.
    QStringList captions;
    for (TCoverPanel* panel : Shown())
        captions.append(panel->Caption());
    // Sorted because only the set of captions is checked, not the cells; two of the entries decode
    // to the same caption.
    captions.sort();
    EXPECT_EQ(captions, (QStringList{QStringLiteral("Caf&#xe9;"), QStringLiteral("Caf\u00e9"),
                                     QStringLiteral("Caf\u00e9")}));
}

// Shortening is measured with the form's font against CellWidth.
TEST_F(MainForm, AWideTitleIsShortenedAndANarrowOneIsNot) {
    Open();
    Search(QStringLiteral("Short"));
    ASSERT_EQ(Shown().size(), 1);
    EXPECT_EQ(Shown()[0]->Caption(), QStringLiteral("Short"));

    Search(QStringLiteral("Remarkably"));
    ASSERT_EQ(Shown().size(), 1);
    const QString title = QStringLiteral("Remarkably Long Title For A Small Cell Indeed");
    const QString caption = Shown()[0]->Caption();
    // A shortened caption ends in three dots, and what precedes them is a prefix of the title no
    // longer than MaxShortCaptionLength.
    ASSERT_TRUE(caption.endsWith(QLatin1String("..."))) << caption.toStdString();
    const QString start = caption.chopped(3);
    EXPECT_TRUE(title.startsWith(start));
    EXPECT_LE(start.size(), MaxShortCaptionLength);
    // What is kept is the longest start that fits the cell with "...", cut to 17 characters.
    const QFontMetrics metrics(form->font());
    EXPECT_LE(metrics.horizontalAdvance(caption), form->CellWidth);
    // If the length cap did not force the cut, then one more character plus the dots must overflow
    // the cell, which shows that the kept start is the longest one that fits.
    if (start.size() < MaxShortCaptionLength) {
        EXPECT_GT(metrics.horizontalAdvance(title.left(start.size() + 1) + "..."), form->CellWidth);
    }
}

// An entry with an empty id gets noimage.png and sends no metadata request, yet keeps its title,
// its tooltip and a positive Tag.
TEST_F(MainForm, AnEmptyIdShowsThePlaceholderWithoutAnyRequest) {
    Open();
    Search(QStringLiteral("Blank"));
    ASSERT_EQ(Shown().size(), 1);
    TCoverPanel* panel = Shown()[0];
    EXPECT_EQ(panel->PictureCaption(), Markup(QStringLiteral("noimage.png")));
    EXPECT_EQ(panel->Caption(), QStringLiteral("Blank Id Entry"));
    EXPECT_EQ(panel->toolTip(), QStringLiteral("DVD Rip - English"));
    EXPECT_GT(panel->Tag, 0);
    EXPECT_EQ(form->PanelImdbIds, QStringList{QString()});
    EXPECT_EQ(servers->metadataProxy->Requests().size(), 0u);
    // The markup names the file in lower case, while this lookup uses capitals; the test expects
    // Find to succeed with either.
    const QImage* placeholder = form->images.Find(QStringLiteral("NOIMAGE.PNG"));
    ASSERT_NE(placeholder, nullptr);
    EXPECT_FALSE(placeholder->isNull());
}

// Each missing cover costs exactly one title page request and one poster request. The poster bytes
// are saved as <id>.jpg in the images folder and cached under the bare id.
TEST_F(MainForm, AMissingCoverIsFetchedOnceAndThenShownFromItsFile) {
    Open();
    Search(QStringLiteral("Covered"));
    ASSERT_EQ(Shown().size(), 2);
    for (const char* id : {"0000001", "0000002"}) {
        const std::string page = std::string("/title/tt") + id + "/";
        const std::string poster = std::string("/poster/tt") + id + ".png";
        EXPECT_EQ(servers->metadataProxy->Count(page), 1) << page;
        EXPECT_EQ(servers->metadataProxy->Count(poster), 1) << poster;
        const QString cover = servers->ImagesDir() + QLatin1String(id) + QStringLiteral(".jpg");
        EXPECT_EQ(ReadFile(cover), servers->Poster(QLatin1String(id)));
        const QImage* picture = form->images.Find(QLatin1String(id));
        ASSERT_NE(picture, nullptr);
        EXPECT_FALSE(picture->isNull());
    }
    TCoverPanel* covered = PanelWithCaption(QStringLiteral("Covered One"));
    ASSERT_NE(covered, nullptr);
    EXPECT_EQ(covered->PictureCaption(), Markup(QStringLiteral("0000001")));

    // Three more views of the same search must reuse the saved files and cached pictures, adding
    // no proxy request and no cache entry.
    const int pictures = form->images.Count();
    const size_t requests = servers->metadataProxy->Requests().size();
    for (int view = 0; view < 3; ++view)
        Search(QStringLiteral("Covered"));
    EXPECT_EQ(servers->metadataProxy->Requests().size(), requests);
    EXPECT_EQ(form->images.Count(), pictures) << "one picture per id, not one per view";
}

TEST_F(MainForm, ACoverFileOnDiskIsShownWithoutAnyRequestAlsoTheCopiedPlaceholder) {
    QImage own(20, 20, QImage::Format_RGB32);
    own.fill(Qt::green);
    // PNG data is written under .jpg names; the test expects the form to load them anyway and send
    // no request for either id.
    ASSERT_TRUE(own.save(servers->ImagesDir() + QStringLiteral("0000001.jpg"), "PNG"));
    ASSERT_TRUE(own.save(servers->ImagesDir() + QStringLiteral("0000002.jpg"), "PNG"));
    Open();
    Search(QStringLiteral("Covered"));
    EXPECT_EQ(servers->metadataProxy->Requests().size(), 0u);
    const QImage* picture = form->images.Find(QStringLiteral("0000001"));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixelColor(5, 5), QColor(Qt::green));

    // A title page without a poster: the placeholder becomes the id's cover for good.
    Search(QStringLiteral("Plain"));
    // For id 0000006 only the title page is fetched. Because no poster is named there, the
    // placeholder file is copied to 0000006.jpg, and a second view sends nothing more.
    EXPECT_EQ(servers->metadataProxy->Count("/title/tt0000006/"), 1);
    EXPECT_EQ(servers->metadataProxy->Requests().size(), 1u);
    EXPECT_EQ(ReadFile(servers->ImagesDir() + QStringLiteral("0000006.jpg")),
              ReadFile(servers->ImagesDir() + QStringLiteral("noimage.png")));
    EXPECT_EQ(Shown()[0]->PictureCaption(), Markup(QStringLiteral("0000006")));
    Search(QStringLiteral("Plain"));
    EXPECT_EQ(servers->metadataProxy->Requests().size(), 1u);
}

// Two ways a cover can fail. In each, the page must still fill, the broken entry shows the
// placeholder, exactly one error is raised, no file is left behind, and the next view tries again.
TEST_F(MainForm, AFailedCoverLeavesNoFileFillsThePageReportsOnceAndIsTriedAgain) {
    const struct {
        const char* failing; // made to fail by the proxy, or empty
        const char* search;
        const char* brokenTitle;
        const char* brokenId;
        const char* goodTitle;
        const char* goodId;
    } cases[] = {
        // The title page is not found (the site does not know the id).
        {"", "Broken", "Broken Page", "0000099", "Broken Next", "0000003"},
        // The poster download fails after the title page named it.
        {"/poster/tt0000003.png", "Broken", "Broken Next", "0000003", "Broken Page", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        // Fresh servers for each case, so proxy counts and failure settings from one case do not
        // carry into the next.
        TearDown();
        SetUp();
        if (*c.failing)
            servers->metadataProxy->SetFailure(c.failing, 500);
        // Created before Open so that errors raised while the first page loads are recorded in
        // interaction.errors.
        TScriptedInteraction interaction;
        Open();
        Search(QLatin1String(c.search));
        ASSERT_EQ(Shown().size(), 2);
        EXPECT_EQ(interaction.errors.size(), 1) << interaction.errors.join('|').toStdString();
        TCoverPanel* broken = PanelWithCaption(QLatin1String(c.brokenTitle));
        ASSERT_NE(broken, nullptr) << "the failed entry is filled, not left loading";
        EXPECT_EQ(broken->PictureCaption(), Markup(QStringLiteral("noimage.png")));
        TCoverPanel* good = PanelWithCaption(QLatin1String(c.goodTitle));
        ASSERT_NE(good, nullptr) << "the rest of the page fills: "
                                 << Shown()[0]->Caption().toStdString() << ", "
                                 << Shown()[1]->Caption().toStdString();
        // An empty goodId skips the picture check and tests only that the panel is present.
        if (*c.goodId) {
            EXPECT_EQ(good->PictureCaption(), Markup(QLatin1String(c.goodId)));
        }
        // Nothing of the failed cover is left in the images folder, not even a partial file.
        QStringList files = QDir(servers->ImagesDir()).entryList(QDir::Files);
        EXPECT_FALSE(files.contains(QLatin1String(c.brokenId) + QStringLiteral(".jpg")));
        for (const QString& file : files)
            EXPECT_TRUE(file == QLatin1String("noimage.png") ||
                        file.endsWith(QLatin1String(".jpg")))
                << file.toStdString();

        // Title page requests are counted before and after a repeat view. One more request and one
        // more error show that the failure was not remembered.
        const std::string page = std::string("/title/tt") + c.brokenId + "/";
        const int tries = servers->metadataProxy->Count(page);
        Search(QLatin1String(c.search));
        EXPECT_EQ(servers->metadataProxy->Count(page), tries + 1) << "the next view tries again";
        EXPECT_EQ(interaction.errors.size(), 2);
        // The form goes before interaction leaves scope at the end of the iteration.
        form.reset();
    }
}

// Closing the sort list starts tmRefresh instead of loading at once. Each case first pages
// forward, so the reload can be seen returning to offset 0 with the chosen type, or type 0 when
// nothing was chosen.
TEST_F(MainForm, TheFirstPageIsReloaded100msAfterTheSortListCloses) {
    Open();
    const struct {
        int choose; // -1: close the list without choosing
        qint64 type;
    } cases[] = {{-1, 0}, {2, 2}, {4, 4}};
    for (const auto& c : cases) {
        form->btnNextClick();
        const size_t before = servers->PageRequests().size();
        form->cbType->showPopup();
        if (c.choose >= 0)
            form->cbType->setCurrentIndex(c.choose);
        form->cbType->hidePopup();
        QElapsedTimer sinceClose;
        sinceClose.start();
        EXPECT_TRUE(form->tmRefresh->isActive());
        EXPECT_EQ(servers->PageRequests().size(), before) << "not at once";
        // Polls in 5 ms steps for up to 2 s so the event loop can run the timer; 90 ms instead of
        // 100 allows for timer and clock granularity.
        const QDeadlineTimer deadline(2000);
        while (servers->PageRequests().size() == before && !deadline.hasExpired())
            QTest::qWait(5);
        EXPECT_GE(sinceClose.elapsed(), 90) << "about 100 ms later";
        ASSERT_EQ(servers->PageRequests().size(), before + 1);
        EXPECT_EQ(LastPage().start, 0);
        EXPECT_EQ(LastPage().type, c.type);
        EXPECT_FALSE(form->tmRefresh->isActive()) << "once per close";
    }
}

// The 700 ms poster delay keeps the "Slow" page filling when the 250 ms timer fires inside Search.
// The two Next clicks and the BuildGrid made then must leave the running page alone. Afterwards
// exactly one more page is requested, at 0 + 18 + 18 = 36; it lies past the single result, so no
// panels show.
TEST_F(MainForm, PagingWhileCoversLoadWaitsForThePageAndTheNewestRequestWins) {
    Open();
    servers->metadataProxy->SetDelay("/poster/tt0000004.png", 700);
    bool ranDuringTheFill = false;
    QTimer::singleShot(250, form.get(), [&] {
        ranDuringTheFill = form->Refreshing();
        const QList<TCoverPanel*> panels = form->CoverPanels;
        form->btnNextClick();
        form->btnNextClick();
        form->BuildGrid(); // as the interface options do
        // Nothing was freed or refilled under the running page.
        EXPECT_EQ(form->CoverPanels, panels);
    });
    const size_t before = servers->PageRequests().size();
    Search(QStringLiteral("Slow"));
    EXPECT_TRUE(ranDuringTheFill);
    const auto pages = servers->PageRequests();
    ASSERT_EQ(pages.size(), before + 2) << "the slow page, then the newest request once";
    EXPECT_EQ(pages[before].start, 0);
    EXPECT_EQ(pages.back().start, 36);
    EXPECT_EQ(form->statusLabel->text(), QStringLiteral("36 to 54 (of 1)"));
    EXPECT_TRUE(Shown().isEmpty());
    // The delayed poster is still saved once its page finishes.
    EXPECT_TRUE(QFileInfo::exists(servers->ImagesDir() + QStringLiteral("0000004.jpg")));
    EXPECT_FALSE(form->Refreshing());
}

TEST_F(MainForm, ArrowKeysAndTabMoveTheFocusWithTheFocusedLookAndEnterClicks) {
    Open();
    ShowActive();
    const QList<TCoverPanel*>& panels = form->CoverPanels;
    // The step table below assumes 6 columns: Down and Up move by 6.
    ASSERT_EQ(form->GridColumns, 6);
    // Right adds 1 and Down adds 6, while Left and Up undo them. On the top row and the left edge
    // the focus stays put, and Tab moves to the next panel. The focused panel takes
    // selectedpanel's fill, and the panel it left goes back to Normal.
    panels[0]->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(panels[0]->Fill(), TPanelFill::Focused());
    EXPECT_EQ(panels[0]->Fill(), form->selectedpanel->Fill());
    const struct {
        int key;
        int focused;
    } steps[] = {{Qt::Key_Right, 1}, {Qt::Key_Down, 7}, {Qt::Key_Left, 6}, {Qt::Key_Up, 0},
                 {Qt::Key_Up, 0},    {Qt::Key_Left, 0}, {Qt::Key_Tab, 1}};
    int was = 0;
    for (const auto& step : steps) {
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(step.key));
        EXPECT_EQ(QApplication::focusWidget(), panels[step.focused]) << step.key;
        EXPECT_EQ(panels[step.focused]->Fill(), TPanelFill::Focused());
        if (was != step.focused) {
            EXPECT_EQ(panels[was]->Fill(), TPanelFill::Normal());
        }
        was = step.focused;
    }
    // Return on a focused panel and a left mouse click both run the handler given to SetOnClick,
    // so clicks reaches 2.
    int clicks = 0;
    panels[1]->SetOnClick([&](TCoverPanel*) { ++clicks; });
    QTest::keyClick(panels[1], Qt::Key_Return);
    QTest::mouseClick(panels[1], Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
}

// Columns and Rows below 1 are taken as 1, and 100000 is cut to TMainForm::MaxGridCount.
// GridColumns and GridRows may exceed the option, and the page limit always equals the panel
// count.
TEST_F(MainForm, ColumnsAndRowsBelowOneCountAsOneAndHugeOnesAreBounded) {
    const struct {
        int columns;
        int rows;
        int usedColumns;
        int usedRows;
    } cases[] = {
        {0, -3, 1, 1}, {1, 1, 1, 1}, {3, 0, 3, 1}, {100000, 2, TMainForm::MaxGridCount, 2}};
    for (const auto& c : cases) {
        // A separate TOptionsManager writes the options to the store, and Open then builds a form
        // that reads them.
        TOptionsManager writer;
        RegisterOptionDefaults(writer);
        writer.LoadAll();
        writer.FindSection(InterfaceSection)->SetInteger(QStringLiteral("Columns"), c.columns);
        writer.FindSection(InterfaceSection)->SetInteger(QStringLiteral("Rows"), c.rows);
        writer.SaveAll();
        Open();
        SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows);
        EXPECT_EQ(form->Columns, c.usedColumns);
        EXPECT_EQ(form->Rows, c.usedRows);
        EXPECT_GT(form->CellWidth, 0);
        EXPECT_GT(form->CellHeight, 0);
        EXPECT_GE(form->GridColumns, c.usedColumns);
        EXPECT_GE(form->GridRows, c.usedRows);
        EXPECT_EQ(form->CoverPanels.size(), form->GridColumns * form->GridRows);
        EXPECT_EQ(LastPage().limit, form->CoverPanels.size());
        // Cleared by hand because Open runs once per case inside a single test.
        form.reset();
        delete tavilonapi;
    }
    // Puts back the 6 by 3 grid that the other tests expect, with 18 panels.
    OptionsManager().FindSection(InterfaceSection)->SetInteger(QStringLiteral("Columns"), 6);
    OptionsManager().FindSection(InterfaceSection)->SetInteger(QStringLiteral("Rows"), 3);
}

// JPEG and PNG files load into imgBackground, while a missing file, an empty setting or a
// directory leave its pixmap null.
TEST_F(MainForm, LoadsAJpegOrPngBackgroundAndShowsTheWindowColourWithoutOne) {
    Open();
    const QString dir = testenv::MakeTempDir(QStringLiteral("backgrounds"));
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 30));
    ASSERT_TRUE(picture.save(dir + "/b.jpg", "JPEG"));
    ASSERT_TRUE(picture.save(dir + "/b.png", "PNG"));
    const struct {
        QString file;
        bool shown;
    } cases[] = {{dir + "/b.jpg", true},
                 {dir + "/b.png", true},
                 {dir + "/missing.png", false},
                 {QString(), false},
                 {dir, false}};
    for (const auto& c : cases) {
        OptionsManager()
            .FindSection(InterfaceSection)
            ->SetString(QStringLiteral("Background"), c.file);
        form->LoadBackground();
        EXPECT_EQ(!form->imgBackground->pixmap().isNull(), c.shown) << c.file.toStdString();
    }
    // Clears the setting so later tests run without a background.
    OptionsManager()
        .FindSection(InterfaceSection)
        ->SetString(QStringLiteral("Background"), QString());
    EXPECT_EQ(form->palette().color(QPalette::Window), QColor(119, 170, 255));
}

// The grid follows the 1280 by 1024 screen, not the window. A width of 1250 split 6 ways gives 208
// per cell (rounded down from 208.3), and a height of 949 split 3 ways gives 316; each panel is 5
// pixels smaller. Panel 7 sits in column 1, row 1, and panel 17 in column 5, row 2.
TEST_F(MainForm, BuildsTheGridFromTheScreenSize) {
    Open();
    ASSERT_EQ(form->screen()->size(), QSize(1280, 1024)) << "the tests' offscreen screen";
    // The window's own size does not count.
    form->resize(700, 500);
    form->BuildGrid();
    EXPECT_EQ(form->GridRect.Left, 15);
    EXPECT_EQ(form->GridRect.Top, 75);
    EXPECT_EQ(form->GridRect.Width(), 1250);
    EXPECT_EQ(form->GridRect.Height(), 949);
    EXPECT_EQ(form->CellWidth, 208);
    EXPECT_EQ(form->CellHeight, 316);
    ASSERT_EQ(form->CoverPanels.size(), 18);
    EXPECT_EQ(form->CoverPanels[0]->geometry(), QRect(15, 75, 203, 311));
    EXPECT_EQ(form->CoverPanels[7]->geometry(), QRect(15 + 208, 75 + 316, 203, 311));
    EXPECT_EQ(form->CoverPanels[17]->pos(), QPoint(15 + 5 * 208, 75 + 2 * 316));
    // After the refresh, the first panel shows the placeholder at 208 - 60 by 316 - 60.
    form->RefreshPage();
    EXPECT_EQ(form->CoverPanels[0]->PictureCaption(),
              QStringLiteral("<IMG src=\"noimage.png\" width=\"148\" height=\"256\">"));
}

// basepanel and selectedpanel must stay hidden, and the keyboard test compares panel fills with
// selectedpanel's. Every panel must take tab focus for the arrow and Tab navigation to reach it.
TEST_F(MainForm, HasItsControlsWithTheirTextsAndHints) {
    Open();
    EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("tavilon"));
    EXPECT_EQ(form->font().family(), QStringLiteral("Arial"));
    EXPECT_TRUE(form->font().bold());
    EXPECT_EQ(form->font().pixelSize(), 21);
    const struct {
        QPushButton* button;
        const char* hint;
    } buttons[] = {{form->btnPrevious, "Go back"},
                   {form->btnNext, "Go forward"},
                   {form->btnSearch, "Search"},
                   {form->btnAddLinks, "Add links to reproduce"},
                   {form->btnOptions, "Configure the software"},
                   {form->btnClose, "Close"}};
    for (const auto& b : buttons) {
        EXPECT_EQ(b.button->toolTip(), QLatin1String(b.hint));
        EXPECT_FALSE(b.button->icon().isNull()) << b.hint;
        EXPECT_EQ(b.button->size(), QSize(61, 57));
    }
    QStringList orders;
    for (int i = 0; i < form->cbType->count(); ++i)
        orders.append(form->cbType->itemText(i));
    EXPECT_EQ(orders, (QStringList{"Added recently", "Most viewed", "Top rated",
                                   "Latest productions", "Alphabetically"}));
    EXPECT_EQ(form->cbType->currentIndex(), 0);
    EXPECT_EQ(form->cbType->toolTip(), QStringLiteral("Select here the sorting order for videos"));
    EXPECT_EQ(form->edSearch->toolTip(), QStringLiteral("Enter a text to search for videos"));
    EXPECT_EQ(form->edSearch->font().pixelSize(), 23);
    EXPECT_EQ(form->statusLabel->GradientTop, QColor(180, 203, 241));
    EXPECT_EQ(form->statusLabel->GradientBottom, QColor(233, 251, 254));
    EXPECT_TRUE(form->basepanel->isHidden());
    EXPECT_TRUE(form->selectedpanel->isHidden());
    EXPECT_EQ(form->tmLogin->interval(), 500);
    EXPECT_EQ(form->tmRefresh->interval(), 100);
    EXPECT_TRUE(loginArmed) << "armed once the first page is in";
    for (TCoverPanel* panel : form->CoverPanels) {
        // Panels are 5 pixels smaller than their cells on each axis, which leaves the gap between
        // neighbours.
        EXPECT_EQ(panel->size(), QSize(form->CellWidth - 5, form->CellHeight - 5));
        EXPECT_EQ(panel->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_EQ(panel->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    }
}

// Runs without the fixture. It registers defaults if needed, clears the settings store and points
// the server at port 9 on localhost, with work folders in a temporary directory. Building the form
// must report one error, keep all 18 panels captioned "loading...", leave the login timer unarmed
// and restore the override cursor.
TEST(MainFormStartUpFailure, AnUnreachableCatalogueKeepsTheLoadingCaptionsAndArmsNoLogin) {
    if (!OptionsManager().FindSection(LoginSection))
        RegisterOptionDefaults();
    testenv::ClearSettingsStore();
    TOptionsManager writer;
    RegisterOptionDefaults(writer);
    // A port nothing listens on.
    writer.FindSection(ServerSection)
        ->SetString(QStringLiteral("DefaultServer"),
                    QStringLiteral("http://127.0.0.1:9/tavilonserver.php"));
    const QString work = testenv::MakeTempDir(QStringLiteral("work"));
    writer.FindSection(InterfaceSection)
        ->SetString(QStringLiteral("CompressedDirectory"), work + "/c/");
    writer.FindSection(InterfaceSection)
        ->SetString(QStringLiteral("UncompressedDirectory"), work + "/u");
    writer.SaveAll();
    TScriptedInteraction interaction;
    {
        TMainForm form;
        EXPECT_EQ(interaction.errors.size(), 1);
        EXPECT_FALSE(form.tmLogin->isActive());
        EXPECT_EQ(form.CoverPanels.size(), 18);
        for (TCoverPanel* panel : form.CoverPanels)
            EXPECT_EQ(panel->Caption(), QStringLiteral("loading..."));
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the cursor is restored";
    }
    // The form has gone out of scope by now; the global api object and the stored settings are
    // cleared so later tests start from defaults.
    delete tavilonapi;
    testenv::ClearSettingsStore();
}

} // namespace
