/*
 * Options page for section "Server": a list of server addresses whose one ticked line is the
 * default, with Add, Edit and Delete buttons and the send-info box. LoadOptions fills the widgets
 * from Values, and SaveOptions writes them back, storing the list as one text of lines that each
 * end with CR LF. DefaultIndex and DefaultAddress follow the ticked line through edits, deletions
 * and ticks. Each check-state or text change the code makes runs under a QSignalBlocker, so
 * itemChanged reaches clbServersClickCheck only from the user's clicks.
 */
#include "options/TServerOptions.h"

#include "core/UserInteraction.h"
#include "platform/OptionDefaults.h"
#include "platform/OptionsManager.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// The settings file is not ours alone: a longer server list is cut here.
constexpr int MaxServerLines = 1000;
// Ends every saved line, the last one included; SplitLines drops the empty piece this leaves after
// the final break.
const QString LineBreak = QStringLiteral("\r\n");

// The lines of a list kept as text: split at CR, LF or CR LF; a break at the end starts no line.
QStringList SplitLines(const QString& text) {
    // CR LF is tried before a lone CR or LF, so a pair makes one break rather than two with an
    // empty line between. Example: a CR LF b CR LF splits into a, b and an empty piece, which is
    // removed below.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(breaks);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.size() > MaxServerLines)
        lines.resize(MaxServerLines);
    return lines;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

} // namespace

