#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

// Where the user stopped watching each video, kept for the next play of it. Its own small file,
// not the settings store: one line per video, the oldest first, "position<TAB>length<TAB>key"
// with the times in milliseconds and the key (the video's first link) percent-encoded. The
// file is read as untrusted input: an oversized file counts as empty, a damaged line is
// skipped. Every write replaces the file atomically.
class TWatchPositions {
public:
    // Videos kept at most; beyond, the oldest go.
    static constexpr int MaxVideos = 500;
    // A larger file is not read (it counts as empty).
    static constexpr int64_t MaxFileBytes = 1024 * 1024;
    // A longer key (encoded) makes its line damaged.
    static constexpr int MaxKeyBytes = 1800;
    // Times beyond this (a week) make their line damaged.
    static constexpr int64_t MaxTimeMs = int64_t{7} * 24 * 3600 * 1000;
    // Positions under this, or this close to the end, are not kept.
    static constexpr int64_t MinPositionMs = 60 * 1000;
    static constexpr int64_t EndMarginMs = 2 * 60 * 1000;

    struct TEntry {
        int64_t positionMs = 0;
        int64_t lengthMs = 0; // 0 while the length was not known
    };

    explicit TWatchPositions(QString fileName);
    // The file in the application's data folder.
    static QString DefaultFileName();

    // A position worth keeping: at least MinPositionMs, and, with the length known, more than
    // EndMarginMs before the end.
    static bool WorthKeeping(int64_t positionMs, int64_t lengthMs);

    // The entry of the video, if one is kept.
    std::optional<TEntry> Find(const QString& key) const;
    // Keeps the position when it is worth keeping (as the newest entry), otherwise forgets the
    // video's entry. Raises Exception when the file cannot be written; the old file then stays.
    void Remember(const QString& key, int64_t positionMs, int64_t lengthMs);

private:
    struct TLine {
        QString key;
        TEntry entry;
    };

    static std::optional<TLine> ParseLine(const QByteArray& text);
    QList<TLine> Read() const;
    void Write(const QList<TLine>& lines) const;

    QString fileName_;
};
