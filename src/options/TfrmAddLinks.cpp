#include "options/TfrmAddLinks.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

TfrmAddLinks::TfrmAddLinks(QWidget* parent)
    : QDialog(parent), meLinks(new QPlainTextEdit(this)), btnSearch(new QPushButton(this)),
      AdvSmoothButton1(new QPushButton(this)), cbSendInfo(new QCheckBox(this)),
      lbNotice(new QLabel(this)) {}

void TfrmAddLinks::btnSearchClick() {}
void TfrmAddLinks::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
}
