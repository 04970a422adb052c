#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TDoneRanges;

namespace rar {
class FileSource;
} // namespace rar

// The path of volume `index` (0-based) once its file exists, else empty.
using TVolumePathFn = std::function<QString(std::size_t index)>;

// Which file a path named when it was opened.
struct TFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// The volume files of a download, opened for reading as bytes of them are done, and kept open
// while they are renamed. Not safe for concurrent use.
class TVolumeFiles {
public:
    TVolumeFiles(TVolumePathFn volumePath, std::shared_ptr<const TDoneRanges> done);
    ~TVolumeFiles();
    TVolumeFiles(const TVolumeFiles&) = delete;
    TVolumeFiles& operator=(const TVolumeFiles&) = delete;

    // The file of volume `index`, or nullptr while it cannot be read yet.
    rar::FileSource* Open(std::size_t index);
    // The run of done bytes of volume `index` from `offset`.
    std::uint64_t PresentRun(std::size_t index, std::uint64_t offset) const;

private:
    struct TOpenVolume {
        TFileIdentity identity;
        std::unique_ptr<rar::FileSource> file;
    };

    TVolumePathFn volumePath_;
    std::shared_ptr<const TDoneRanges> done_;
    std::vector<TOpenVolume> volumes_;
    std::vector<std::unique_ptr<rar::FileSource>> retired_;
};
