#pragma once

#include "platform/OptionsManager.h"

#include <QString>

// Section names of the settings store.
inline const QString LoginSection = QStringLiteral("Megaupload");
inline const QString InterfaceSection = QStringLiteral("Interface");
inline const QString ServerSection = QStringLiteral("Server");

// Section "Interface": when on, a seek beyond the downloaded part moves the download there.
inline const QString SeekAheadSetting = QStringLiteral("SeekAhead");

// Registers the three sections with their defaults on `manager`, in the order
// "Megaupload", "Interface", "Server". Runs once at start, before the application object.
// Raises "Could not find MyDocuments folder location." when there is no documents folder.
void RegisterOptionDefaults(TOptionsManager& manager = OptionsManager());

// The default folders of the settings "CompressedDirectory" (ending with "/") and
// "UncompressedDirectory" (without a trailing "/"), below the documents folder. Raise
// "Could not find MyDocuments folder location." when there is no documents folder.
QString DefaultCompressedDirectory();
QString DefaultUncompressedDirectory();

void RegisterLoginDefaults(TOptionsManager& manager);
void RegisterInterfaceDefaults(TOptionsManager& manager);
void RegisterServerDefaults(TOptionsManager& manager);
