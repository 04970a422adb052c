#pragma once

#include "playback/TVolumeFiles.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class TDoneRanges;

namespace rar {
class FileSource;
class StoredEntryReader;
} // namespace rar

// The video's bytes read where the download puts them, at any offset, as far as the record of
// done ranges says they are there. TGrowingFileSource reads through it in place of the
// extracted file (SetVolumeBytes). Safe to call from any thread (the player's input thread
// reads, the window asks what is present).
class IVolumeBytes {
public:
    virtual ~IVolumeBytes() = default;
    // The video's size, or -1 while it is not known.
    virtual int64_t Size() = 0;
    // How many bytes from `offset` can be read now (0 when the byte at `offset` cannot).
    virtual int64_t PresentFrom(int64_t offset) = 0;
    // Copies up to `length` present bytes from `offset`; the count copied, -1 on failure.
    virtual int64_t ReadAt(int64_t offset, char* data, int64_t length) = 0;
    // Where the download must bring the bytes to read from `offset`: the volume's index and the
    // offset in it, or {-1, -1} while that is not known.
    virtual std::pair<int, int64_t> Locate(int64_t offset) = 0;
};

// A video that is itself the one volume: offsets are the file's.
class TPlainVolumeBytes : public IVolumeBytes {
public:
    // `volume`: the video's index among the download's volumes.
    TPlainVolumeBytes(QString path, int64_t size, std::shared_ptr<const TDoneRanges> done,
                      std::size_t volume = 0);
    ~TPlainVolumeBytes() override;
    int64_t Size() override { return size_; }
    int64_t PresentFrom(int64_t offset) override;
    int64_t ReadAt(int64_t offset, char* data, int64_t length) override;
    std::pair<int, int64_t> Locate(int64_t offset) override {
        return {static_cast<int>(volume_), offset};
    }

private:
    QString path_;
    int64_t size_;
    std::shared_ptr<const TDoneRanges> done_;
    std::size_t volume_;
    std::mutex mutex_;
    std::unique_ptr<rar::FileSource> file_;
};

// The stored (unpacked) video entry of a RAR set, read from its volumes and decrypted on the
// fly (rar::StoredEntryReader).
class TStoredVolumeBytes : public IVolumeBytes {
public:
    TStoredVolumeBytes(TVolumePathFn volumePath, std::shared_ptr<const TDoneRanges> done,
                       const QString& entryName, const QString& password);
    ~TStoredVolumeBytes() override;
    int64_t Size() override;
    int64_t PresentFrom(int64_t offset) override;
    int64_t ReadAt(int64_t offset, char* data, int64_t length) override;
    // The entry cannot be read this way (packed, damaged, wrong password): final.
    bool Failed();
    std::pair<int, int64_t> Locate(int64_t offset) override;

private:
    void Refresh();

    TVolumeFiles volumes_;
    std::unique_ptr<rar::StoredEntryReader> reader_;
    std::recursive_mutex mutex_;
    bool mapped_ = false;
    bool failed_ = false;
};
