#include "options/TServerOptions.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

TServerOptions::TServerOptions(QWidget* parent)
    : TBaseOptionsFrame(parent), clbServers(new QListWidget(this)), btnAdd(new QPushButton(this)),
      btnEdit(new QPushButton(this)), btnDelete(new QPushButton(this)),
      cbSendInfo(new QCheckBox(this)), lbNotice(new QLabel(this)) {}

void TServerOptions::LoadOptions() {
    TBaseOptionsFrame::LoadOptions();
}
void TServerOptions::SaveOptions() {
    TBaseOptionsFrame::SaveOptions();
}
QString TServerOptions::HelpText() const {
    return {};
}
void TServerOptions::btnAddClick() {}
void TServerOptions::btnEditClick() {}
void TServerOptions::btnDeleteClick() {}
void TServerOptions::clbServersClickCheck(QListWidgetItem*) {}
