#pragma once

#include "download/IVideoExtraction.h"
#include "download/TMultipartHttpDownloader.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QTimer;
class TDoneRanges;
class TSideTransfer;

// The name's extension is that of a playable video (such a volume needs no extraction).
bool IsVideoFile(const QString& fileName);

// "Not enough free space in FOLDER: the video needs X, Y is free." when a file of `length`
// bytes does not fit the free space of `folder`; empty when it fits or the space is unknown.
QString SpaceShortage(const QString& folder, int64_t length);

// Fetches the volumes of one video strictly one after another through the shared multipart
// downloader, so that extraction and playback can begin long before the last volume is in.
//
// Each volume starts under a placeholder name (CompressedDirectory + "file.part<n>.rar"); the
// first answer that comes from where the file lives gives its real name (a playable video goes
// to UncompressedDirectory) and its size, which sets the range count (one per whole MiB, at
// least 100). The head of a volume, the bytes a video needs before it is played and the
// archive headers in front of them, comes first in HeadParts small ranges on all RunningParts
// connections at once; then up to eleven ranges run, always the earliest ones, so the file
// fills from its start; every time a further leading part is complete OnDataAvailable tells
// the decompressor.
//
// A volume an earlier playback left (moved aside, see EarlierSuffix) is taken back when the
// host has named the volume: kept as it is when it is verified complete (its record of done
// ranges, made for the same link, covers it, its size is the host's length, and for an archive
// volume its headers read to its end); resumed from its record otherwise, under a temporary name
// until every byte of it is in; downloaded afresh when the record is missing or does not match the
// file or the host's length. A kept volume, and a resumed one once it is complete, raise one
// OnDataAvailable with their full length. The record is saved beside the volume as ranges end (at
// most once per RecordSaveIntervalMs) and whenever a volume ends or the download stops.
// While bytes arrive but the count the extractor has does not grow (a resumed volume, a slow
// leading range), that count is written again at most once per ProgressRepeatIntervalMs, so
// that the extractor, which gives up after a long silence, sees that the download is alive.
//
// The next volume starts from the event loop once the multipart downloader has reported the
// end of a volume and the decompressor is idle (re-checked from a timer, never by spinning a
// nested loop under a running notification). A volume that fails is tried again a few times
// with a growing pause before it is skipped; skips and retries show in the progress texts. A
// host that answers a volume's ranges with other bytes than asked for ends the whole download
// with the multipart downloader's message.
//
// Beside the volume in transfer, other volumes may be fetched in part by side transfers
// (TSideTransfer) of their own: with TailEarly, right after the first head, the heads of the later
// volumes, so that the player's reader can map the whole video, and the video's tail from the
// last volume, so that the demuxer finds its index when it opens (the tail of a single volume
// comes through the transfer itself); and a wait of the player in a later volume gets a second
// side transfer from there. Such a volume stays out of the extractor's sight under its temporary
// name with its record, and is resumed from them when the download reaches it.
//
// The multipart downloader's events are hooked by SetMultipartDownloader and unhooked when the
// downloader dies; a downloader that dies during a transfer aborts it.
class TDownloader : public QObject {
    Q_OBJECT

public:
    using TProgressEvent = std::function<void(const QString& sizeText, const QString& receivedText,
                                              const QString& speedText, const QString& percentText,
                                              const QString& elapsedText, int position, int max)>;
    using TNotifyEvent = std::function<void(TDownloader* sender)>;
    using TVideoFileReadyEvent = std::function<void(TDownloader* sender, const QString& fileName)>;

    // The size the extracted (or directly downloaded) file must pass before it is played; a
    // video no longer than this plays once it is whole.
    static constexpr int64_t VideoReadySize = 1024000;
    // Ranges of a volume at least, and one per this many bytes when that is more.
    static constexpr int MinPartCount = 100;
    static constexpr int64_t BytesPerPart = 1048576;
    // Ranges that run at once.
    static constexpr int RunningParts = 11;
    // Room in the head for the archive headers and small entries in front of the video.
    static constexpr int64_t HeadHeaderRoom = 32768;
    // The ranges of a volume's head: two for each running connection.
    static constexpr int HeadParts = 2 * RunningParts;
    // Available stops at the start of the last range of the complete leading run, so the
    // head holds one range more than the bytes it must make available.
    static constexpr int64_t HeadPartSize =
        (VideoReadySize + 1 + HeadHeaderRoom + HeadParts - 2) / (HeadParts - 1);
    static constexpr int64_t HeadSize = HeadParts * HeadPartSize;
    static_assert((HeadParts - 1) * HeadPartSize >= VideoReadySize + 1 + HeadHeaderRoom);
    // Where the player waits for bytes (seek ahead), the next SeekRegionSize bytes are cut into
    // SeekParts small ranges, which start at once beside the ranges running, so that the
    // region arrives side by side, as the head does; the connections go back to RunningParts as
    // those end.
    static constexpr int SeekParts = RunningParts;
    static constexpr int64_t SeekRegionSize = 2 * 1024 * 1024;
    static constexpr int64_t SeekPartSize = (SeekRegionSize + SeekParts - 1) / SeekParts;
    // Early side transfers that run at once (each fetches a volume's head, the last one the
    // tail too).
    static constexpr int EarlySides = 4;
    // The last bytes of the video fetched early (TailEarly).
    static constexpr int64_t TailSize = 4 * 1024 * 1024;
    // The range of Position in OnProgress: the head's share that has arrived, x 500.
    static constexpr int ProgressMax = 500;

