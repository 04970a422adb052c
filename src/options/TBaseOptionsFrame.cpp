#include "options/TBaseOptionsFrame.h"

#include "platform/OptionsManager.h"

TBaseOptionsFrame::TBaseOptionsFrame(QWidget* parent) : QWidget(parent) {
    resize(FrameSize);
}

void TBaseOptionsFrame::LoadOptions() {
    Manager = &OptionsManager();
    Values = Manager->FindSection(Section);
}

void TBaseOptionsFrame::SaveOptions() {}

QString TBaseOptionsFrame::HelpText() const {
    return {};
}
