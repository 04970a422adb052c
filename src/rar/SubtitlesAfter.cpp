/*
 * Lists the subtitle files that follow a chosen entry, from headers walked as they arrive. Refresh
 * feeds each file header to Take, which waits for the chosen entry and then keeps safe subtitle
 * names, up to kMaxSubtitles.
 */
#include "rar/SubtitlesAfter.h"

#include "rar/EntryName.h"

namespace rar {

SubtitlesAfter::SubtitlesAfter(VolumeOpenFn open, PresentRunFn present, std::string entryName,
                               std::string password)
    : walk_(std::move(open), std::move(present), std::move(password)),
      entryName_(NormalizedEntryName(entryName)) {}

Status SubtitlesAfter::Refresh() {
    // Once the walk has ended, at the set's end or with an error, that result is kept and returned
    // again.
    if (end_ != Status::NeedMore)
        return end_;
    Entry entry;
    std::size_t volume = 0;
    Status s;
    while ((s = walk_.Next(entry, volume)) == Status::Ok)
        Take(entry);
    if (s == Status::EndOfArchive)
        s = Status::Ok;
    if (s != Status::NeedMore)
        end_ = s;
    return s;
}

void SubtitlesAfter::Take(const Entry& entry) {
    if (entry.isDirectory || entry.splitBefore)
        return;
    const std::string name = NormalizedEntryName(entry.name);
    if (!entrySeen_) {
        entrySeen_ = name == entryName_;
        return;
    }
    std::string why;
    if (found_.size() >= kMaxSubtitles || !IsSubtitleName(name) || !IsSafeEntryName(name, why))
        return;
    // An unknown size is listed as 0.
    found_.push_back({name, entry.unpackedSizeUnknown ? 0 : entry.unpackedSize, entry.IsStored(),
                      entry.encrypted});
}

} // namespace rar
