#include "options/TLoginOptions.h"

#include <QLineEdit>

TLoginOptions::TLoginOptions(QWidget* parent)
    : TBaseOptionsFrame(parent), edUsername(new QLineEdit(this)), edPassword(new QLineEdit(this)) {
    edPassword->setEchoMode(QLineEdit::Password);
}

void TLoginOptions::LoadOptions() {
    TBaseOptionsFrame::LoadOptions();
}
void TLoginOptions::SaveOptions() {
    TBaseOptionsFrame::SaveOptions();
}
QString TLoginOptions::HelpText() const {
    return {};
}
