#include "download/TDownloader.h"

#include "core/Errors.h"
#include "core/UserInteraction.h"
#include "core/Utils.h"
#include "download/TDoneRanges.h"
#include "download/TMultipartHttpDownloader.h"
#include "download/TMyHttpCli.h"
#include "download/TSharedFileStream.h"
#include "download/TSideTransfer.h"
#include "download/VolumeFileNames.h"
#include "download/VolumeFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStorageInfo>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {

// How often the ready video is looked for while no statistics arrive (between and after
// volumes), and, until it was first found, whatever else happens: playback starts as soon as
// the extractor has written enough, not at the next statistics tick.
constexpr int ReadyCheckIntervalMs = 1000;
constexpr int FirstReadyCheckIntervalMs = 20;

// Which volume downloader the shared multipart downloader's events belong to: the one that
// hooked them last, while it lives.
QHash<const TMultipartHttpDownloader*, TDownloader*>& Hooks() {
    static QHash<const TMultipartHttpDownloader*, TDownloader*> hooks;
    return hooks;
}

// Days as "hh:nn:ss"; hours beyond a day keep counting.
QString FormatElapsed(double days) {
    const auto seconds = static_cast<int64_t>(std::floor(std::max(0.0, days) * 86400.0 + 1e-6));
    return QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                             static_cast<long long>(seconds / 60 % 60),
                             static_cast<long long>(seconds % 60));
}

} // namespace

bool IsVideoFile(const QString& fileName) {
    static const QStringList extensions = {QStringLiteral(".avi"), QStringLiteral(".mkv"),
                                           QStringLiteral(".divx"), QStringLiteral(".rmvb"),
                                           QStringLiteral(".mpg")};
    const QString extension = GetFileExtension(fileName).toLower();
    return !extension.isEmpty() && extensions.contains(extension);
}

TDownloader::TDownloader(QObject* owner)
    : QObject(owner), doneRanges_(std::make_shared<TDoneRanges>()) {
    readyTimer_ = new QTimer(this);
    readyTimer_->setInterval(ReadyCheckIntervalMs);
    connect(readyTimer_, &QTimer::timeout, this, [this] {
        if (!readyRaised_ || !transferRunning_)
            CheckVideoFileReady();
    });
    Reset();
}

TDownloader::~TDownloader() {
    destroying_ = true;
    StopSides(-1);
    Links.clear();
    if (multipart_ && Hooks().value(multipart_) == this) {
        if (!finished_ && transferRunning_ && multipart_->InTransfer()) {
            multipart_->Abort(); // its end finds this downloader gone and starts nothing
            SaveVolumeRecord(true);
        }
        multipart_->ReleaseFileStream();
        Unhook();
    }
    // Also when the multipart downloader died first: its entry must not outlive this one.
    if (hookedKey_ && Hooks().value(hookedKey_) == this)
        Hooks().remove(hookedKey_);
}

bool TDownloader::Hooked() const {
    return !destroying_ && multipart_ && Hooks().value(multipart_) == this;
}

void TDownloader::SetMultipartDownloader(TMultipartHttpDownloader* downloader) {
    if (hookedKey_ && Hooks().value(hookedKey_) == this)
        Hooks().remove(hookedKey_);
    multipart_ = downloader;
    hookedKey_ = downloader;
    if (!downloader)
        return;
    Hooks().insert(downloader, this);
    const QPointer<TDownloader> self(this);
    downloader->SetOnShowStats([self](TMultipartHttpDownloader*) {
        if (self && self->Hooked())
            self->MultipartShowStats();
    });
    downloader->SetOnAsyncHeaderEnd([self](THttpCli* sender) {
        if (self && self->Hooked())
            self->MultipartAsyncHeaderEnd(sender);
    });
    downloader->SetOnRequestPartDone(
        [self](TMultipartHttpDownloader*, int, const QString&, int index) {
            if (self && self->Hooked())
                self->MultipartRequestPartDone(index);
        });
    downloader->SetOnRequestDone(
        [self](TMultipartHttpDownloader*, int errorCode, const QString& reason) {
            if (self && self->Hooked())
                self->MultipartRequestDone(errorCode, reason);
        });
}

