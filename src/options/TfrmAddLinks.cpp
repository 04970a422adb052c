/*
 * Builds the fixed-size play-from-links dialog with absolute geometry, worked out top to bottom
 * from the constants below: the links editor, a row holding the paste and play buttons, the
 * send-info box, and the notice filling what is left. The paste button appends the clipboard's
 * links to the editor, and Play accepts the dialog. Each time the dialog is shown, the send-info
 * box is reset from setting "SendInfo" of section "Server" and the window is centred on its
 * screen.
 */
#include "options/TfrmAddLinks.h"

#include "gui/PasteLinks.h"
#include "gui/PictureButton.h"
#include "platform/OptionDefaults.h"
#include "platform/OptionsManager.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

namespace {

constexpr int Margin = 9;
constexpr int LinksHeight = 201;
constexpr int LinksPixelSize = 20;
constexpr QSize SearchButtonSize{233, 57};
constexpr QSize PlayButtonSize{172, 57};
constexpr QSize ButtonPictureSize{40, 40};
constexpr int NoticePixelSize = 16;
constexpr int Gap = 8;

QFont NoticeFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(NoticePixelSize);
    font.setBold(true);
    return font;
}

} // namespace

TfrmAddLinks::TfrmAddLinks(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmAddLinks"));
    setWindowTitle(QStringLiteral("Play from links"));
    setFixedSize(ClientSize);
    // The width of every full-width widget: 542 - 2 × 9 = 524.
    const int width = ClientSize.width() - 2 * Margin;

    meLinks = new QPlainTextEdit(this);
    meLinks->setObjectName(QStringLiteral("meLinks"));
    QFont linksFont(QStringLiteral("Tahoma"));
    linksFont.setPixelSize(LinksPixelSize);
    meLinks->setFont(linksFont);
    meLinks->setLineWrapMode(QPlainTextEdit::NoWrap);
    meLinks->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    meLinks->setGeometry(Margin, Margin, width, LinksHeight);

    // 9 + 201 + 8 = 218, one Gap below the editor.
    const int buttonsTop = Margin + LinksHeight + Gap;
    btnSearch = MakePictureButton(this, QStringLiteral("btnSearch"),
                                  QStringLiteral(":/options/buttons/paste.svg"), QString(),
                                  SearchButtonSize, ButtonPictureSize);
    btnSearch->setText(QStringLiteral("Paste from clipboard"));
    btnSearch->move(Margin, buttonsTop);
    AdvSmoothButton1 = MakePictureButton(this, QStringLiteral("AdvSmoothButton1"),
                                         QStringLiteral(":/options/buttons/play.svg"), QString(),
                                         PlayButtonSize, ButtonPictureSize);
    AdvSmoothButton1->setText(QStringLiteral("Play"));
    // Right-aligned: 542 - 9 - 172 = 361.
    AdvSmoothButton1->move(ClientSize.width() - Margin - PlayButtonSize.width(), buttonsTop);
    for (QPushButton* button : {btnSearch, AdvSmoothButton1})
        button->setFont(NoticeFont());

    // 218 + 57 + 8 = 283; the row's height is taken from the search button, and both buttons are
    // 57 high.
    const int tickTop = buttonsTop + SearchButtonSize.height() + Gap;
    cbSendInfo =
        new QCheckBox(QStringLiteral("Send these links to the server you are connected"), this);
    cbSendInfo->setObjectName(QStringLiteral("cbSendInfo"));
    cbSendInfo->setFont(NoticeFont());
    cbSendInfo->setGeometry(Margin, tickTop, width, cbSendInfo->sizeHint().height());

    // bottom() is the last pixel row of the box, so + 1 gives the first row below it, then half a
    // Gap (4) is added.
    const int noticeTop = cbSendInfo->geometry().bottom() + 1 + Gap / 2;
    lbNotice = new QLabel(
        QStringLiteral("Notice: By checking this option, other users connected to the same server "
                       "will be able to watch this video. So please, ensure you have the rights "
                       "to do so. If not, please, uncheck this option."),
        this);
    lbNotice->setObjectName(QStringLiteral("lbNotice"));
    lbNotice->setFont(NoticeFont());
    lbNotice->setWordWrap(true);
    lbNotice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The notice takes the remaining height down to the bottom margin.
    lbNotice->setGeometry(Margin, noticeTop, width, ClientSize.height() - Margin - noticeTop);

    connect(btnSearch, &QPushButton::clicked, this, [this] { btnSearchClick(); });
    connect(AdvSmoothButton1, &QPushButton::clicked, this, [this] { accept(); });
}

void TfrmAddLinks::btnSearchClick() {
    QStringList links;
    PasteLinks(links);
    // Each link becomes one line appended after the editor's existing text.
    for (const QString& link : links)
        meLinks->appendPlainText(link);
}

void TfrmAddLinks::showEvent(QShowEvent* event) {
    // Read on every show, so the box starts from the stored setting and not from the previous
    // choice; GetOptionBoolean raises when the Server section is not registered.
    cbSendInfo->setChecked(GetOptionBoolean(ServerSection, QStringLiteral("SendInfo")));
    // Centred on the screen, not on the window that opened it.
    if (const QScreen* display = screen() ? screen() : QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(display->availableGeometry().center());
        move(frame.topLeft());
    }
    QDialog::showEvent(event);
}
