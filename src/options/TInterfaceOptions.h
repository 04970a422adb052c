#pragma once

#include "options/TBaseOptionsFrame.h"

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TWholeNumberBox;

// What a folder box's text is stored as: the compressed folder ends with "/", the uncompressed
// one loses one trailing "/"; an empty box (or a lone "/" for the uncompressed one) stores the
// default folder, since an empty folder setting would stop the next start.
QString CompressedFolderToStore(const QString& typed);
QString UncompressedFolderToStore(const QString& typed);

// The grid size, the background picture, the working folders and whether a seek moves the
// download (section "Interface"); what the downloads take on disk, with a button that deletes
// them.
class TInterfaceOptions : public TBaseOptionsFrame {
    Q_OBJECT

public:
    explicit TInterfaceOptions(QWidget* parent = nullptr);

    TWholeNumberBox* seColumns;
    TWholeNumberBox* seRows;
    QLineEdit* jvBackgroundImage;
    QLineEdit* jvCompressedFolder;
    QLineEdit* jvUncompressedFolder;
    QToolButton* btnBackgroundImage;
    QToolButton* btnCompressedFolder;
    QToolButton* btnUncompressedFolder;
    QCheckBox* cbSeekAhead;
    QLabel* lbDiskUse;
    QPushButton* btnDeleteDownloads;

    // The disk-use line ("%1" the videos, "%2" their size) and the question before deleting.
    static inline const QString DiskUseText = QStringLiteral("Compressed files: %1 videos, %2");
    static inline const QString DiskUseOneText = QStringLiteral("Compressed files: 1 video, %1");
    static inline const QString DeleteQuestion = QStringLiteral(
        "Delete the downloaded files in \"%1\" and \"%2\"? They are downloaded again when "
        "played.");
    static inline const QString InUseNote =
        QStringLiteral(" The files of the video that is playing are kept.");
    static inline const QString NotDeletedText =
        QStringLiteral("%1 of the files could not be deleted.");

    void LoadOptions() override;
    void SaveOptions() override;
    QString HelpText() const override;

    // Raised at the end of SaveOptions, once the page's values are in the settings in memory:
    // the main window sets PageOffset to 0, then BuildGrid and RefreshPage. May throw.
    void SetOnGridChanged(std::function<void()> handler);
    // Asked for the files the playing video uses (never deleted); set by the window that owns
    // the player. Unset, nothing is in use.
    void SetOnFilesInUse(std::function<QStringList()> handler);

    // Looks at the working folders the settings name (as loaded) and shows what they hold.
    void RefreshDiskUse();
    // Asks, then deletes every downloaded file not in use, and shows what is left.
    void btnDeleteDownloadsClick();

private:
    void CreateLayout();
    void BrowseBackgroundImage();
    void BrowseFolder(QLineEdit* box);
    QStringList FilesInUse() const;

    std::function<void()> onGridChanged_;
    std::function<QStringList()> onFilesInUse_;
    // The working folders in the settings when the page was loaded.
    QString compressedDir_;
    QString uncompressedDir_;
};