// Only called from the destructor, which its owner never runs inside one of these events.
void TDownloader::Unhook() {
    multipart_->SetOnShowStats(nullptr);
    multipart_->SetOnAsyncHeaderEnd(nullptr);
    multipart_->SetOnRequestPartDone(nullptr);
    multipart_->SetOnRequestDone(nullptr);
}

void TDownloader::Reset() {
    StopSides(-1);
    earlyVolumes_.clear();
    earlyStarted_ = false;
    doneRanges_->Clear();
    notifiedVolume_ = -1;
    notifiedCount_ = 0;
    finished_ = false;
    error_.clear();
    available_ = 0;
    overallPercent_ = 0;
    headReady_ = false;
    fileName_.clear();
    volumeIndex_ = 0;
    attempts_ = 0;
    volumeComplete_ = false;
    wantOffset_ = -1;
    skippedVolumes_.clear();
    notice_.clear();
}

void TDownloader::Start() {
    if (Links.isEmpty())
        throw Exception(QStringLiteral("The video has no links to download."));
    if (!multipart_)
        throw Exception(QStringLiteral("No multipart downloader to download with."));
    ++volumeToken_;
    Reset();
    readyRaised_ = false;
    readyTimer_->start(FirstReadyCheckIntervalMs);
    StartVolume(false);
}

void TDownloader::StartVolume(bool retry) {
    const uint64_t token = ++volumeToken_;
    transferRunning_ = false;
    volumeComplete_ = false;
    wantOffset_ = -1;
    if (!retry) {
        attempts_ = 0;
        available_ = 0;
        realName_.clear();
        volumeLength_ = 0;
        volumeKept_ = false;
        quietVolume_ = false;
        fileName_ = compressedDirectory_ + QStringLiteral("file.part") +
                    QString::number(volumeIndex_ + 1) + QStringLiteral(".rar");
        // What a side transfer fetched of the volume stays readable until the volume's own
        // file is known: it is resumed from there. Where the player waits, the transfer goes on.
        const bool fetchedAside =
            !doneRanges_->Ranges(static_cast<std::size_t>(volumeIndex_)).empty();
        wantOffset_ = StopSides(volumeIndex_);
        NextEarlySide();
        if (!fetchedAside) {
            doneRanges_->ClearVolume(static_cast<std::size_t>(volumeIndex_));
            doneRanges_->SetVolumePath(static_cast<std::size_t>(volumeIndex_), fileName_);
        }
    }
    ++attempts_;
    const QString url = TrimText(Links.at(volumeIndex_));
    if (url.isEmpty()) {
        // A line without a file-host id: nothing to ask for, and nothing to try again.
        attempts_ = MaxVolumeAttempts;
        QTimer::singleShot(0, this, [this, token] { AfterVolume(-1, token); });
        return;
    }
    std::unique_ptr<TSharedFileStream> stream;
    try {
        // A new volume starts empty; a retry keeps what the earlier attempt wrote, since the
        // extractor may already have read it (and may hold the file open).
        if (!retry)
            QFile::remove(fileName_);
        stream = retry ? TSharedFileStream::Open(fileName_) : TSharedFileStream::Create(fileName_);
    } catch (const Exception& error) {
        EndWithError(error.Message());
        return;
    }
    multipart_->URL = url;
    multipart_->PartCount = MinPartCount;
    multipart_->HeadLength = HeadSize;
    multipart_->HeadPartCount = HeadParts;
    multipart_->StartedBySplit = RunningParts;
    // A retried or resumed volume asks only for the ranges its file does not hold yet.
    multipart_->RangeInFile = [ranges = doneRanges_,
                               volume = static_cast<std::size_t>(volumeIndex_)](int64_t from,
                                                                                int64_t length) {
        return ranges->RunFrom(volume, static_cast<std::uint64_t>(from)) >=
               static_cast<std::uint64_t>(length);
    };
    multipart_->SetFileStream(std::move(stream));
    multipart_->Username.clear();
    multipart_->Password.clear();
    multipart_->ServerAuth = THttpAuth::None;
    transferRunning_ = true;
    try {
        multipart_->Start();
    } catch (const Exception& error) {
        // The download ends here, as a failed start cannot be told apart from a setting that
        // will fail again.
        if (multipart_)
            multipart_->ReleaseFileStream();
        EndWithError(error.Message());
    }
}

