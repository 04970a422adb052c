/*
 * Drives one VolumeReader per volume to list the file headers of a volume set whose files may
 * still be incomplete. Next loops: it moves to the next volume when the last entry was split or
 * the end block expects another volume, opens the volume lazily, reads its archive header once,
 * then reads entries and skips any that are not files. A NeedMore return leaves the position
 * untouched so a later call resumes there. Any other error goes through Fail and is returned again
 * by every later call.
 */
#include "rar/HeaderWalk.h"

#include "rar/VolumeReader.h"

#include <algorithm>

namespace rar {

// A volume as far as its bytes are present: a read stops at the first absent byte, so the
// reader sees a header in a hole as not there yet, never as the bytes the file holds there.
class HeaderWalk::PresentRuns : public ByteSource {
public:
    PresentRuns(ByteSource& source, const PresentRunFn& present, std::size_t volume)
        : source_(source), present_(present), volume_(volume) {}
    std::uint64_t Size() override { return source_.Size(); }
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override {
        const std::uint64_t run = present_(volume_, offset);
        length = static_cast<std::size_t>(std::min<std::uint64_t>(length, run));
        return length == 0 ? 0 : source_.ReadAt(offset, buffer, length);
    }

private:
    ByteSource& source_;
    const PresentRunFn& present_;
    std::size_t volume_;
};

HeaderWalk::HeaderWalk(VolumeOpenFn open, PresentRunFn present, std::string password)
    : open_(std::move(open)), present_(std::move(present)), password_(std::move(password)) {}

HeaderWalk::~HeaderWalk() = default;

Status HeaderWalk::Next(Entry& entry, std::size_t& volume) {
    if (failStatus_ != Status::Ok)
        return failStatus_;
    if (ended_)
        return Status::EndOfArchive;
    for (;;) {
        if (volumeDone_) {
            if (const Status s = NextVolume(); s != Status::Ok)
                return s;
        }
        if (const Status s = OpenVolume(); s != Status::Ok)
            return s;
        const Status s = reader_->ReadNext(entry);
        if (s == Status::NeedMore)
            return s;
        if (s == Status::EndOfArchive) {
            // The end block either ends the set or hands over to the next volume on the following
            // pass of the loop.
            ended_ = !reader_->NextVolumeExpected();
            volumeDone_ = !ended_;
            if (ended_)
                return s;
            continue;
        }
        if (s != Status::Ok)
            return Fail(s, reader_->ErrorText());
        if (entry.kind != EntryKind::File)
            continue;
        volumeDone_ = entry.splitAfter;
        volume = volume_;
        return Status::Ok;
    }
}

Status HeaderWalk::NextVolume() {
    // The reader refers to the source, so it is dropped first.
    reader_.reset();
    source_.reset();
    volumeDone_ = false;
    archiveHeaderRead_ = false;
    // volume_ is 0-based, so volumes 0 to 99999 are allowed and the step to index 100000 fails.
    if (volume_ + 1 >= kMaxVolumes)
        return Fail(Status::Damaged, "too many volumes");
    ++volume_;
    return Status::Ok;
}

// Reads the archive header of the volume volume_ once its bytes are there.
Status HeaderWalk::OpenVolume() {
    if (!reader_) {
        ByteSource* file = open_(volume_);
        // Nothing is created while the file is missing, so the next call asks open_ again.
        if (file == nullptr)
            return Status::NeedMore;
        source_ = std::make_unique<PresentRuns>(*file, present_, volume_);
        reader_ = std::make_unique<VolumeReader>(*source_);
        reader_->SetPassword(password_);
    }
    if (archiveHeaderRead_)
        return Status::Ok;
    const Status s = reader_->ReadArchiveHeader();
    if (s == Status::NeedMore)
        return s;
    if (s != Status::Ok)
        return Fail(s, reader_->ErrorText().empty() ? StatusText(s) : reader_->ErrorText());
    archiveHeaderRead_ = true;
    return Status::Ok;
}

Status HeaderWalk::Fail(Status status, const std::string& text) {
    failStatus_ = status;
    // The number shown is 1-based: a failure while volume_ is 2 reads "volume 3: ...". Dropping
    // reader and source ends all use of the caller's ByteSource.
    error_ = "volume " + std::to_string(volume_ + 1) + ": " + text;
    reader_.reset();
    source_.reset();
    return status;
}

} // namespace rar
