// The player's source reading the video straight from the volumes as the download lands them,
// in any order: a read at an absent offset asks for it and waits, and gets the right bytes once
// the record of done ranges holds them.

#include "download/TDoneRanges.h"
#include "playback/TGrowingFileSource.h"
#include "playback/TVolumeBytes.h"
#include "rar/ArchiveWriter.h"
#include "support/TestData.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Only a guard against a hang.
constexpr auto kWatchdog = 20s;
constexpr int64_t kVideoSize = 300000 + 7;
constexpr int64_t kReadSize = 20000;

template <typename Pred> bool SpinUntil(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    return done();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

class VolumeBytesTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testenv::MakeTempDir(QStringLiteral("volumebytes"));
        video_ = testenv::PatternBytes(kVideoSize, 18);
        WriteFile(dir_ + "/movie.mkv", video_);
        done_ = std::make_shared<TDoneRanges>();
        source_ = std::make_unique<TGrowingFileSource>(dir_ + "/not-used.mkv");
        source_->SetOnWantBytes([this](int64_t offset) {
            std::lock_guard lock(mutex_);
            wanted_.push_back(offset);
        });
    }
    void TearDown() override {
        source_->Abort();
        if (pending_.valid())
            pending_.wait();
    }

    std::vector<std::string> Pack(rar::Format format, const char* password) {
        rar::PackOptions o;
        o.format = format;
        o.volumeSize = 50000;
        o.password = password;
        o.kdfCount = 10;
        return rar::PackArchive({{(dir_ + "/movie.mkv").toStdString(), "movie.mkv"}},
                                dir_.toStdString(), "set", o);
    }

    void MarkVolume(std::size_t index, const std::string& path) {
        done_->Add(index, 0,
                   static_cast<std::uint64_t>(QFileInfo(QString::fromStdString(path)).size()));
    }

    // Starts a read of kReadSize at `offset` on another thread.
    void StartRead(int64_t offset) {
        pending_ = std::async(std::launch::async, [this, offset] {
            QByteArray out(kReadSize, '\0');
            if (!source_->Seek(offset))
                return QByteArray("seek failed");
            const int64_t n = source_->Read(out.data(), out.size());
            return n < 0 ? QByteArray("read failed") : out.left(n);
        });
    }
    QByteArray Finish() {
        EXPECT_EQ(pending_.wait_for(kWatchdog), std::future_status::ready);
        return pending_.get();
    }
    std::vector<int64_t> Wanted() {
        std::lock_guard lock(mutex_);
        return wanted_;
    }

    QString dir_;
    QByteArray video_;
    std::shared_ptr<TDoneRanges> done_;
    std::unique_ptr<TGrowingFileSource> source_;
    std::future<QByteArray> pending_;
    std::mutex mutex_;
    std::vector<int64_t> wanted_;
};

TEST_F(VolumeBytesTest, StoredSetsReadAheadOfTheDownloadInAnyOrder) {
    for (const auto& [format, password] :
         {std::pair{rar::Format::Rar5, ""}, std::pair{rar::Format::Rar5, "pw"},
          std::pair{rar::Format::Rar4, "pw"}}) {
        SCOPED_TRACE(std::string(format == rar::Format::Rar5 ? "rar5 " : "rar4 ") + password);
        done_->Clear();
        wanted_.clear();
        const auto volumes = Pack(format, password);
        ASSERT_GE(volumes.size(), 6u);
        auto bytes = std::make_shared<TStoredVolumeBytes>(
            [&](std::size_t i) {
                return i < volumes.size() ? QString::fromStdString(volumes[i]) : QString();
            },
            done_, QStringLiteral("movie.mkv"), QString::fromLatin1(password));
        // The first volume and the heads of all others come first: the video's size and
        // layout are known.
        for (std::size_t i = 0; i < volumes.size(); ++i)
            done_->Add(i, 0, 4096);
        MarkVolume(0, volumes[0]);
        ASSERT_EQ(bytes->Size(), kVideoSize);
        source_->ClearAbort();
        source_->SetVolumeBytes(bytes);
        source_->SetFinalSize(kVideoSize);
        ASSERT_TRUE(source_->Open());

        // While the media opens an absent byte beyond the present ones reads as the end; the
        // head reads at once, and a read going on from its end waits (an end there would end
        // the stream).
        const int64_t seek = kVideoSize * 8 / 10;
        StartRead(seek);
        EXPECT_EQ(Finish().size(), 0);
        StartRead(100);
        EXPECT_EQ(Finish(), video_.mid(100, kReadSize));
        const int64_t edge = bytes->PresentFrom(0);
        StartRead(edge);
        ASSERT_TRUE(SpinUntil([&] { return source_->WaitingForData(); }));
        EXPECT_EQ(Wanted(), std::vector<int64_t>{edge});
        MarkVolume(1, volumes[1]);
        EXPECT_EQ(Finish(), video_.mid(edge, kReadSize));
        done_->ClearVolume(1);
        done_->Add(1, 0, 4096);
        wanted_.clear();

        // Once open, a read ahead of the download asks for its offset and waits for it.
        source_->SetOpened();
        StartRead(seek);
        ASSERT_TRUE(SpinUntil([&] { return source_->WaitingForData(); }));
        EXPECT_EQ(Wanted(), std::vector<int64_t>{seek});
        const auto [volume, at] = bytes->Locate(seek);
        ASSERT_GE(volume, 1);
        ASSERT_LT(static_cast<std::size_t>(volume) + 1, volumes.size());
        EXPECT_LE(at, QFileInfo(QString::fromStdString(volumes[volume])).size());
        // The volume after comes first, then the seek point's own.
        MarkVolume(volume + 1, volumes[volume + 1]);
        MarkVolume(volume, volumes[volume]);
        EXPECT_EQ(Finish(), video_.mid(seek, kReadSize));
        EXPECT_EQ(source_->ServedOffset(), seek + kReadSize);

        // Back near the start, over a seam, once every volume is in.
        for (std::size_t i = 0; i < volumes.size(); ++i)
            MarkVolume(i, volumes[i]);
        StartRead(49990);
        EXPECT_EQ(Finish(), video_.mid(49990, kReadSize));
        source_->Abort();
    }
}

