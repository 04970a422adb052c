#pragma once

#include "playback/TVolumeFiles.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

namespace rar {
class StoredEntryReader;
class SubtitlesAfter;
} // namespace rar

// The subtitle files an archive stores after its video. The extractor writes entries in archive
// order, so it would write these only after the whole video; a stored one is read here from
// the volumes instead (rar::StoredEntryReader, through the record of done ranges) and written
// into the output folder under its entry name as soon as all its bytes are there, as the
// extractor would write it (rar::WriteOutputFile: never outside the folder, an existing file
// replaced). The extractor writing it again later replaces it with the same bytes. A packed
// one, or one larger than MaxSubtitleSize, is left to the extractor.
//
// On the playback controller's thread:
//   TLateSubtitles late(volumePath, done, "Movie.mkv", password, outputDirectory);
//   for (const QString& name : late.FindNew()) ...tell the player about name...;
//   late.WritePresent();
class TLateSubtitles {
public:
    // A subtitle larger than this is left to the extractor.
    static constexpr std::uint64_t MaxSubtitleSize = 16 * 1024 * 1024;

    // `videoEntry`: the video's entry name; subtitles after it are looked for. `password`: the
    // archive's password, for encrypted headers and data.
    TLateSubtitles(TVolumePathFn volumePath, std::shared_ptr<const TDoneRanges> done,
                   const QString& videoEntry, const QString& password,
                   const QString& outputDirectory);
    ~TLateSubtitles();
    TLateSubtitles(const TLateSubtitles&) = delete;
    TLateSubtitles& operator=(const TLateSubtitles&) = delete;

    // Reads on in the headers that have arrived; the names (relative to the output folder, "/"
    // between folders) of the subtitles after the video found since the last call.
    QStringList FindNew();
    // Writes each stored subtitle found whose bytes are all there now; the names written.
    QStringList WritePresent();
    // The subtitles written so far.
    const QStringList& Written() const { return written_; }

private:
    struct TPending {
        QString name;
        std::unique_ptr<rar::StoredEntryReader> reader;
    };
    bool TryWrite(TPending& pending);

    TVolumeFiles volumes_;
    std::string password_;
    QString outputDirectory_;
    std::unique_ptr<rar::SubtitlesAfter> finder_;
    std::size_t known_ = 0;
    std::vector<TPending> pending_;
    QStringList written_;
};
