#pragma once

// Walks the file headers of a volume set in archive order, straight from the volume files,
// while they are still being downloaded in any order: only the bytes of the headers need be
// present, not the data between them.
//
// An entry's data is stepped over by the size its header gives (VolumeReader checks it), and a
// piece that continues in the next volume is the last entry of its volume, so the walk goes on
// at the next volume's head without the bytes after it. So a small file stored after a large
// one is found from the heads of the volumes and the few bytes around its own header.
//
// Which bytes of a volume are present is asked of the caller (PresentRunFn): a volume file that
// is written out of order has holes, and its size on disk says nothing about them.
//
//   rar::HeaderWalk walk(open, present, password);
//   rar::Entry entry;
//   std::size_t volume = 0;
//   while (walk.Next(entry, volume) == rar::Status::Ok) ...use entry...;
//   // NeedMore: call Next again once more bytes are present; EndOfArchive: the set ended.
//
// Not safe for concurrent use; the two functions it is given are called from the thread that
// calls it.

#include "rar/ByteSource.h"
#include "rar/RarTypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rar {

class VolumeReader;

// The length of the run of present bytes starting at `offset` of volume `volume` (0-based);
// 0 when that byte is absent.
using PresentRunFn = std::function<std::uint64_t(std::size_t volume, std::uint64_t offset)>;
// The bytes of volume `volume`, or nullptr while it has no file. The caller owns the source
// and keeps it alive as long as the walk.
using VolumeOpenFn = std::function<ByteSource*(std::size_t volume)>;

class HeaderWalk {
public:
    // No set has more volumes than this (a bound on untrusted headers).
    static constexpr std::size_t kMaxVolumes = 100000;

    // `password` (UTF-8) for encrypted headers.
    HeaderWalk(VolumeOpenFn open, PresentRunFn present, std::string password);
    ~HeaderWalk();
    HeaderWalk(const HeaderWalk&) = delete;
    HeaderWalk& operator=(const HeaderWalk&) = delete;

    // The next file header of the set (directories, and pieces that continue an entry of the
    // volume before, included; service headers skipped), with the 0-based volume it lies in.
    // NeedMore while the bytes of the next header (or a volume's file) are absent: nothing is
    // lost, call again later. EndOfArchive once the last volume's end block is read. Otherwise
    // the final error (ErrorText): NotRar, Damaged, PasswordRequired, BadPassword, Unsupported.
    Status Next(Entry& entry, std::size_t& volume);

    // The volume whose headers are read now.
    std::size_t Volume() const { return volume_; }
    const std::string& ErrorText() const { return error_; }

private:
    class PresentRuns;

    Status OpenVolume();
    Status NextVolume();
    Status Fail(Status status, const std::string& text);

    VolumeOpenFn open_;
    PresentRunFn present_;
    std::string password_;

    std::size_t volume_ = 0;
    std::unique_ptr<PresentRuns> source_;
    std::unique_ptr<VolumeReader> reader_;
    bool archiveHeaderRead_ = false;
    // The entry returned last continues in the next volume: nothing of this one follows.
    bool volumeDone_ = false;
    bool ended_ = false;
    Status failStatus_ = Status::Ok;
    std::string error_;
};

} // namespace rar
