/*
 * Builds the frameless catalogue window that fills the screen: a grid of cover panels, filled one
 * page at a time from the catalogue service, plus paging, search, sort order, an options dialog
 * and a dialog for links. The constructor lays out the controls, then FormCreate loads the
 * options, creates the data module reached through tavilonapi, hooks its callbacks, builds the
 * grid, fills the first page and starts a delayed login. MakeGrid sizes the panels from the
 * Columns and Rows options. FillPage asks the service for the entries from PageOffset on and loads
 * each cover, downloading it when absent. The flags refreshing_, refreshPending_ and
 * rebuildPending_ merge requests that arrive while a page is being filled.
 */
#include "browse/TMainForm.h"

#include "api/Ttavilonapi.h"
#include "browse/CoverCaption.h"
#include "browse/TCloseUpComboBox.h"
#include "browse/TGradientLabel.h"
#include "catalogue/GetCatalogueService.h"
#include "catalogue/TCatalogueEntry.h"
#include "core/ErrorReporting.h"
#include "core/Errors.h"
#include "core/UserInteraction.h"
#include "covers/CoverPictures.h"
#include "gui/PictureButton.h"
#include "movieinfo/TfrmMovieInfo.h"
#include "options/TInterfaceOptions.h"
#include "options/TLoginOptions.h"
#include "options/TOptionsDlg.h"
#include "options/TServerOptions.h"
#include "options/TfrmAddLinks.h"
#include "platform/OptionDefaults.h"
#include "platform/OptionsManager.h"
#include "player/TfrmPlayer.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <climits>
#include <memory>
#include <utility>

namespace {

constexpr QSize ButtonSize(61, 57);
constexpr QSize ButtonIconSize(40, 40);
constexpr QSize TemplatePanelSize(160, 210);
// The top edge shared by the top row of controls; the grid starts below btnPrevious's bottom edge.
constexpr int ButtonTop = 8;

// The index of the chosen entry goes to getvideos as the sort type, so the position of each entry
// decides which order is requested.
const QStringList SortOrders = {QStringLiteral("Added recently"), QStringLiteral("Most viewed"),
                                QStringLiteral("Top rated"), QStringLiteral("Latest productions"),
                                QStringLiteral("Alphabetically")};

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& picture,
                        const QString& hint) {
    return MakePictureButton(parent, QLatin1String(name),
                             QStringLiteral(":/browse/buttons/") + picture, hint, ButtonSize,
                             ButtonIconSize);
}

// The name is the key under which the picture was put into images: an ImdbId or NoImageName.
QString PictureMarkup(const QString& name, int width, int height) {
    return QStringLiteral("<IMG src=\"%1\" width=\"%2\" height=\"%3\">")
        .arg(name)
        .arg(width)
        .arg(height);
}

// The lines of a multi-line edit box as the user sees them: a line break at the very end
// starts no further line.
QStringList EditLines(const QString& text) {
    // "a\nb\n" splits into "a", "b" and "", and the trailing empty string is dropped; "a\n\nb"
    // keeps its empty middle line.
    QStringList lines = text.split(QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n')))
        lines.removeLast();
    return lines;
}

} // namespace

// The controls are created before the geometry is set, because the layout code moves them.
TMainForm::TMainForm(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("tavilon"));
    CreateControls();
    // The whole screen, also where no window manager maximises it.
    if (const QScreen* display = QGuiApplication::primaryScreen())
        setGeometry(display->geometry());
    // As with every creation handler, a failure is reported and the window still comes up.
    RunReportingErrors([this] { FormCreate(); });
}

// Unhooking removes the callbacks that capture this window, so the data module and the player
// windows stop calling into it.
TMainForm::~TMainForm() {
    FormDestroy();
}

