#pragma once

#include <QString>

// The files a volume leaves beside itself in its folder. None of these names is a volume's
// name, so the extractor, which finds the next volume by its name, never takes one for a volume.

// The record of the volume's done ranges (TDoneRanges::SaveVolume), kept as long as the volume.
inline const QString RecordSuffix = QStringLiteral(".ranges");
// A volume resumed from its record carries this until every byte of it is in: under its real
// name the extractor would take it for complete once the next volume appears.
inline const QString TemporarySuffix = QStringLiteral(".partial");
// A volume an earlier playback left, moved out of the extractor's sight before a playback; the
// downloader takes it back (kept or resumed) when it reaches that volume.
inline const QString EarlierSuffix = QStringLiteral(".earlier");

inline QString RecordPath(const QString& volumePath) {
    return volumePath + RecordSuffix;
}
