/*
 * Runs one video's download and extraction without a window and reports progress as lines on
 * standard output. Start logs in with the command-line account, hands the links to a player object
 * and starts a periodic completion check; the player's progress and ready callbacks print the
 * status lines. When a seek is asked for, the first ready notification opens a growing-file source
 * on the video and reads a block from the seek position on a thread of its own, which reports back
 * through a queued call on the object's thread. CheckCompletion ends the run with exit code 0 once
 * the video is complete, and Fail ends it with 1; after that, ended_ makes the progress, ready,
 * seekable and completion callbacks return at once. The object is also the user-interaction
 * handler, answering the pipeline's questions from the options.
 */
#include "tools/fetch/FetchProgram.h"

#include "api/Ttavilonapi.h"
#include "core/Errors.h"
#include "core/Utils.h"
#include "download/TDownloader.h"
#include "download/TMultipartHttpDownloader.h"
#include "extract/TDecompressor.h"
#include "platform/OptionDefaults.h"
#include "platform/OptionsManager.h"
#include "playback/TGrowingFileSource.h"
#include "playback/TPlayer.h"
#include "playback/TVolumeBytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>

namespace {

// True while an extractor process that writes into `outputDirectory` still runs (read from
// /proc; where there is none, the size of the video alone decides).
bool ExtractorRunning(const QString& program, const QString& outputDirectory) {
    // Without /proc the answer is always false, so CheckCompletion then decides on the file size
    // alone.
    const QDir proc(QStringLiteral("/proc"));
    if (!proc.exists())
        return false;
    // The raw bytes of the directory are compared with whole NUL-separated cmdline arguments, so a
    // match needs the exact same spelling; "/x/u" does not match an argument "/x/u/".
    const QByteArray output = QFile::encodeName(outputDirectory);
    // Both sides are resolved through canonicalFilePath, so a process started through a symlink to
    // the extractor still counts as the same program.
    const QString target = QFileInfo(program).canonicalFilePath();
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        // Only all-digit entries of /proc are processes; entries such as "self" or "sys" are
        // skipped.
        pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        if (QFileInfo(proc.filePath(pid + QStringLiteral("/exe"))).canonicalFilePath() != target)
            continue;
        QFile cmdline(proc.filePath(pid + QStringLiteral("/cmdline")));
        // A process whose cmdline cannot be opened is passed over rather than counted as running.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(output))
            return true;
    }
    return false;
}

} // namespace

// The streams wrap the C stdout and stderr. The retry budget is copied so AskYesNo can count it
// down, and the object registers itself as the handler for the pipeline's questions until the
// destructor unregisters it.
TFetchProgram::TFetchProgram(TFetchOptions options)
    : options_(std::move(options)), out_(stdout), err_(stderr) {
    retriesLeft_ = options_.retries;
    SetUserInteraction(this);
}

TFetchProgram::~TFetchProgram() {
    // The seek reader thread uses seekSource_ and this, and a std::thread that is still joinable
    // at destruction terminates the program, so the reader is stopped and joined before anything
    // else goes.
    StopSeek();
    if (player_)
        player_->Release();
    SetUserInteraction(nullptr);
}

double TFetchProgram::Seconds() const {
    // Counts from Start, so every printed time includes the login and link check.
    return clock_.nsecsElapsed() / 1e9;
}

