/*
 * Keeps one resume position per video in a small text file that is read whole on every Find or
 * Remember and rewritten whole on every change, so no entries are held in memory and each call
 * sees the file as it is now. Read walks the lines from the newest end through ParseLine, drops
 * damaged lines and earlier lines of a repeated key, and caps the result at MaxVideos. Remember
 * edits that list and hands it to Write, which percent-encodes each key and commits the file
 * through QSaveFile.
 */
#include "platform/WatchPositions.h"

#include "core/Errors.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>

namespace {

const QString FileBaseName = QStringLiteral("watch-positions");

// A time field counts only as a whole number from 0 to MaxTimeMs; text that does not convert or is
// out of range makes ParseLine drop the whole line.
std::optional<int64_t> ParseTime(const QByteArray& text) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < 0 || value > TWatchPositions::MaxTimeMs)
        return std::nullopt;
    return value;
}

} // namespace

TWatchPositions::TWatchPositions(QString fileName) : fileName_(std::move(fileName)) {}

QString TWatchPositions::DefaultFileName() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/') +
           FileBaseName;
}

// With lengthMs 600000 (ten minutes), positions from 60000 up to 479999 are kept and 480000 is
// not; a length of 0 or below leaves only the lower bound.
bool TWatchPositions::WorthKeeping(int64_t positionMs, int64_t lengthMs) {
    if (positionMs < MinPositionMs)
        return false;
    return lengthMs <= 0 || positionMs < lengthMs - EndMarginMs;
}

std::optional<TWatchPositions::TEntry> TWatchPositions::Find(const QString& key) const {
    // Read has already left at most one line per key.
    const QList<TLine> lines = Read();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->key == key)
            return it->entry;
    return std::nullopt;
}

void TWatchPositions::Remember(const QString& key, int64_t positionMs, int64_t lengthMs) {
    // An empty key is never stored, and ParseLine rejects one anyway.
    if (key.isEmpty())
        return;
    QList<TLine> lines = Read();
    // Compared after the removal: a position not worth keeping for a video with no entry leaves
    // the file untouched, and no file is created for it.
    const qsizetype before = lines.size();
    lines.removeIf([&key](const TLine& line) { return line.key == key; });
    // Applies to the new entry the key and length limits that ParseLine applies when the file is
    // read back.
    const bool keep = WorthKeeping(positionMs, lengthMs) &&
                      QUrl::toPercentEncoding(key).size() <= MaxKeyBytes && lengthMs <= MaxTimeMs;
    if (!keep && lines.size() == before)
        return;
    if (keep)
        lines.append({key, {positionMs, std::max<int64_t>(lengthMs, 0)}});
    while (lines.size() > MaxVideos)
        lines.removeFirst();
    Write(lines);
}

// Oldest first; of a key that appears twice the later line counts; beyond MaxVideos the oldest
// lines are dropped.
QList<TWatchPositions::TLine> TWatchPositions::Read() const {
    QFile file(fileName_);
    // A missing or unreadable file gives an empty list, as an oversized one does;
    // read(MaxFileBytes) also bounds a file that grows after the size check.
    if (file.size() > MaxFileBytes || !file.open(QIODevice::ReadOnly))
        return {};
    // The empty piece after the final newline fails ParseLine and is skipped.
    const QByteArrayList texts = file.read(MaxFileBytes).split('\n');
    QList<TLine> newestFirst;
    QSet<QString> seen;
    // Walking from the end means the first line seen for a key is its latest one.
    for (auto text = texts.rbegin(); text != texts.rend() && newestFirst.size() < MaxVideos;
         ++text) {
        std::optional<TLine> line = ParseLine(*text);
        if (line && !seen.contains(line->key)) {
            seen.insert(line->key);
            newestFirst.append(std::move(*line));
        }
    }
    // Turned back to oldest first, the order Write keeps and Remember trims from.
    return QList<TLine>(newestFirst.rbegin(), newestFirst.rend());
}

std::optional<TWatchPositions::TLine> TWatchPositions::ParseLine(const QByteArray& text) {
    // Percent-encoding escapes tabs and newlines, so a written key never splits a line or a field.
    const QByteArrayList fields = text.split('\t');
    if (fields.size() != 3 || fields[2].isEmpty() || fields[2].size() > MaxKeyBytes)
        return std::nullopt;
    const std::optional<int64_t> position = ParseTime(fields[0]);
    const std::optional<int64_t> length = ParseTime(fields[1]);
    QString key = QString::fromUtf8(QByteArray::fromPercentEncoding(fields[2]));
    if (!position || !length || key.isEmpty())
        return std::nullopt;
    return TLine{std::move(key), {*position, *length}};
}

void TWatchPositions::Write(const QList<TLine>& lines) const {
    // Creates the data folder on the first write; a failure here shows up as the open failing
    // below.
    QDir().mkpath(QFileInfo(fileName_).absolutePath());
    QByteArray content;
    for (const TLine& line : lines)
        content += QByteArray::number(static_cast<qlonglong>(line.entry.positionMs)) + '\t' +
                   QByteArray::number(static_cast<qlonglong>(line.entry.lengthMs)) + '\t' +
                   QUrl::toPercentEncoding(line.key) + '\n';
    // QSaveFile writes a temporary file and replaces the old one only on commit, so any failure
    // leaves the previous file intact.
    QSaveFile file(fileName_);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        throw Exception(QStringLiteral("The watch positions could not be saved to ") + fileName_ +
                        QStringLiteral(": ") + file.errorString());
}