void TDownloader::MultipartAsyncHeaderEnd(THttpCli* sender) {
    if (!sender)
        return;
    const QString documentName = sender->DocName();
    if (documentName == DownloadPageName)
        return;
    // The answer comes from where the file lives: its length must fit the folder...
    const int64_t length = sender->ContentLength();
    const QString folder = IsPlainDocumentName(documentName) && IsVideoFile(documentName)
                               ? uncompressedDirectory_
                               : compressedDirectory_;
    if (const QString shortage = SpaceShortage(folder, length); !shortage.isEmpty()) {
        EndWithError(shortage);
        multipart_->Abort();
        return;
    }
    // ...sets the range count...
    multipart_->PartCount = static_cast<int>(std::clamp<int64_t>(
        length / BytesPerPart, MinPartCount, TMultipartHttpDownloader::MaxPartCount));
    // ...and its name the file's, unless the name is not a plain file name.
    if (!IsPlainDocumentName(documentName))
        return;
    const QString target = IsVideoFile(documentName)
                               ? JoinPath(uncompressedDirectory_, documentName)
                               : compressedDirectory_ + documentName;
    if (target == fileName_ || target == realName_)
        return; // a retry of the volume: same file, same data
    multipart_->ReleaseFileStream();
    QFile::remove(fileName_);
    try {
        OpenVolumeFile(target, length);
    } catch (const Exception& error) {
        // Without a file the ranges cannot be written and the volume fails.
        notice_ = error.Message();
    }
}

QString SpaceShortage(const QString& folder, int64_t length) {
    const QStorageInfo storage(folder);
    const int64_t free = storage.isValid() ? storage.bytesAvailable() : -1;
    if (free < 0 || length <= free)
        return {};
    return QStringLiteral("Not enough free space in %1: the video needs %2, %3 is free.")
        .arg(QDir::toNativeSeparators(folder), FormatSize(length), FormatSize(free));
}

void TDownloader::MultipartRequestPartDone(int index) {
    const QPointer<TDownloader> self(this);
    const std::vector<TMyHttpCli*> parts = multipart_->Parts();
    const int count = static_cast<int>(parts.size());
    if (count < 2 || index < 0 || index >= count)
        return;
    const auto done = [&parts](int from, int to) {
        for (int i = from; i <= to; ++i)
            if (!parts[static_cast<size_t>(i)]->Done)
                return false;
        return true;
    };
    const TMyHttpCli* finished = parts[static_cast<size_t>(index)];
    if (finished->Done) {
        doneRanges_->Add(static_cast<std::size_t>(volumeIndex_),
                         static_cast<std::uint64_t>(finished->StartOffset),
                         static_cast<std::uint64_t>(finished->RangeLength()));
        SaveVolumeRecord(false);
    }
    if (!headReady_ && HeadBytesDone() == VolumeHeadSize()) {
        headReady_ = true;
        StartEarlyFetch();
        if (!self || destroying_)
            return;
    }
    if (headReady_) {
        int firstOpen = -1;
        for (int i = 0; i < count && firstOpen < 0; ++i)
            if (!parts[static_cast<size_t>(i)]->Done)
                firstOpen = i;
        if (firstOpen < 0) {
            // Every range is in: the whole volume is available, its tail included.
            volumeComplete_ = true;
            available_ = multipart_->ContentLength();
        } else if (firstOpen > 0) {
            available_ =
                std::max(available_, parts[static_cast<size_t>(firstOpen - 1)]->StartOffset);
        }
    }

    // The finished range's place goes to the first range not started yet; then up to
    // RunningParts ranges run, always the earliest ones of the file.
    const auto startNext = [this, &parts] {
        TMyHttpCli* next = nullptr;
        for (TMyHttpCli* part : parts) {
            if (part->Started())
                continue;
            if (!next)
                next = part;
            if (headReady_ && wantOffset_ >= 0 && part->EndOffset >= wantOffset_) {
                next = part;
                break;
            }
        }
        if (!next)
            return false;
        next->GetASync();
        return true;
    };
    startNext();
    int running = 0;
    for (const TMyHttpCli* part : parts)
        if (part->Started() && !part->Done)
            ++running;
    while (running < RunningParts && startNext())
        ++running;

    if (headReady_ && done(0, index) && onDataAvailable_ && !quietVolume_) {
        RaiseDataAvailable();
        if (!self || destroying_)
            return;
        if (IsVideoFile(fileName_) && decompressor_)
            decompressor_->SetExtractedFileName(QFileInfo(fileName_).fileName());
    }
}

