/*
 * Implements the engine's interaction interface with modal Qt dialogs, each parented to the
 * application's active window and titled with the application's name; the status calls hand over
 * to the status form's free functions.
 */
#include "gui/TGuiInteraction.h"

#include "gui/TfrmStatus.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

QString Title() {
    return QApplication::applicationName();
}

} // namespace

void TGuiInteraction::ShowMessage(const QString& text) {
    QMessageBox::information(QApplication::activeWindow(), Title(), text);
}

void TGuiInteraction::ShowError(const QString& text) {
    QMessageBox::critical(QApplication::activeWindow(), Title(), text);
}

bool TGuiInteraction::AskYesNo(const QString& text) {
    return QMessageBox::question(QApplication::activeWindow(), Title(), text,
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// The Yes-role button is the default, so Enter picks it; every other way of closing the box, the
// No button included, returns false.
bool TGuiInteraction::AskChoice(const QString& text, const QString& yesText,
                                const QString& noText) {
    QMessageBox box(QMessageBox::Question, Title(), text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    QPushButton* yes = box.addButton(yesText, QMessageBox::YesRole);
    box.addButton(noText, QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.exec();
    return box.clickedButton() == yes;
}

// The current value is offered as the default text and replaced only when the dialog is accepted;
// on cancel it stays as it was.
bool TGuiInteraction::AskText(const QString& caption, const QString& prompt, QString& value) {
    bool accepted = false;
    const QString answer = QInputDialog::getText(QApplication::activeWindow(), caption, prompt,
                                                 QLineEdit::Normal, value, &accepted);
    if (accepted)
        value = answer;
    return accepted;
}

// The global scope operator is needed: an unqualified ShowStatus here would name this member and
// call itself.
void TGuiInteraction::ShowStatus(const QString& text) {
    ::ShowStatus(text);
}

void TGuiInteraction::HideStatus() {
    ::HideStatus();
}