void TFetchProgram::Start() {
    // The clock starts first so the seconds in the playable, seekable and done lines count from
    // the start of the run.
    clock_.start();
    TOptionValues* login = OptionsManager().FindSection(LoginSection);
    if (!login)
        throw Exception(QStringLiteral("The settings have no account section."));
    // The account of the command line, for this run only: nothing is saved.
    login->SetString(QStringLiteral("Username"), options_.user);
    // The values are only set in memory here and are never saved.
    login->SetString(QStringLiteral("Password"), options_.password);
    // A given folder replaces the setting, made absolute and ending in a slash; for example "out",
    // run from /home/a, becomes "/home/a/out/".
    if (!options_.compressedDir.isEmpty())
        tavilonapi->Folders.CompressedDir =
            QDir(options_.compressedDir).absolutePath() + QLatin1Char('/');
    if (!options_.uncompressedDir.isEmpty())
        tavilonapi->Folders.UncompressedDir =
            QDir(options_.uncompressedDir).absolutePath() + QLatin1Char('/');
    // Both folders are created whether they came from the options or from the settings.
    CreateDirectory(tavilonapi->Folders.CompressedDir);
    CreateDirectory(tavilonapi->Folders.UncompressedDir);
    // The same retry count also limits the re-requests of a range that the host answered with
    // other bytes.
    tavilonapi->MPHTTP->WrongAnswerRetries = options_.retries;

    if (!tavilonapi->Login())
        throw Exception(QStringLiteral("Couldn't login with the username and password you "
                                       "provided, please, check and try again"));

    // Of the progress callback's arguments only the speed and percent texts are used; the rest are
    // ignored.
    player_ = tavilonapi->NewPlayer();
    player_->SetOnProgress([this](const QString&, const QString&, const QString& speedText,
                                  const QString& percentText, const QString&, int,
                                  int) { Progress(speedText, percentText); });
    player_->SetOnVideoFileReady(
        [this](TDownloader*, const QString& fileName) { VideoFileReady(fileName); });
    for (const QString& line : options_.lines) {
        // Skipping the 9 characters of "password:" leaves the archive password, so "password:k"
        // gives "k"; if there are several such lines, the last one wins.
        if (line.startsWith(QLatin1String("password:")))
            player_->ArchivePassword = line.mid(9);
        else if (!TrimText(line).isEmpty())
            player_->Links << line;
    }
    if (player_->Links.isEmpty())
        throw Exception(QStringLiteral("No links given."));
    // An explicit --tail-early wins; otherwise the seek-ahead choice is passed on, and it is empty
    // when neither option was given.
    player_->TailEarly = options_.tailEarly ? options_.tailEarly : options_.seekAhead;
    player_->Start();

    // The timer is a child of this object, so it is deleted with it; it fires every
    // CompletionCheckMs (200 ms).
    auto* completion = new QTimer(this);
    connect(completion, &QTimer::timeout, this, [this] { CheckCompletion(); });
    completion->start(CompletionCheckMs);
}

void TFetchProgram::Progress(const QString& speedText, const QString& percentText) {
    TDownloader* downloader = player_ ? player_->Downloader() : nullptr;
    // Progress before a downloader exists, or after the run has ended, prints nothing.
    if (!downloader || ended_)
        return;
    // The volume index is zero-based, so the first of three links prints "volume 1/3"; the overall
    // percent gets one decimal.
    out_ << QStringLiteral("volume %1/%2 %3 %4 overall %5%")
                .arg(downloader->VolumeIndex() + 1)
                .arg(downloader->Links.size())
                .arg(percentText.trimmed(), speedText.trimmed())
                .arg(downloader->OverallPercent(), 0, 'f', 1)
         << Qt::endl;
}

void TFetchProgram::VideoFileReady(const QString& fileName) {
    // Only the first notification is reported. CheckCompletion also calls this method, so the
    // playable line always comes before the done line.
    if (playable_ || ended_)
        return;
    playable_ = true;
    out_ << QStringLiteral("playable %1 %2").arg(Seconds(), 0, 'f', 3).arg(fileName) << Qt::endl;
    if (options_.seek)
        StartSeek(fileName);
}

int64_t TFetchProgram::VideoSize() const {
    // A size known to the decompressor comes first; otherwise the multipart download's content
    // length is used, and 0 means neither is known.
    const TDecompressor* decompressor = player_->Decompressor();
    const int64_t largest = decompressor ? decompressor->LargestSize() : 0;
    if (largest > 0)
        return largest;
    return player_->Multipart() ? player_->Multipart()->ContentLength() : 0;
}

