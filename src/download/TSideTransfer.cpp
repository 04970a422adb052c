#include "download/TSideTransfer.h"

#include "core/Errors.h"
#include "download/TDoneRanges.h"
#include "download/TDownloader.h"
#include "download/TMultipartHttpDownloader.h"
#include "download/TMyHttpCli.h"
#include "download/TSharedFileStream.h"
#include "download/VolumeFileNames.h"
#include "download/VolumeFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <algorithm>

TSideTransfer::TSideTransfer(std::size_t volume, QString url, QString compressedDirectory,
                             std::shared_ptr<TDoneRanges> done, QObject* owner)
    : QObject(owner), volume_(volume), url_(std::move(url)),
      compressedDirectory_(std::move(compressedDirectory)), source_(SourceOfLink(url_)),
      done_(std::move(done)) {}

TSideTransfer::~TSideTransfer() {
    End(false);
}

void TSideTransfer::Start() {
    multipart_ = new TMultipartHttpDownloader(this);
    multipart_->URL = url_;
    // The volume downloader's layout, so that it finds whole ranges done when it resumes.
    multipart_->PartCount = TDownloader::MinPartCount;
    multipart_->HeadLength = TDownloader::HeadSize;
    multipart_->HeadPartCount = TDownloader::HeadParts;
    multipart_->SplitStartsRanges = false;
    multipart_->RangeInFile = [done = done_, volume = volume_](int64_t from, int64_t length) {
        return done->RunFrom(volume, static_cast<std::uint64_t>(from)) >=
               static_cast<std::uint64_t>(length);
    };
    multipart_->SetOnAsyncHeaderEnd([this](THttpCli* sender) { HeaderEnd(sender); });
    multipart_->SetOnRangesLaid([this](TMultipartHttpDownloader*) { StartWanted(); });
    multipart_->SetOnRequestPartDone(
        [this](TMultipartHttpDownloader*, int, const QString&, int index) { PartDone(index); });
    multipart_->SetOnRequestDone(
        [this](TMultipartHttpDownloader*, int, const QString&) { End(true); });
    multipart_->Start();
}

void TSideTransfer::WantTail(int64_t length) {
    tailLength_ = std::max<int64_t>(0, length);
    if (Laid())
        StartWanted();
}

void TSideTransfer::WantFrom(int64_t offset) {
    want_ = std::max<int64_t>(0, offset);
    if (Laid())
        StartWanted();
}

int64_t TSideTransfer::WantedNext() const {
    if (want_ < 0)
        return -1;
    return static_cast<int64_t>(done_->FirstGap(volume_, static_cast<std::uint64_t>(want_)));
}

void TSideTransfer::Stop() {
    End(false);
}

bool TSideTransfer::Laid() const {
    return !ended_ && multipart_ && multipart_->Parts().size() > 1;
}

// The answer from where the file lives names the volume and gives its length: its file, with
// what an earlier transfer left of it, becomes the stream. A playable video, or a name that is
// no plain file name, is not the side's to fetch.
void TSideTransfer::HeaderEnd(THttpCli* sender) {
    const QString name = sender->DocName();
    if (name == DownloadPageName || ended_)
        return;
    const int64_t length = sender->ContentLength();
    const QString target = JoinPath(compressedDirectory_, name);
    // A file under the real name is the extractor's: never taken away from it.
    if (!IsPlainDocumentName(name) || IsVideoFile(name) || length <= 0 ||
        QFileInfo(target).exists()) {
        End(true);
        return;
    }
    const QString temporary = target + TemporarySuffix;
    try {
        const QString earlier = TakeEarlierCopy(target);
        std::unique_ptr<TSharedFileStream> stream;
        if (!earlier.isEmpty() &&
            LoadEarlierRecord(*done_, volume_, earlier, target, length, source_)) {
            if (earlier != temporary && !QFile::rename(earlier, temporary))
                throw Exception(QStringLiteral("Cannot rename \"%1\"").arg(earlier));
            stream = TSharedFileStream::Open(temporary);
        } else {
            done_->ClearVolume(volume_);
            if (!earlier.isEmpty())
                QFile::remove(earlier);
            QFile::remove(RecordPath(target));
            stream = TSharedFileStream::Create(temporary);
        }
        multipart_->SetFileStream(std::move(stream));
    } catch (const Exception&) {
        done_->ClearVolume(volume_);
        End(true);
        return;
    }
    target_ = target;
    length_ = length;
    done_->SetVolumePath(volume_, temporary);
    multipart_->PartCount = static_cast<int>(
        std::clamp<int64_t>(length / TDownloader::BytesPerPart, TDownloader::MinPartCount,
                            TMultipartHttpDownloader::MaxPartCount));
}

