#include "playback/DownloadedFiles.h"

#include "download/TDownloader.h"
#include "download/VolumeFileNames.h"
#include "playback/EarlierVolumes.h"
#include "rar/VolumeNaming.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>
#include <algorithm>

namespace {

// A video's name as both folders can agree on it: downloaded files are named as their address
// has them ("Sample%20Film.part1.rar"), extracted ones as the archive has them ("Sample
// Film.mkv").
QString VideoName(const QString& name) {
    return QUrl::fromPercentEncoding(name.toUtf8()).toLower();
}

// The name of the volume or video a file stands for: a volume moved aside or being resumed, or
// a record of done ranges, stands for the file it was named after.
QString StoodForName(QString name) {
    for (const QString& suffix : {RecordSuffix, TemporarySuffix, EarlierSuffix})
        if (name.endsWith(suffix) && name.size() > suffix.size()) {
            name.chop(suffix.size());
            break;
        }
    return name;
}

// The video a file belongs to: a volume's set, a video file's name without its extension (also
// for the files that stand for them); empty for any other file. Either folder may hold either
// kind (both settings may name one folder).
QString FileVideo(const QFileInfo& file) {
    const QString name = StoodForName(file.fileName());
    if (const std::string set = rar::VolumeSetName(name.toStdString()); !set.empty())
        return VideoName(QString::fromStdString(set));
    return IsVideoFile(name) ? VideoName(QFileInfo(name).completeBaseName()) : QString();
}

// A plain file, not a link to one.
bool IsRegularFile(const QFileInfo& file) {
    return !file.isSymLink() && file.isFile();
}

} // namespace

TDownloadedFiles::TDownloadedFiles(const QString& compressedDir, const QString& uncompressedDir,
                                   const QStringList& inUse) {
    List(compressedDir);
    // The same folder twice is looked at once.
    if (QFileInfo(uncompressedDir).canonicalFilePath() !=
        QFileInfo(compressedDir).canonicalFilePath())
        List(uncompressedDir);
    KeepWhatIsInUse(inUse);
}

void TDownloadedFiles::List(const QString& folder) {
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return;
    QDirIterator entries(folder, QDir::Files | QDir::NoSymLinks);
    for (int seen = 0; seen < MaxFilesPerFolder && entries.hasNext(); ++seen) {
        const QFileInfo file(entries.next());
        if (!IsRegularFile(file))
            continue;
        files_.append({file.absoluteFilePath(), file.size(), FileVideo(file), true});
    }
}

void TDownloadedFiles::KeepWhatIsInUse(const QStringList& inUse) {
    QSet<QString> usedPaths;
    for (const QString& path : inUse)
        if (const QString canonical = QFileInfo(path).canonicalFilePath(); !canonical.isEmpty())
            usedPaths.insert(canonical);
    QSet<QString> usedVideos;
    for (TFile& file : files_) {
        if (!usedPaths.contains(QFileInfo(file.path).canonicalFilePath()))
            continue;
        file.deletable = false;
        if (!file.video.isEmpty())
            usedVideos.insert(file.video);
    }
    for (TFile& file : files_)
        if (!file.video.isEmpty() && usedVideos.contains(file.video))
            file.deletable = false;
}

int TDownloadedFiles::Videos() const {
    QSet<QString> videos;
    for (const TFile& file : files_)
        if (!file.video.isEmpty())
            videos.insert(file.video);
    return static_cast<int>(videos.size());
}

int64_t TDownloadedFiles::Bytes() const {
    int64_t bytes = 0;
    for (const TFile& file : files_)
        bytes += file.size;
    return bytes;
}

int TDownloadedFiles::Deletable() const {
    return static_cast<int>(std::count_if(files_.begin(), files_.end(),
                                          [](const TFile& file) { return file.deletable; }));
}

int TDownloadedFiles::DeleteAll() {
    int failed = 0;
    QList<TFile> left;
    for (const TFile& file : files_) {
        // Looked at again: a file turned into a link meanwhile stays (removing a name never
        // touches what a link points to, but the link is not ours).
        if (file.deletable && IsRegularFile(QFileInfo(file.path))) {
            if (QFile::remove(file.path))
                continue;
            ++failed;
        }
        left.append(file);
    }
    files_ = left;
    return failed;
}
