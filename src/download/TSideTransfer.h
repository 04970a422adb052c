#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class TDoneRanges;
class TMultipartHttpDownloader;
class TMyHttpCli;
class THttpCli;

// Fetches chosen regions of one later volume beside the volume in transfer, through a multipart
// downloader of its own, laid out in the same ranges the volume downloader will use: always the
// volume's first ranges (the archive headers by which the player's reader maps the volume), and
// on demand its tail (WantTail) and the bytes from a wanted offset on (WantFrom: SeekParts small
// ranges at once, then in order to the volume's end). Once all of that is in, or on Stop, the
// transfer ends.
//
// The volume is written under its real name + TemporarySuffix, out of the extractor's sight,
// with its record of done ranges beside the real name, as a volume an earlier playback left: the
// volume downloader resumes it from there when it reaches the volume. An earlier copy of the
// volume (moved aside, or left by an earlier side transfer) is resumed the same way. Done
// ranges go to `done` as they end, so the player can read them at once.
class TSideTransfer : public QObject {
    Q_OBJECT

public:
    using TEndedEvent = std::function<void(TSideTransfer* sender)>;

    // The first bytes of the volume fetched in any case: the ranges that hold them.
    static constexpr int64_t HeadWanted = 32768;
    // The record of done ranges is saved at most this often while ranges end.
    static constexpr int RecordSaveIntervalMs = 1000;

    // `url`: the volume's download URL; `volume` its 0-based index; archive volumes go to
    // `compressedDirectory`.
    TSideTransfer(std::size_t volume, QString url, QString compressedDirectory,
                  std::shared_ptr<TDoneRanges> done, QObject* owner = nullptr);
    // Stops a transfer still running.
    ~TSideTransfer() override;
    TSideTransfer(const TSideTransfer&) = delete;
    TSideTransfer& operator=(const TSideTransfer&) = delete;

    std::size_t Volume() const { return volume_; }
    // Raised from the event loop once the transfer has ended by itself (not on Stop).
    void SetOnEnded(TEndedEvent handler) { onEnded_ = std::move(handler); }

    void Start();
    // The last `length` bytes of the volume too.
    void WantTail(int64_t length);
    // The bytes from `offset` on, first the region after it in small ranges side by side, then
    // in order; a later call moves it.
    void WantFrom(int64_t offset);
    // Where the wanted bytes go on: the first byte from the wanted offset not done yet (-1 when
    // nothing is wanted).
    int64_t WantedNext() const;
    // Ends the transfer now: the ranges running are dropped, the record is saved and the file
    // stays under its temporary name.
    void Stop();
    bool Ended() const { return ended_; }

private:
    void HeaderEnd(THttpCli* sender);
    void PartDone(int index);
    void StartWanted();
    void StartPieces(int64_t at, int pieces, int64_t pieceLength);
    void StartInOrder(int64_t from, int running);
    void EndIfIdle();
    void End(bool raise);
    void SaveRecord(bool now);
    bool Laid() const;

    const std::size_t volume_;
    const QString url_;
    const QString compressedDirectory_;
    const QString source_;
    std::shared_ptr<TDoneRanges> done_;
    TMultipartHttpDownloader* multipart_ = nullptr;
    // The volume's real name and length, once the host has named it.
    QString target_;
    int64_t length_ = 0;
    int64_t tailLength_ = 0;
    int64_t want_ = -1;
    bool ended_ = false;
    QElapsedTimer recordSaved_;
    TEndedEvent onEnded_;
};
