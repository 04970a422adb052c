/*
 * Helpers shared by the option tests: they put the process's settings back to first-start
 * defaults, read values back from the settings store, and register the three option pages with
 * callbacks that count page creation and grid changes.
 */
#include "OptionsFixture.h"

#include "options/TInterfaceOptions.h"
#include "options/TLoginOptions.h"
#include "options/TServerOptions.h"
#include "platform/OptionDefaults.h"
#include "platform/Registry.h"
#include "support/TestEnvironment.h"

namespace optionstest {

void ResetSettings() {
    // The global sections are registered only when the Login section is missing, so only on the
    // first call in a process.
    if (!OptionsManager().FindSection(LoginSection))
        RegisterOptionDefaults();
    // A separate manager holds pristine defaults whose values are copied over the global ones,
    // undoing changes made by earlier tests.
    TOptionsManager defaults;
    RegisterOptionDefaults(defaults);
    for (const QString& name : {LoginSection, InterfaceSection, ServerSection}) {
        const TOptionValues& from = *defaults.FindSection(name);
        for (qsizetype i = 0; i < from.Names().size(); ++i)
            Section(name).SetString(from.Names()[i], from.Values()[i]);
    }
    testenv::ClearSettingsStore();
}

TOptionValues& Section(const QString& name) {
    return *OptionsManager().FindSection(name);
}

QString Stored(const QString& section, const QString& name) {
    const std::optional<TRegistryKey> key =
        TRegistryKey::Open(TOptionsManager::DefaultBaseKey + section, false);
    if (!key || !key->HasValue(name))
        return {};
    return key->ReadString(name);
}

TOptionPages RegisteredPages(TPageLog& log, std::function<void()> onGridChanged) {
    TOptionPages pages;
    RegisterOptionsPage(pages, QStringLiteral("Login|Megaupload"), [&log](QWidget* owner) {
        ++log.login;
        return new TLoginOptions(owner);
    });
    // log is captured by reference and must outlive the pages; onGridChanged is copied into each
    // factory and hook.
    RegisterOptionsPage(pages, QStringLiteral("Interface"), [&log, onGridChanged](QWidget* owner) {
        ++log.interface;
        auto* page = new TInterfaceOptions(owner);
        page->SetOnGridChanged([&log, onGridChanged] {
            ++log.gridChanges;
            if (onGridChanged)
                onGridChanged();
        });
        return page;
    });
    RegisterOptionsPage(pages, QStringLiteral("Server"), [&log](QWidget* owner) {
        ++log.server;
        return new TServerOptions(owner);
    });
    return pages;
}

} // namespace optionstest