void TMainForm::CreateControls() {
    QFont windowFont(FontFamily);
    windowFont.setBold(true);
    windowFont.setPixelSize(FontPixelSize);
    setFont(windowFont);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, WindowColor);
    setPalette(colours);
    setAutoFillBackground(true);
    // The drawn positions assume DesignWidth; LayoutControls shifts the right-anchored controls by
    // how far the actual width differs from it.
    resize(DesignWidth, 771);

    imgBackground = new QLabel(this);
    imgBackground->setObjectName(QStringLiteral("imgBackground"));
    imgBackground->setGeometry(rect());
    // The background label covers the whole window and is lowered beneath every other child so it
    // hides none of them.
    imgBackground->lower();

    btnPrevious =
        MakeButton(this, "btnPrevious", QStringLiteral("previous.svg"), QStringLiteral("Go back"));
    btnPrevious->move(15, ButtonTop);
    btnNext = MakeButton(this, "btnNext", QStringLiteral("next.svg"), QStringLiteral("Go forward"));
    btnNext->move(82, ButtonTop);

    cbType = new TCloseUpComboBox(this);
    cbType->setObjectName(QStringLiteral("cbType"));
    cbType->addItems(SortOrders);
    cbType->setCurrentIndex(0);
    cbType->setGeometry(149, 24, 201, 30);
    cbType->setToolTip(QStringLiteral("Select here the sorting order for videos"));
    QFont listFont = windowFont;
    listFont.setPixelSize(15);
    cbType->setFont(listFont);

    statusLabel = new TGradientLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setGeometry(356, ButtonTop, 205, 57);
    statusLabel->setAlignment(Qt::AlignCenter);
    statusLabel->GradientTop = StatusTextTop;
    statusLabel->GradientBottom = StatusTextBottom;

    edSearch = new QLineEdit(this);
    edSearch->setObjectName(QStringLiteral("edSearch"));
    edSearch->setGeometry(567, 19, 181, 35);
    edSearch->setToolTip(QStringLiteral("Enter a text to search for videos"));
    QFont searchFont = windowFont;
    searchFont.setPixelSize(SearchFontPixelSize);
    edSearch->setFont(searchFont);
    // The filter turns Return in the search box into a search; see eventFilter.
    edSearch->installEventFilter(this);

    btnSearch =
        MakeButton(this, "btnSearch", QStringLiteral("search.svg"), QStringLiteral("Search"));
    btnAddLinks = MakeButton(this, "btnAddLinks", QStringLiteral("addlinks.svg"),
                             QStringLiteral("Add links to reproduce"));
    btnOptions = MakeButton(this, "btnOptions", QStringLiteral("options.svg"),
                            QStringLiteral("Configure the software"));
    btnClose = MakeButton(this, "btnClose", QStringLiteral("close.svg"), QStringLiteral("Close"));

    // Two hidden template panels: new panels and panels the pointer leaves take basepanel's fill,
    // and a panel the pointer enters takes selectedpanel's.
    basepanel = new TCoverPanel(this, &images);
    basepanel->setObjectName(QStringLiteral("basepanel"));
    basepanel->resize(TemplatePanelSize);
    basepanel->SetFill(TPanelFill::Normal());
    basepanel->hide();
    selectedpanel = new TCoverPanel(this, &images);
    selectedpanel->setObjectName(QStringLiteral("selectedpanel"));
    selectedpanel->resize(TemplatePanelSize);
    selectedpanel->SetFill(TPanelFill::Focused());
    selectedpanel->hide();

    // Both timers stop themselves when they fire, so each start gives exactly one login or one
    // reload.
    tmLogin = new QTimer(this);
    tmLogin->setObjectName(QStringLiteral("tmLogin"));
    tmLogin->setInterval(LoginDelayMs);
    tmRefresh = new QTimer(this);
    tmRefresh->setObjectName(QStringLiteral("tmRefresh"));
    tmRefresh->setInterval(RefreshDelayMs);

    connect(btnPrevious, &QPushButton::clicked, this, [this] { btnPreviousClick(); });
    connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
    connect(btnSearch, &QPushButton::clicked, this, [this] { btnSearchClick(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
    connect(btnOptions, &QPushButton::clicked, this, [this] { btnOptionsClick(); });
    connect(btnAddLinks, &QPushButton::clicked, this, [this] { btnAddLinksClick(); });
    // The reload follows the closing of the sort list, not every change of its index.
    cbType->SetOnCloseUp([this](TCloseUpComboBox*) { cbTypeCloseUp(); });
    connect(tmRefresh, &QTimer::timeout, this, [this] { tmRefreshTimer(); });
    connect(tmLogin, &QTimer::timeout, this, [this] { tmLoginTimer(); });

    // Paging from anywhere in the window.
    auto* pageUp = new QShortcut(QKeySequence(Qt::Key_PageUp), this);
    connect(pageUp, &QShortcut::activated, this, [this] { btnPreviousClick(); });
    auto* pageDown = new QShortcut(QKeySequence(Qt::Key_PageDown), this);
    connect(pageDown, &QShortcut::activated, this, [this] { btnNextClick(); });

    // At design width the shift is 0, so the right-hand buttons sit where they were drawn.
    LayoutControls();
}

void TMainForm::FormCreate() {
    UserInteraction().ShowStatus(LoadingText);
    // The scope guard hides the status on every exit, a throw included; processEvents lets the
    // status paint before the slow steps.
    const auto hideStatus = qScopeGuard([] { UserInteraction().HideStatus(); });
    QCoreApplication::processEvents();

    // A value of the wrong type is reported; the values not read keep their defaults and
    // start-up goes on, so the program stays usable and the options dialog can mend it.
    RunReportingErrors([] { OptionsManager().LoadAll(); });

    // Parented to the application object, not to this window, so the data module outlives the main
    // form.
    auto* dataModule = new Ttavilonapi(QCoreApplication::instance());
    HookProgramEvents();
    dataModule->CreateWorkingDirectories();

    // These are only starting values; MakeGrid reads Columns and Rows again from the options.
    PanelImdbIds.clear();
    OptionPages.clear();
    CoverPanels.clear();
    Columns = 6;
    Rows = 3;
    ImageMargin = 20;
    // The placeholder cover, as installed beside the program; the built-in copy when missing.
    QImage placeholder = TPictureContainer::LoadPicture(tavilonapi->Folders.ImagesDir +
                                                        TPictureContainer::NoImageName);
    if (placeholder.isNull())
        placeholder = TPictureContainer::LoadPicture(QStringLiteral(":/browse/images/noimage.png"));
    // The placeholder must be in images before the grid is built, because MakeGrid carries it over
    // when it clears the pictures.
    images.Add(TPictureContainer::NoImageName, placeholder);

    LoadBackground();
    // The grid needs the placeholder, the page needs the panels, and the login comes last, after
    // LoginDelayMs.
    BuildGrid();
    RegisterOptionPages();
    RefreshPage();
    tmLogin->start();
}

void TMainForm::FormDestroy() {
    UnhookProgramEvents();
    PanelImdbIds.clear();
    OptionPages.clear();
    CoverPanels.clear();
}

// The windows meet here: the data module asks this window to confirm a registration and opens
// a player window for each playback; a closed player window shows this window again.
void TMainForm::HookProgramEvents() {
    // This callback captures this window; UnhookProgramEvents clears it again.
    tavilonapi->SetOnConfirmImdbTitle(
        [this](QString& title, QString& imdbId) { ConfirmImdbTitle(title, imdbId); });
    tavilonapi->SetOnPlayLinks(
        [](const QStringList& lines, const QString& description, bool sendInfo) {
            OpenPlayerWindow(lines, description, sendInfo);
        });
    SetOnPlayerWindowClosed([this] { show(); });
}

void TMainForm::UnhookProgramEvents() {
    SetOnPlayerWindowClosed(nullptr);
    // The data module may already be gone at destruction, hence the null check.
    if (tavilonapi) {
        tavilonapi->SetOnConfirmImdbTitle(nullptr);
        tavilonapi->SetOnPlayLinks(nullptr);
    }
}

void TMainForm::RegisterOptionsPage(const QString& path, TOptionsPageFactory create) {
    ::RegisterOptionsPage(OptionPages, path, std::move(create));
}

void TMainForm::RegisterOptionPages() {
    RegisterOptionsPage(QStringLiteral("Login|") + LoginPageName,
                        [](QWidget* owner) { return new TLoginOptions(owner); });
    // A change of the grid goes back to the first page; BuildGrid postpones the rebuild when a
    // page is being filled.
    RegisterOptionsPage(QStringLiteral("Interface"), [this](QWidget* owner) {
        auto* page = new TInterfaceOptions(owner);
        page->SetOnGridChanged([this] {
            PageOffset = 0;
            BuildGrid();
            RefreshPage();
        });
        page->SetOnFilesInUse([] {
            // Gives an empty list when no player window is open.
            const TfrmPlayer* playing = CurrentPlayerWindow();
            return playing ? playing->FilesInUse() : QStringList();
        });
        return page;
    });
    RegisterOptionsPage(QStringLiteral("Server"),
                        [](QWidget* owner) { return new TServerOptions(owner); });
}

void TMainForm::LoadBackground() {
    const QString file = GetOptionString(InterfaceSection, QStringLiteral("Background"));
    background_ = QImage();
    // An empty option or a path that is not a regular file leaves the background empty.
    if (!file.isEmpty() && QFileInfo(file).isFile())
        background_ = TPictureContainer::LoadPicture(file);
    ShowBackground();
}

void TMainForm::ShowBackground() {
    imgBackground->setGeometry(rect());
    if (background_.isNull()) {
        imgBackground->clear();
        return;
    }
    // The picture is stretched to the window without keeping its aspect ratio, each time from the
    // loaded original, so repeated resizes lose no quality.
    imgBackground->setPixmap(QPixmap::fromImage(
        background_.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutControls();
    ShowBackground();
}

void TMainForm::LayoutControls() {
    // Anchored right: the same distance from the right edge as in the drawn layout.
    const int shift = width() - DesignWidth;
    btnSearch->move(754 + shift, ButtonTop);
    btnAddLinks->move(821 + shift, ButtonTop);
    btnOptions->move(888 + shift, ButtonTop);
    btnClose->move(955 + shift, ButtonTop);
    edSearch->resize(std::max(40, 181 + shift), edSearch->height());
}

void TMainForm::BuildGrid() {
    if (refreshing_) {
        // The panels are being filled: rebuild once that page is done, then load it anew.
        rebuildPending_ = true;
        return;
    }
    MakeGrid();
}

void TMainForm::MakeGrid() {
    // Both option values are clamped to MinGridCount..MaxGridCount before they are used as
    // divisors.
    Columns = static_cast<int>(std::clamp<qint64>(
        GetOptionInteger(InterfaceSection, QStringLiteral("Columns")), MinGridCount, MaxGridCount));
    Rows = static_cast<int>(std::clamp<qint64>(
        GetOptionInteger(InterfaceSection, QStringLiteral("Rows")), MinGridCount, MaxGridCount));
    // PanelImdbIds is cleared together with the panels, so the two lists keep matching indexes.
    for (qsizetype i = CoverPanels.size() - 1; i >= 0; --i)
        delete CoverPanels[i];
    CoverPanels.clear();
    PanelImdbIds.clear();

    // The screen's size is used, not the window's, so the grid fits the screen even before the
    // window is maximised; the window's own size serves only when no screen is known.
    const QScreen* display = screen() ? screen() : QGuiApplication::primaryScreen();
    const QSize screenSize = display ? display->size() : size();
    GridRect.Left = GridSideMargin;
    GridRect.Top = btnPrevious->geometry().bottom() + 1 + GridTopGap;
    GridRect.Right = screenSize.width() - GridSideMargin;
    GridRect.Bottom = screenSize.height();

    const int gridWidth = std::max(1, GridRect.Width());
    const int gridHeight = std::max(1, GridRect.Height());
    CellSpacing = 0;
    // With no spacing, a cell is the grid size divided by the count: 1205 px and 6 columns give
    // 200-px cells and 1205/200 = 6 columns; a 10-px grid with 6 columns gives 1-px cells and 10
    // columns.
    CellWidth = std::max(1, gridWidth / Columns - 2 * CellSpacing);
    CellHeight = std::max(1, gridHeight / Rows - 2 * CellSpacing);
    GridColumns = gridWidth / (CellWidth + CellSpacing);
    GridRows = gridHeight / (CellHeight + CellSpacing);
    // The covers were decoded at the old cells' size; the placeholder stays.
    const QImage placeholder = images.Find(TPictureContainer::NoImageName)
                                   ? *images.Find(TPictureContainer::NoImageName)
                                   : QImage();
    images.Clear();
    images.Add(TPictureContainer::NoImageName, placeholder);
    for (int i = 0; i < GridColumns * GridRows; ++i)
        AddCoverPanel();
}

void TMainForm::AddCoverPanel() {
    const qsizetype n = CoverPanels.size();
    TCoverPanel* panel = CreateCoverPanel();
    // Panels go row by row: with 6 columns, panel 7 lands in column 1 of row 1.
    panel->move(static_cast<int>(n % GridColumns) * (CellWidth + CellSpacing) + GridRect.Left,
                static_cast<int>(n / GridColumns) * (CellHeight + CellSpacing) + GridRect.Top);
    CoverPanels.append(panel);
}

TCoverPanel* TMainForm::CreateCoverPanel() {
    auto* panel = new TCoverPanel(this, &images);
    panel->SetOnClick([this](TCoverPanel* sender) { basepanelClick(sender); });
    panel->SetOnEnter([this](TCoverPanel* sender) { basepanelEnter(sender); });
    panel->SetOnExit([this](TCoverPanel* sender) { basepanelExit(sender); });
    panel->SetOnArrowKey([this](TCoverPanel* sender, int key) { MoveFocus(sender, key); });
    // PanelGap leaves space between neighbouring panels; at least 1 px stays.
    panel->resize(std::max(1, CellWidth - PanelGap), std::max(1, CellHeight - PanelGap));
    panel->SetCaption(DefaultPanelCaption);
    panel->SetFill(basepanel->Fill());
    panel->show();
    return panel;
}

void TMainForm::RefreshPage() {
    // A call made while a page is being filled only sets a flag; the running loop below fills the
    // page again.
    if (refreshing_) {
        refreshPending_ = true;
        return;
    }
    refreshing_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto done = qScopeGuard([this] {
        refreshing_ = false;
        QApplication::restoreOverrideCursor();
    });
    do {
        refreshPending_ = false;
        // A rebuild requested through BuildGrid during the fill is carried out here, before the
        // next fill.
        if (rebuildPending_) {
            rebuildPending_ = false;
            MakeGrid();
        }
        try {
            FillPage();
        } catch (const EAbort&) {
            // EAbort always passes on; any other failure passes on only when no newer request is
            // waiting.
            throw;
        } catch (...) {
            // A newer request came in while this one ran: report this failure and serve it.
            if (!refreshPending_ && !rebuildPending_)
                throw;
            ReportException(std::current_exception());
        }
    } while (refreshPending_ || rebuildPending_);
}

void TMainForm::FillPage() {
    // Every panel first shows the loading text, so stale covers are not shown while the service
    // answers.
    for (qsizetype i = CoverPanels.size() - 1; i >= 0; --i) {
        CoverPanels[i]->SetPictureCaption(QString());
        CoverPanels[i]->SetCaption(PanelLoadingText);
    }
    const qint64 count = CoverPanels.size();
    // The first line of the answer carries the total, read by CatalogueTotal; the entries start at
    // index 1.
    const QStringList answer = GetCatalogueService()->getvideos(PageOffset, count, edSearch->text(),
                                                                cbType->currentIndex());
    // The upper bound is PageOffset plus the number of panels even when fewer entries came: offset
    // 18 with 18 panels shows "18 to 36".
    statusLabel->setText(QStringLiteral("%1 to %2 (of %3)")
                             .arg(PageOffset)
                             .arg(PageOffset + count)
                             .arg(CatalogueTotal(answer)));
    PanelImdbIds.clear();

    const int pictureWidth = PictureSize().width();
    const int pictureHeight = PictureSize().height();
    const QFontMetrics metrics(font());
    // Extra entries beyond the panels are not shown.
    const qsizetype entries = std::min<qsizetype>(std::max<qsizetype>(answer.size() - 1, 0), count);
    std::exception_ptr coverError;
    for (qsizetype k = 1; k <= entries; ++k) {
        TCoverPanel* panel = CoverPanels[k - 1];
        const TCatalogueEntry entry = TCatalogueEntry::Split(answer[k]);
        // Index k-1 of PanelImdbIds belongs to panel k-1, which basepanelClick relies on.
        PanelImdbIds.append(entry.ImdbId);
        panel->Tag = entry.VideoId();
        panel->setToolTip(entry.DisplayDescription());

        QString picture = TPictureContainer::NoImageName;
        // An id that is not made of digits names no file and goes into no address.
        if (IsImdbId(entry.ImdbId)) {
            try {
                LoadCover(entry.ImdbId);
                picture = entry.ImdbId;
            } catch (const EAbort&) {
                throw;
            } catch (...) {
                // This panel shows the placeholder for now and the next view tries again; the
                // rest of the page fills, and the first failure is reported once at the end.
                if (!coverError)
                    coverError = std::current_exception();
            }
        }
        panel->SetPictureCaption(PictureMarkup(picture, pictureWidth, pictureHeight));
        // A title far longer than any cell is shortened all the same; the bound keeps the
        // decoding and measuring of a hostile answer cheap.
        panel->SetCaption(
            ShortenTitle(DecodeTitle(entry.Title.left(MaxTitleLength)), metrics, CellWidth));
        panel->setVisible(true);
    }
    // Panels without an entry are hidden, and MoveFocus skips them.
    for (qsizetype i = entries; i < CoverPanels.size(); ++i)
        CoverPanels[i]->setVisible(false);
    if (coverError)
        ReportException(coverError);
}

void TMainForm::LoadCover(const QString& imdbId) {
    if (imdbId.isEmpty())
        return;
    const QString coverFile = CoverFileName(tavilonapi->Folders.ImagesDir, imdbId);
    if (!QFileInfo::exists(coverFile)) {
        if (DownloadCover(imdbId, tavilonapi->Folders.ImagesDir).isEmpty()) {
            // A title page without poster: the placeholder stays this id's cover. A failed copy
            // is not reported; the panel then shows an empty picture.
            const QString partial = coverFile + QStringLiteral(".part");
            // QFile::copy and QFile::rename do not overwrite an existing file, so the leftover
            // .part and the old cover are removed first; the rename means a half-copied file never
            // carries the cover's name.
            QFile::remove(partial);
            if (QFile::copy(tavilonapi->Folders.ImagesDir + TPictureContainer::NoImageName,
                            partial)) {
                QFile::remove(coverFile);
                QFile::rename(partial, coverFile);
            }
        }
        // The picture is decoded at PictureSize.
        images.Add(imdbId, TPictureContainer::LoadPicture(coverFile, PictureSize()));
        return;
    }
    // A cover file, once there, is used for good: one decoded picture per id is enough.
    if (!images.Find(imdbId))
        images.Add(imdbId, TPictureContainer::LoadPicture(coverFile, PictureSize()));
}

QSize TMainForm::PictureSize() const {
    // For a 200x250 cell with ImageMargin 20, the picture is 140x190.
    return QSize(CellWidth - 3 * ImageMargin, CellHeight - 3 * ImageMargin);
}

void TMainForm::btnPreviousClick() {
    if (PageOffset <= 0)
        return;
    // The offset never drops below 0: from offset 10 with 18 panels it goes to 0.
    PageOffset = std::max<qint32>(0, PageOffset - static_cast<qint32>(CoverPanels.size()));
    RefreshPage();
}

void TMainForm::btnNextClick() {
    const auto count = static_cast<qint32>(CoverPanels.size());
    // No upper limit, short of the offset's own range.
    if (PageOffset > INT_MAX - 2 * count)
        return;
    PageOffset += count;
    RefreshPage();
}

void TMainForm::btnSearchClick() {
    PageOffset = 0;
    RefreshPage();
}

void TMainForm::cbTypeCloseUp() {
    // Each close-up restarts the timer, so several close-ups in quick succession give one reload.
    tmRefresh->start();
}

void TMainForm::tmRefreshTimer() {
    // Stopping the timer first makes it fire only once.
    tmRefresh->stop();
    PageOffset = 0;
    RefreshPage();
}

void TMainForm::btnCloseClick() {
    close();
}

void TMainForm::btnOptionsClick() {
    ShowOptions(QString());
}

void TMainForm::btnAddLinksClick() {
    // The dialog is deleted when the unique_ptr goes out of scope, on every path out of this
    // method.
    const auto frmAddLinks = std::make_unique<TfrmAddLinks>(this);
    if (frmAddLinks->exec() != QDialog::Accepted)
        return;
    const QString links = frmAddLinks->meLinks->toPlainText();
    // Text made only of whitespace opens no player window.
    if (links.trimmed().isEmpty())
        return;
    // The dialog is hidden before the player window opens.
    frmAddLinks->hide();
    OpenPlayerWindow(EditLines(links), QString(), frmAddLinks->cbSendInfo->isChecked());
}

void TMainForm::tmLoginTimer() {
    tmLogin->stop();
    EnsureLoggedIn();
}

// An account already logged in skips the login call.
bool TMainForm::LoggedIn() {
    // A login already waiting (the one at start, while a click is served) is joined by the
    // account, not started again.
    return tavilonapi->IsLoggedIn() || tavilonapi->Login();
}

bool TMainForm::EnsureLoggedIn() {
    if (LoggedIn())
        return true;
    // The result is false even if a login then succeeds in the dialog, so the action that needed
    // the login is not carried out.
    UserInteraction().ShowMessage(LoginFailedText);
    ShowOptions(LoginPageName);
    return false;
}

void TMainForm::ShowOptions(const QString& pageName) {
    // The default server is read before and after the dialog, to tell whether it changed.
    const auto defaultServer = [] {
        return GetOptionString(ServerSection, QStringLiteral("DefaultServer"));
    };
    const QString server = defaultServer();
    std::exception_ptr loginError;
    try {
        ShowOptionsUntilLoggedIn(pageName);
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        loginError = std::current_exception();
    }
    // The page follows a new server also when the login after it failed on the network.
    if (defaultServer() != server) {
        if (loginError)
            ReportException(std::exchange(loginError, nullptr));
        RefreshPage();
    }
    if (loginError)
        std::rethrow_exception(loginError);
}

// A wrong account brings the dialog back at the account's page; each dialog is gone before
// the next one opens, so the windows never nest however often the user tries.
void TMainForm::ShowOptionsUntilLoggedIn(const QString& pageName) {
    QString page = pageName;
    // OK reloads the background and logs in anew with the new settings; a failed login shows a
    // message and reopens the dialog at the login page; Cancel ends the loop with no login.
    while (RunOptionsDialog(page)) {
        LoadBackground();
        tavilonapi->Logout();
        if (LoggedIn())
            return;
        UserInteraction().ShowMessage(LoginFailedText);
        page = LoginPageName;
    }
}

// One options dialog at `pageName`, freed before this returns; true when closed with OK.
bool TMainForm::RunOptionsDialog(const QString& pageName) {
    // The dialog lives on the stack and is gone before the loop opens the next one.
    TOptionsDlg dialog(OptionPages, this);
    dialog.InitialPage = pageName;
    return dialog.exec() == QDialog::Accepted;
}

void TMainForm::basepanelClick(TCoverPanel* panel) {
    panel->setFocus(Qt::MouseFocusReason);
    // The login serves window events while it waits: the page may be refilled or the grid
    // rebuilt meanwhile.
    const QPointer<TCoverPanel> clicked = panel;
    if (!EnsureLoggedIn() || !clicked)
        return;
    // The panel is looked up again, because a rebuilt grid deletes it (clicked becomes null) and a
    // refilled page changes which id belongs to it.
    const qsizetype at = CoverPanels.indexOf(clicked.data());
    if (at < 0)
        return;
    // value() gives an empty id when the index lies beyond PanelImdbIds.
    ShowMovieInfo(PanelImdbIds.value(at), clicked->Tag, clicked->toolTip());
}

void TMainForm::ShowMovieInfo(const QString& imdbId, qint64 videoId, const QString& description) {
    const auto frmMovieInfo = std::make_unique<TfrmMovieInfo>(this);
    // The same dialog has two modes: here the title box is hidden and only the description shows;
    // ConfirmImdbTitle shows the box.
    frmMovieInfo->edTitle->hide();
    frmMovieInfo->lbFile->setText(description);
    frmMovieInfo->edTitle->setText(description);
    frmMovieInfo->OpenTitlePage(imdbId);
    frmMovieInfo->Tag = videoId;
    if (frmMovieInfo->exec() == QDialog::Accepted)
        tavilonapi->PlayVideo(videoId, frmMovieInfo->edTitle->text());
}

void TMainForm::ConfirmImdbTitle(QString& title, QString& imdbId) {
    const auto frmMovieInfo = std::make_unique<TfrmMovieInfo>(this);
    // The id is cleared first, so a cancelled dialog leaves it empty; the title stays unchanged on
    // cancel.
    imdbId.clear();
    frmMovieInfo->edTitle->setText(title);
    frmMovieInfo->edTitle->show();
    const QString found = SearchImdbId(title);
    frmMovieInfo->Panel2->hide();
    frmMovieInfo->OpenTitlePage(found);
    if (frmMovieInfo->exec() != QDialog::Accepted)
        return;
    title = frmMovieInfo->edTitle->text();
    imdbId = frmMovieInfo->ShownImdbId();
}

void TMainForm::basepanelEnter(TCoverPanel* panel) {
    panel->SetFill(selectedpanel->Fill());
}

void TMainForm::basepanelExit(TCoverPanel* panel) {
    panel->SetFill(basepanel->Fill());
}

void TMainForm::MoveFocus(TCoverPanel* from, int key) {
    const qsizetype at = CoverPanels.indexOf(from);
    // A panel not in the grid, or a grid without columns, moves no focus.
    if (at < 0 || GridColumns <= 0)
        return;
    qsizetype step = 0;
    switch (key) {
    case Qt::Key_Left:
        step = -1;
        break;
    case Qt::Key_Right:
        step = 1;
        break;
    case Qt::Key_Up:
        // Up and Down move one row. Left and Right step by index, so Left from index 6 with 6
        // columns goes to index 5, the end of the row above; from index 0 it stops.
        step = -GridColumns;
        break;
    case Qt::Key_Down:
        step = GridColumns;
        break;
    default:
        return;
    }
    const qsizetype to = at + step;
    // Steps that leave the list or land on a hidden panel are ignored.
    if (to < 0 || to >= CoverPanels.size() || CoverPanels[to]->isHidden())
        return;
    CoverPanels[to]->setFocus(Qt::OtherFocusReason);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edSearch && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Return and the keypad's Enter both search, and the event is consumed so the line edit
        // does not see it.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            btnSearchClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