// Reads SeekableBytes from the seek's place the way the player window reads: from the volumes
// with SeekAhead (a wait moves the download there), otherwise from the extracted file.
void TFetchProgram::StartSeek(const QString& fileName) {
    const int64_t size = VideoSize();
    if (size <= 0) {
        Fail(QStringLiteral("The video's size is not known, so there is nowhere to seek."));
        return;
    }
    // The offset is the fraction of the size, truncated, and the read is capped at the end of the
    // file; for example, seek 0.5 of 2,500,000 bytes gives offset 1,250,000 and length
    // min(2,097,152, 1,250,000) = 1,250,000.
    const auto offset = static_cast<int64_t>(*options_.seek * static_cast<double>(size));
    const int64_t length = std::min(SeekableBytes, size - offset);
    seekSource_ = std::make_unique<TGrowingFileSource>(fileName);
    // The final size tells the source where the video ends while the file on disk is still
    // shorter.
    seekSource_->SetFinalSize(size);
    std::shared_ptr<IVolumeBytes> bytes =
        options_.seekAhead.value_or(SeekAheadOn()) ? player_->VideoBytes(fileName, size) : nullptr;
    if (bytes) {
        seekSource_->SetVolumeBytes(bytes);
        // The callback may run off the object's thread, so the request is queued to the object's
        // thread, where player_ and ended_ are checked again; the shared_ptr is captured to keep
        // the volume bytes alive until the queued call runs.
        seekSource_->SetOnWantBytes([this, bytes](int64_t at) {
            QMetaObject::invokeMethod(
                this,
                [this, bytes, at] {
                    if (player_ && !ended_)
                        player_->WantVideoBytes(bytes, at);
                },
                Qt::QueuedConnection);
        });
    } else {
        FollowWrittenPart(fileName, size);
    }
    // If the source cannot be opened, the run fails, because the seeked position can then never be
    // reported.
    if (!seekSource_->Open()) {
        Fail(QStringLiteral("The video %1 cannot be read.").arg(fileName));
        return;
    }
    seekSource_->SetOpened();
    // A raw pointer is enough, because StopSeek joins the thread before seekSource_ can go away.
    TGrowingFileSource* source = seekSource_.get();
    seekReader_ = std::thread([this, source, offset, length, fileName] {
        // The buffer has at least one byte, so data() is usable even when the length is 0.
        std::vector<char> buffer(static_cast<size_t>(std::max<int64_t>(length, 1)));
        int64_t done = 0;
        bool ok = source->Seek(offset);
        while (ok && done < length) {
            const int64_t got = source->Read(buffer.data() + done, length - done);
            // A read of 0 or fewer bytes, or a failed Seek, ends the loop, and then no seekable
            // line is posted.
            ok = got > 0;
            done += std::max<int64_t>(got, 0);
        }
        if (ok)
            QMetaObject::invokeMethod(
                this, [this, fileName] { Seekable(fileName); }, Qt::QueuedConnection);
    });
}

// Without the volumes the read follows the written part: the extracted file is written in
// order, a plain video in transfer only up to the downloader's Available.
void TFetchProgram::FollowWrittenPart(const QString& fileName, int64_t size) {
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this, fileName, size] {
        const TDownloader* downloader = player_ ? player_->Downloader() : nullptr;
        if (!seekSource_ || !downloader)
            return;
        // The extracted file is written in order, so its size on disk is the readable part. For a
        // plain video that the downloader is still writing, Available caps that part; for example,
        // 2,000,000 bytes on disk with 800,000 available gives 800,000.
        int64_t written = QFileInfo(fileName).size();
        if (downloader->FileName() == fileName && !downloader->Finished())
            written = std::min(written, downloader->Available());
        // The capped size is never reported beyond the video's final size.
        seekSource_->SetWrittenSize(std::min(written, size));
    });
    // The timer runs every SeekWrittenCheckMs (20 ms) for the rest of the run.
    timer->start(SeekWrittenCheckMs);
}

void TFetchProgram::Seekable(const QString& fileName) {
    // The seekable line is printed at most once, and never after the run has ended.
    if (seekable_ || ended_)
        return;
    seekable_ = true;
    // The fraction is printed with up to six significant digits, so 0.25 prints as "0.25".
    out_ << QStringLiteral("seekable %1 %2 %3")
                .arg(*options_.seek, 0, 'g', 6)
                .arg(Seconds(), 0, 'f', 3)
                .arg(fileName)
         << Qt::endl;
}

void TFetchProgram::StopSeek() {
    // The source is told to stop before the thread is waited for. A second call finds the thread
    // no longer joinable and does nothing.
    if (seekSource_)
        seekSource_->Abort();
    if (seekReader_.joinable())
        seekReader_.join();
}

