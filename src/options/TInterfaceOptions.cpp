#include "options/TInterfaceOptions.h"

#include "options/TWholeNumberBox.h"

#include <QLineEdit>
#include <QToolButton>

TInterfaceOptions::TInterfaceOptions(QWidget* parent)
    : TBaseOptionsFrame(parent), seColumns(new TWholeNumberBox(this)),
      seRows(new TWholeNumberBox(this)), jvBackgroundImage(new QLineEdit(this)),
      jvCompressedFolder(new QLineEdit(this)), jvUncompressedFolder(new QLineEdit(this)),
      btnBackgroundImage(new QToolButton(this)), btnCompressedFolder(new QToolButton(this)),
      btnUncompressedFolder(new QToolButton(this)) {}

void TInterfaceOptions::LoadOptions() {
    TBaseOptionsFrame::LoadOptions();
}
void TInterfaceOptions::SaveOptions() {
    TBaseOptionsFrame::SaveOptions();
    if (onGridChanged_)
        onGridChanged_();
}
QString TInterfaceOptions::HelpText() const {
    return {};
}
void TInterfaceOptions::SetOnGridChanged(std::function<void()> handler) {
    onGridChanged_ = std::move(handler);
}