// A volume fetched aside is read under its temporary name; when the download takes it over it
// either renames the same file (read on) or makes the volume afresh under its real name: then the
// new file is read, never the bytes of the one that was replaced.
TEST_F(VolumeBytesTest, AVolumeMadeAfreshUnderItsRealNameIsReadFromTheNewFile) {
    const auto volumes = Pack(rar::Format::Rar5, "");
    ASSERT_GE(volumes.size(), 3u);
    std::vector<QString> paths;
    for (const std::string& volume : volumes)
        paths.push_back(QString::fromStdString(volume));
    const QString second = paths[1];
    const QString temporary = second + QStringLiteral(".partial");
    std::mutex pathMutex;
    auto bytes = std::make_shared<TStoredVolumeBytes>(
        [&](std::size_t i) {
            std::lock_guard lock(pathMutex);
            return i < paths.size() ? paths[i] : QString();
        },
        done_, QStringLiteral("movie.mkv"), QString());
    // Volume 2 fetched aside holds other bytes than the host's past its headers (as if the host's
    // file had changed in between).
    QByteArray aside = testenv::ReadAll(second);
    aside.replace(4096, aside.size() - 4096, QByteArray(aside.size() - 4096, '\x77'));
    WriteFile(temporary, aside);
    QFile::rename(second, dir_ + "/second.host");
    {
        std::lock_guard lock(pathMutex);
        paths[1] = temporary;
    }
    for (std::size_t i = 0; i < volumes.size(); ++i)
        MarkVolume(i, volumes[i == 1 ? 0 : i]);
    const int64_t inSecond = bytes->Locate(60000).first == 1 ? 60000 : -1;
    ASSERT_EQ(inSecond, 60000) << "the offset does not lie in volume 2";
    QByteArray read(1000, '\0');
    ASSERT_EQ(bytes->ReadAt(inSecond, read.data(), read.size()), read.size());
    EXPECT_EQ(read, QByteArray(1000, '\x77'));

    // Renamed: the same file, read on under its new name.
    QFile::rename(temporary, second);
    {
        std::lock_guard lock(pathMutex);
        paths[1] = second;
    }
    ASSERT_EQ(bytes->ReadAt(inSecond, read.data(), read.size()), read.size());
    EXPECT_EQ(read, QByteArray(1000, '\x77'));

    // Made afresh under the same real name: the host's bytes.
    QFile::remove(second);
    QFile::rename(dir_ + "/second.host", second);
    ASSERT_EQ(bytes->ReadAt(inSecond, read.data(), read.size()), read.size());
    EXPECT_EQ(read, video_.mid(inSecond, 1000));
}

TEST_F(VolumeBytesTest, PlainVideoReadsTheFileWhereItIsDone) {
    auto bytes = std::make_shared<TPlainVolumeBytes>(dir_ + "/movie.mkv", kVideoSize, done_);
    done_->Add(0, 0, 1000);
    done_->Add(0, 200000, 50000);
    source_->SetVolumeBytes(bytes);
    source_->SetFinalSize(kVideoSize);
    ASSERT_TRUE(source_->Open());
    source_->SetOpened();
    StartRead(200000);
    EXPECT_EQ(Finish(), video_.mid(200000, kReadSize));
    // A read over the end of the present bytes takes those at once; the next one waits at the
    // gap and asks for it.
    StartRead(990);
    EXPECT_EQ(Finish(), video_.mid(990, 10));
    StartRead(1000);
    ASSERT_TRUE(SpinUntil([&] { return source_->WaitingForData(); }));
    EXPECT_EQ(Wanted(), std::vector<int64_t>{1000});
    done_->Add(0, 1000, 100000);
    EXPECT_EQ(Finish(), video_.mid(1000, kReadSize));

    // An abort ends a waiting read; a complete download ends reads where bytes are missing.
    StartRead(150000);
    ASSERT_TRUE(SpinUntil([&] { return source_->WaitingForData(); }));
    source_->Abort();
    EXPECT_EQ(Finish(), QByteArray("read failed"));
    source_->ClearAbort();
    ASSERT_TRUE(source_->Open());
    source_->SetOpened();
    source_->SetComplete();
    StartRead(150000);
    EXPECT_EQ(Finish(), QByteArray());
}

} // namespace
