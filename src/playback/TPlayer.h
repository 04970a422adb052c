#pragma once

#include "download/TDownloader.h"
#include "platform/WorkingFolders.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class IVolumeBytes;
class TDecompressor;
class TLateSubtitles;
class TFileHostAccount;
class TMultipartHttpDownloader;
class QTimer;

// The playback controller behind one player window: turns the video's links into download
// URLs of the file-host account, has the file host check them (offering a retry), builds and
// wires a volume downloader and a decompressor, and starts the download. It relays the
// downloader's data notifications to the decompressor; progress and video-ready go to the
// handlers set here.
//
// Lifetime: end a controller with Release(), never by deleting it directly and never as a
// QObject child of a window (whose destruction would delete it): Start waits for the file host
// while events are served, and the downloader's and decompressor's handlers run it too. Release
// deletes it at once when none of these is running, otherwise as soon as the outermost of them
// has returned; a Start that was running then ends with a silent abort.
class TPlayer : public QObject {
    Q_OBJECT

public:
    // The question of the link check, as the user sees it.
    static const QString RetryQuestion;

    // The account makes the download URLs, the folders say where volumes and the video go, and
    // the multipart downloader (not owned) is lent to the volume downloader.
    TPlayer(const TFileHostAccount& account, TWorkingFolders folders,
            TMultipartHttpDownloader* multipart, QObject* owner = nullptr);
    // Destroys the downloader (aborting a transfer still running), then the decompressor (which
    // writes the final value of its progress file).
    ~TPlayer() override;
    TPlayer(const TPlayer&) = delete;
    TPlayer& operator=(const TPlayer&) = delete;

    static constexpr int WantRetryMs = 20;

    // The video's lines other than the password line, in order: one file-host link per volume.
    QStringList Links;
    // The later volumes' heads and the video's tail come right after the first head
    // (TDownloader::TailEarly); unset: as the "SeekAhead" setting.
    std::optional<bool> TailEarly;
    // The archive password of the video's "password:" line; empty when there is none.
    QString ArchivePassword;

    void SetOnProgress(TDownloader::TProgressEvent handler) { onProgress_ = std::move(handler); }
    void SetOnVideoFileReady(TDownloader::TVideoFileReadyEvent handler) {
        onVideoFileReady_ = std::move(handler);
    }

    // Prepares and starts the download of the video. The link check's retry question answered
    // No ends it with the silent abort before the download starts; an HTTP failure of the check
    // is raised.
    void Start();
    // The downloader's OnDataAvailable: passes its FileName and Available to the decompressor;
    // a subtitle stored after the video in the archive is written as soon as its bytes are in
    // (TLateSubtitles) and joins the decompressor's SubtitleFileNames once its header is read.
    void DownloaderDataAvailable(TDownloader* sender);

    TMultipartHttpDownloader* Multipart() const { return multipart_; }
    TDownloader* Downloader() const { return downloader_; }
    TDecompressor* Decompressor() const { return decompressor_; }

    // The video `videoFile` (of `size` bytes, as the ready event named it) read where the
    // download puts it: a plain video from its volume, a stored entry from its volumes. None
    // for a packed entry, or one whose place in the volumes is not known yet: those are read
    // from the extracted file.
    std::shared_ptr<IVolumeBytes> VideoBytes(const QString& videoFile, int64_t size) const;
    // A read of `bytes` waits at `offset` of the video: the download moves there. While the
    // volume that holds `offset` is not known yet, the later volumes' heads are fetched and the
    // wait is looked at again every WantRetryMs. On the controller's thread.
    void WantVideoBytes(const std::shared_ptr<IVolumeBytes>& bytes, int64_t offset);
    // The files of the working folders this playback writes or reads: the volumes with their
    // records and temporary names, the extracted video and the archive's subtitle files
    // (existing or not).
    QStringList FilesInUse() const;

    // Ends the controller now, or once its running Start or handler returns.
    void Release();
    // The process id of the extractor of the controller that ended last (0 when it started
    // none): a playback that follows waits until that process has ended.
    static qint64 LastExtractorProcessId() { return lastExtractorProcessId_; }

    // Release was called; the controller is about to go.
    bool Released() const { return releaseRequested_; }

private:
    // Counts the controller's running calls; the last one out carries out a pending Release.
    class TActiveCall {
    public:
        explicit TActiveCall(TPlayer* player) : player_(player) { ++player_->activeCalls_; }
        ~TActiveCall();
        TActiveCall(const TActiveCall&) = delete;
        TActiveCall& operator=(const TActiveCall&) = delete;

    private:
        TPlayer* player_;
    };

    void DestroyParts();
    void GiveLateSubtitles();

    const TFileHostAccount& account_;
    const TWorkingFolders folders_;
    TMultipartHttpDownloader* multipart_ = nullptr;
    TDownloader* downloader_ = nullptr;
    TDecompressor* decompressor_ = nullptr;
    // The subtitles the archive stores after the video, once the listing named the video.
    std::unique_ptr<TLateSubtitles> lateSubtitles_;
    TDownloader::TProgressEvent onProgress_;
    TDownloader::TVideoFileReadyEvent onVideoFileReady_;
    static inline qint64 lastExtractorProcessId_ = 0;
    // The wait whose place in the volumes is not known yet.
    std::weak_ptr<IVolumeBytes> pendingBytes_;
    int64_t pendingOffset_ = 0;
    QTimer* wantTimer_ = nullptr;
    int activeCalls_ = 0;
    bool releaseRequested_ = false;
};
