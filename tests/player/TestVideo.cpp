/*
 * Builds sample videos with the ffmpeg command-line tool for the player tests, and feeds a
 * finished file into a copy that grows. RunFfmpeg starts ffmpeg as a child process and turns any
 * failure into error text. HasEncoder, MakeTestVideo and CachedTestVideo build on it, and
 * CachedTestVideo keeps one file per video, length and picture for the rest of the process.
 * TGrowingFileWriter holds the finished file's bytes in memory and appends them to its copy in
 * order. It does this either at once through WriteUpTo or on a timer through Trickle, and reports
 * each new size.
 */
#include "player/TestVideo.h"

#include "support/TestEnvironment.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <algorithm>
#include <gtest/gtest.h>

namespace testenv {

namespace {

constexpr int kFfmpegTimeoutMs = 120000;
// About what a real video has, so that the player reads it in many blocks.
constexpr const char* kVideoBitRate = "1500k";
// A key frame every second (at 25 frames a second), as a video made for seeking has.
constexpr const char* kKeyFrameInterval = "25";

// Runs ffmpeg; its standard error when it fails, or empty.
QString RunFfmpeg(const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-nostdin"} + arguments);
    // waitForFinished is also false when ffmpeg could not be started at all, so a missing ffmpeg
    // gives the "did not run" text.
    if (!ffmpeg.waitForFinished(kFfmpegTimeoutMs))
        return QStringLiteral("ffmpeg did not run: ") + ffmpeg.errorString();
    if (output)
        *output = ffmpeg.readAllStandardOutput();
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return QStringLiteral("ffmpeg failed: ") +
               QString::fromLocal8Bit(ffmpeg.readAllStandardError());
    return {};
}

// The picture as an ffmpeg filter graph of its own sources.
QString PictureSource(int seconds, TTestPicture picture) {
    const QString duration = QString::number(seconds);
    const QString pattern = QStringLiteral("testsrc2=duration=%1:size=%2x%3:rate=25")
                                .arg(duration)
                                .arg(TestPictureWidth)
                                .arg(TestPictureHeight);
    if (picture == TTestPicture::Pattern)
        return pattern;
    // A black strip along the bottom, and over it a white bar of the strip's size that slides
    // in from the left, its right end at the width's share of the time played.
    const int stripTop = TestPictureHeight - TimeBarHeight;
    // With 320 wide and 6 seconds, the bar's x is 320*(t/6-1): -320 (hidden) at 0 s, -160 (right
    // end at 160) at 3 s, 0 at 6 s. shortest=1 ends the output with the finite pattern, since the
    // color source never ends.
    return pattern + QStringLiteral(",drawbox=x=0:y=%1:w=%2:h=%3:color=black:t=fill[pattern];"
                                    "color=white:size=%2x%3:rate=25[bar];"
                                    "[pattern][bar]overlay=x=%2*(t/%4-1):y=%1:shortest=1")
                         .arg(stripTop)
                         .arg(TestPictureWidth)
                         .arg(TimeBarHeight)
                         .arg(duration);
}

} // namespace

bool HasEncoder(const QString& encoder) {
    QByteArray list;
    if (!RunFfmpeg({"-encoders"}, &list).isEmpty())
        return false;
    // Matching with a blank on both sides keeps a name from matching as part of a longer encoder
    // name.
    return list.contains(" " + encoder.toLatin1() + " ");
}

QString MakeTestVideo(const TTestVideo& video, const QString& path, int seconds,
                      TTestPicture picture) {
    const QString duration = QString::number(seconds);
    const auto options = [](const char* list) {
        // SkipEmptyParts makes an empty option string add no arguments at all.
        return QString::fromLatin1(list).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    };
    // Output options follow both inputs, encoderOptions come after -c:v, -b:v and -g so they
    // override them, and the path must be last.
    return RunFfmpeg(
        QStringList{"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    PictureSource(seconds, picture), "-f", "lavfi", "-i",
                    "sine=duration=" + duration, "-c:v", video.videoEncoder, "-b:v", kVideoBitRate,
                    "-g", kKeyFrameInterval, "-c:a", video.audioEncoder} +
        options(video.encoderOptions) + options(video.muxerOptions) + QStringList{path});
}

QString CachedTestVideo(const TTestVideo& video, int seconds, TTestPicture picture) {
    static QMap<QString, QString> made;
    // For example "mkv-6-timebar"; the key also names the file, as in "mkv-6-timebar.mkv".
    const QString key = QLatin1String(video.name) + QLatin1Char('-') + QString::number(seconds) +
                        QLatin1String(picture == TTestPicture::TimeBar ? "-timebar" : "");
    if (const auto found = made.constFind(key); found != made.constEnd())
        return *found;
    const QString path = MakeTempDir(QStringLiteral("videos")) + QLatin1Char('/') + key +
                         QLatin1String(video.extension);
    if (const QString error = MakeTestVideo(video, path, seconds, picture); !error.isEmpty()) {
        // A failure is not stored in the cache, so a later call tries ffmpeg again.
        ADD_FAILURE() << error.toStdString();
        return {};
    }
    made.insert(key, path);
    return path;
}

TGrowingFileWriter::TGrowingFileWriter(const QString& from, QString to, TWrittenEvent onWritten)
    : to_(std::move(to)), onWritten_(std::move(onWritten)) {
    QFile source(from);
    if (source.open(QIODevice::ReadOnly))
        content_ = source.readAll();
    QFile target(to_);
    // Truncating empties a copy left from an earlier use, so the file's size matches written_
    // starting at 0.
    if (target.open(QIODevice::WriteOnly | QIODevice::Truncate))
        target.close();
    QObject::connect(&trickle_, &QTimer::timeout, [this] {
        WriteUpTo(written_ + trickleChunk_);
        if (Complete())
            trickle_.stop();
    });
}

void TGrowingFileWriter::WriteUpTo(int64_t size) {
    // With 100 written and a final size of 1000, WriteUpTo(50) becomes 100 and writes nothing, and
    // WriteUpTo(5000) becomes 1000: the copy never shrinks or overruns.
    size = std::clamp<int64_t>(size, written_, FinalSize());
    QFile target(to_);
    // When the open fails, written_ is unchanged, so the next call appends the same bytes.
    if (size == written_ || !target.open(QIODevice::Append))
        return;
    target.write(content_.constData() + written_, size - written_);
    target.close();
    written_ = size;
    if (onWritten_)
        onWritten_(written_);
}

void TGrowingFileWriter::Trickle(int64_t chunk, int intervalMs) {
    // A chunk below 1 is raised to 1 so every tick advances and the timer eventually stops at
    // Complete().
    trickleChunk_ = std::max<int64_t>(chunk, 1);
    trickle_.start(intervalMs);
}

} // namespace testenv