void TDownloader::WantBytes(int volume, int64_t offset) {
    if (finished_ || offset < 0 || volume < volumeIndex_ || volume >= Links.size())
        return;
    if (volume == volumeIndex_) {
        wantOffset_ = offset;
        CutSeekRanges(offset);
        return;
    }
    // (A side transfer that has ended but whose end is still queued takes no more wants.)
    const auto inVolume = [volume](const TSideTransfer* side) {
        return side && !side->Ended() && side->Volume() == static_cast<std::size_t>(volume);
    };
    if (inVolume(seekSide_)) {
        seekSide_->WantFrom(offset);
        return;
    }
    StopSide(seekSide_);
    const auto early = std::find_if(earlySides_.begin(), earlySides_.end(), inVolume);
    if (early != earlySides_.end()) {
        // An early side transfer is there already: it goes on from the wait.
        seekSide_ = *early;
        earlySides_.erase(early);
        seekSide_->WantFrom(offset);
    } else {
        seekSide_ = NewSide(volume);
        if (!seekSide_)
            return;
        seekSide_->WantFrom(offset);
        seekSide_->Start();
    }
    // The heads and the tail go on beside it.
    NextEarlySide();
}

// --- Side transfers ---

// The head of the first volume is in: the later volumes' heads and the video's tail follow.
void TDownloader::StartEarlyFetch() {
    if (!TailEarly || earlyStarted_ || finished_)
        return;
    if (volumeIndex_ + 1 < Links.size()) {
        WantHeads();
        return;
    }
    earlyStarted_ = true;
    const int64_t length = multipart_->ContentLength();
    const int64_t tail = std::min(TailSize, length);
    StartSeekPieces(multipart_->CutRanges(length - tail, RunningParts,
                                          (tail + RunningParts - 1) / RunningParts));
}

void TDownloader::WantHeads() {
    if (earlyStarted_ || finished_)
        return;
    earlyStarted_ = true;
    // With the tail the last volume comes first: its tail is the largest part, and the demuxer
    // wants it when it opens.
    const int last = static_cast<int>(Links.size()) - 1;
    if (TailEarly && last > volumeIndex_)
        earlyVolumes_ << last;
    for (int volume = volumeIndex_ + 1; volume < last; ++volume)
        earlyVolumes_ << volume;
    if (!TailEarly && last > volumeIndex_)
        earlyVolumes_ << last;
    NextEarlySide();
}

// The next volumes whose heads are to be fetched get early side transfers, up to EarlySides at
// once.
void TDownloader::NextEarlySide() {
    while (earlySides_.size() < EarlySides && !earlyVolumes_.isEmpty() && !finished_) {
        const int volume = earlyVolumes_.takeFirst();
        if (volume <= volumeIndex_ ||
            (seekSide_ && seekSide_->Volume() == static_cast<std::size_t>(volume)))
            continue;
        if (TSideTransfer* side = NewSide(volume)) {
            earlySides_ << side;
            side->Start();
        }
    }
}

