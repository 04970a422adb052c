// A subtitle stored after the video, written into the output folder from the volumes as soon as
// the record of done ranges holds its bytes: the heads of the volumes and the last one's tail.

#include "download/TDoneRanges.h"
#include "playback/TLateSubtitles.h"
#include "rar/ArchiveWriter.h"
#include "rar/RarTestUtil.h"
#include "support/TestData.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using testenv::PatternBytes;
using testenv::ReadAll;

namespace {

constexpr int64_t kVideoSize = 400000 + 11;
// What the download brings early: the first bytes of each volume, the last ones of the last.
constexpr std::uint64_t kHead = 4096, kTail = 65536;

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

struct TSetKind {
    const char* label;
    rar::Format format;
    std::uint64_t volumeSize;
    const char* password;
    bool encryptHeaders;
};

const TSetKind kKinds[] = {
    {"rar5, one volume", rar::Format::Rar5, 1 << 20, "", false},
    {"rar5, volumes", rar::Format::Rar5, 100000, "", false},
    {"rar5, volumes, sealed headers", rar::Format::Rar5, 100000, "geheim", true},
    {"rar4, volumes, encrypted data", rar::Format::Rar4, 100000, "geheim", false},
};

class LateSubtitlesTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testenv::MakeTempDir(QStringLiteral("latesubs"));
        output_ = dir_ + QStringLiteral("/out");
        QDir().mkpath(output_);
        WriteFile(dir_ + QStringLiteral("/movie.mkv"), PatternBytes(kVideoSize, 4));
        subtitle_ =
            QByteArray("1\n00:00:01,000 --> 00:00:04,000\nHello from the end\n\n").repeated(40);
        WriteFile(dir_ + QStringLiteral("/movie.srt"), subtitle_);
        done_ = std::make_shared<TDoneRanges>();
    }

    // The video, then its subtitle; the volumes' paths are given to the record.
    void Pack(const TSetKind& kind) {
        rar::PackOptions o;
        o.format = kind.format;
        o.volumeSize = kind.volumeSize;
        o.password = kind.password;
        o.encryptHeaders = kind.encryptHeaders;
        o.kdfCount = 10;
        const std::string d = dir_.toStdString();
        volumes_ = rar::PackArchive(
            {{d + "/movie.mkv", "movie.mkv"}, {d + "/movie.srt", "Subs/movie.srt"}}, d, "set", o);
        for (std::size_t i = 0; i < volumes_.size(); ++i)
            done_->SetVolumePath(i, QString::fromStdString(volumes_[i]));
    }
    std::uint64_t VolumeSize(std::size_t i) const {
        return static_cast<std::uint64_t>(QFileInfo(QString::fromStdString(volumes_[i])).size());
    }
    void MarkHeadsAndTail() {
        for (std::size_t i = 0; i < volumes_.size(); ++i)
            done_->Add(i, 0, std::min(kHead, VolumeSize(i)));
        const std::size_t last = volumes_.size() - 1;
        const std::uint64_t tail = std::min(kTail, VolumeSize(last));
        done_->Add(last, VolumeSize(last) - tail, tail);
    }
    std::unique_ptr<TLateSubtitles> Make(const char* password) {
        auto done = done_;
        return std::make_unique<TLateSubtitles>(
            [done](std::size_t i) { return done->VolumePath(i); }, done,
            QStringLiteral("movie.mkv"), QString::fromLatin1(password), output_);
    }
    QString Written() const { return output_ + QStringLiteral("/Subs/movie.srt"); }

    QString dir_, output_;
    QByteArray subtitle_;
    std::shared_ptr<TDoneRanges> done_;
    std::vector<std::string> volumes_;
};

