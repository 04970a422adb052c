#include "playback/TVolumeFiles.h"

#include "download/TDoneRanges.h"
#include "rar/ByteSource.h"
#include "rar/HeaderWalk.h"

#include <QFile>
#include <optional>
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

TVolumeFiles::TVolumeFiles(TVolumePathFn volumePath, std::shared_ptr<const TDoneRanges> done)
    : volumePath_(std::move(volumePath)), done_(std::move(done)) {}

TVolumeFiles::~TVolumeFiles() = default;

rar::FileSource* TVolumeFiles::Open(std::size_t index) {
    if (index >= rar::HeaderWalk::kMaxVolumes)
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
    // stays alive, as a reader may hold it while it reads a head.
    if (open->file)
        retired_.push_back(std::move(open->file));
    *open = {*identity, std::move(file)};
    return open->file.get();
}

std::uint64_t TVolumeFiles::PresentRun(std::size_t index, std::uint64_t offset) const {
    return done_->RunFrom(index, offset);
}
