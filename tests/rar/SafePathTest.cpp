// Writing below the output folder only: never through a link.

#include "rar/SafePath.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(SafePath, NeverWritesThroughLinks) {
    const QString root = testenv::MakeTempDir(QStringLiteral("safe"));
    const QString outside = testenv::MakeTempDir(QStringLiteral("outside"));
    QDir().mkpath(root + "/out");
    ASSERT_EQ(::symlink(outside.toLocal8Bit().constData(),
                        (root + "/out/linked").toLocal8Bit().constData()),
              0);
    QFile target(outside + "/victim.txt");
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("keep");
    target.close();
    ASSERT_EQ(::link((outside + "/victim.txt").toLocal8Bit().constData(),
                     (root + "/out/hard.txt").toLocal8Bit().constData()),
              0);
    int rootFd = ::open((root + "/out").toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(rootFd, 0);
    std::string error;
    EXPECT_LT(rar::CreateOutputFile(rootFd, "linked/victim.txt", error), 0);
    EXPECT_LT(rar::OpenParentFolder(rootFd, "linked/x", true, error), 0);
    // An existing name is replaced, not written through (it may be a hard link).
    int fd = rar::CreateOutputFile(rootFd, "hard.txt", error);
    ASSERT_GE(fd, 0) << error;
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    ::close(rootFd);
    QFile victim(outside + "/victim.txt");
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), QByteArray("keep"));
    EXPECT_FALSE(QFile::exists(outside + "/x"));
}

// A whole entry written as the extractor would: below the folder, never through a link, an
// existing file replaced, nothing left on a refusal.
TEST(SafePath, WritesAWholeEntryOnlyBelowTheFolder) {
    const QString root = testenv::MakeTempDir(QStringLiteral("whole"));
    const QString outside = testenv::MakeTempDir(QStringLiteral("elsewhere"));
    QDir().mkpath(root + "/out");
    const std::string out = (root + "/out").toStdString();
    ASSERT_EQ(::symlink(outside.toLocal8Bit().constData(),
                        (root + "/out/linked").toLocal8Bit().constData()),
              0);
    std::string error;
    ASSERT_TRUE(rar::WriteOutputFile(out, "Subs/./movie.srt", "1\nhello\n", 8, error)) << error;
    QFile written(root + "/out/Subs/movie.srt");
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("1\nhello\n"));
    // Written again: replaced, not appended to.
    ASSERT_TRUE(rar::WriteOutputFile(out, "Subs/movie.srt", "2", 1, error)) << error;
    EXPECT_EQ(QFileInfo(root + "/out/Subs/movie.srt").size(), 1);

    for (const char* name : {"../escape.srt", "/abs.srt", "linked/in.srt", "a/../../b.srt"}) {
        SCOPED_TRACE(name);
        error.clear();
        EXPECT_FALSE(rar::WriteOutputFile(out, name, "x", 1, error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_TRUE(QDir(outside).isEmpty());
    EXPECT_FALSE(QFile::exists(root + "/escape.srt"));
    EXPECT_FALSE(rar::WriteOutputFile((root + "/missing").toStdString(), "a.srt", "x", 1, error));
}

} // namespace
