/*
 * Login page: a user name box and a masked password box, read from and written back to
 * LoginSection, with the file host's domain shown in the intro and the help text.
 */
#include "options/TLoginOptions.h"

#include "core/Endpoints.h"
#include "platform/OptionDefaults.h"
#include "platform/OptionsManager.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TLoginOptions::TLoginOptions(QWidget* parent) : TBaseOptionsFrame(parent) {
    setObjectName(QStringLiteral("LoginOptions"));
    // The domain is read once here, when the page is built.
    auto* intro = new QLabel(QStringLiteral("Enter the user name and password of your account at "
                                            "%1:")
                                 .arg(FileHostDomain()),
                             this);
    intro->setObjectName(QStringLiteral("lbIntro"));
    intro->setWordWrap(true);
    edUsername = new QLineEdit(this);
    edUsername->setObjectName(QStringLiteral("edUsername"));
    edPassword = new QLineEdit(this);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setEchoMode(QLineEdit::Password);
    // The style sheet picks the masking character by its code point, overriding the style's own.
    setStyleSheet(QStringLiteral("QLineEdit#edPassword { lineedit-password-character: 42; }"));

    // The form pairs each label with its box, and setBuddy makes the & mnemonics move the focus to
    // the boxes.
    auto* fields = new QFormLayout;
    auto* userLabel = new QLabel(QStringLiteral("&User:"), this);
    userLabel->setBuddy(edUsername);
    auto* passwordLabel = new QLabel(QStringLiteral("&Password:"), this);
    passwordLabel->setBuddy(edPassword);
    fields->addRow(userLabel, edUsername);
    fields->addRow(passwordLabel, edPassword);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(fields);
    layout->addStretch();
}

// Section is set before the base call, because that call looks it up and throws when it is absent.
void TLoginOptions::LoadOptions() {
    Section = LoginSection;
    TBaseOptionsFrame::LoadOptions();
    edUsername->setText(Values->GetString(QStringLiteral("Username")));
    edPassword->setText(Values->GetString(QStringLiteral("Password")));
}

// The texts are stored as typed, without trimming; empty boxes store empty strings.
void TLoginOptions::SaveOptions() {
    TBaseOptionsFrame::SaveOptions();
    Values->SetString(QStringLiteral("Username"), edUsername->text());
    Values->SetString(QStringLiteral("Password"), edPassword->text());
}

QString TLoginOptions::HelpText() const {
    return QStringLiteral("The account at %1 the videos are downloaded with. The program logs in "
                          "with it again when you press OK.")
        .arg(FileHostDomain());
}
