#pragma once

#include <QString>

// The client's working folders, each ending with "/".
struct TWorkingFolders {
    // Cover files: "images/" in the program files folder when this user can write there (the
    // build tree, a per-user install), else "tavilon/images/" in the user's cache folder.
    // TAVILON_IMAGES_DIR overrides it.
    QString ImagesDir;
    // The setting "CompressedDirectory": downloaded volumes.
    QString CompressedDir;
    // The setting "UncompressedDirectory": extracted and directly playable files.
    QString UncompressedDir;
    // "unrar/" in the program files folder: the extractor.
    QString UnrarDir;
    // The folder of the extractor's progress file when it cannot lie beside the extractor (a
    // system-wide install): "tavilon/" in the user's runtime folder. Empty: beside it.
    QString ProgressDir;

    // The folders of the program in `programDir` (ending with "/") and of the settings.
    static TWorkingFolders FromSettings(const QString& programDir);
    // Creates ImagesDir, CompressedDir and UncompressedDir, in that order (see CreateDirectory).
    void CreateWorkingDirectories() const;
};

// Where the program in `programDir` (ending with "/") finds what ships with it: libunrar.so,
// unrar/unrar and images/. That is its own folder in the build tree; an installed program,
// PREFIX/bin/tavilon, finds them in PREFIX/lib/tavilon/. Ends with "/".
QString ProgramFilesDir(const QString& programDir);

// `preferred` when this user may write in it (or create it), else `fallback`.
QString WritableFolderOr(const QString& preferred, const QString& fallback);

// Creates `path` with all missing parents. An empty path raises "Unable to create directory";
// any other failure is left for the code that writes there to meet.
void CreateDirectory(const QString& path);