TSideTransfer* TDownloader::NewSide(int volume) {
    const QString url = TrimText(Links.at(volume));
    if (url.isEmpty())
        return nullptr;
    auto* side = new TSideTransfer(static_cast<std::size_t>(volume), url, compressedDirectory_,
                                   doneRanges_, this);
    if (TailEarly && volume == Links.size() - 1)
        side->WantTail(TailSize);
    side->SetOnEnded([this](TSideTransfer* sender) { SideEnded(sender); });
    return side;
}

void TDownloader::SideEnded(TSideTransfer* side) {
    side->deleteLater();
    if (side == seekSide_)
        seekSide_ = nullptr;
    if (earlySides_.removeAll(side) > 0)
        NextEarlySide();
}

int64_t TDownloader::StopSides(int volume) {
    const auto inVolume = [volume](const TSideTransfer* side) {
        return side && (volume < 0 || side->Volume() == static_cast<std::size_t>(volume));
    };
    int64_t wanted = -1;
    if (inVolume(seekSide_)) {
        wanted = seekSide_->WantedNext();
        StopSide(seekSide_);
    }
    for (QPointer<TSideTransfer>& side : earlySides_)
        if (inVolume(side))
            StopSide(side);
    earlySides_.removeAll(nullptr);
    return wanted;
}

void TDownloader::StopSide(QPointer<TSideTransfer>& side) {
    if (!side)
        return;
    side->Stop();
    side->deleteLater();
    side = nullptr;
}

// From `offset` on, the ranges nobody has asked for yet are cut into SeekParts pieces of
// SeekPartSize, and once the head is in the pieces start at once, beside the ranges running
// (up to SeekParts connections more, until those end).
void TDownloader::CutSeekRanges(int64_t offset) {
    if (!multipart_ || !transferRunning_)
        return;
    const std::vector<TMyHttpCli*> pieces = multipart_->CutRanges(offset, SeekParts, SeekPartSize);
    if (headReady_)
        StartSeekPieces(pieces);
}

void TDownloader::StartSeekPieces(const std::vector<TMyHttpCli*>& pieces) {
    const std::vector<TMyHttpCli*>& parts = multipart_->Parts();
    int running = static_cast<int>(std::count_if(
        parts.begin(), parts.end(), [](auto* part) { return part->Started() && !part->Done; }));
    const QPointer<TMultipartHttpDownloader> multipart(multipart_);
    for (TMyHttpCli* piece : pieces) {
        if (running >= RunningParts + SeekParts)
            return;
        if (piece->Started())
            continue;
        piece->GetASync();
        if (!multipart || !transferRunning_)
            return;
        ++running;
    }
}

void TDownloader::EndWithError(const QString& message) {
    // Nothing queued for the volume may run any more.
    const uint64_t token = ++volumeToken_;
    transferRunning_ = false;
    StopSides(-1);
    earlyVolumes_.clear();
    SaveVolumeRecord(true);
    notice_ = message;
    // From the event loop, never from inside the call that failed: the final notification lets
    // the decompressor finish, and the message box runs a nested loop of its own.
    QTimer::singleShot(0, this, [this, token, message] {
        if (destroying_ || token != volumeToken_)
            return;
        error_ = message;
        finished_ = true;
        available_ = 0;
        const QPointer<TDownloader> self(this);
        RaiseDataAvailable();
        if (self)
            UserInteraction().ShowError(message);
    });
}

void TDownloader::RaiseDataAvailable() {
    notifiedVolume_ = volumeIndex_;
    notifiedCount_ = available_;
    progressRepeated_.start();
    if (onDataAvailable_)
        onDataAvailable_(this);
}

// Bytes arrive but the extractor's count does not grow: a resumed volume fills out of its sight,
// or the leading range of the volume is slow. Without a word the extractor would give up after
// its idle timeout, so the count it has is written again. Only a count of the volume the
// extractor takes for the newest: the current one, or the one before a volume that stays out of
// its sight until it is complete.
void TDownloader::RepeatProgressWhileLoading() {
    if (!decompressor_ || finished_ || volumeKept_ || notifiedCount_ <= 0)
        return;
    if (notifiedVolume_ != (quietVolume_ ? volumeIndex_ - 1 : volumeIndex_))
        return;
    const int64_t received = multipart_->TotalCount();
    if (received == receivedAtRepeat_ || progressRepeated_.elapsed() < ProgressRepeatIntervalMs)
        return;
    receivedAtRepeat_ = received;
    progressRepeated_.start();
    try {
        decompressor_->RepeatProgress(notifiedCount_);
    } catch (const Exception&) {
        // The next notification writes the file again and reports what fails then.
    }
}

