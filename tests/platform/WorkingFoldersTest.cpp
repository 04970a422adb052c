// Where the program finds what ships with it, and where it may write.

#include "platform/WorkingFolders.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

void Touch(const QString& path) {
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// The build tree keeps the files beside the program; an install keeps them in ../lib/tavilon/.
TEST(WorkingFolders, ProgramFilesBesideTheProgramOrInItsInstallFolder) {
    const QString root = testenv::MakeTempDir(QStringLiteral("program-files"));
    Touch(root + "/build/bin/unrar/unrar");
    Touch(root + "/prefix/lib/tavilon/unrar/unrar");
    QDir().mkpath(root + "/prefix/bin");
    QDir().mkpath(root + "/bare/bin");
    const struct {
        const char* name;
        QString programDir;
        QString expected;
    } cases[] = {
        {"build tree", root + "/build/bin/", root + "/build/bin/"},
        {"installed", root + "/prefix/bin/", root + "/prefix/lib/tavilon/"},
        {"installed, no slash given", root + "/prefix/bin", root + "/prefix/lib/tavilon/"},
        {"neither: its own folder", root + "/bare/bin/", root + "/bare/bin/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgramFilesDir(c.programDir), c.expected) << c.name;
}

TEST(WorkingFolders, WritableFolderOrItsFallback) {
    const QString root = testenv::MakeTempDir(QStringLiteral("writable"));
    Touch(root + "/file");
    EXPECT_EQ(WritableFolderOr(root + "/images/", "fallback"), root + "/images/");
    EXPECT_EQ(WritableFolderOr(root + "/not/yet/there/", "fallback"), root + "/not/yet/there/");
    // Below a regular file nothing can be made.
    EXPECT_EQ(WritableFolderOr(root + "/file/images/", "fallback"), QStringLiteral("fallback"));
}

} // namespace