// Done once every volume is in and the video is complete: its expected size reached and the
// extractor ended (a playable volume needs no extractor).
void TFetchProgram::CheckCompletion() {
    if (ended_ || !player_)
        return;
    TDownloader* downloader = player_->Downloader();
    TDecompressor* decompressor = player_->Decompressor();
    if (decompressor) {
        // An extractor failure is checked before the download is finished, so it ends the run as
        // early as possible.
        if (const QString failure = decompressor->ExtractorFailure(); !failure.isEmpty()) {
            Fail(failure);
            return;
        }
    }
    // Nothing more is decided until the downloader reports that it has finished.
    if (!downloader || !decompressor || !downloader->Finished())
        return;
    if (!downloader->SkippedVolumes().isEmpty()) {
        QStringList volumes;
        for (const int volume : downloader->SkippedVolumes())
            volumes << QString::number(volume);
        // The skipped volume numbers are joined, for example "Volume 2, 3 could not be
        // downloaded."
        Fail(QStringLiteral("Volume %1 could not be downloaded.")
                 .arg(volumes.join(QStringLiteral(", "))));
        return;
    }
    const QString path = decompressor->ExtractedFilePath();
    if (path.isEmpty()) {
        Fail(QStringLiteral("The archive could not be listed (a password may be missing)."));
        return;
    }
    const QFileInfo info(path);
    // The size is -1 while the file does not exist. Because lastSize_ also starts at -1, the stall
    // clock starts only once a file appears or its size changes.
    const int64_t size = info.exists() ? info.size() : -1;
    const bool extracted = decompressor->LargestSize() > 0;
    if (size != lastSize_) {
        lastSize_ = size;
        sinceGrowth_.start();
    }
    // For an archive, the expected size is the decompressor's largest size; otherwise the file
    // counts as complete at its present size.
    const int64_t expected = extracted ? decompressor->LargestSize() : size;
    // A seek that was asked for is reported before the end.
    const bool seekPending = options_.seek && !seekable_;
    // Done needs the expected size, no pending seek and, for an archive, no extractor process
    // still writing into the output directory.
    if (size >= 0 && size == expected && !seekPending &&
        (!extracted || !ExtractorRunning(tavilonapi->Folders.UnrarDir + QStringLiteral("unrar"),
                                         decompressor->OutputDirectory()))) {
        VideoFileReady(path);
        out_ << QStringLiteral("done %1 %2").arg(Seconds(), 0, 'f', 3).arg(path) << Qt::endl;
        Finish(0);
        return;
    }
    // Any size change restarts the clock. The run fails after StallLimitMs (120 s) without change,
    // and this also happens when the size is complete but a pending seek or a running extractor
    // holds the end back that long.
    if (sinceGrowth_.isValid() && sinceGrowth_.elapsed() > StallLimitMs)
        Fail(QStringLiteral("The extraction stopped at %1 of %2 bytes.").arg(size).arg(expected));
}

void TFetchProgram::Fail(const QString& message) {
    // Only the first failure is printed; any later one is dropped.
    if (ended_)
        return;
    err_ << QStringLiteral("tavilon-fetch: ") << message << Qt::endl;
    Finish(1);
}

void TFetchProgram::Finish(int exitCode) {
    // ended_ is set before anything else, so queued callbacks that arrive after this point are
    // ignored. QCoreApplication::exit makes exec return only once control is back in the event
    // loop.
    ended_ = true;
    StopSeek();
    QCoreApplication::exit(exitCode);
}

void TFetchProgram::ShowMessage(const QString& text) {
    err_ << text << Qt::endl;
}

void TFetchProgram::ShowError(const QString& text) {
    // An error from the pipeline ends the whole run with exit code 1.
    Fail(text);
}

bool TFetchProgram::AskYesNo(const QString& text) {
    // The question is echoed with its answer. With retries 2, the answers are Yes, Yes, then No
    // from then on.
    err_ << text << (retriesLeft_ > 0 ? " Yes" : " No") << Qt::endl;
    if (retriesLeft_ <= 0)
        return false;
    --retriesLeft_;
    return true;
}

bool TFetchProgram::AskText(const QString& caption, const QString&, QString&) {
    // No text is ever supplied and value is left untouched, so an archive password can come only
    // from the "password:" line.
    err_ << caption << QStringLiteral(" (no answer: give the video's \"password:\" line)")
         << Qt::endl;
    return false;
}

void TFetchProgram::ShowStatus(const QString& text) {
    err_ << text << Qt::endl;
}

// Status lines are printed once and never redrawn, so there is nothing to hide.
void TFetchProgram::HideStatus() {}