    explicit TDownloader(QObject* owner = nullptr);
    ~TDownloader() override;

    // Prefix of volume files, used unchanged (so it ends with "/").
    void SetCompressedDirectory(const QString& directory) { compressedDirectory_ = directory; }
    // Folder of volumes that are themselves playable videos.
    void SetUncompressedDirectory(const QString& directory) { uncompressedDirectory_ = directory; }
    // Not owned; may be none.
    void SetDecompressor(IVideoExtraction* decompressor) { decompressor_ = decompressor; }
    void SetOnProgress(TProgressEvent handler) { onProgress_ = std::move(handler); }
    void SetOnVideoFileReady(TVideoFileReadyEvent handler) {
        onVideoFileReady_ = std::move(handler);
    }
    void SetOnDataAvailable(TNotifyEvent handler) { onDataAvailable_ = std::move(handler); }
    // Stores the component (not owned) and hooks its four events.
    void SetMultipartDownloader(TMultipartHttpDownloader* downloader);

    // Download URLs, one per volume, in volume order.
    QStringList Links;

    // Resets and starts the first volume. Raises when Links is empty.
    void Start();
    // The player waits for the bytes of volume `volume` from `offset` on (seek ahead): the
    // SeekRegionSize bytes from there that nobody has asked for yet are cut into SeekParts
    // small ranges, started at once once the head is in; then the ranges of the volume in
    // transfer that are not started yet go from there on in order, and the earlier ones follow
    // when those have all started; a later call moves it again. Ranges already running finish.
    // A want in a later volume goes to a side transfer of that volume (the one before it, if
    // another, stops); a want in an earlier volume changes nothing.
    void WantBytes(int volume, int64_t offset);
    // The player needs to know where the video's bytes lie in the later volumes: their heads are
    // fetched beside the volume in transfer, once per Start (with TailEarly this happens right
    // after the first head anyway).
    void WantHeads();
    // (100 x VolumeIndex + the current volume's ContiguousPercent) / number of links.
    void UpdateOverallPercent();

    TMultipartHttpDownloader* Multipart() const { return multipart_; }
    IVideoExtraction* Decompressor() const { return decompressor_; }
    const QString& CompressedDirectory() const { return compressedDirectory_; }
    const QString& UncompressedDirectory() const { return uncompressedDirectory_; }
    int VolumeIndex() const { return volumeIndex_; }
    // Full path of the current volume file.
    const QString& FileName() const { return fileName_; }
    // Byte offset up to which the current volume file is known to be complete.
    int64_t Available() const { return available_; }
    // Which bytes of which volume file are written, filled as each range of a volume ends
    // (safe to read from any thread).
    std::shared_ptr<const TDoneRanges> DoneRanges() const { return doneRanges_; }
    // The head of a volume has been complete since Start.
    bool HeadReady() const { return headReady_; }
    double OverallPercent() const { return overallPercent_; }
    // Every volume has been handled, or the download ended on an error.
    bool Finished() const { return finished_; }
    // Why the download ended early (a volume file that could not be made); empty otherwise.
    const QString& Error() const { return error_; }
    // 1-based numbers of the volumes skipped after their last attempt failed.
    const QList<int>& SkippedVolumes() const { return skippedVolumes_; }

    // After the first head, the later volumes' heads and the video's tail come early; off, the
    // volumes come strictly in order.
    bool TailEarly = false;

