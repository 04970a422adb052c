/*
 * Drives one playback. Start builds and wires a downloader and a decompressor, checks the links
 * and starts the download. The downloader's callbacks then feed the decompressor and, once the
 * video entry is named, TLateSubtitles. VideoBytes and WantVideoBytes let the player read the
 * video straight from the volumes and steer the download toward an offset it waits for. Each entry
 * point holds a TActiveCall, so a Release that arrives during nested event processing only takes
 * effect after the outermost call returns.
 */
#include "playback/TPlayer.h"

#include "core/Errors.h"
#include "core/UserInteraction.h"
#include "download/TDoneRanges.h"
#include "download/VolumeFileNames.h"
#include "extract/TDecompressor.h"
#include "filehost/Megaupload.h"
#include "filehost/TFileHostAccount.h"
#include "platform/OptionsManager.h"
#include "playback/EarlierVolumes.h"
#include "playback/TLateSubtitles.h"
#include "playback/TVolumeBytes.h"

#include <QDir>
#include <QPointer>
#include <QTimer>

const QString TPlayer::RetryQuestion =
    QStringLiteral("Some of the links are not available, you cannot reproduce the complete "
                   "video. Do you want to retry?");

// Runs on every scope exit, exceptions included. deleteLater is used because this destructor runs
// inside a member function of the player, which must not be freed while that function is still on
// the stack.
TPlayer::TActiveCall::~TActiveCall() {
    if (--player_->activeCalls_ == 0 && player_->releaseRequested_)
        player_->deleteLater();
}

TPlayer::TPlayer(const TFileHostAccount& account, TWorkingFolders folders,
                 TMultipartHttpDownloader* multipart, QObject* owner)
    : QObject(owner), account_(account), folders_(std::move(folders)), multipart_(multipart) {}

TPlayer::~TPlayer() {
    DestroyParts();
}

// The extractor's process id is saved before the decompressor is released, so
// LastExtractorProcessId can report it to the playback that follows.
void TPlayer::DestroyParts() {
    lateSubtitles_.reset();
    delete downloader_;
    downloader_ = nullptr;
    if (decompressor_) {
        lastExtractorProcessId_ = decompressor_->ExtractorProcessId();
        decompressor_->Release();
        decompressor_ = nullptr;
    }
}

// A second call does nothing. While calls are running, deletion waits for the last TActiveCall to
// go out of scope.
void TPlayer::Release() {
    if (releaseRequested_)
        return;
    releaseRequested_ = true;
    if (activeCalls_ == 0)
        delete this;
}

void TPlayer::Start() {
    const TActiveCall active(this);
    // Clears any parts left by an earlier Start, so they are replaced rather than kept alive
    // beside the new ones.
    DestroyParts();
    downloader_ = new TDownloader(this);
    decompressor_ = new TDecompressor();
    decompressor_->SetArchivePassword(ArchivePassword);

    downloader_->SetCompressedDirectory(folders_.CompressedDir);
    decompressor_->SetOutputDirectory(folders_.UncompressedDir);
    // Read back after SetOutputDirectory, so the downloader uses the directory exactly as the
    // decompressor reports it.
    downloader_->SetUncompressedDirectory(decompressor_->OutputDirectory());
    decompressor_->SetUnrarDirectory(folders_.UnrarDir);
    decompressor_->SetProgressDirectory(folders_.ProgressDir);
    downloader_->SetDecompressor(decompressor_);
    // The handlers run inside the controller's bookkeeping, so that a Release from within one
    // of them waits for it to return.
    downloader_->SetOnProgress([this](const QString& sizeText, const QString& receivedText,
                                      const QString& speedText, const QString& percentText,
                                      const QString& elapsedText, int position, int max) {
        const TActiveCall call(this);
        if (onProgress_ && !releaseRequested_)
            onProgress_(sizeText, receivedText, speedText, percentText, elapsedText, position, max);
    });
    downloader_->SetOnVideoFileReady([this](TDownloader* sender, const QString& fileName) {
        const TActiveCall call(this);
        if (onVideoFileReady_ && !releaseRequested_)
            onVideoFileReady_(sender, fileName);
    });
    downloader_->SetOnDataAvailable(
        [this](TDownloader* sender) { DownloaderDataAvailable(sender); });
    downloader_->SetMultipartDownloader(multipart_);

    QStringList urls;
    for (const QString& link : Links)
        urls << account_.DownloadUrlFromLink(link);
    downloader_->Links = urls;

    // The check and the question serve events; the controller may be released meanwhile.
    while (!CheckLinks(urls)) {
        // A No answer, or a Release that happened while the check served events, ends Start
        // through Abort; a Yes repeats the check.
        if (releaseRequested_ || !UserInteraction().AskYesNo(RetryQuestion))
            Abort();
    }
    if (releaseRequested_)
        Abort();
    MoveEarlierVolumesAside(folders_.CompressedDir);
    // When TailEarly is unset, the SeekAhead setting decides.
    downloader_->TailEarly = TailEarly.value_or(SeekAheadOn());
    downloader_->Start();
}

