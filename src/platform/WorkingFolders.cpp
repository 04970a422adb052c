#include "platform/WorkingFolders.h"

#include "core/Errors.h"
#include "platform/OptionDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The program files folder of an installed program, relative to its own folder; the install
// rules (cmake/TavilonInstall.cmake) put the files there.
const char kInstalledFilesDir[] = "../lib/tavilon/";
// A file that marks a program files folder.
const char kExtractorPath[] = "unrar/unrar";

QString WithSlash(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// The nearest folder of `path` that exists.
QString ExistingAncestor(const QString& path) {
    QString folder = QDir::cleanPath(QDir(path).absolutePath());
    while (!QFileInfo(folder).exists() && folder != QDir::rootPath())
        folder = QFileInfo(folder).absolutePath();
    return folder;
}

} // namespace

TWorkingFolders TWorkingFolders::FromSettings(const QString& programDir) {
    TWorkingFolders folders;
    const QString files = ProgramFilesDir(programDir);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    folders.ImagesDir = WritableFolderOr(files + QStringLiteral("images/"),
                                         cache + QStringLiteral("/tavilon/images/"));
    // Tests and benches keep their cover files apart from the installed program's.
    if (const QString imagesDir = qEnvironmentVariable("TAVILON_IMAGES_DIR"); !imagesDir.isEmpty())
        folders.ImagesDir = WithSlash(imagesDir);
    folders.UnrarDir = files + QStringLiteral("unrar/");
    if (WritableFolderOr(folders.UnrarDir, QString()).isEmpty()) {
        // Qt makes a private runtime folder when the session names none; the cache folder
        // stands in when even that fails.
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        folders.ProgressDir = (runtime.isEmpty() ? cache : runtime) + QStringLiteral("/tavilon/");
    }
    folders.CompressedDir =
        GetOptionString(InterfaceSection, QStringLiteral("CompressedDirectory"));
    folders.UncompressedDir =
        GetOptionString(InterfaceSection, QStringLiteral("UncompressedDirectory"));
    return folders;
}

void TWorkingFolders::CreateWorkingDirectories() const {
    CreateDirectory(ImagesDir);
    CreateDirectory(CompressedDir);
    CreateDirectory(UncompressedDir);
}

QString ProgramFilesDir(const QString& programDir) {
    const QString own = WithSlash(programDir);
    if (QFileInfo::exists(own + QLatin1String(kExtractorPath)))
        return own;
    const QString installed = QDir::cleanPath(own + QLatin1String(kInstalledFilesDir)) + u'/';
    if (QFileInfo::exists(installed + QLatin1String(kExtractorPath)))
        return installed;
    return own;
}

QString WritableFolderOr(const QString& preferred, const QString& fallback) {
    const QFileInfo existing(ExistingAncestor(preferred));
    return existing.isDir() && existing.isWritable() ? preferred : fallback;
}

void CreateDirectory(const QString& path) {
    if (path.isEmpty())
        throw Exception(QStringLiteral("Unable to create directory"));
    QDir().mkpath(path);
}