void TDownloader::MultipartRequestDone(int errorCode, const QString& reason) {
    if (!transferRunning_)
        return;
    transferRunning_ = false;
    multipart_->ReleaseFileStream();
    SaveVolumeRecord(true);
    // A host that answered with other bytes than asked for, as often as the multipart
    // downloader allows, will answer so again: no retry, no further volume.
    if (errorCode == TMultipartHttpDownloader::ErrorWrongAnswer) {
        EndWithError(reason);
        return;
    }
    // Not from inside the multipart downloader's completion event: from the event loop.
    const uint64_t token = volumeToken_;
    QTimer::singleShot(0, this, [this, errorCode, token] { AfterVolume(errorCode, token); });
}

void TDownloader::AfterVolume(int errorCode, uint64_t token) {
    if (destroying_ || token != volumeToken_ || Links.isEmpty())
        return;
    // The next step waits for the decompressor to be idle. It looks again from a timer, so
    // that a notification running further down the stack (a password prompt) can return.
    if (decompressor_ && decompressor_->Busy()) {
        QTimer::singleShot(BusyPollMs, this,
                           [this, errorCode, token] { AfterVolume(errorCode, token); });
        return;
    }
    // A kept volume's transfer ends aborted once its header has named it.
    if (errorCode != 200 && !volumeKept_) {
        if (attempts_ < MaxVolumeAttempts) {
            const int delay = VolumeRetryDelayMs << std::min(attempts_ - 1, 10);
            notice_ = QStringLiteral("retrying volume %1").arg(volumeIndex_ + 1);
            QTimer::singleShot(delay, this, [this, token] {
                if (!destroying_ && token == volumeToken_ && !Links.isEmpty())
                    StartVolume(true);
            });
            return;
        }
        skippedVolumes_.append(volumeIndex_ + 1);
    } else {
        const QPointer<TDownloader> self(this);
        CompleteVolumeFile();
        if (!self || destroying_ || token != volumeToken_)
            return;
    }
    notice_.clear();
    NextVolume();
}

void TDownloader::NextVolume() {
    if (volumeIndex_ + 1 < Links.size()) {
        ++volumeIndex_;
        StartVolume(false);
        return;
    }
    StopSides(-1);
    finished_ = true;
    available_ = 0;
    overallPercent_ = 100;
    RaiseDataAvailable();
}

void TDownloader::UpdateOverallPercent() {
    if (Links.isEmpty() || !multipart_)
        return;
    if (finished_) {
        overallPercent_ = 100;
        return;
    }
    overallPercent_ = (100.0 * volumeIndex_ + multipart_->ContiguousPercent()) / Links.size();
}

void TDownloader::MultipartShowStats() {
    const QPointer<TDownloader> self(this);
    const QString sizeText = FormatSize(multipart_->ContentLength());
    const QString speedText =
        QString::asprintf("%6.2f", multipart_->CurSpeed() / 8) + QStringLiteral(" Kb/s");
    const QString receivedText = QString::number(multipart_->TotalCount());
    const QString percentText =
        QString::asprintf("%3.0f", multipart_->Percent()) + QStringLiteral("%");
    QString elapsedText = QStringLiteral("Buffering ") + FormatElapsed(multipart_->ElapsedTime());
    QStringList notices;
    if (!notice_.isEmpty())
        notices << notice_;
    for (const int volume : skippedVolumes_)
        notices << QStringLiteral("volume %1 skipped").arg(volume);
    if (!notices.isEmpty())
        elapsedText += QStringLiteral(", ") + notices.join(QStringLiteral(", "));
    UpdateOverallPercent();

    // Before the split (one part) nothing of the head has arrived.
    int position = 0;
    const int64_t headSize = VolumeHeadSize();
    if (multipart_->Parts().size() > 1 && headSize > 0)
        position = static_cast<int>(HeadBytesDone() * ProgressMax / headSize);

    RepeatProgressWhileLoading();
    CheckVideoFileReady();
    if (!self || destroying_)
        return;
    if (onProgress_)
        onProgress_(sizeText, receivedText, speedText, percentText, elapsedText, position,
                    ProgressMax);
}

