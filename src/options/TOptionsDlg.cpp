#include "options/TOptionsDlg.h"

#include "options/TBaseOptionsFrame.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>

TOptionsDlg::TOptionsDlg(const TOptionPages& pages, QWidget* parent)
    : QDialog(parent), tvCategories(new QTreeWidget(this)), nbPages(new QStackedWidget(this)),
      pgNoPage(new QWidget(nbPages)), lbHeader(new QLabel(pgNoPage)),
      lbSelect(new QLabel(pgNoPage)), btnOK(new QPushButton(this)),
      btnCancel(new QPushButton(this)), btnHelp(new QPushButton(this)), pages_(pages) {}

TOptionsDlg::~TOptionsDlg() = default;

void TOptionsDlg::BuildCategoryTree() {}
void TOptionsDlg::tvCategoriesChanging(QTreeWidgetItem*) {}
void TOptionsDlg::btnOKClick() {
    accept();
}
void TOptionsDlg::btnHelpClick() {}
TBaseOptionsFrame* TOptionsDlg::PageOf(const QTreeWidgetItem*) {
    return nullptr;
}
void TOptionsDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
}
void TOptionsDlg::reject() {
    QDialog::reject();
}
QTreeWidgetItem* TOptionsDlg::FindNode(const QString&) const {
    return nullptr;
}
QString TOptionsDlg::NodePath(const QTreeWidgetItem*) {
    return {};
}
