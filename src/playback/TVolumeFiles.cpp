#include "playback/TVolumeFiles.h"

#include "download/TDoneRanges.h"
#include "rar/ByteSource.h"
#include "rar/HeaderWalk.h"

#include <QFileInfo>

TVolumeFiles::TVolumeFiles(TVolumePathFn volumePath, std::shared_ptr<const TDoneRanges> done)
    : volumePath_(std::move(volumePath)), done_(std::move(done)) {}

TVolumeFiles::~TVolumeFiles() = default;

rar::FileSource* TVolumeFiles::Open(std::size_t index) {
    if (index < files_.size() && files_[index])
        return files_[index].get();
    if (index >= rar::HeaderWalk::kMaxVolumes)
        return nullptr;
    // A volume is opened only once bytes of it are done: before that its file may still be
    // the placeholder that is replaced when the real name is known.
    const QString path = volumePath_(index);
    if (path.isEmpty() || done_->RunFrom(index, 0) == 0 || !QFileInfo::exists(path))
        return nullptr;
    auto file = std::make_unique<rar::FileSource>();
    if (!file->Open(path.toStdString()))
        return nullptr;
    if (files_.size() <= index)
        files_.resize(index + 1);
    files_[index] = std::move(file);
    return files_[index].get();
}

std::uint64_t TVolumeFiles::PresentRun(std::size_t index, std::uint64_t offset) const {
    return done_->RunFrom(index, offset);
}