void TSideTransfer::PartDone(int index) {
    const std::vector<TMyHttpCli*>& parts = multipart_->Parts();
    if (ended_ || index < 0 || static_cast<size_t>(index) >= parts.size())
        return;
    if (const TMyHttpCli* part = parts[static_cast<size_t>(index)]; part->Done) {
        done_->Add(volume_, static_cast<std::uint64_t>(part->StartOffset),
                   static_cast<std::uint64_t>(part->RangeLength()));
        SaveRecord(false);
    }
    StartWanted();
    EndIfIdle();
}

// Starts what is wanted and not started yet: the volume's first ranges, the tail (cut into
// small ranges, at most RunningParts + SeekParts at once), the region after the wanted offset
// side by side, then the ranges after it in order, RunningParts at once.
void TSideTransfer::StartWanted() {
    if (!Laid())
        return;
    const QPointer<TMultipartHttpDownloader> multipart(multipart_);
    const auto alive = [&] {
        return multipart && !ended_;
    };
    // Where the ranges after the head begin.
    int64_t afterHead = length_;
    for (TMyHttpCli* part : std::vector<TMyHttpCli*>(multipart_->Parts())) {
        if (part->StartOffset >= HeadWanted) {
            afterHead = part->StartOffset;
            break;
        }
        if (!part->Started())
            part->GetASync();
        if (!alive())
            return;
    }
    if (tailLength_ > 0 && afterHead < length_) {
        const int64_t tail = std::min(tailLength_, length_ - afterHead);
        StartPieces(length_ - tail, TDownloader::RunningParts,
                    (tail + TDownloader::RunningParts - 1) / TDownloader::RunningParts);
        StartInOrder(length_ - tail, TDownloader::RunningParts + TDownloader::SeekParts);
    }
    if (want_ < 0 || !alive())
        return;
    StartPieces(want_, TDownloader::SeekParts, TDownloader::SeekPartSize);
    StartInOrder(want_, TDownloader::RunningParts);
}

// Starts the ranges not started yet that end at or after `from`, in order, while fewer than
// `running` ranges run.
void TSideTransfer::StartInOrder(int64_t from, int running) {
    const QPointer<TMultipartHttpDownloader> multipart(multipart_);
    while (multipart && !ended_) {
        const std::vector<TMyHttpCli*>& parts = multipart_->Parts();
        const auto now = std::count_if(parts.begin(), parts.end(),
                                       [](auto* part) { return part->Started() && !part->Done; });
        const auto next = std::find_if(parts.begin(), parts.end(), [from](auto* part) {
            return !part->Started() && part->EndOffset >= from;
        });
        if (now >= running || next == parts.end())
            return;
        (*next)->GetASync();
    }
}

void TSideTransfer::StartPieces(int64_t at, int pieces, int64_t pieceLength) {
    const QPointer<TMultipartHttpDownloader> multipart(multipart_);
    for (TMyHttpCli* piece : multipart_->CutRanges(at, pieces, pieceLength)) {
        if (!piece->Started())
            piece->GetASync();
        if (!multipart || ended_)
            return;
    }
}

// Nothing runs and nothing wanted is left to start: the side's work is done.
void TSideTransfer::EndIfIdle() {
    if (ended_)
        return;
    for (const TMyHttpCli* part : multipart_->Parts())
        if (part->Started() && !part->Done)
            return;
    End(true);
}

void TSideTransfer::End(bool raise) {
    if (ended_)
        return;
    ended_ = true;
    if (multipart_) {
        if (multipart_->InTransfer())
            multipart_->Abort();
        multipart_->ReleaseFileStream();
    }
    SaveRecord(true);
    if (raise)
        QTimer::singleShot(0, this, [this] {
            if (onEnded_)
                onEnded_(this);
        });
}

// Unless `now`, at most once per RecordSaveIntervalMs.
void TSideTransfer::SaveRecord(bool now) {
    if (target_.isEmpty() || length_ <= 0)
        return;
    if (!now && recordSaved_.isValid() && recordSaved_.elapsed() < RecordSaveIntervalMs)
        return;
    done_->SaveVolume(volume_, static_cast<std::uint64_t>(length_), source_, RecordPath(target_));
    recordSaved_.start();
}
