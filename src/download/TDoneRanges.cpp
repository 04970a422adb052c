/*
 * Keeps, per volume, a map of disjoint half-open done ranges (start to end) under one mutex, plus
 * a separate map of volume paths. Add merges each new range into the map, RunFrom answers queries
 * about it, and FirstGap and Covers build on RunFrom. SaveVolume writes one volume's map as text
 * lines; LoadVolume first empties that volume, then checks the whole record into a scratch map
 * before adding anything, so a bad record leaves the volume with no ranges.
 */
#include "download/TDoneRanges.h"

#include <QFile>
#include <QSaveFile>
#include <QUrl>

namespace {

// The first line of a saved record, and the key of its second.
constexpr char kSavedHeader[] = "tavilon volume ranges 1";
constexpr char kLengthKey[] = "length ";
constexpr char kSourceKey[] = "source ";
// The lines before the ranges.
constexpr qsizetype kRangesFrom = 3;

// The source as one line of the record.
QByteArray SourceLine(const QString& source) {
    return kSourceKey + QUrl::toPercentEncoding(source);
}

} // namespace

void TDoneRanges::Add(std::size_t volume, std::uint64_t from, std::uint64_t length) {
    // Empty ranges and ranges whose end would overflow are ignored.
    if (length == 0 || from + length < from)
        return;
    std::uint64_t end = from + length;
    std::lock_guard lock(mutex_);
    TRangeMap& ranges = volumes_[volume];
    // Joins every range that touches [from, end).
    auto it = ranges.upper_bound(from);
    if (it != ranges.begin() && std::prev(it)->second >= from)
        --it;
    // Example: with {[0,10), [15,20), [30,40)}, Add(8, 10) gives the range [8,18). [0,10) widens
    // it to start at 0, [15,20) starts at or before 18 and stretches it to 20, and [30,40) stops
    // the loop. The result is [0,20) and [30,40).
    while (it != ranges.end() && it->first <= end) {
        from = std::min(from, it->first);
        end = std::max(end, it->second);
        it = ranges.erase(it);
    }
    ranges.emplace(from, end);
    // The highest range goes, which may be the one just added.
    if (ranges.size() > MaxRangesPerVolume)
        ranges.erase(std::prev(ranges.end()));
}

std::uint64_t TDoneRanges::RunFrom(std::size_t volume, std::uint64_t offset) const {
    std::lock_guard lock(mutex_);
    auto v = volumes_.find(volume);
    if (v == volumes_.end())
        return 0;
    // The ranges are disjoint, so only the range starting at or before `offset` can hold it. With
    // [0,20), RunFrom(5) is 15, and RunFrom(20) is 0 because ends are exclusive.
    auto it = v->second.upper_bound(offset);
    if (it == v->second.begin())
        return 0;
    --it;
    return it->second > offset ? it->second - offset : 0;
}

std::uint64_t TDoneRanges::FirstGap(std::size_t volume, std::uint64_t offset) const {
    // When the byte at `offset` is not done, the result is `offset` itself.
    return offset + RunFrom(volume, offset);
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> TDoneRanges::Ranges(std::size_t volume) const {
    std::lock_guard lock(mutex_);
    auto v = volumes_.find(volume);
    if (v == volumes_.end())
        return {};
    // A copy is taken under the lock, so callers can iterate over it without holding the lock.
    return {v->second.begin(), v->second.end()};
}

void TDoneRanges::ClearVolume(std::size_t volume) {
    std::lock_guard lock(mutex_);
    volumes_.erase(volume);
}

void TDoneRanges::Clear() {
    std::lock_guard lock(mutex_);
    volumes_.clear();
    // Unlike ClearVolume, this also forgets the paths.
    paths_.clear();
}

void TDoneRanges::SetVolumePath(std::size_t volume, const QString& path) {
    std::lock_guard lock(mutex_);
    paths_[volume] = path;
}

QString TDoneRanges::VolumePath(std::size_t volume) const {
    std::lock_guard lock(mutex_);
    auto it = paths_.find(volume);
    return it == paths_.end() ? QString() : it->second;
}

bool TDoneRanges::Covers(std::size_t volume, std::uint64_t length) const {
    // Only a run starting at byte 0 counts, and a length of 0 is never covered.
    return length > 0 && RunFrom(volume, 0) >= length;
}

bool TDoneRanges::SaveVolume(std::size_t volume, std::uint64_t length, const QString& source,
                             const QString& path) const {
    // The source is percent-encoded, so any newline in it cannot split the record's lines.
    QByteArray text = QByteArray(kSavedHeader) + '\n' + kLengthKey +
                      QByteArray::number(static_cast<qulonglong>(length)) + '\n' +
                      SourceLine(source) + '\n';
    for (const auto& [from, end] : Ranges(volume))
        text += QByteArray::number(static_cast<qulonglong>(from)) + ' ' +
                QByteArray::number(static_cast<qulonglong>(end)) + '\n';
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    return file.commit();
}

bool TDoneRanges::LoadVolume(std::size_t volume, std::uint64_t length, const QString& source,
                             const QString& path) {
    // The volume is emptied first, so every early false leaves it with no ranges.
    ClearVolume(volume);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxSavedSize)
        return false;
    // A trailing newline leaves an empty last element, which the loop skips.
    const QList<QByteArray> lines = file.read(MaxSavedSize).split('\n');
    if (lines.size() < kRangesFrom || lines[0] != kSavedHeader ||
        !lines[1].startsWith(kLengthKey) || lines[2] != SourceLine(source))
        return false;
    bool ok = false;
    // sizeof counts the terminating null, hence the -1. "length 123" leaves "123" to compare with
    // `length`.
    if (lines[1].mid(qsizetype(sizeof kLengthKey) - 1).toULongLong(&ok) != length || !ok)
        return false;
    TRangeMap loaded;
    for (qsizetype i = kRangesFrom; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        const QList<QByteArray> f = lines[i].split(' ');
        bool okFrom = false, okEnd = false;
        if (f.size() != 2 || loaded.size() >= MaxRangesPerVolume)
            return false;
        const qulonglong from = f[0].toULongLong(&okFrom);
        const qulonglong end = f[1].toULongLong(&okEnd);
        // Empty or reversed ranges, and ranges past the volume's end, reject the whole record.
        // Overlapping lines are accepted.
        if (!okFrom || !okEnd || end <= from || end > length)
            return false;
        loaded.emplace(from, end);
    }
    // Going through Add merges overlapping or touching saved ranges, just as live additions are
    // merged.
    for (const auto& [from, end] : loaded)
        Add(volume, from, end - from);
    return true;
}