    // Failure handling of a volume; the defaults suit real use, tests shorten them.
    int MaxVolumeAttempts = 4;
    int VolumeRetryDelayMs = 1000;
    // How often the wait for an idle decompressor looks again.
    int BusyPollMs = 20;
    // The record of done ranges is saved at most this often while ranges end.
    int RecordSaveIntervalMs = 1000;
    // While bytes arrive but the extractor's count does not grow, the count is written again
    // at most this often, so that the extractor sees the download is alive.
    int ProgressRepeatIntervalMs = 1000;

private:
    void Reset();
    void StartVolume(bool retry);
    void MultipartAsyncHeaderEnd(THttpCli* sender);
    void MultipartRequestPartDone(int index);
    void MultipartRequestDone(int errorCode, const QString& reason);
    void MultipartShowStats();
    void AfterVolume(int errorCode, uint64_t volumeToken);
    void NextVolume();
    void CheckVideoFileReady();
    bool VideoWhole(const QString& path, int64_t size) const;
    void RaiseDataAvailable();
    void CutSeekRanges(int64_t offset);
    void StartSeekPieces(const std::vector<TMyHttpCli*>& pieces);
    void RepeatProgressWhileLoading();
    // Side transfers.
    void StartEarlyFetch();
    void NextEarlySide();
    TSideTransfer* NewSide(int volume);
    void SideEnded(TSideTransfer* side);
    // Stops the side transfers of volume `volume` (of all volumes for -1); where the wanted bytes
    // of the stopped one went on, or -1.
    int64_t StopSides(int volume);
    static void StopSide(QPointer<TSideTransfer>& side);
    // The current volume's head (HeadSize, or the whole volume when shorter) and how many of
    // its bytes have arrived.
    int64_t VolumeHeadSize() const;
    int64_t HeadBytesDone() const;
    // Ends the whole download: the final data notification, then `message` to the user.
    void EndWithError(const QString& message);
    bool Hooked() const;
    void Unhook();

    // The volume's files: what an earlier playback left of the volume the host named `target`.
    enum class TEarlierCopy { None, Complete, Partial };
    void OpenVolumeFile(const QString& target, int64_t length);
    void OpenEarlierOrNewFile(const QString& target, int64_t length);
    TEarlierCopy CheckEarlierCopy(const QString& path, const QString& target, int64_t length);
    void KeepVolume(const QString& earlier, const QString& target);
    void SaveVolumeRecord(bool now);
    void CompleteVolumeFile();

    QPointer<TMultipartHttpDownloader> multipart_;
    // The key of this downloader's entry in the table of hooked multipart downloaders.
    const TMultipartHttpDownloader* hookedKey_ = nullptr;
    QPointer<IVideoExtraction> decompressor_;
    QString compressedDirectory_;
    QString uncompressedDirectory_;
    QString fileName_;
    int volumeIndex_ = 0;
    int64_t available_ = 0;
    bool headReady_ = false;
    double overallPercent_ = 0;
    bool finished_ = false;
    bool destroying_ = false;
    // Attempts made at the current volume, and whether its transfer is ours and running.
    int attempts_ = 0;
    bool transferRunning_ = false;
    // Every range of the current volume is done.
    bool volumeComplete_ = false;
    // Where the player waits in the volume in transfer; -1 for none.
    int64_t wantOffset_ = -1;
    // Changes with every volume attempt, so queued work of an earlier one stops.
    uint64_t volumeToken_ = 0;
    QList<int> skippedVolumes_;
    // The side transfers of the heads and tail, the volumes whose heads are still to fetch,
    // and the side transfer where the player waits.
    QList<QPointer<TSideTransfer>> earlySides_;
    QList<int> earlyVolumes_;
    bool earlyStarted_ = false;
    QPointer<TSideTransfer> seekSide_;
    std::shared_ptr<TDoneRanges> doneRanges_;
    // The current volume's name from the host (empty while it has none), its length, and where
    // it comes from (noted in its record).
    QString realName_;
    int64_t volumeLength_ = 0;
    QString volumeSource_;
    // The volume was verified complete on disk and is not downloaded.
    bool volumeKept_ = false;
    // The volume raises no notification of its own until it is complete (kept, or resumed
    // under its temporary name).
    bool quietVolume_ = false;
    // Since the record was last saved.
    QElapsedTimer recordSaved_;
    QString notice_;
    QString error_;
    // Looks for the ready video while no statistics arrive (between and after volumes).
    QTimer* readyTimer_ = nullptr;
    // OnVideoFileReady was raised since Start.
    bool readyRaised_ = false;

    // The volume and count of the last OnDataAvailable (-1 and 0 before any), and when the count
    // was last written again with how many bytes of the transfer in.
    int notifiedVolume_ = -1;
    int64_t notifiedCount_ = 0;
    QElapsedTimer progressRepeated_;
    int64_t receivedAtRepeat_ = -1;

    TProgressEvent onProgress_;
    TVideoFileReadyEvent onVideoFileReady_;
    TNotifyEvent onDataAvailable_;
};
