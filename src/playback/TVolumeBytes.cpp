#include "playback/TVolumeBytes.h"

#include "download/TDoneRanges.h"
#include "rar/ByteSource.h"
#include "rar/StoredEntryReader.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <sys/stat.h>

namespace {

std::optional<TFileIdentity> IdentityOf(const QString& path) {
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0 ||
        !S_ISREG(info.st_mode))
        return std::nullopt;
    return TFileIdentity{info.st_dev, info.st_ino};
}

// The file now at `path` is the one opened (perhaps under another name).
bool SameFile(const QString& path, const TFileIdentity& identity) {
    const std::optional<TFileIdentity> now = IdentityOf(path);
    return now && now->device == identity.device && now->inode == identity.inode;
}

} // namespace

TPlainVolumeBytes::TPlainVolumeBytes(QString path, int64_t size,
                                     std::shared_ptr<const TDoneRanges> done, std::size_t volume)
    : path_(std::move(path)), size_(size), done_(std::move(done)), volume_(volume) {}

TPlainVolumeBytes::~TPlainVolumeBytes() = default;

int64_t TPlainVolumeBytes::PresentFrom(int64_t offset) {
    if (offset < 0 || offset >= size_)
        return 0;
    return static_cast<int64_t>(std::min<std::uint64_t>(
        done_->RunFrom(volume_, static_cast<std::uint64_t>(offset)), size_ - offset));
}

int64_t TPlainVolumeBytes::ReadAt(int64_t offset, char* data, int64_t length) {
    length = std::min(length, PresentFrom(offset));
    if (length <= 0)
        return 0;
    std::lock_guard lock(mutex_);
    if (!file_) {
        file_ = std::make_unique<rar::FileSource>();
        if (!file_->Open(path_.toStdString())) {
            file_.reset();
            return -1;
        }
    }
    const std::size_t got =
        file_->ReadAt(static_cast<std::uint64_t>(offset), data, static_cast<std::size_t>(length));
    return got == 0 ? -1 : static_cast<int64_t>(got);
}

TStoredVolumeBytes::TStoredVolumeBytes(TVolumePathFn volumePath,
                                       std::shared_ptr<const TDoneRanges> done,
                                       const QString& entryName, const QString& password)
    : volumePath_(std::move(volumePath)), done_(std::move(done)) {
    reader_ = std::make_unique<rar::StoredEntryReader>(
        [this](std::size_t index) { return Volume(index); },
        [this](std::size_t index, std::uint64_t offset) { return done_->RunFrom(index, offset); },
        entryName.toStdString(), password.toStdString());
}

TStoredVolumeBytes::~TStoredVolumeBytes() = default;

rar::FileSource* TStoredVolumeBytes::Volume(std::size_t index) {
    if (index >= rar::StoredEntryReader::kMaxVolumes)
        return nullptr;
    // A volume is opened only once bytes of it are done: before that its file may still be
    // the placeholder that is replaced when the real name is known.
    const QString path = volumePath_(index);
    TOpenVolume* open = index < volumes_.size() ? &volumes_[index] : nullptr;
    // The file opened is read as long as the path names it (renamed or not).
    if (open && open->file && SameFile(path, open->identity))
        return open->file.get();
    if (path.isEmpty() || done_->RunFrom(index, 0) == 0)
        return nullptr;
    auto file = std::make_unique<rar::FileSource>();
    const std::optional<TFileIdentity> identity = IdentityOf(path);
    if (!identity || !file->Open(path.toStdString()))
        return nullptr;
    if (volumes_.size() <= index)
        volumes_.resize(index + 1);
    open = &volumes_[index];
    // A volume made afresh under another name replaces the file that was read: the old one
    // stays alive, as the reader may hold it while it reads a head.
    if (open->file)
        retired_.push_back(std::move(open->file));
    *open = {*identity, std::move(file)};
    return open->file.get();
}

void TStoredVolumeBytes::Refresh() {
    std::lock_guard lock(mutex_);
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
    const auto where = offset < 0 ? std::nullopt : reader_->Locate(reader_->NeededFrom(offset));
    if (!where)
        return {-1, -1};
    return {static_cast<int>(where->volume), static_cast<int64_t>(where->offset)};
}
