/*
 * Finds the subtitle entries stored after the video and writes each whole, small, stored one into
 * the output folder before the extractor gets to it. FindNew moves the finder on over the headers
 * that have arrived and queues one StoredEntryReader for each new entry that qualifies.
 * WritePresent then polls each queued reader and drops it once it is written or cannot be read.
 * All readers share volumes_, so they see the same open files and done ranges. WritePresent only
 * has work after FindNew has queued something.
 */
#include "playback/TLateSubtitles.h"

#include "rar/ByteSource.h"
#include "rar/SafePath.h"
#include "rar/StoredEntryReader.h"
#include "rar/SubtitlesAfter.h"

#include <QFile>
#include <QtGlobal>

TLateSubtitles::TLateSubtitles(TVolumePathFn volumePath, std::shared_ptr<const TDoneRanges> done,
                               const QString& videoEntry, const QString& password,
                               const QString& outputDirectory)
    : volumes_(std::move(volumePath), std::move(done)), password_(password.toStdString()),
      outputDirectory_(outputDirectory) {
    // The lambdas capture this. finder_ and pending_ are declared after volumes_, so they are
    // destroyed before the volumes they read through.
    finder_ = std::make_unique<rar::SubtitlesAfter>(
        [this](std::size_t index) { return volumes_.Open(index); },
        [this](std::size_t index, std::uint64_t offset) {
            return volumes_.PresentRun(index, offset);
        },
        videoEntry.toStdString(), password_);
}

TLateSubtitles::~TLateSubtitles() = default;

QStringList TLateSubtitles::FindNew() {
    finder_->Refresh();
    QStringList names;
    const std::vector<rar::SubtitleEntry>& found = finder_->Found();
    // known_ counts the entries of Found() already reported, so each name is returned once; this
    // relies on Found() only ever appending.
    for (; known_ < found.size(); ++known_) {
        const rar::SubtitleEntry& entry = found[known_];
        const QString name = QString::fromStdString(entry.name);
        names << name;
        // Every new name is reported, but only a stored entry of 1 byte up to MaxSubtitleSize gets
        // a reader. A packed, empty or larger one is left to the extractor.
        if (!entry.stored || entry.size == 0 || entry.size > MaxSubtitleSize)
            continue;
        pending_.push_back({name, std::make_unique<rar::StoredEntryReader>(
                                      [this](std::size_t index) { return volumes_.Open(index); },
                                      [this](std::size_t index, std::uint64_t offset) {
                                          return volumes_.PresentRun(index, offset);
                                      },
                                      entry.name, password_)});
    }
    return names;
}

QStringList TLateSubtitles::WritePresent() {
    QStringList names;
    for (auto it = pending_.begin(); it != pending_.end();) {
        const rar::Status s = it->reader->Refresh();
        // Kept for a later call while the header is not read yet, or while it is read but bytes
        // are missing: a size of 3000 with PresentFrom(0) of 2048 waits.
        if (s == rar::Status::NeedMore ||
            (s == rar::Status::Ok && it->reader->PresentFrom(0) < it->reader->Size())) {
            ++it;
            continue;
        }
        // Written, or not readable here (damaged, wrong password): the extractor's.
        if (s == rar::Status::Ok && TryWrite(*it))
            names << it->name;
        // Any other outcome removes the entry for good, so a write that failed is not tried again.
        it = pending_.erase(it);
    }
    written_ << names;
    return names;
}

bool TLateSubtitles::TryWrite(TPending& pending) {
    rar::StoredEntryReader& reader = *pending.reader;
    // Size is at most MaxSubtitleSize here, which bounds this buffer.
    std::vector<char> bytes(static_cast<std::size_t>(reader.Size()));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t got = reader.ReadAt(done, bytes.data() + done, bytes.size() - done);
        // A read of zero means bytes said to be present could not be read; nothing is written.
        if (got == 0)
            return false;
        done += got;
    }
    // A wrong password, or bytes the download got wrong: the extractor will say so.
    if (!reader.ChecksumMatches(bytes.data(), bytes.size()))
        return false;
    std::string error;
    if (!rar::WriteOutputFile(QFile::encodeName(outputDirectory_).toStdString(),
                              pending.name.toStdString(), bytes.data(), bytes.size(), error)) {
        qWarning("The subtitle %s could not be written: %s", qPrintable(pending.name),
                 error.c_str());
        return false;
    }
    return true;
}
