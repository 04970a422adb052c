#include "download/TMultipartHttpDownloader.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>

namespace {

// Interval of the statistics tick.
constexpr int StatsIntervalMs = 1000;
// The split starts this many parts itself; users start the rest.
constexpr int PartsStartedBySplit = 10;
constexpr double MsPerDay = 86400000.0;

// Raises an event from a copy of its handler, so the handler may replace the component's
// handlers (a new volume downloader hooking them) while it runs.
template <typename Handler, typename... Args> void Raise(const Handler& handler, Args&&... args) {
    if (handler) {
        const Handler running = handler;
        running(std::forward<Args>(args)...);
    }
}

// Most characters of an answer's header quoted in a message.
constexpr qsizetype MaxQuotedHeader = 80;

// The Content-Range of an answer: whether there is one, its text, and "bytes a-b/len"'s first
// and last byte (-1 when there is none or it is no such text).
struct TContentRange {
    bool present = false;
    QString text;
    int64_t first = -1;
    int64_t last = -1;
};

TContentRange ContentRangeOf(const QStringList& header) {
    static const QRegularExpression pattern(QStringLiteral("^content-range:\\s*(.*)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bytes(QStringLiteral("^bytes\\s+(\\d{1,18})-(\\d{1,18})"),
                                          QRegularExpression::CaseInsensitiveOption);
    TContentRange range;
    for (const QString& line : header) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (!match.hasMatch())
            continue;
        range.present = true;
        range.text = match.captured(1).trimmed().left(MaxQuotedHeader);
        const QRegularExpressionMatch numbers = bytes.match(range.text);
        if (numbers.hasMatch()) {
            range.first = numbers.captured(1).toLongLong();
            range.last = numbers.captured(2).toLongLong();
        }
        break;
    }
    return range;
}

// An answer to a range request that is no failure of the network but the host's own: a success
// without the range asked for, or the host's refusal of a range of the length it announced.
bool IsWrongAnswerStatus(int status) {
    return (status >= 200 && status < 300) || status == 416;
}

} // namespace

TMultipartHttpDownloader::TMultipartHttpDownloader(QObject* owner) : QObject(owner) {
    statsTimer_ = new QTimer(this);
    statsTimer_->setInterval(StatsIntervalMs);
    connect(statsTimer_, &QTimer::timeout, this, [this] { StatsTick(); });
    stallTimer_ = new QTimer(this);
    connect(stallTimer_, &QTimer::timeout, this, [this] { CheckStalls(); });
}

TMultipartHttpDownloader::~TMultipartHttpDownloader() {
    ++transfer_;
    DropParts();
}

TMyHttpCli* TMultipartHttpDownloader::NewPart(int index) {
    auto* part = new TMyHttpCli(this);
    part->Index = index;
    part->URL = URL;
    CopyConnectionSettings(part);
    return part;
}

// A part connects the way the component is set to: credentials, proxy and authentication.
void TMultipartHttpDownloader::CopyConnectionSettings(TMyHttpCli* part) const {
    part->Username = Username;
    part->Password = Password;
    part->Proxy = Proxy;
    part->ProxyPort = ProxyPort;
    part->SocksServer = SocksServer;
    part->SocksPort = SocksPort;
    part->SocksLevel = SocksLevel;
    part->ServerAuth = ServerAuth;
}

// The parts of a replaced transfer go quiet at once and are deleted from the event loop, since
// one of them may be the sender of the event being handled.
void TMultipartHttpDownloader::DropParts() {
    for (TMyHttpCli* part : parts_) {
        part->SetOnHeaderEnd(nullptr);
        part->SetOnLocationChange(nullptr);
        part->SetOnDocData(nullptr);
        part->SetOnRequestDone(nullptr);
        if (part->restartTimer_)
            part->restartTimer_->stop();
        if (part->Busy())
            part->Abort();
        part->deleteLater();
    }
    parts_.clear();
}

