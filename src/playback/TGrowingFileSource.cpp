/*
 * Serves a file that is still being written to one reader thread while owner calls update the
 * shared state under stateMutex_ and wake waiting reads through changed_. Each reader call takes
 * readerMutex_ first and stateMutex_ only briefly after it; every place that takes both keeps that
 * order, and the waits release only stateMutex_, so owner setters are never held up by a waiting
 * read or a disk read. Read goes one of two ways: through WaitForPresent and IVolumeBytes::ReadAt
 * when volume bytes are set, or through WaitForReadable and ReadFile on the QFile. The read offset
 * moves only after a successful read or Seek.
 */
#include "playback/TGrowingFileSource.h"

#include "playback/TVolumeBytes.h"

#include <QFileInfo>
#include <algorithm>
#include <limits>

namespace {

// The size of the file on disk now, or -1.
int64_t SizeOnDisk(const QString& fileName) {
    const QFileInfo info(fileName);
    return info.exists() ? info.size() : -1;
}

} // namespace

TGrowingFileSource::TGrowingFileSource(QString fileName)
    : fileName_(std::move(fileName)), file_(fileName_) {}

// Clamping keeps writtenSize_ at most finalSize_: with 5000 bytes written and a final size of
// 4000, the written size becomes 4000.
void TGrowingFileSource::SetFinalSize(int64_t size) {
    if (size < 0)
        return;
    std::lock_guard lock(stateMutex_);
    finalSize_ = size;
    writtenSize_ = std::min(writtenSize_, size);
    changed_.notify_all();
}

void TGrowingFileSource::SetWrittenSize(int64_t size) {
    std::lock_guard lock(stateMutex_);
    // UpdateWrittenSize ignores negative sizes and never lowers the count.
    UpdateWrittenSize(size);
    changed_.notify_all();
}

void TGrowingFileSource::SetComplete() {
    std::lock_guard lock(stateMutex_);
    complete_ = true;
    changed_.notify_all();
}

void TGrowingFileSource::SetPollFileSize(bool poll) {
    std::lock_guard lock(stateMutex_);
    pollFileSize_ = poll;
    changed_.notify_all();
}

// There is no notify: a read already waiting got past the opening rule before it began to wait, so
// this does not change what it waits for.
void TGrowingFileSource::SetOpened() {
    std::lock_guard lock(stateMutex_);
    opened_ = true;
}

void TGrowingFileSource::Abort() {
    std::lock_guard lock(stateMutex_);
    aborted_ = true;
    changed_.notify_all();
}

// There is no notify: an abort ends every wait, so no read is left waiting to be woken.
void TGrowingFileSource::ClearAbort() {
    std::lock_guard lock(stateMutex_);
    aborted_ = false;
}

// readerMutex_ keeps the source from changing while a read is using it.
void TGrowingFileSource::SetVolumeBytes(std::shared_ptr<IVolumeBytes> bytes) {
    std::lock_guard reader(readerMutex_);
    volumeBytes_ = std::move(bytes);
}

void TGrowingFileSource::SetOnWantBytes(std::function<void(int64_t offset)> handler) {
    std::lock_guard reader(readerMutex_);
    onWantBytes_ = std::move(handler);
}

