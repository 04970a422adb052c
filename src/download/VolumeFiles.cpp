/*
 * Helps the downloader use network-given names as file names, tell where a volume comes from by
 * its link, and recover an earlier transfer's leftover file of a volume, whose done-ranges record
 * is kept only if it fits that file.
 */
#include "download/VolumeFiles.h"

#include "download/TDoneRanges.h"
#include "download/VolumeFileNames.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

bool IsPlainDocumentName(const QString& name) {
    // Any "..", even inside a name such as "a..b", is refused.
    if (name.isEmpty() || name == QLatin1String(".") || name.contains(QLatin1String("..")) ||
        name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    return true;
}

QString JoinPath(const QString& directory, const QString& name) {
    // An empty directory gives the bare name.
    if (directory.isEmpty() || directory.endsWith(QLatin1Char('/')))
        return directory + name;
    return directory + QLatin1Char('/') + name;
}

QString SourceOfLink(const QString& url) {
    const QString id = QUrlQuery(QUrl(url)).queryItemValue(QStringLiteral("d"));
    // "…?d=abc" gives "abc"; a link without a "d" item gives itself.
    return id.isEmpty() ? url : id;
}

QString TakeEarlierCopy(const QString& target) {
    QString found;
    // The order sets priority: with both the real name and ".earlier" present, the real name is
    // kept and ".earlier" removed.
    for (const QString& path : {target, target + TemporarySuffix, target + EarlierSuffix}) {
        const QFileInfo info(path);
        // Checked before isFile, which follows links.
        if (info.isSymLink()) {
            QFile::remove(path);
            continue;
        }
        if (!info.isFile())
            continue;
        if (found.isEmpty())
            found = path;
        else
            QFile::remove(path);
    }
    return found;
}

bool LoadEarlierRecord(TDoneRanges& ranges, std::size_t volume, const QString& path,
                       const QString& target, int64_t length, const QString& source) {
    if (length <= 0 ||
        !ranges.LoadVolume(volume, static_cast<std::uint64_t>(length), source, RecordPath(target)))
        return false;
    const int64_t size = QFileInfo(path).size();
    const auto done = ranges.Ranges(volume);
    // Example: length 1000, a 600-byte file whose last range ends at 700 is refused and the
    // volume's ranges cleared.
    if (done.empty() || size > length || done.back().second > static_cast<std::uint64_t>(size)) {
        ranges.ClearVolume(volume);
        return false;
    }
    return true;
}
