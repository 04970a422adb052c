#pragma once

#include <QFile>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class IVolumeBytes;

// A video file that is still being written, read as a byte stream by the player's input thread
// while its owner (the GUI thread) reports how far the file is written.
//
// Owner side: SetFinalSize once the whole size is known, SetWrittenSize whenever a further
// leading part of the file holds its final bytes (for an extracted file its size on disk; for a
// download with holes only its unbroken head, never the file size), SetComplete once nothing
// more comes. SetOpened once the media is open, Abort before the reader is stopped.
//
// Reader side: Open, Read, Seek, Close. A read waits until all the bytes it asks for are
// written, so it never ends short or early except at the true end of a complete file, with one
// exception while the media is opening (from Open until SetOpened): a read that starts beyond
// the written part ends at once as if the file ended there. A demuxer that looks for an index
// at the end of the file then plays without it instead of waiting for the whole download. (The
// seek itself succeeds: libVLC's prefetch layer, which makes the seek, takes a failed seek for a
// broken stream and ends the playback.) Once open, a read beyond the written part waits.
//
// Reading from the volumes (SetVolumeBytes): the reads take the video's bytes from where the
// download puts them, at any offset, instead of from the file; a read waits until the byte at
// its offset is present and then takes the present bytes from there (ending short where they
// end), and the written size is not used. The same opening rule holds for a read that starts
// beyond the present bytes; one that starts where a run of present bytes ends waits.
//
// Every member is safe to call from any thread; the reader side is meant for one thread at a
// time (calls from several are serialized).
class TGrowingFileSource {
public:
    // A size not known yet.
    static constexpr int64_t UnknownSize = -1;
    // How often a waiting read looks at the file's size on disk when polling is on.
    static constexpr std::chrono::milliseconds PollInterval{100};
    // How often a waiting read from the volumes looks at what is present: nothing tells it when
    // a range ends, and a seek waits for small ranges that end every few milliseconds.
    static constexpr std::chrono::milliseconds VolumePollInterval{10};

    explicit TGrowingFileSource(QString fileName);
    TGrowingFileSource(const TGrowingFileSource&) = delete;
    TGrowingFileSource& operator=(const TGrowingFileSource&) = delete;

    // Owner side.
    // The file's whole size; reads end and seeks are bounded there. Negative sizes are ignored.
    void SetFinalSize(int64_t size);
    // The bytes from offset 0 up to `size` are written; the count never goes back.
    void SetWrittenSize(int64_t size);
    // Nothing more is written: reads no longer wait and end at the file's end.
    void SetComplete();
    // A waiting read also takes the file's size on disk as its written size (for a file that
    // is written in order and has no owner to report it).
    void SetPollFileSize(bool poll);
    // The media is open: from now on a read beyond the written part waits for its bytes.
    void SetOpened();
    // Reads go to `bytes` from the next Open on. Set before the reader starts.
    void SetVolumeBytes(std::shared_ptr<IVolumeBytes> bytes);
    // Called on the reader's thread when a read from the volumes must wait, with the first
    // absent offset it needs; the handler must be safe to call from that thread.
    void SetOnWantBytes(std::function<void(int64_t offset)> handler);
    // Ends a waiting read at once with an error; reads, seeks and opens fail until ClearAbort.
    void Abort();
    // Allows reading again once the aborted reader has been stopped.
    void ClearAbort();

    // Reader side.
    // (Re)opens the file for reading at offset 0; the media is opening again. False on failure.
    bool Open();
    // Reads `length` bytes at the read offset, waiting for them to be written. The count read
    // (less than `length` only at the end of the file, or where the present bytes end when
    // reading from the volumes), 0 at the end (or beyond the written part while opening), -1 on
    // abort or failure.
    int64_t Read(char* data, int64_t length);
    // Moves the read offset; false when the offset is negative or lies beyond the final size, or
    // the source is aborted or closed.
    bool Seek(int64_t offset);
    void Close();

    // Observation.
    const QString& FileName() const { return fileName_; }
    int64_t FinalSize() const;
    int64_t WrittenSize() const;
    bool Complete() const;
    bool Opened() const;
    bool Aborted() const;
    // A read is waiting for bytes not written yet.
    bool WaitingForData() const;
    // Where the last read ended: the byte the player takes next.
    int64_t ServedOffset() const;

private:
    // What a read may do once it has waited.
    struct TReadPlan {
        int64_t offset = 0;
        int64_t length = 0; // bytes to read; 0 at the end, -1 on abort or failure
    };

    TReadPlan WaitForReadable(int64_t length);
    bool NotWrittenWhileOpening(int64_t offset) const;
    bool Readable(int64_t end) const;
    int64_t ReadEnd() const;
    void WaitForMoreData(std::unique_lock<std::mutex>& lock);
    void PollFileSize(std::unique_lock<std::mutex>& lock);
    int64_t ReadFile(const TReadPlan& plan, char* data);
    void UpdateWrittenSize(int64_t size);
    int64_t ReadVolumeBytes(char* data, int64_t length);
    int64_t WaitForPresent(int64_t offset, int64_t length);

    const QString fileName_;

    // The file and the read offset: touched by the reader side only, serialized by readerMutex_.
    std::mutex readerMutex_;
    QFile file_;
    std::shared_ptr<IVolumeBytes> volumeBytes_;
    std::function<void(int64_t)> onWantBytes_;

    // What owner and reader share, under stateMutex_.
    mutable std::mutex stateMutex_;
    std::condition_variable changed_;
    int64_t offset_ = 0;
    int64_t finalSize_ = UnknownSize;
    int64_t writtenSize_ = 0;
    bool complete_ = false;
    bool pollFileSize_ = false;
    bool opened_ = false;
    bool aborted_ = false;
    bool fileOpen_ = false;
    int waitingReads_ = 0;
};
