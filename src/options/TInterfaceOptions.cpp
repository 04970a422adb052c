/*
 * Builds the interface page from several parts: the grid size boxes, three path boxes with browse
 * buttons, the seek-ahead check box, and a disk-use line with a delete button. LoadOptions fills
 * the controls from InterfaceSection and also keeps a copy of the folders as loaded.
 * RefreshDiskUse and the delete button look only at those kept folders, not at text the user has
 * typed since. SaveOptions passes the folder texts through CompressedFolderToStore and
 * UncompressedFolderToStore, writes every control into Values, then raises the grid-changed
 * handler. The files-in-use handler, when set, supplies the list handed to TDownloadedFiles.
 */
#include "options/TInterfaceOptions.h"

#include "core/UserInteraction.h"
#include "core/Utils.h"
#include "options/TWholeNumberBox.h"
#include "platform/OptionDefaults.h"
#include "platform/OptionsManager.h"
#include "playback/DownloadedFiles.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// These are used when the stored Columns or Rows text is not a whole number; an empty setting, for
// example, gives 6 columns and 3 rows.
constexpr int DefaultColumns = 6;
constexpr int DefaultRows = 3;
// This is the filter for the background picture dialog: picture types first, then any file.
const QString PictureFilter =
    QStringLiteral("Pictures (*.jpg *.jpeg *.png *.bmp *.gif);;All files (*)");

// The setting read as a whole number, or `fallback` when it is not one.
int NumberOr(const TOptionValues& values, const QString& name, int fallback) {
    // toInt fails on empty text, on text with letters and on values beyond int; "abc" gives the
    // fallback, while "12" gives 12.
    bool ok = false;
    const int number = values.GetString(name).toInt(&ok);
    return ok ? number : fallback;
}

QToolButton* MakeBrowseButton(QWidget* parent, const char* name, const QString& hint) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(QStringLiteral("..."));
    button->setToolTip(hint);
    return button;
}

// A text box with its browse button, in one row.
QHBoxLayout* BoxWithButton(QLineEdit* box, QToolButton* button) {
    // The row has no parent; the layout it is added to takes it over.
    auto* row = new QHBoxLayout;
    row->addWidget(box);
    row->addWidget(button);
    return row;
}

} // namespace

// "dl" is stored as "dl/" and "dl/" is kept as it is. A lone "/" is not empty, so it is stored as
// "/" rather than the default.
QString CompressedFolderToStore(const QString& typed) {
    if (typed.isEmpty())
        return DefaultCompressedDirectory();
    return typed.endsWith(QLatin1Char('/')) ? typed : typed + QLatin1Char('/');
}

