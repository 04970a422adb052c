#pragma once

// The subtitle files (IsSubtitleName) stored after a given entry of a volume set, found from the
// headers that are present (rar::HeaderWalk) while the volumes are still being downloaded.
//
// An extractor writes entries in archive order, so a subtitle stored after the video arrives
// only after the whole video; this tells which there are, so that a stored one can be read
// early (rar::StoredEntryReader) and a packed one waited for.
//
//   rar::SubtitlesAfter after(open, present, "Movie.mkv", password);
//   after.Refresh();            // again as more bytes arrive; Ok once the set's end is read
//   for (const auto& s : after.Found()) ...s.name, s.size, s.stored...
//
// Not safe for concurrent use.

#include "rar/HeaderWalk.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rar {

struct SubtitleEntry {
    std::string name; // as NormalizedEntryName gives it; always passes IsSafeEntryName
    std::uint64_t size = 0;
    bool stored = false;
    bool encrypted = false;
};

class SubtitlesAfter {
public:
    // Subtitles found at most; later ones are not listed.
    static constexpr std::size_t kMaxSubtitles = 32;

    // `entryName`: the entry after which subtitles are looked for. `password` (UTF-8) for
    // encrypted headers.
    SubtitlesAfter(VolumeOpenFn open, PresentRunFn present, std::string entryName,
                   std::string password);

    // Walks on as far as the headers are present. Ok once the set's end was read; NeedMore
    // while a header on the way is absent; otherwise the final error (ErrorText). What was
    // found before an error stays found.
    Status Refresh();
    // In archive order.
    const std::vector<SubtitleEntry>& Found() const { return found_; }
    // The entry was met: the subtitles found are those after it.
    bool EntrySeen() const { return entrySeen_; }
    const std::string& ErrorText() const { return walk_.ErrorText(); }

private:
    void Take(const Entry& entry);

    HeaderWalk walk_;
    std::string entryName_;
    bool entrySeen_ = false;
    Status end_ = Status::NeedMore;
    std::vector<SubtitleEntry> found_;
};

} // namespace rar
