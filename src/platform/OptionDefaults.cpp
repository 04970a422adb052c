/*
 * Registers the sections "Megaupload", "Interface" and "Server" with their default values on a
 * settings manager, and builds the default folder paths below the documents folder. Each Set call
 * here registers a name, and a section later loads and saves only its registered names, so a
 * setting missing here is never read from or written to the store.
 */
#include "platform/OptionDefaults.h"

#include "core/Endpoints.h"
#include "core/Utils.h"
#include "platform/OptionsManager.h"

QString DefaultCompressedDirectory() {
    return GetMyDocumentsPath() + QStringLiteral("/tavilon/compressed/");
}

QString DefaultUncompressedDirectory() {
    return GetMyDocumentsPath() + QStringLiteral("/tavilon/uncompressed");
}

void RegisterLoginDefaults(TOptionsManager& manager) {
    TOptionValues& section = manager.RegisterSection(LoginSection);
    section.SetString(QStringLiteral("Username"), QString());
    section.SetString(QStringLiteral("Password"), QString());
}

void RegisterInterfaceDefaults(TOptionsManager& manager) {
    // Both folders are worked out before the section is registered, so a raising documents lookup
    // appends no Interface section.
    const QString compressed = DefaultCompressedDirectory();
    const QString uncompressed = DefaultUncompressedDirectory();
    TOptionValues& section = manager.RegisterSection(InterfaceSection);
    section.SetString(QStringLiteral("Background"), QString());
    section.SetInteger(QStringLiteral("Columns"), 6);
    section.SetInteger(QStringLiteral("Rows"), 3);
    section.SetString(QStringLiteral("CompressedDirectory"), compressed);
    section.SetString(QStringLiteral("UncompressedDirectory"), uncompressed);
    // The player reads a stored entry (or a plain video) where the download puts it, and a
    // read that waits moves the download there.
    section.SetBoolean(SeekAheadSetting, true);
}

void RegisterServerDefaults(TOptionsManager& manager) {
    TOptionValues& section = manager.RegisterSection(ServerSection);
    section.SetBoolean(QStringLiteral("SendInfo"), true);
    // A one-line list holding the built-in endpoint, with "Default" 0 ticking that line.
    section.SetString(QStringLiteral("Servers"), BuiltInCatalogueEndpoint());
    section.SetString(QStringLiteral("DefaultServer"), BuiltInCatalogueEndpoint());
    section.SetInteger(QStringLiteral("Default"), 0);
}

void RegisterOptionDefaults(TOptionsManager& manager) {
    RegisterLoginDefaults(manager);
    RegisterInterfaceDefaults(manager);
    RegisterServerDefaults(manager);
}
