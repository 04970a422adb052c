/*
 * Gives each option page its starting size, finds its settings section, and supplies empty save
 * and help defaults.
 */
#include "options/TBaseOptionsFrame.h"

#include "core/Errors.h"
#include "platform/OptionsManager.h"

TBaseOptionsFrame::TBaseOptionsFrame(QWidget* parent) : QWidget(parent) {
    resize(FrameSize);
}

void TBaseOptionsFrame::LoadOptions() {
    Manager = &OptionsManager();
    Values = Manager->FindSection(Section);
    // After a normal return, Values is never null.
    if (!Values)
        throw Exception(QStringLiteral("The settings have no section \"%1\"").arg(Section));
}

void TBaseOptionsFrame::SaveOptions() {}

QString TBaseOptionsFrame::HelpText() const {
    return {};
}