TServerOptions::TServerOptions(QWidget* parent) : TBaseOptionsFrame(parent) {
    setObjectName(QStringLiteral("ServerOptions"));
    clbServers = new QListWidget(this);
    clbServers->setObjectName(QStringLiteral("clbServers"));
    btnAdd = MakeButton(this, "btnAdd", QStringLiteral("&Add"));
    btnEdit = MakeButton(this, "btnEdit", QStringLiteral("&Edit"));
    btnDelete = MakeButton(this, "btnDelete", QStringLiteral("&Delete"));
    cbSendInfo = new QCheckBox(QStringLiteral("Send video information to the server"), this);
    cbSendInfo->setObjectName(QStringLiteral("cbSendInfo"));
    lbNotice = new QLabel(
        QStringLiteral(
            "Notice: By checking this box, everytime you play a video using this software, "
            "information will be sent to the server, to keep track of how many times a video is "
            "played, and also, if the links for a video are not on the server, to add it. Be "
            "sure you are the copyright holder for those videos, because other users will be "
            "able to watch them also. If not, uncheck this option."),
        this);
    lbNotice->setObjectName(QStringLiteral("lbNotice"));
    lbNotice->setWordWrap(true);
    CreateLayout();

    connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
    connect(btnEdit, &QPushButton::clicked, this, [this] { btnEditClick(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
    // The items are not editable, so the user changes an item only by clicking its tick box.
    connect(clbServers, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { clbServersClickCheck(item); });
}

void TServerOptions::CreateLayout() {
    auto* intro =
        new QLabel(QStringLiteral("Use this dialog to setup the servers to which you want "
                                  "to connect to, check the one to be your default one:"),
                   this);
    intro->setObjectName(QStringLiteral("lbIntro"));
    intro->setWordWrap(true);
    auto* servers = new QGridLayout;
    servers->addWidget(clbServers, 0, 0, 4, 1);
    servers->addWidget(btnAdd, 0, 1);
    servers->addWidget(btnEdit, 1, 1);
    servers->addWidget(btnDelete, 2, 1);
    servers->setRowStretch(3, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(servers, 1);
    layout->addWidget(cbSendInfo);
    layout->addWidget(lbNotice);
}

QListWidgetItem* TServerOptions::AddLine(const QString& address) {
    // Without the blocker, setting the new item's flags and check state would fire itemChanged and
    // make the new line the default.
    const QSignalBlocker quiet(clbServers);
    auto* line = new QListWidgetItem(address, clbServers);
    line->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    line->setCheckState(Qt::Unchecked);
    return line;
}

void TServerOptions::LoadOptions() {
    Section = ServerSection;
    TBaseOptionsFrame::LoadOptions();
    cbSendInfo->setChecked(Values->GetBoolean(QStringLiteral("SendInfo")));
    clbServers->clear();
    for (const QString& address : SplitLines(Values->GetString(QStringLiteral("Servers"))))
        AddLine(address);
    bool ok = false;
    // "Default" is the row of the ticked line. Text that is not a whole number, empty text
    // included, gives 0, the first line. Example: "2" ticks the third line, while "-1" or a row
    // past the end ticks none.
    DefaultIndex = Values->GetString(QStringLiteral("Default")).toInt(&ok);
    if (!ok)
        DefaultIndex = 0;
    // A "Default" naming no line ticks nothing and is written back as it was.
    if (QListWidgetItem* ticked = clbServers->item(DefaultIndex)) {
        const QSignalBlocker quiet(clbServers);
        ticked->setCheckState(Qt::Checked);
    }
    // Read as stored, not taken from the ticked line's text, so it can differ from that text.
    DefaultAddress = Values->GetString(QStringLiteral("DefaultServer"));
}

void TServerOptions::SaveOptions() {
    TBaseOptionsFrame::SaveOptions();
    Values->SetBoolean(QStringLiteral("SendInfo"), cbSendInfo->isChecked());
    QString servers;
    for (int row = 0; row < clbServers->count(); ++row)
        servers += clbServers->item(row)->text() + LineBreak;
    Values->SetString(QStringLiteral("Servers"), servers);
    Values->SetInteger(QStringLiteral("Default"), DefaultIndex);
    Values->SetString(QStringLiteral("DefaultServer"), DefaultAddress);
}

QString TServerOptions::HelpText() const {
    return QStringLiteral(
        "The catalogue servers you know, one address per line. Tick the one to connect to; Add, "
        "Edit and Delete change the list. With \"Send video information to the server\" "
        "ticked, the videos you play are counted and registered on that server.");
}

void TServerOptions::btnAddClick() {
    // A line is appended only when AskText returns true; it comes unticked, so the default does
    // not change.
    QString address;
    if (UserInteraction().AskText(QStringLiteral("New server"), QStringLiteral("Server address:"),
                                  address))
        AddLine(address);
}

void TServerOptions::btnEditClick() {
    QListWidgetItem* line = clbServers->currentItem();
    if (!line)
        return;
    QString address = line->text();
    if (!UserInteraction().AskText(QStringLiteral("Edit server"), QStringLiteral("Server address:"),
                                   address))
        return;
    // setText would fire itemChanged, which would tick this line as the default.
    const QSignalBlocker quiet(clbServers);
    line->setText(address);
    // Renaming the ticked line renames the server in use; editing any other line leaves
    // DefaultAddress alone.
    if (clbServers->row(line) == DefaultIndex)
        DefaultAddress = address;
}

void TServerOptions::btnDeleteClick() {
    QListWidgetItem* line = clbServers->currentItem();
    if (!line ||
        !UserInteraction().AskYesNo(QStringLiteral("Delete the server \"%1\"?").arg(line->text())))
        return;
    const int row = clbServers->row(line);
    // Checked before takeItem, while the count still includes the deleted line; a DefaultIndex
    // that names no line is left as it is.
    const bool namesLine = DefaultIndex >= 0 && DefaultIndex < clbServers->count();
    delete clbServers->takeItem(row);
    // Example with four lines and DefaultIndex 2: deleting row 0 gives 1, deleting row 2 gives -1,
    // and deleting row 3 leaves 2.
    if (!namesLine)
        return;
    // The ticked line's address stays the server in use until another line is ticked.
    if (row == DefaultIndex)
        DefaultIndex = -1;
    else if (row < DefaultIndex)
        --DefaultIndex;
}

void TServerOptions::clbServersClickCheck(QListWidgetItem* item) {
    // Blocked because each setCheckState below would otherwise re-enter this handler.
    const QSignalBlocker quiet(clbServers);
    for (int row = 0; row < clbServers->count(); ++row)
        clbServers->item(row)->setCheckState(Qt::Unchecked);
    // Clicking the box of the ticked line unticks it and lands here, where it is ticked again, so
    // after any click exactly one line is ticked.
    item->setCheckState(Qt::Checked);
    clbServers->setCurrentItem(item);
    DefaultIndex = clbServers->row(item);
    DefaultAddress = item->text();
}
