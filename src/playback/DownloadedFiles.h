#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

// What playbacks have left in the two working folders: volumes (also those moved aside) in the
// compressed folder, extracted and directly downloaded videos with whatever came with them in
// the uncompressed folder. Only regular files lying directly in a folder are looked at: links
// (to files or folders), subfolders and anything else are never counted or removed, and a
// folder that is not an absolute path is not looked into at all.
//
// A video counts once, by its name (in any letter case, percent escapes read), however many of
// its files are there: the volumes of a set (name.partN.rar, name.rar, name.rNN, also moved
// aside or being resumed, and their records of done ranges), and a video file of the same name
// (what was extracted from them, or a plain link's, with its record). A video file
// without its set (a plain link) counts once too; other files (subtitles, leftovers) count only
// in the bytes.
//
// A file in use is never removed, nor any other file of the same video.
class TDownloadedFiles {
public:
    // At most this many files of each folder are looked at.
    static constexpr int MaxFilesPerFolder = 100000;

    // Looks at the folders now. `inUse`: the paths of the files the playing video uses.
    TDownloadedFiles(const QString& compressedDir, const QString& uncompressedDir,
                     const QStringList& inUse = {});

    int Videos() const;
    int64_t Bytes() const;
    int Files() const { return static_cast<int>(files_.size()); }
    // The files DeleteAll would remove.
    int Deletable() const;

    // Removes every file that is neither in use nor of the video in use, unless it has stopped
    // being a regular file since it was looked at; the counts then describe the files left.
    // The number of files that could not be removed.
    int DeleteAll();

private:
    struct TFile {
        QString path;
        int64_t size = 0;
        // The video the file belongs to, in lower case; empty for none.
        QString video;
        bool deletable = true;
    };

    void List(const QString& folder);
    void KeepWhatIsInUse(const QStringList& inUse);

    QList<TFile> files_;
};