int64_t TDownloader::VolumeHeadSize() const {
    return std::min(HeadSize, multipart_->ContentLength());
}

// Bytes are written to each range from its start, so a range holds DataCount of them.
int64_t TDownloader::HeadBytesDone() const {
    const int64_t head = VolumeHeadSize();
    int64_t done = 0;
    for (const TMyHttpCli* part : multipart_->Parts()) {
        if (part->StartOffset >= head)
            break;
        done += std::clamp<int64_t>(std::min(part->DataCount, part->RangeLength()), 0,
                                    head - part->StartOffset);
    }
    return done;
}

// A video no longer than the ready size is ready once it is all there: it never grows past it.
bool TDownloader::VideoWhole(const QString& path, int64_t size) const {
    if (size <= 0)
        return false;
    if (QFileInfo(path) == QFileInfo(fileName_))
        return finished_ || volumeComplete_;
    const int64_t wholeSize = decompressor_->LargestSize();
    return wholeSize > 0 && size >= wholeSize;
}

void TDownloader::CheckVideoFileReady() {
    if (!decompressor_ || decompressor_->ExtractedFileName().isEmpty() || !onVideoFileReady_)
        return;
    const QString path = decompressor_->ExtractedFilePath();
    if (path.isEmpty())
        return;
    int64_t size;
    if (QFileInfo(path) == QFileInfo(fileName_) && !finished_ && !volumeComplete_) {
        // The volume in transfer is the video itself: its ranges arrive out of order, so
        // only its complete leading part counts, not the size of the file.
        size = available_;
    } else {
        const QFileInfo info(path);
        size = info.exists() ? info.size() : -1;
    }
    if (size <= VideoReadySize && !VideoWhole(path, size))
        return;
    if (!readyRaised_) {
        readyRaised_ = true;
        readyTimer_->setInterval(ReadyCheckIntervalMs);
    }
    onVideoFileReady_(this, path);
}

// --- The volume's files: kept, resumed or made afresh ---

// The host named the volume `target` (`length` bytes): the file it is written to becomes
// Multipart's stream, unless the volume is kept, which ends its transfer.
void TDownloader::OpenVolumeFile(const QString& target, int64_t length) {
    const auto volume = static_cast<std::size_t>(volumeIndex_);
    realName_ = target;
    volumeLength_ = length;
    volumeSource_ = SourceOfLink(TrimText(Links.at(volumeIndex_)));
    doneRanges_->ClearVolume(volume);
    try {
        OpenEarlierOrNewFile(target, length);
    } catch (const Exception&) {
        // Nothing of the earlier file may count for the file the volume gets on its retry.
        realName_.clear();
        quietVolume_ = false;
        doneRanges_->ClearVolume(volume);
        throw;
    }
}

