#pragma once

#include <QDialog>
#include <QSize>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The play-from-links window: the user pastes or types the links of a video's volumes (and a
// "password:" line), chooses whether the video may be registered on the catalogue server, and
// presses Play, which ends the window with Accepted.
class TfrmAddLinks : public QDialog {
    Q_OBJECT

public:
    explicit TfrmAddLinks(QWidget* parent = nullptr);

    static constexpr QSize ClientSize{542, 398};

    QPlainTextEdit* meLinks;
    QPushButton* btnSearch;
    QPushButton* AdvSmoothButton1;
    QCheckBox* cbSendInfo;
    QLabel* lbNotice;

    // Appends the clipboard's links to the lines of meLinks.
    void btnSearchClick();

protected:
    void showEvent(QShowEvent* event) override;
};