QStringList TPlayer::FilesInUse() const {
    QStringList files;
    if (downloader_) {
        const std::shared_ptr<const TDoneRanges> done = downloader_->DoneRanges();
        // Each volume with a known path adds three names: for a path "v2" plus TemporarySuffix,
        // the suffix is stripped, and "v2", RecordPath("v2") and "v2" plus the suffix are listed.
        for (qsizetype volume = 0; volume < downloader_->Links.size(); ++volume)
            if (QString path = done->VolumePath(static_cast<std::size_t>(volume));
                !path.isEmpty()) {
                // A volume fetched aside or resumed is written under its temporary name.
                if (path.endsWith(TemporarySuffix))
                    path.chop(TemporarySuffix.size());
                files << path << RecordPath(path) << path + TemporarySuffix;
            }
        files << downloader_->FileName();
    }
    if (decompressor_) {
        files << decompressor_->ExtractedFilePath();
        const QDir output(decompressor_->OutputDirectory());
        for (const QString& name : decompressor_->SubtitleFileNames())
            files << output.filePath(name);
    }
    // Drops the empty entries left by file names that are not known yet.
    files.removeAll(QString());
    return files;
}

void TPlayer::DownloaderDataAvailable(TDownloader* sender) {
    const TActiveCall call(this);
    // After Release nothing more reaches the decompressor.
    if (!decompressor_ || !sender || releaseRequested_)
        return;
    // A failure of the decompressor's file work is shown, but it does not unwind the download
    // chain that raised the notification.
    try {
        decompressor_->DataAvailable(sender->FileName(), sender->Available());
        GiveLateSubtitles();
    } catch (const EAbort&) {
    } catch (const Exception& error) {
        UserInteraction().ShowError(error.Message());
    }
}

// Once the listing has named the archive's video: each subtitle found after it is named to the
// decompressor first (which removes a leftover of that name), then written when it is whole.
void TPlayer::GiveLateSubtitles() {
    // Until the decompressor is idle, knows the largest entry and has named the extracted video,
    // there is no video entry to look for subtitles after.
    if (releaseRequested_ || !decompressor_ || !downloader_ || decompressor_->Busy() ||
        decompressor_->LargestSize() <= 0 || decompressor_->ExtractedFileName().isEmpty())
        return;
    // Created once per set of parts, so its count of known entries persists between notifications.
    if (!lateSubtitles_) {
        const std::shared_ptr<const TDoneRanges> done = downloader_->DoneRanges();
        lateSubtitles_ = std::make_unique<TLateSubtitles>(
            [done](std::size_t index) { return done->VolumePath(index); }, done,
            decompressor_->ExtractedFileName(), decompressor_->ArchivePassword(),
            decompressor_->OutputDirectory());
    }
    // Naming comes before writing: the decompressor removes a leftover of that name, which would
    // otherwise delete a file WritePresent has just written.
    for (const QString& name : lateSubtitles_->FindNew())
        decompressor_->AddSubtitleFileName(name);
    lateSubtitles_->WritePresent();
}

std::shared_ptr<IVolumeBytes> TPlayer::VideoBytes(const QString& videoFile, int64_t size) const {
    if (!downloader_ || size <= 0)
        return nullptr;
    std::shared_ptr<const TDoneRanges> done = downloader_->DoneRanges();
    // Without an archive size, the download is treated as the plain video itself, and only its own
    // file name matches.
    if (!decompressor_ || decompressor_->LargestSize() <= 0) {
        if (downloader_->FileName() != videoFile)
            return nullptr;
        return std::make_shared<TPlainVolumeBytes>(videoFile, size, done,
                                                   downloader_->VolumeIndex());
    }
    auto bytes = std::make_shared<TStoredVolumeBytes>(
        [done](std::size_t index) { return done->VolumePath(index); }, done,
        decompressor_->ExtractedFileName(), decompressor_->ArchivePassword());
    // A size of -1 (header not read yet) or any size other than the one the ready event gave
    // rejects the stored reader.
    if (bytes->Failed() || bytes->Size() != size)
        return nullptr;
    return bytes;
}

void TPlayer::WantVideoBytes(const std::shared_ptr<IVolumeBytes>& bytes, int64_t offset) {
    if (!downloader_ || !bytes || downloader_->Finished())
        return;
    const auto [volume, at] = bytes->Locate(offset);
    if (volume >= 0) {
        // A known place cancels any earlier wait, so a pending timer fires into an empty weak
        // pointer and does nothing.
        pendingBytes_.reset();
        downloader_->WantBytes(volume, at);
        return;
    }
    // The place is not known yet, so the heads are fetched and the lookup is retried after
    // WantRetryMs. Only the latest waiting request is kept.
    downloader_->WantHeads();
    pendingBytes_ = bytes;
    pendingOffset_ = offset;
    if (!wantTimer_) {
        wantTimer_ = new QTimer(this);
        wantTimer_->setSingleShot(true);
        wantTimer_->setInterval(WantRetryMs);
        // The timer is single-shot. It is armed again only by a call that still cannot locate its
        // offset, so the retries stop once the place is known or the bytes object is gone.
        connect(wantTimer_, &QTimer::timeout, this, [this] {
            if (const std::shared_ptr<IVolumeBytes> waiting = pendingBytes_.lock())
                WantVideoBytes(waiting, pendingOffset_);
        });
    }
    wantTimer_->start();
}