// Keeps or resumes the earlier copy of the volume, or makes a new file. Raises when a file
// cannot be renamed, opened or made.
void TDownloader::OpenEarlierOrNewFile(const QString& target, int64_t length) {
    const QString earlier = TakeEarlierCopy(target);
    const TEarlierCopy copy =
        earlier.isEmpty() ? TEarlierCopy::None : CheckEarlierCopy(earlier, target, length);
    if (copy == TEarlierCopy::Complete) {
        KeepVolume(earlier, target);
        return;
    }
    std::unique_ptr<TSharedFileStream> stream;
    if (copy == TEarlierCopy::Partial) {
        // The extractor reads a playable video's file not at all, an archive volume's as soon
        // as it has its real name.
        fileName_ = IsVideoFile(target) ? target : target + TemporarySuffix;
        quietVolume_ = fileName_ != target;
        if (earlier != fileName_ && !QFile::rename(earlier, fileName_))
            throw Exception(
                QStringLiteral("Cannot rename \"%1\" to \"%2\".").arg(earlier, fileName_));
        stream = TSharedFileStream::Open(fileName_);
    } else {
        if (!earlier.isEmpty())
            QFile::remove(earlier);
        // A record left from an earlier file would speak for the new one.
        QFile::remove(RecordPath(target));
        fileName_ = target;
        stream = TSharedFileStream::Create(fileName_);
    }
    doneRanges_->SetVolumePath(static_cast<std::size_t>(volumeIndex_), fileName_);
    multipart_->SetFileStream(std::move(stream));
}

// What the earlier file at `path` holds, by its record beside `target`: Complete when the record
// covers the host's whole length, the file has that size and, unless it is a playable video,
// its archive headers read to its end; Partial when the record's ranges lie inside the file and
// the file is no larger than the host's; None otherwise. The volume's ranges are the record's
// unless None.
TDownloader::TEarlierCopy TDownloader::CheckEarlierCopy(const QString& path, const QString& target,
                                                        int64_t length) {
    const auto volume = static_cast<std::size_t>(volumeIndex_);
    if (!LoadEarlierRecord(*doneRanges_, volume, path, target, length, volumeSource_))
        return TEarlierCopy::None;
    if (!doneRanges_->Covers(volume, static_cast<std::uint64_t>(length)))
        return TEarlierCopy::Partial;
    if (IsVideoFile(target) || (decompressor_ && decompressor_->VolumeReadsToEnd(path)))
        return TEarlierCopy::Complete;
    doneRanges_->ClearVolume(volume);
    return TEarlierCopy::None;
}

// The volume is there: it takes its real name and its transfer ends at once.
void TDownloader::KeepVolume(const QString& earlier, const QString& target) {
    if (earlier != target && !QFile::rename(earlier, target))
        throw Exception(QStringLiteral("Cannot rename \"%1\" to \"%2\".").arg(earlier, target));
    fileName_ = target;
    doneRanges_->SetVolumePath(static_cast<std::size_t>(volumeIndex_), fileName_);
    volumeKept_ = true;
    quietVolume_ = true;
    multipart_->Abort();
}

// Writes the volume's record beside it; unless `now`, only when the last write is older than
// RecordSaveIntervalMs. A volume the host has not named has no record.
void TDownloader::SaveVolumeRecord(bool now) {
    if (realName_.isEmpty() || volumeLength_ <= 0 || volumeKept_)
        return;
    if (!now && recordSaved_.isValid() && recordSaved_.elapsed() < RecordSaveIntervalMs)
        return;
    doneRanges_->SaveVolume(static_cast<std::size_t>(volumeIndex_),
                            static_cast<std::uint64_t>(volumeLength_), volumeSource_,
                            RecordPath(realName_));
    recordSaved_.start();
}

// Every byte of the volume is in: a resumed volume takes its real name, and a volume that has
// raised no notification of its own raises one with its full length.
void TDownloader::CompleteVolumeFile() {
    if (realName_.isEmpty())
        return;
    if (fileName_ != realName_) {
        QFile::remove(realName_);
        if (!QFile::rename(fileName_, realName_)) {
            EndWithError(
                QStringLiteral("Cannot rename \"%1\" to \"%2\".").arg(fileName_, realName_));
            return;
        }
        fileName_ = realName_;
        doneRanges_->SetVolumePath(static_cast<std::size_t>(volumeIndex_), fileName_);
    }
    if (!quietVolume_)
        return;
    available_ = volumeLength_;
    volumeComplete_ = true;
    const QPointer<TDownloader> self(this);
    RaiseDataAvailable();
    if (self && !destroying_ && IsVideoFile(fileName_) && decompressor_)
        decompressor_->SetExtractedFileName(QFileInfo(fileName_).fileName());
}
