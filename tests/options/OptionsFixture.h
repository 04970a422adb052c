#pragma once

#include "options/OptionPages.h"
#include "platform/OptionsManager.h"

#include <QString>
#include <functional>

// The process's settings as at a first start (the three sections with their defaults, no
// settings file), and the option pages registered as the main window registers them, counting
// the pages created and the grid rebuilds asked for.
namespace optionstest {

struct TPageLog {
    int login = 0;
    int interface = 0;
    int server = 0;
    int gridChanges = 0;
};

// Registers the sections once per process, then puts every value back to its default and
// removes the settings file.
void ResetSettings();

// A value of the settings in memory.
TOptionValues& Section(const QString& name);

// The value the settings file holds, or a null text when it holds none.
QString Stored(const QString& section, const QString& name);

// "Login|Megaupload", "Interface" (its grid change counted, then `onGridChanged` run), "Server".
TOptionPages RegisteredPages(TPageLog& log, std::function<void()> onGridChanged = {});

} // namespace optionstest
