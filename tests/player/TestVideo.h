#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <ostream>

namespace testenv {

// A sample video made with ffmpeg from its test sources.
struct TTestVideo {
    const char* name;         // for test names: "avi", "mkv"
    const char* extension;    // ".avi"
    const char* videoEncoder; // ffmpeg encoder names
    const char* audioEncoder;
    bool lengthInHeader;      // the player knows the length before the file is complete
    const char* muxerOptions; // ffmpeg options of the container, blank-separated
    // ffmpeg options of the encoders after the usual ones (which they override), blank-separated
    const char* encoderOptions = "";
};

inline void PrintTo(const TTestVideo& video, std::ostream* os) {
    *os << video.name;
}

// AVI keeps its index at the end (VLC then knows no length while the file grows); Matroska
// keeps the length in its header and its cues at the end. VLC reads a Matroska file's first
// cluster before it plays: one a second, as video muxers write them, not one for the whole
// video.
inline const TTestVideo kAviVideo{"avi", ".avi", "mpeg4", "libmp3lame", false, ""};
inline const TTestVideo kMkvVideo{"mkv", ".mkv", "libx264",
                                  "aac", true,   "-cluster_time_limit 1000"};
// MP4 as the demo makes it: its index ('moov', with the length) moved to the front.
inline const TTestVideo kMp4Video{"mp4", ".mp4", "libx264", "aac", true, "-movflags +faststart"};

// What the picture shows: ffmpeg's moving test pattern, or the same with a time bar, a white
// bar on a black strip along the bottom that grows with the playing time from nothing to the
// picture's whole width, so that a screenshot tells where in the video a picture comes from.
enum class TTestPicture { Pattern, TimeBar };

// The size of the test picture, and the time bar's strip at its bottom.
constexpr int TestPictureWidth = 320;
constexpr int TestPictureHeight = 240;
constexpr int TimeBarHeight = 24;

// The ffmpeg encoder is there (libx264 is not in every ffmpeg).
bool HasEncoder(const QString& encoder);

// Makes `seconds` of 320x240 test picture with a tone into `path`; the error text, or empty.
QString MakeTestVideo(const TTestVideo& video, const QString& path, int seconds,
                      TTestPicture picture = TTestPicture::Pattern);

// The sample video of `seconds`, made at its first use in this test process and kept for the
// process's later uses; empty, with the test failed, when ffmpeg cannot make it.
QString CachedTestVideo(const TTestVideo& video, int seconds,
                        TTestPicture picture = TTestPicture::Pattern);

// Writes a finished file into a growing copy the way the extractor does, in order: at once up
// to a size, or a chunk every interval. Every write is reported with the copy's new size.
class TGrowingFileWriter {
public:
    using TWrittenEvent = std::function<void(int64_t size)>;

    // Reads `from` whole; the copy at `to` starts empty.
    TGrowingFileWriter(const QString& from, QString to, TWrittenEvent onWritten);

    const QString& FileName() const { return to_; }
    int64_t FinalSize() const { return content_.size(); }
    int64_t WrittenSize() const { return written_; }
    bool Complete() const { return written_ == FinalSize(); }

    // Appends the bytes up to `size` (bounded by the final size) now.
    void WriteUpTo(int64_t size);
    // Appends `chunk` bytes every `intervalMs` (served by the event loop) until complete.
    void Trickle(int64_t chunk, int intervalMs);
    // Writes nothing more until told again.
    void Stall() { trickle_.stop(); }

private:
    QByteArray content_;
    QString to_;
    TWrittenEvent onWritten_;
    int64_t written_ = 0;
    int64_t trickleChunk_ = 1;
    QTimer trickle_;
};

} // namespace testenv