// Only one trailing "/" is removed: "dl//" becomes "dl/", "dl/" becomes "dl", and "/" becomes
// empty, which then stores the default folder.
QString UncompressedFolderToStore(const QString& typed) {
    QString folder = typed;
    if (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder.isEmpty() ? DefaultUncompressedDirectory() : folder;
}

// Every control is created here with the page as its parent, and CreateLayout only arranges them.
// The page is the context object of each connection, so the lambdas capturing this are
// disconnected when the page goes.
TInterfaceOptions::TInterfaceOptions(QWidget* parent) : TBaseOptionsFrame(parent) {
    setObjectName(QStringLiteral("InterfaceOptions"));
    seColumns = new TWholeNumberBox(this);
    seColumns->setObjectName(QStringLiteral("seColumns"));
    seRows = new TWholeNumberBox(this);
    seRows->setObjectName(QStringLiteral("seRows"));
    jvBackgroundImage = new QLineEdit(this);
    jvBackgroundImage->setObjectName(QStringLiteral("jvBackgroundImage"));
    jvCompressedFolder = new QLineEdit(this);
    jvCompressedFolder->setObjectName(QStringLiteral("jvCompressedFolder"));
    jvUncompressedFolder = new QLineEdit(this);
    jvUncompressedFolder->setObjectName(QStringLiteral("jvUncompressedFolder"));
    cbSeekAhead = new QCheckBox(QStringLiteral("Download from where I seek"), this);
    cbSeekAhead->setObjectName(QStringLiteral("cbSeekAhead"));
    lbDiskUse = new QLabel(this);
    lbDiskUse->setObjectName(QStringLiteral("lbDiskUse"));
    btnDeleteDownloads = new QPushButton(QStringLiteral("Delete downloaded files"), this);
    btnDeleteDownloads->setObjectName(QStringLiteral("btnDeleteDownloads"));
    btnBackgroundImage =
        MakeBrowseButton(this, "btnBackgroundImage", QStringLiteral("Choose a picture"));
    btnCompressedFolder =
        MakeBrowseButton(this, "btnCompressedFolder", QStringLiteral("Choose a folder"));
    btnUncompressedFolder =
        MakeBrowseButton(this, "btnUncompressedFolder", QStringLiteral("Choose a folder"));
    connect(btnBackgroundImage, &QToolButton::clicked, this, [this] { BrowseBackgroundImage(); });
    connect(btnCompressedFolder, &QToolButton::clicked, this,
            [this] { BrowseFolder(jvCompressedFolder); });
    connect(btnUncompressedFolder, &QToolButton::clicked, this,
            [this] { BrowseFolder(jvUncompressedFolder); });
    connect(btnDeleteDownloads, &QPushButton::clicked, this, [this] { btnDeleteDownloadsClick(); });
    CreateLayout();
}

// Stacks, from the top down: the intro, the Columns/Rows grid, the three path rows, the check box
// and the disk-use row. The final stretch keeps them all at the top of the page.
void TInterfaceOptions::CreateLayout() {
    auto* intro =
        new QLabel(QStringLiteral("Use these options to setup how the interface looks:"), this);
    intro->setObjectName(QStringLiteral("lbIntro"));
    intro->setWordWrap(true);
    auto* grid = new QGridLayout;
    auto* columnsLabel = new QLabel(QStringLiteral("&Columns:"), this);
    // The buddy lets the "&C" and "&R" mnemonics move the focus to the number boxes.
    columnsLabel->setBuddy(seColumns);
    auto* rowsLabel = new QLabel(QStringLiteral("&Rows:"), this);
    rowsLabel->setBuddy(seRows);
    grid->addWidget(columnsLabel, 0, 0);
    grid->addWidget(seColumns, 0, 1);
    grid->addWidget(rowsLabel, 1, 0);
    grid->addWidget(seRows, 1, 1);
    // The empty third column takes the spare width, so the number boxes stay narrow beside their
    // labels.
    grid->setColumnStretch(2, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(grid);
    layout->addSpacing(8);
    layout->addWidget(new QLabel(QStringLiteral("Background image:"), this));
    layout->addLayout(BoxWithButton(jvBackgroundImage, btnBackgroundImage));
    layout->addWidget(new QLabel(QStringLiteral("Compressed directory:"), this));
    layout->addLayout(BoxWithButton(jvCompressedFolder, btnCompressedFolder));
    layout->addWidget(new QLabel(QStringLiteral("Uncompressed directory:"), this));
    layout->addLayout(BoxWithButton(jvUncompressedFolder, btnUncompressedFolder));
    layout->addSpacing(8);
    layout->addWidget(cbSeekAhead);
    layout->addSpacing(8);
    auto* diskUse = new QHBoxLayout;
    // Stretch factor 1 lets the disk-use text take the width and pushes the button to the right
    // edge.
    diskUse->addWidget(lbDiskUse, 1);
    diskUse->addWidget(btnDeleteDownloads);
    layout->addLayout(diskUse);
    layout->addStretch();
}

// The current text is where the dialog starts. Cancelling returns an empty string, which leaves
// the box unchanged.
void TInterfaceOptions::BrowseBackgroundImage() {
    const QString picture = QFileDialog::getOpenFileName(this, QStringLiteral("Background image"),
                                                         jvBackgroundImage->text(), PictureFilter);
    if (!picture.isEmpty())
        jvBackgroundImage->setText(picture);
}

// Both folder boxes share this method, and a cancelled dialog keeps the box text.
void TInterfaceOptions::BrowseFolder(QLineEdit* box) {
    const QString folder =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Choose a folder"), box->text());
    if (!folder.isEmpty())
        box->setText(folder);
}

// Section must be set before the base call, because that call looks it up and throws when it is
// missing. Once the call returns, Values is usable.
void TInterfaceOptions::LoadOptions() {
    Section = InterfaceSection;
    TBaseOptionsFrame::LoadOptions();
    seColumns->setValue(NumberOr(*Values, QStringLiteral("Columns"), DefaultColumns));
    seRows->setValue(NumberOr(*Values, QStringLiteral("Rows"), DefaultRows));
    jvBackgroundImage->setText(Values->GetString(QStringLiteral("Background")));
    jvCompressedFolder->setText(Values->GetString(QStringLiteral("CompressedDirectory")));
    jvUncompressedFolder->setText(Values->GetString(QStringLiteral("UncompressedDirectory")));
    cbSeekAhead->setChecked(Values->GetBoolean(SeekAheadSetting));
    // The folders are read a second time into members the user cannot edit, so the disk-use line
    // and the deletion stay with the folders actually in use until the next start.
    compressedDir_ = Values->GetString(QStringLiteral("CompressedDirectory"));
    uncompressedDir_ = Values->GetString(QStringLiteral("UncompressedDirectory"));
    // This runs last because it needs the folder members set just above.
    RefreshDiskUse();
}

QStringList TInterfaceOptions::FilesInUse() const {
    return onFilesInUse_ ? onFilesInUse_() : QStringList();
}

// The two loaded folders are scanned again on every call. Exactly one video uses the singular
// text; any other count, 0 included, uses the plural text. The button is enabled only when at
// least one file is deletable.
void TInterfaceOptions::RefreshDiskUse() {
    const TDownloadedFiles files(compressedDir_, uncompressedDir_, FilesInUse());
    const QString size = FormatSize(files.Bytes());
    // .arg(videos).arg(size) fills %1 with the count first, then %2 with the FormatSize text.
    lbDiskUse->setText(files.Videos() == 1 ? DiskUseOneText.arg(size)
                                           : DiskUseText.arg(files.Videos()).arg(size));
    btnDeleteDownloads->setEnabled(files.Deletable() > 0);
}

// A fresh TDownloadedFiles is built here instead of the one from the last refresh, so the files in
// use are asked for again at the moment of deletion.
void TInterfaceOptions::btnDeleteDownloadsClick() {
    TDownloadedFiles files(compressedDir_, uncompressedDir_, FilesInUse());
    // With nothing deletable, no question is asked.
    if (files.Deletable() == 0)
        return;
    QString question = DeleteQuestion.arg(QDir::toNativeSeparators(compressedDir_),
                                          QDir::toNativeSeparators(uncompressedDir_));
    // Fewer deletable files than found files means some are in use, so the question adds that they
    // are kept.
    if (files.Deletable() < files.Files())
        question += InUseNote;
    if (!UserInteraction().AskYesNo(question))
        return;
    // DeleteAll returns how many files it failed to delete. The line is refreshed before any
    // message, so it already shows what is left.
    const int failed = files.DeleteAll();
    RefreshDiskUse();
    if (failed > 0)
        UserInteraction().ShowMessage(NotDeletedText.arg(failed));
}

void TInterfaceOptions::SetOnFilesInUse(std::function<QStringList()> handler) {
    onFilesInUse_ = std::move(handler);
}

// This requires the LoadOptions call that set Values. Every setting is written before
// onGridChanged_, so the handler reads the new values. If the handler throws, those values are
// already in Values.
void TInterfaceOptions::SaveOptions() {
    TBaseOptionsFrame::SaveOptions();
    Values->SetInteger(QStringLiteral("Columns"), seColumns->Number());
    Values->SetInteger(QStringLiteral("Rows"), seRows->Number());
    Values->SetString(QStringLiteral("Background"), jvBackgroundImage->text());
    Values->SetString(QStringLiteral("CompressedDirectory"),
                      CompressedFolderToStore(jvCompressedFolder->text()));
    Values->SetString(QStringLiteral("UncompressedDirectory"),
                      UncompressedFolderToStore(jvUncompressedFolder->text()));
    Values->SetBoolean(SeekAheadSetting, cbSeekAhead->isChecked());
    if (onGridChanged_)
        onGridChanged_();
}

QString TInterfaceOptions::HelpText() const {
    return QStringLiteral(
        "Columns and Rows set the size of the cover grid. The background image is drawn behind "
        "the grid. Downloaded volumes go to the compressed directory, extracted videos to the "
        "uncompressed one; changed folders are used from the next start. With \"Download from "
        "where "
        "I seek\" ticked, a jump in the player beyond the downloaded part moves the download "
        "there. \"Delete downloaded files\" frees the disk space the downloaded videos take in "
        "the two directories; the video that is playing is kept.");
}

void TInterfaceOptions::SetOnGridChanged(std::function<void()> handler) {
    onGridChanged_ = std::move(handler);
}