void TMultipartHttpDownloader::Start() {
    if (PartCount < MinPartCount)
        throw Exception(QStringLiteral("PartCount must be at least %1").arg(MinPartCount));
    ++transfer_;
    const uint64_t transfer = transfer_;
    DropParts();
    statsTimer_->stop();
    stallTimer_->start(std::clamp(StallTimeoutMs / 2, 1, StatsIntervalMs));
    splitPending_ = false;
    inTransfer_ = true;
    abortFlag_ = false;
    endCode_ = 503;
    endReason_ = QStringLiteral("Transfert aborted");
    contentLength_ = 0;
    totalCount_ = 0;
    previousTickCount_ = 0;
    sinceStart_.start();
    previousTickMs_ = 0;
    curSpeed_ = 0;
    percent_ = 0;
    contiguousPercent_ = 0;
    elapsedTime_ = 0;

    ShowStats();
    if (transfer != transfer_)
        return;

    TMyHttpCli* first = NewPart(0);
    parts_.push_back(first);
    first->SetOnHeaderEnd(
        [this](THttpCli* sender) { FirstHeaderEnd(static_cast<TMyHttpCli*>(sender)); });
    first->SetOnRequestDone([this](THttpCli* sender, int errorCode) {
        FirstRequestDone(static_cast<TMyHttpCli*>(sender), errorCode);
    });
    first->GetASync();
}

void TMultipartHttpDownloader::FirstHeaderEnd(TMyHttpCli* part) {
    const uint64_t transfer = transfer_;
    Raise(onAsyncHeaderEnd_, part);
    if (transfer != transfer_ || abortFlag_)
        return;
    if (part->StatusCode() != 200)
        return;
    contentLength_ = std::max<int64_t>(0, part->ContentLength());
    ShowStats();
    if (transfer != transfer_ || abortFlag_)
        return;
    // The body is fetched by the parts.
    part->Abort();
}

void TMultipartHttpDownloader::FirstRequestDone(TMyHttpCli* part, int errorCode) {
    if (abortFlag_) {
        part->Done = true;
        CompletionTest(endCode_, endReason_);
        return;
    }
    if (contentLength_ > 0) {
        // The split runs once this handler has returned, and only for this very transfer.
        splitPending_ = true;
        const uint64_t transfer = transfer_;
        QTimer::singleShot(0, this, [this, transfer] {
            if (transfer == transfer_ && splitPending_ && !abortFlag_) {
                splitPending_ = false;
                Split();
            }
        });
        return;
    }
    // A 200 answer was aborted by us once its header was in, whatever its length said.
    if (part->StatusCode() == 200)
        Report(ErrorNoContentLength, QStringLiteral("Download failed: no content length"));
    else if (errorCode != 0)
        Report(errorCode, QStringLiteral("Download failed"));
    else
        Report(part->StatusCode(), part->ReasonPhrase());
}

// The head's ranges first, evenly, then PartCount ranges over the rest of the resource.
void TMultipartHttpDownloader::Split() {
    const int64_t length = contentLength_;
    const int64_t head = HeadPartCount > 0 ? std::clamp<int64_t>(HeadLength, 0, length) : 0;
    // No empty range inside the head.
    const int headCount =
        static_cast<int>(std::min<int64_t>(std::clamp(HeadPartCount, 0, MaxHeadPartCount), head));
    PartCount = std::clamp(PartCount, MinPartCount, MaxPartCount - headCount);
    const int count = headCount + PartCount;

    TMyHttpCli* first = parts_.front();
    first->SetOnHeaderEnd(nullptr);
    first->SetOnRequestDone(nullptr);
    first->URL = URL;
    for (int i = 1; i < count; ++i)
        parts_.push_back(NewPart(i));
    LayRanges(0, headCount, 0, head, true);
    LayRanges(headCount, PartCount, head, length - head, false);

    for (TMyHttpCli* part : parts_)
        ArmPart(part);
    previousTickMs_ = sinceStart_.elapsed();
    previousTickCount_ = totalCount_;
    statsTimer_->start();
    const uint64_t transfer = transfer_;
    // Ranges with nothing to fetch count as started at once, so the connections go to the
    // first ranges that have.
    for (TMyHttpCli* part : parts_)
        if (part->nothingToFetch_)
            part->GetASync();
    // (The first part has made the first request: it is started again for its range.)
    if (!SplitStartsRanges && !parts_.front()->nothingToFetch_)
        parts_.front()->GetASync();
    if (transfer != transfer_)
        return;
    Raise(onRangesLaid_, this);
    if (transfer != transfer_ || abortFlag_)
        return;
    int toStart =
        SplitStartsRanges ? std::min(std::max(StartedBySplit, PartsStartedBySplit), count) : 0;
    for (int i = 0; i < count && toStart > 0; ++i) {
        TMyHttpCli* part = parts_[static_cast<size_t>(i)];
        if (part->nothingToFetch_)
            continue;
        part->GetASync();
        --toStart;
        if (transfer != transfer_)
            return;
    }
    // A resumed file that had every range already.
    CompletionTest(200, QStringLiteral("OK"));
}

