#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

// What the volume downloader needs of the extraction that consumes its volumes: whether a
// notification is being handled, where the video is written, the video's name, which the
// downloader sets itself when a volume is already the playable video, and whether a volume an
// earlier playback left is whole. The decompressor
// implements it; the downloader never sees more of it.
class IVideoExtraction : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool Busy() const = 0;
    virtual const QString& OutputDirectory() const = 0;
    // Relative to OutputDirectory(); empty while unknown.
    virtual const QString& ExtractedFileName() const = 0;
    // A name that would lead outside OutputDirectory() is refused (the old value stays).
    virtual void SetExtractedFileName(const QString& name) = 0;
    // The extracted file's whole size once the archive's listing gave it; 0 before.
    virtual std::int64_t LargestSize() const = 0;
    // The archive volume at `path` is whole as far as its headers tell: they read (with the
    // archive's password where they are encrypted) to its end.
    virtual bool VolumeReadsToEnd(const QString& path) const = 0;
    // The download is alive but the count last notified has not grown: tells the extraction so
    // with that `count` again. Nothing for a count of 0, which would mean the download ended.
    virtual void RepeatProgress(std::int64_t count) = 0;

    // The full path of the extracted file, or empty while the name is unknown.
    QString ExtractedFilePath() const {
        if (ExtractedFileName().isEmpty())
            return QString();
        const QString& dir = OutputDirectory();
        return dir.endsWith(QLatin1Char('/')) ? dir + ExtractedFileName()
                                              : dir + QLatin1Char('/') + ExtractedFileName();
    }
};