TEST_F(LateSubtitlesTest, WritesTheSubtitleOnceTheHeadsAndTheTailAreIn) {
    for (const TSetKind& kind : kKinds) {
        SCOPED_TRACE(kind.label);
        done_->Clear();
        QDir(output_).removeRecursively();
        QDir().mkpath(output_);
        Pack(kind);
        auto late = Make(kind.password);
        EXPECT_TRUE(late->FindNew().isEmpty());
        EXPECT_TRUE(late->WritePresent().isEmpty());

        MarkHeadsAndTail();
        // A leftover of an earlier playback is replaced, not written through.
        QDir().mkpath(output_ + QStringLiteral("/Subs"));
        WriteFile(Written(), QByteArray("stale"));
        EXPECT_EQ(late->FindNew(), QStringList{QStringLiteral("Subs/movie.srt")});
        EXPECT_TRUE(late->FindNew().isEmpty()) << "named once";
        EXPECT_EQ(late->WritePresent(), QStringList{QStringLiteral("Subs/movie.srt")});
        EXPECT_TRUE(ReadAll(Written()) == subtitle_);
        // Only the heads and the tail were in: the video's bytes were never needed.
        EXPECT_LT(done_->Ranges(0).front().second, VolumeSize(0));
        EXPECT_TRUE(late->WritePresent().isEmpty()) << "written once";
    }
}

// A byte of the subtitle missing: nothing is written until it comes, and no half file is left.
TEST_F(LateSubtitlesTest, WaitsForEveryByteOfTheSubtitle) {
    Pack(kKinds[1]);
    const std::size_t last = volumes_.size() - 1;
    for (std::size_t i = 0; i < last; ++i)
        done_->Add(i, 0, kHead);
    // The last volume without its last 100 bytes: the end block and the subtitle's last bytes.
    ASSERT_LT(VolumeSize(last), kTail);
    done_->Add(last, 0, VolumeSize(last) - 100);
    auto late = Make("");
    EXPECT_EQ(late->FindNew().size(), 1);
    EXPECT_TRUE(late->WritePresent().isEmpty());
    EXPECT_FALSE(QFile::exists(Written()));

    done_->Add(last, VolumeSize(last) - 100, 100);
    EXPECT_EQ(late->WritePresent().size(), 1);
    EXPECT_TRUE(ReadAll(Written()) == subtitle_);
}

// The archive's password is wrong: the subtitle is named (its header is plain) but left to the
// extractor, which will report the password.
TEST_F(LateSubtitlesTest, AnUnreadableSubtitleIsLeftToTheExtractor) {
    Pack(kKinds[3]);
    MarkHeadsAndTail();
    auto late = Make("wrong");
    EXPECT_EQ(late->FindNew().size(), 1);
    EXPECT_TRUE(late->WritePresent().isEmpty());
    EXPECT_FALSE(QFile::exists(Written()));
}

// A packed subtitle is named, to be shown once the extractor has written it, but not written
// here; one whose name leads out of the folder is neither.
TEST_F(LateSubtitlesTest, APackedSubtitleIsLeftToTheExtractor) {
    const rartest::Bytes set = rartest::ArchiveWithLateSubtitles(50000);
    const QString volume = dir_ + QStringLiteral("/made.rar");
    WriteFile(volume, QByteArray(reinterpret_cast<const char*>(set.data()),
                                 static_cast<qsizetype>(set.size())));
    done_->SetVolumePath(0, volume);
    done_->Add(0, 0, set.size());
    auto late = Make("");
    EXPECT_EQ(late->FindNew(),
              (QStringList{QStringLiteral("Subs/movie.en.ass"), QStringLiteral("movie.srt")}));
    EXPECT_EQ(late->WritePresent(), QStringList{QStringLiteral("movie.srt")});
    EXPECT_TRUE(ReadAll(output_ + QStringLiteral("/movie.srt")) == QByteArray(70, 's'));
    EXPECT_FALSE(QFile::exists(output_ + QStringLiteral("/Subs/movie.en.ass")));
    EXPECT_FALSE(QFile::exists(dir_ + QStringLiteral("/outside.srt")));
}

} // namespace