// A laid-out range asks for its bytes and reports to the component.
void TMultipartHttpDownloader::ArmPart(TMyHttpCli* part) {
    part->ContentRangeBegin = QString::number(part->StartOffset);
    part->ContentRangeEnd = QString::number(part->EndOffset);
    part->DataCount = 0;
    part->nothingToFetch_ = part->RangeLength() == 0;
    if (!part->nothingToFetch_ && RangeInFile &&
        RangeInFile(part->StartOffset, part->RangeLength())) {
        part->nothingToFetch_ = true;
        part->DataCount = part->RangeLength();
    }
    part->Done = part->nothingToFetch_;
    part->SetOnHeaderEnd(
        [this](THttpCli* sender) { PartHeaderEnd(static_cast<TMyHttpCli*>(sender)); });
    part->SetOnLocationChange(
        [this](THttpCli* sender) { PartLocationChange(static_cast<TMyHttpCli*>(sender)); });
    part->SetOnDocData([this](THttpCli* sender, const char* buffer, int64_t len) {
        PartData(static_cast<TMyHttpCli*>(sender), buffer, len);
    });
    part->SetOnRequestDone([this](THttpCli* sender, int errorCode) {
        PartRequestDone(static_cast<TMyHttpCli*>(sender), errorCode);
    });
}

int TMultipartHttpDownloader::SplitRange(int index, int64_t at, int pieces, int64_t pieceLength) {
    if (index < 0 || static_cast<size_t>(index) >= parts_.size() || pieces <= 0 || pieceLength <= 0)
        return -1;
    TMyHttpCli* part = parts_[static_cast<size_t>(index)];
    if (part->Started() || part->Done || at < part->StartOffset || at > part->EndOffset)
        return -1;
    // The range before `at`, the pieces, and what is left after them.
    std::vector<std::pair<int64_t, int64_t>> ranges;
    if (at > part->StartOffset)
        ranges.emplace_back(part->StartOffset, at - 1);
    const int firstPiece = index + static_cast<int>(ranges.size());
    int64_t from = at;
    for (int i = 0; i < pieces && from <= part->EndOffset; ++i, from += pieceLength)
        ranges.emplace_back(from, std::min(from + pieceLength - 1, part->EndOffset));
    if (from <= part->EndOffset)
        ranges.emplace_back(from, part->EndOffset);
    if (ranges.size() < 2 || parts_.size() + ranges.size() - 1 > static_cast<size_t>(MaxPartCount))
        return -1;
    std::vector<TMyHttpCli*> added;
    for (size_t i = 1; i < ranges.size(); ++i)
        added.push_back(NewPart(0));
    parts_.insert(parts_.begin() + index + 1, added.begin(), added.end());
    for (size_t i = 0; i < ranges.size(); ++i) {
        TMyHttpCli* range = parts_[static_cast<size_t>(index) + i];
        range->StartOffset = ranges[i].first;
        range->EndOffset = ranges[i].second;
        ArmPart(range);
    }
    for (size_t i = 0; i < parts_.size(); ++i)
        parts_[i]->Index = static_cast<int>(i);
    return firstPiece;
}

