#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

// The record of which byte ranges of each volume of a download are done (written to the
// volume file). The downloader fills it as its parts finish, in any order; the player's
// reader asks it which bytes it may read. Touching ranges are joined, so a volume downloaded
// whole is one range.
//
// Safe to use from any thread.
class TDoneRanges {
public:
    // Ranges kept per volume at most: a record that would need more keeps the lowest ones
    // (the record then claims fewer bytes than are there, never more).
    static constexpr std::size_t MaxRangesPerVolume = 4096;
    // A saved record is read up to this size.
    static constexpr std::int64_t MaxSavedSize = 4 * 1024 * 1024;

    // The bytes [from, from + length) of `volume` are done.
    void Add(std::size_t volume, std::uint64_t from, std::uint64_t length);
    // The run of done bytes of `volume` starting at `offset`; 0 when that byte is not done.
    std::uint64_t RunFrom(std::size_t volume, std::uint64_t offset) const;
    // The first byte of `volume` at or after `offset` that is not done.
    std::uint64_t FirstGap(std::size_t volume, std::uint64_t offset) const;
    // The done ranges of `volume` as [from, end) pairs, in order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> Ranges(std::size_t volume) const;
    // Forgets the ranges of `volume` (its file starts again).
    void ClearVolume(std::size_t volume);
    void Clear();

    // The file of `volume` (empty while it has none). Only ranges are saved, not paths.
    void SetVolumePath(std::size_t volume, const QString& path);
    QString VolumePath(std::size_t volume) const;

    // The record of one volume, kept beside its file: a first line, the volume's length, where
    // it comes from (`source`, a text of the caller's), then its done ranges, one "from end"
    // line each. Written to `path` atomically (the old record stays until the new one is
    // complete). False on failure.
    bool SaveVolume(std::size_t volume, std::uint64_t length, const QString& source,
                    const QString& path) const;
    // Replaces the ranges of `volume` by those saved at `path`, read as untrusted input: the
    // saved length and source must be `length` and `source`, and every range must lie inside
    // the length. False (and the volume's ranges empty) when the record is missing, too large,
    // malformed, or for another length or source.
    bool LoadVolume(std::size_t volume, std::uint64_t length, const QString& source,
                    const QString& path);
    // The ranges of `volume` cover [0, length).
    bool Covers(std::size_t volume, std::uint64_t length) const;

private:
    // Per volume: range start -> range end.
    using TRangeMap = std::map<std::uint64_t, std::uint64_t>;
    mutable std::mutex mutex_;
    std::map<std::size_t, TRangeMap> volumes_;
    std::map<std::size_t, QString> paths_;
};
