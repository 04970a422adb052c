// What playbacks left in the working folders: how many videos that is (a set counts once, and
// so does the video extracted from it) and how many bytes, and which folders are looked into.

#include "playback/DownloadedFiles.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Fills the file with size bytes of 'x'; a failed open returns only from this helper.
void Write(const QString& path, int64_t size) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(QByteArray(size, 'x'));
}

// Joins each name to the folder as given, so the folder has to end in '/'; the caller adds one to
// the uncompressed folder, which has none.
QStringList Paths(const QString& folder, const QStringList& names) {
    QStringList paths;
    for (const QString& name : names)
        paths << folder + name;
    return paths;
}

struct TFolders {
    QString compressed;
    QString uncompressed;
};

// Each call makes a new temporary root, so every case starts with empty folders: the compressed
// one with a trailing slash and the uncompressed one without, covering both forms.
TFolders MakeFolders() {
    const QString root = testenv::MakeTempDir(QStringLiteral("downloaded"));
    TFolders folders{root + QStringLiteral("/compressed/"), root + QStringLiteral("/uncompressed")};
    QDir().mkpath(folders.compressed);
    QDir().mkpath(folders.uncompressed);
    return folders;
}

TEST(DownloadedFilesTest, CountsEachVideoOnceAndEveryFilesBytes) {
    struct Case {
        const char* what;
        QStringList compressed;
        QStringList uncompressed;
        int videos;
    };
    const Case cases[] = {
        {"a set with a volume moved aside",
         {"Movie.part1.rar", "Movie.part2.rar", "Movie.part3.rar.earlier"},
         {},
         1},
        {"a set of the old naming", {"Old.rar", "Old.r00", "old.R01.earlier"}, {}, 1},
        {"a set with its records of done ranges and a volume being resumed",
         {"Movie.part1.rar", "Movie.part1.rar.ranges", "Movie.part2.rar.partial",
          "Movie.part2.rar.ranges"},
         {},
         1},
        {"a plain video with its record", {}, {"Plain.avi", "Plain.avi.ranges"}, 1},
        {"a record alone", {"Gone.part1.rar.ranges"}, {}, 1},
        {"the video extracted from a set, with its subtitle",
         {"Movie.part1.rar"},
         {"movie.MKV", "Movie.srt"},
         1},
        {"a set named as its address has it, and its video as the archive has it",
         {"Sample%20Film.part1.rar"},
         {"Sample Film.mkv"},
         1},
        {"a plain video", {}, {"Plain.avi"}, 1},
        {"two sets, one extracted, and a plain video",
         {"A.part1.rar", "B.rar"},
         {"A.mkv", "C.avi"},
         3},
        {"leftovers, subtitles and containers never played without an archive",
         {"notes.txt"},
         {"Movie.srt", "info.nfo", "clip.mp4"},
         0},
        {"nothing", {}, {}, 0},
    };
    // Each case gets its own folders, and SCOPED_TRACE names the case in any failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TFolders folders = MakeFolders();
        int64_t size = 0, bytes = 0;
        // Each file a byte longer than the one before.
        for (const QString& path : Paths(folders.compressed, c.compressed) +
                                       Paths(folders.uncompressed + u'/', c.uncompressed)) {
            // Sizes run 1, 2, 3 and so on, so three files give 1+2+3 = 6 bytes; because every size
            // differs, a file counted twice or skipped changes the sum.
            Write(path, ++size);
            bytes += size;
        }
        const TDownloadedFiles files(folders.compressed, folders.uncompressed);
        EXPECT_EQ(files.Videos(), c.videos);
        EXPECT_EQ(files.Bytes(), bytes);
        // Files counts every file written, leftovers and records included, even where Videos is 0.
        EXPECT_EQ(files.Files(), c.compressed.size() + c.uncompressed.size());
    }
}

TEST(DownloadedFilesTest, LooksOnlyIntoAbsoluteFoldersAndIntoOneFolderOnce) {
    const TFolders folders = MakeFolders();
    Write(folders.compressed + "Movie.part1.rar", 10);
    Write(folders.compressed + "Plain.avi", 20);
    // The same folder given twice is looked into once: two files rather than four, and
    // Movie.part1.rar and Plain.avi count as two videos.
    EXPECT_EQ(TDownloadedFiles(folders.compressed, folders.compressed).Files(), 2);
    EXPECT_EQ(TDownloadedFiles(folders.compressed, folders.compressed).Videos(), 2);

    // A folder setting that is empty or relative names no working folder, whatever the
    // current folder holds.
    const QString current = QDir::currentPath();
    // The current folder holds two files while the relative object is built; it is set back before
    // the checks so that a failure leaves it unchanged.
    ASSERT_TRUE(QDir::setCurrent(folders.compressed));
    const TDownloadedFiles relative(QString(), QStringLiteral("."));
    QDir::setCurrent(current);
    EXPECT_EQ(relative.Files(), 0);
}

TEST(DownloadedFilesTest, AFileTurnedIntoALinkAfterTheLookIsNotRemoved) {
    const TFolders folders = MakeFolders();
    const QString outside = testenv::MakeTempDir(QStringLiteral("outside")) + "/kept.avi";
    Write(outside, 5);
    const QString volume = folders.compressed + "Movie.part1.rar";
    Write(volume, 10);
    TDownloadedFiles files(folders.compressed, folders.uncompressed);
    // The one volume is counted as deletable when the folders are looked into; it is then replaced
    // by a link to a file outside the working folders.
    ASSERT_EQ(files.Deletable(), 1);
    ASSERT_TRUE(QFile::remove(volume));
    ASSERT_TRUE(QFile::link(outside, volume));

    // DeleteAll removes nothing once the file has become a link, and both the link and the file it
    // points to remain.
    EXPECT_EQ(files.DeleteAll(), 0);
    EXPECT_TRUE(QFileInfo(volume).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside));
}

} // namespace