std::vector<TMyHttpCli*> TMultipartHttpDownloader::CutRanges(int64_t at, int pieces,
                                                             int64_t pieceLength) {
    std::vector<TMyHttpCli*> cut;
    if (parts_.size() < 2 || pieceLength <= 0)
        return cut;
    auto index =
        static_cast<size_t>(std::find_if(parts_.begin(), parts_.end(),
                                         [at](const TMyHttpCli* p) { return at <= p->EndOffset; }) -
                            parts_.begin());
    while (pieces > 0 && index < parts_.size()) {
        const TMyHttpCli* part = parts_[index];
        if (part->Started() || part->StartOffset > at)
            break;
        const int64_t end = part->EndOffset;
        const int count =
            static_cast<int>(std::min<int64_t>(pieces, (end - at + pieceLength) / pieceLength));
        const int first = SplitRange(static_cast<int>(index), at, count, pieceLength);
        // No cut: the range from `at` is one piece already.
        index = first < 0 ? index : static_cast<size_t>(first);
        for (int i = 0; i < count; ++i)
            cut.push_back(parts_[index + static_cast<size_t>(i)]);
        index += static_cast<size_t>(count);
        pieces -= count;
        at = end + 1;
    }
    return cut;
}

// Parts [first, first + count) over the `length` bytes from `from`: unless `even`, ranges of
// SegSize + 1 bytes (SegSize = length div count), the last one shorter, where they fit;
// otherwise (or with fewer than about count * count bytes) an even split, whose first length
// mod count ranges hold one byte more and whose trailing ranges may be empty.
void TMultipartHttpDownloader::LayRanges(int first, int count, int64_t from, int64_t length,
                                         bool even) {
    if (count <= 0)
        return;
    const int64_t segSize = length / count;
    const bool formulaFits = !even && static_cast<int64_t>(count - 1) * (segSize + 1) <= length - 1;
    const int64_t evenExtra = length % count;
    for (int i = 0; i < count; ++i) {
        int64_t start, size;
        if (formulaFits) {
            start = i * (segSize + 1);
            size = i == count - 1 ? length - start : segSize + 1;
        } else {
            start = i * segSize + std::min<int64_t>(i, evenExtra);
            size = segSize + (i < evenExtra ? 1 : 0);
        }
        TMyHttpCli* part = parts_[static_cast<size_t>(first + i)];
        part->StartOffset = from + start;
        part->EndOffset = from + start + size - 1;
    }
}