bool TGrowingFileSource::Open() {
    std::lock_guard reader(readerMutex_);
    // The abort check follows the reset, so an aborted source stays closed at offset 0.
    file_.close();
    {
        std::lock_guard lock(stateMutex_);
        fileOpen_ = false;
        opened_ = false;
        offset_ = 0;
        if (aborted_)
            return false;
    }
    // With volume bytes the file is never opened, yet fileOpen_ is still set because reads then
    // never touch file_.
    if (!volumeBytes_ && !file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    std::lock_guard lock(stateMutex_);
    fileOpen_ = true;
    return true;
}

int64_t TGrowingFileSource::Read(char* data, int64_t length) {
    if (length < 0 || data == nullptr)
        return -1;
    if (length == 0)
        return 0;
    std::lock_guard reader(readerMutex_);
    if (volumeBytes_)
        return ReadVolumeBytes(data, length);
    // A plan length of 0 (end) or -1 (abort) is returned as it is.
    const TReadPlan plan = WaitForReadable(length);
    if (plan.length <= 0)
        return plan.length;
    return ReadFile(plan, data);
}

bool TGrowingFileSource::Seek(int64_t offset) {
    std::lock_guard reader(readerMutex_);
    std::lock_guard lock(stateMutex_);
    // An offset equal to ReadEnd is accepted and the next read returns 0; while the final size is
    // unknown, ReadEnd is the largest int64_t, so any non-negative offset passes. A seek never
    // waits for data.
    if (!fileOpen_ || aborted_ || offset < 0 || offset > ReadEnd())
        return false;
    offset_ = offset;
    return true;
}

void TGrowingFileSource::Close() {
    std::lock_guard reader(readerMutex_);
    file_.close();
    std::lock_guard lock(stateMutex_);
    fileOpen_ = false;
    opened_ = false;
}

int64_t TGrowingFileSource::FinalSize() const {
    std::lock_guard lock(stateMutex_);
    return finalSize_;
}

int64_t TGrowingFileSource::WrittenSize() const {
    std::lock_guard lock(stateMutex_);
    return writtenSize_;
}

bool TGrowingFileSource::Complete() const {
    std::lock_guard lock(stateMutex_);
    return complete_;
}

bool TGrowingFileSource::Opened() const {
    std::lock_guard lock(stateMutex_);
    return opened_;
}

bool TGrowingFileSource::Aborted() const {
    std::lock_guard lock(stateMutex_);
    return aborted_;
}

bool TGrowingFileSource::WaitingForData() const {
    std::lock_guard lock(stateMutex_);
    return waitingReads_ > 0;
}

int64_t TGrowingFileSource::ServedOffset() const {
    std::lock_guard lock(stateMutex_);
    return offset_;
}

// The offset is taken under the lock, and the wait and the read then run without it, so owner
// calls go on meanwhile. With a final size of 1000 and an offset of 900, a request for 4096 bytes
// is cut to 100.
int64_t TGrowingFileSource::ReadVolumeBytes(char* data, int64_t length) {
    int64_t offset = 0;
    {
        std::lock_guard lock(stateMutex_);
        if (!fileOpen_ || aborted_)
            return -1;
        offset = offset_;
        if (offset >= ReadEnd())
            return 0;
        length = std::min(length, ReadEnd() - offset);
    }
    length = WaitForPresent(offset, length);
    if (length <= 0)
        return length;
    const int64_t got = volumeBytes_->ReadAt(offset, data, length);
    if (got <= 0)
        return -1;
    std::lock_guard lock(stateMutex_);
    offset_ = offset + got;
    return got;
}

// How many of the `length` bytes at `offset` a read from the volumes takes once it has waited
// for the first of them: those present from `offset` on (the download fills whole ranges in any
// order, so waiting for the rest could hold back bytes that are there for a long time), 0 for
// the end (or, while opening, an absent byte beyond the present ones), -1 on abort.
int64_t TGrowingFileSource::WaitForPresent(int64_t offset, int64_t length) {
    // A read that goes on from present bytes waits also while opening, as one at the written
    // end of the file does: libVLC's prefetch reads along to the edge of the download at once,
    // and an end there would be the end of the stream for good.
    const bool alongPresent = offset > 0 && volumeBytes_->PresentFrom(offset - 1) > 0;
    // The handler is called at most once per read, with stateMutex_ released so it may call the
    // owner setters; continue then looks at the present bytes again before any wait.
    bool told = false;
    for (;;) {
        // Asked outside stateMutex_, so the volume bytes are never queried while the shared state
        // is locked.
        const int64_t present = volumeBytes_->PresentFrom(offset);
        std::unique_lock lock(stateMutex_);
        if (aborted_)
            return -1;
        if (present > 0)
            return std::min(present, length);
        if (complete_ || (present == 0 && !opened_ && !alongPresent))
            return present;
        if (!told && onWantBytes_) {
            told = true;
            lock.unlock();
            onWantBytes_(offset + present);
            continue;
        }
        ++waitingReads_;
        // A timed wait, because new volume bytes arrive without any notify.
        changed_.wait_for(lock, VolumePollInterval);
        --waitingReads_;
    }
}

TGrowingFileSource::TReadPlan TGrowingFileSource::WaitForReadable(int64_t length) {
    std::unique_lock lock(stateMutex_);
    if (!fileOpen_ || aborted_)
        return {offset_, -1};
    const int64_t end = ReadEnd();
    if (offset_ >= end)
        return {offset_, 0};
    // With offset_ 900 and a final size of 1000, at most 100 bytes are wanted, and the read waits
    // until 1000 bytes are written or the file is complete.
    const int64_t wanted = std::min(length, end - offset_);
    PollFileSize(lock);
    // The comparison is strict: with 500 bytes written, a read at 500 waits even while opening,
    // while a read at 501 ends at once.
    if (NotWrittenWhileOpening(offset_))
        return {offset_, 0};
    // The loop checks again after every wakeup, so spurious or unrelated wakeups only lead to
    // another wait.
    while (!aborted_ && !Readable(offset_ + wanted))
        WaitForMoreData(lock);
    if (aborted_)
        return {offset_, -1};
    return {offset_, wanted};
}

bool TGrowingFileSource::NotWrittenWhileOpening(int64_t offset) const {
    // The opening rule applies only from Open until SetOpened, and never once the file is
    // complete.
    return !opened_ && !complete_ && offset > writtenSize_;
}

bool TGrowingFileSource::Readable(int64_t end) const {
    return complete_ || writtenSize_ >= end;
}

int64_t TGrowingFileSource::ReadEnd() const {
    return finalSize_ == UnknownSize ? std::numeric_limits<int64_t>::max() : finalSize_;
}

void TGrowingFileSource::WaitForMoreData(std::unique_lock<std::mutex>& lock) {
    // Counted for WaitingForData; without polling, only an owner call can end the wait.
    ++waitingReads_;
    if (pollFileSize_)
        changed_.wait_for(lock, PollInterval);
    else
        changed_.wait(lock);
    PollFileSize(lock);
    --waitingReads_;
}

void TGrowingFileSource::PollFileSize(std::unique_lock<std::mutex>& lock) {
    if (!pollFileSize_)
        return;
    // The lock is released around the disk query so that a slow file system does not block the
    // owner setters.
    lock.unlock();
    const int64_t size = SizeOnDisk(fileName_);
    lock.lock();
    UpdateWrittenSize(size);
}

int64_t TGrowingFileSource::ReadFile(const TReadPlan& plan, char* data) {
    // The file is read without stateMutex_; the loop gathers short reads until the plan is met or
    // the file gives 0.
    if (!file_.seek(plan.offset))
        return -1;
    int64_t done = 0;
    while (done < plan.length) {
        const int64_t count = file_.read(data + done, plan.length - done);
        if (count < 0)
            return -1;
        if (count == 0)
            break;
        done += count;
    }
    std::lock_guard lock(stateMutex_);
    // The offset moves by what was actually read, even after a short read.
    offset_ = plan.offset + done;
    // The owner reported bytes the file does not hold: an error unless the file is complete.
    if (done == 0 && !complete_)
        return -1;
    return done;
}

void TGrowingFileSource::UpdateWrittenSize(int64_t size) {
    if (size < 0)
        return;
    // Clamped to the final size: a size of 1200 on disk with a final size of 1000 counts as 1000,
    // and std::max keeps the count from going back.
    if (finalSize_ != UnknownSize)
        size = std::min(size, finalSize_);
    writtenSize_ = std::max(writtenSize_, size);
}
