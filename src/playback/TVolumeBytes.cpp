/*
 * Two ways to read the video where the download writes it, each bounded by the done ranges.
 * TPlainVolumeBytes reads one volume file directly. TStoredVolumeBytes maps a stored RAR entry
 * across volumes through a StoredEntryReader and a shared TVolumeFiles. Each method locks the
 * object's mutex. TStoredVolumeBytes re-enters its recursive mutex through Refresh, which keeps
 * calling the reader until the entry is either mapped or found unreadable.
 */
#include "playback/TVolumeBytes.h"

#include "download/TDoneRanges.h"
#include "rar/ByteSource.h"
#include "rar/StoredEntryReader.h"

#include <algorithm>

TPlainVolumeBytes::TPlainVolumeBytes(QString path, int64_t size,
                                     std::shared_ptr<const TDoneRanges> done, std::size_t volume)
    : path_(std::move(path)), size_(size), done_(std::move(done)), volume_(volume) {}

TPlainVolumeBytes::~TPlainVolumeBytes() = default;

int64_t TPlainVolumeBytes::PresentFrom(int64_t offset) {
    if (offset < 0 || offset >= size_)
        return 0;
    // The present count is the done run from offset, capped at the bytes left: with a size of
    // 1000, an offset of 900 and a run of 500, the result is 100.
    return static_cast<int64_t>(std::min<std::uint64_t>(
        done_->RunFrom(volume_, static_cast<std::uint64_t>(offset)), size_ - offset));
}

int64_t TPlainVolumeBytes::ReadAt(int64_t offset, char* data, int64_t length) {
    // Clamped to the present bytes, so a read never reaches bytes not downloaded yet; returns 0
    // when none are present.
    length = std::min(length, PresentFrom(offset));
    if (length <= 0)
        return 0;
    std::lock_guard lock(mutex_);
    // The file is opened on first read, under the lock. After a failed open the next read tries
    // again.
    if (!file_) {
        file_ = std::make_unique<rar::FileSource>();
        if (!file_->Open(path_.toStdString())) {
            file_.reset();
            return -1;
        }
    }
    const std::size_t got =
        file_->ReadAt(static_cast<std::uint64_t>(offset), data, static_cast<std::size_t>(length));
    // Getting zero bytes from a range reported present counts as a failure.
    return got == 0 ? -1 : static_cast<int64_t>(got);
}

TStoredVolumeBytes::TStoredVolumeBytes(TVolumePathFn volumePath,
                                       std::shared_ptr<const TDoneRanges> done,
                                       const QString& entryName, const QString& password)
    : volumes_(std::move(volumePath), std::move(done)) {
    reader_ = std::make_unique<rar::StoredEntryReader>(
        [this](std::size_t index) { return volumes_.Open(index); },
        [this](std::size_t index, std::uint64_t offset) {
            return volumes_.PresentRun(index, offset);
        },
        entryName.toStdString(), password.toStdString());
}

TStoredVolumeBytes::~TStoredVolumeBytes() = default;

void TStoredVolumeBytes::Refresh() {
    std::lock_guard lock(mutex_);
    // Mapped and failed are both final, so once either is set the reader is not consulted again.
    if (mapped_ || failed_)
        return;
    const rar::Status s = reader_->Refresh();
    mapped_ = s == rar::Status::Ok;
    failed_ = s != rar::Status::Ok && s != rar::Status::NeedMore;
}

bool TStoredVolumeBytes::Failed() {
    std::lock_guard lock(mutex_);
    Refresh();
    return failed_;
}

int64_t TStoredVolumeBytes::Size() {
    std::lock_guard lock(mutex_);
    Refresh();
    return reader_->Found() ? static_cast<int64_t>(reader_->Size()) : -1;
}

int64_t TStoredVolumeBytes::PresentFrom(int64_t offset) {
    std::lock_guard lock(mutex_);
    Refresh();
    if (offset < 0 || !reader_->Found())
        return 0;
    return static_cast<int64_t>(reader_->PresentFrom(static_cast<std::uint64_t>(offset)));
}

int64_t TStoredVolumeBytes::ReadAt(int64_t offset, char* data, int64_t length) {
    std::lock_guard lock(mutex_);
    if (offset < 0 || length <= 0 || !reader_->Found())
        return 0;
    int64_t done = 0;
    // Loops because the reader may return fewer bytes than asked, for example at a volume
    // boundary; it stops at the first zero read and returns what was copied.
    while (done < length) {
        const std::size_t got =
            reader_->ReadAt(static_cast<std::uint64_t>(offset + done), data + done,
                            static_cast<std::size_t>(length - done));
        if (got == 0)
            break;
        done += static_cast<int64_t>(got);
    }
    return done;
}

std::pair<int, int64_t> TStoredVolumeBytes::Locate(int64_t offset) {
    std::lock_guard lock(mutex_);
    Refresh();
    // The offset is first turned into the one the reader needs to start from (NeededFrom), then
    // located in a volume. A negative offset or an unknown place gives {-1, -1}.
    const auto where = offset < 0 ? std::nullopt : reader_->Locate(reader_->NeededFrom(offset));
    if (!where)
        return {-1, -1};
    return {static_cast<int>(where->volume), static_cast<int64_t>(where->offset)};
}