void TMultipartHttpDownloader::PartHeaderEnd(TMyHttpCli* part) {
    part->activity_.start();
    part->accepting_ = false;
    part->runsPast_ = false;
    part->wrongAnswer_.clear();
    const int status = part->StatusCode();
    if (part->FollowRelocation &&
        (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
        !part->Location().isEmpty())
        return; // the next hop asks again
    const int64_t asked = part->StartOffset + part->DataCount;
    const int64_t remaining = part->RangeLength() - part->DataCount;
    const TContentRange served = ContentRangeOf(part->RcvdHeader());
    // A 206 without a Content-Range is taken as the range asked for; one that names another
    // range, or none we understand, is not.
    if (status == 206 && (!served.present || served.first == asked)) {
        part->accepting_ = true;
        part->runsPast_ = served.last > part->EndOffset || part->ContentLength() > remaining;
        return;
    }
    // Not the range asked for (a 200 with the whole resource, an error page, another range):
    // nothing of it reaches the file, and the range is asked for again.
    if (IsWrongAnswerStatus(status))
        part->wrongAnswer_ =
            QStringLiteral("Download failed: the host answered the request for bytes %1-%2 with ")
                .arg(asked)
                .arg(part->EndOffset) +
            (status == 206 ? QStringLiteral("\"%1\"").arg(served.text)
                           : QStringLiteral("status %1").arg(status));
    part->Abort();
}

void TMultipartHttpDownloader::PartLocationChange(TMyHttpCli* part) {
    part->ContentRangeBegin = QString::number(part->StartOffset + part->DataCount);
    part->ContentRangeEnd = QString::number(part->EndOffset);
}

void TMultipartHttpDownloader::PartData(TMyHttpCli* part, const char* buffer, int64_t len) {
    part->activity_.start();
    if (len <= 0 || !part->accepting_ || abortFlag_ || !inTransfer_)
        return;
    // A server that sends more than the range asked for does not write past it.
    const int64_t room = part->RangeLength() - part->DataCount;
    const int64_t count = std::min(len, room);
    if (count <= 0)
        return;
    if (!fileStream_ || !fileStream_->WriteAt(part->StartOffset + part->DataCount, buffer, count)) {
        EndWithError(ErrorWriteFailed, QStringLiteral("Unable to write the file"));
        return;
    }
    part->DataCount += count;
    totalCount_ += count;
    if (part->DataCount == part->RangeLength() && (len > count || part->runsPast_))
        CloseFilledPart(part);
}

// The range is in, and its answer goes on: the request ends here, which closes its connection
// (whatever the host sends after the range is never read, nor taken for the next answer).
void TMultipartHttpDownloader::CloseFilledPart(TMyHttpCli* part) {
    if (part->Busy())
        part->Abort();
}

void TMultipartHttpDownloader::PartRequestDone(TMyHttpCli* part, int) {
    part->Done = true;
    if (abortFlag_) {
        CompletionTest(endCode_, endReason_);
        return;
    }
    if (!inTransfer_)
        return;
    // Every byte of the range came in an accepted answer, however that answer ended.
    const bool complete = part->accepting_ && part->DataCount == part->RangeLength();
    if (!complete) {
        ScheduleRestart(part);
        return;
    }
    part->fruitlessRestarts_ = 0;
    part->wrongAnswers_ = 0;
    const uint64_t transfer = transfer_;
    Raise(onRequestPartDone_, this, 200, QStringLiteral("OK"), part->Index);
    if (transfer != transfer_)
        return;
    CompletionTest(200, QStringLiteral("OK"));
}

// A failed attempt is asked again after a back-off that doubles with every failure in a row
// that brought nothing; too many of those end the transfer, and so do a few wrong answers.
void TMultipartHttpDownloader::ScheduleRestart(TMyHttpCli* part) {
    const bool broughtData = part->accepting_ && part->DataCount > 0;
    const bool wrongAnswer = !part->wrongAnswer_.isEmpty();
    part->fruitlessRestarts_ = broughtData ? 0 : part->fruitlessRestarts_ + 1;
    part->wrongAnswers_ = broughtData ? 0 : part->wrongAnswers_ + (wrongAnswer ? 1 : 0);
    if (wrongAnswer && part->wrongAnswers_ > WrongAnswerRetries) {
        EndWithError(ErrorWrongAnswer, part->wrongAnswer_);
        return;
    }
    if (part->fruitlessRestarts_ >= MaxFruitlessRestarts) {
        const int status = part->StatusCode();
        EndWithError(status >= 400 ? status : ErrorRangeFailed,
                     QStringLiteral("Download failed: range %1 not served").arg(part->Index));
        return;
    }
    part->Done = false;
    int64_t delay = RestartDelayMs;
    for (int i = 1; i < part->fruitlessRestarts_ && delay < MaxRestartDelayMs; ++i)
        delay *= 2;
    delay = std::min<int64_t>(delay, MaxRestartDelayMs);
    if (!part->restartTimer_) {
        part->restartTimer_ = new QTimer(part);
        part->restartTimer_->setSingleShot(true);
        const QPointer<TMyHttpCli> guard(part);
        connect(part->restartTimer_, &QTimer::timeout, this, [this, guard] {
            if (guard)
                RestartPart(guard);
        });
    }
    part->restartTimer_->start(static_cast<int>(delay));
}

void TMultipartHttpDownloader::RestartPart(TMyHttpCli* part) {
    if (abortFlag_ || !inTransfer_ || part->Done || part->Busy())
        return;
    part->ContentRangeBegin = QString::number(part->StartOffset);
    part->ContentRangeEnd = QString::number(part->EndOffset);
    CopyConnectionSettings(part);
    part->DataCount = 0;
    part->accepting_ = false;
    part->runsPast_ = false;
    part->wrongAnswer_.clear();
    part->GetASync();
}

// Ends the whole transfer with an error: every part is ended like by Abort, but the end
// reports the error.
void TMultipartHttpDownloader::EndWithError(int errorCode, const QString& reason) {
    if (abortFlag_ || !inTransfer_)
        return;
    endCode_ = errorCode;
    endReason_ = reason;
    Abort();
}

void TMultipartHttpDownloader::Abort() {
    if (!inTransfer_ || abortFlag_)
        return;
    abortFlag_ = true;
    splitPending_ = false;
    const uint64_t transfer = transfer_;
    std::vector<QPointer<TMyHttpCli>> parts(parts_.begin(), parts_.end());
    for (const QPointer<TMyHttpCli>& part : parts)
        if (part && part->restartTimer_)
            part->restartTimer_->stop();
    for (const QPointer<TMyHttpCli>& part : parts) {
        if (transfer != transfer_)
            return;
        if (part && !part->Done)
            part->Abort();
    }
    // Every part was done already (only possible while the split was pending).
    if (transfer == transfer_)
        CompletionTest(endCode_, endReason_);
}

void TMultipartHttpDownloader::CompletionTest(int errorCode, const QString& reason) {
    if (!inTransfer_)
        return;
    for (const TMyHttpCli* part : parts_)
        if (!part->Done)
            return;
    statsTimer_->stop();
    const uint64_t transfer = transfer_;
    StatsTick();
    if (transfer != transfer_)
        return;
    Report(errorCode, reason);
}

void TMultipartHttpDownloader::Report(int errorCode, const QString& reason) {
    inTransfer_ = false;
    splitPending_ = false;
    statsTimer_->stop();
    stallTimer_->stop();
    Raise(onRequestDone_, this, errorCode, reason);
}

void TMultipartHttpDownloader::CheckStalls() {
    const uint64_t transfer = transfer_;
    std::vector<QPointer<TMyHttpCli>> parts(parts_.begin(), parts_.end());
    for (const QPointer<TMyHttpCli>& part : parts) {
        if (transfer != transfer_ || abortFlag_ || !inTransfer_)
            return;
        if (part && part->Busy() && part->activity_.isValid() &&
            part->activity_.elapsed() >= StallTimeoutMs)
            part->Abort(); // ends as a failure, and the range is restarted
    }
}

double TMultipartHttpDownloader::LeadingRunPercent() const {
    const auto open = std::find_if(parts_.begin(), parts_.end(),
                                   [](const TMyHttpCli* part) { return !part->Done; });
    if (parts_.empty() || open == parts_.end())
        return 100.0;
    const int64_t bytes =
        open == parts_.begin() ? -parts_.front()->RangeLength() : (*(open - 1))->StartOffset;
    return static_cast<double>(bytes) * 100.0 / static_cast<double>(contentLength_);
}

void TMultipartHttpDownloader::StatsTick() {
    const int64_t nowMs = sinceStart_.elapsed();
    const int64_t sinceTick = nowMs - previousTickMs_;
    if (sinceTick > 0)
        curSpeed_ = 8.0 * static_cast<double>(totalCount_ - previousTickCount_) /
                    static_cast<double>(sinceTick);
    elapsedTime_ = static_cast<double>(nowMs) / MsPerDay;
    if (contentLength_ == 0) {
        percent_ = 0;
        contiguousPercent_ = 0;
    } else {
        percent_ = static_cast<double>(totalCount_) * 100.0 / static_cast<double>(contentLength_);
        contiguousPercent_ = LeadingRunPercent();
    }
    const uint64_t transfer = transfer_;
    ShowStats();
    if (transfer != transfer_)
        return;
    previousTickMs_ = nowMs;
    previousTickCount_ = totalCount_;
    const bool allDone = std::all_of(parts_.begin(), parts_.end(),
                                     [](const TMyHttpCli* part) { return part->Done; });
    if (allDone) {
        statsTimer_->stop();
        curSpeed_ =
            nowMs > 0 ? 8.0 * static_cast<double>(totalCount_) / static_cast<double>(nowMs) : 0.0;
        ShowStats();
        if (transfer != transfer_)
            return;
        ReleaseFileStream();
    }
}

void TMultipartHttpDownloader::ShowStats() {
    Raise(onShowStats_, this);
}
