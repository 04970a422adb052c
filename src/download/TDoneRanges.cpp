#include "download/TDoneRanges.h"

#include <QFile>
#include <QSaveFile>

namespace {

// The first line of a saved record.
constexpr char kSavedHeader[] = "tavilon done ranges 1";
// No set has more volumes than this (a bound on a saved record).
constexpr std::size_t kMaxVolumes = 100000;

} // namespace

void TDoneRanges::Add(std::size_t volume, std::uint64_t from, std::uint64_t length) {
    if (length == 0 || from + length < from)
        return;
    std::uint64_t end = from + length;
    std::lock_guard lock(mutex_);
    TRangeMap& ranges = volumes_[volume];
    // Joins every range that touches [from, end).
    auto it = ranges.upper_bound(from);
    if (it != ranges.begin() && std::prev(it)->second >= from)
        --it;
    while (it != ranges.end() && it->first <= end) {
        from = std::min(from, it->first);
        end = std::max(end, it->second);
        it = ranges.erase(it);
    }
    ranges.emplace(from, end);
    if (ranges.size() > MaxRangesPerVolume)
        ranges.erase(std::prev(ranges.end()));
}

std::uint64_t TDoneRanges::RunFrom(std::size_t volume, std::uint64_t offset) const {
    std::lock_guard lock(mutex_);
    auto v = volumes_.find(volume);
    if (v == volumes_.end())
        return 0;
    auto it = v->second.upper_bound(offset);
    if (it == v->second.begin())
        return 0;
    --it;
    return it->second > offset ? it->second - offset : 0;
}

std::uint64_t TDoneRanges::FirstGap(std::size_t volume, std::uint64_t offset) const {
    return offset + RunFrom(volume, offset);
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> TDoneRanges::Ranges(std::size_t volume) const {
    std::lock_guard lock(mutex_);
    auto v = volumes_.find(volume);
    if (v == volumes_.end())
        return {};
    return {v->second.begin(), v->second.end()};
}

void TDoneRanges::ClearVolume(std::size_t volume) {
    std::lock_guard lock(mutex_);
    volumes_.erase(volume);
}

void TDoneRanges::Clear() {
    std::lock_guard lock(mutex_);
    volumes_.clear();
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

bool TDoneRanges::Save(const QString& path) const {
    QByteArray text = QByteArray(kSavedHeader) + '\n';
    {
        std::lock_guard lock(mutex_);
        for (const auto& [volume, ranges] : volumes_)
            for (const auto& [from, end] : ranges)
                text += QByteArray::number(static_cast<qulonglong>(volume)) + ' ' +
                        QByteArray::number(static_cast<qulonglong>(from)) + ' ' +
                        QByteArray::number(static_cast<qulonglong>(end)) + '\n';
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    return file.commit();
}

bool TDoneRanges::Load(const QString& path) {
    Clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxSavedSize)
        return false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.isEmpty() || lines.front() != kSavedHeader)
        return false;
    TDoneRanges loaded;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        const QList<QByteArray> f = lines[i].split(' ');
        bool ok[3] = {false, false, false};
        if (f.size() != 3)
            return false;
        const qulonglong volume = f[0].toULongLong(&ok[0]);
        const qulonglong from = f[1].toULongLong(&ok[1]);
        const qulonglong end = f[2].toULongLong(&ok[2]);
        if (!ok[0] || !ok[1] || !ok[2] || volume >= kMaxVolumes || end < from)
            return false;
        loaded.Add(volume, from, end - from);
    }
    std::lock_guard lock(mutex_);
    volumes_ = std::move(loaded.volumes_);
    return true;
}
