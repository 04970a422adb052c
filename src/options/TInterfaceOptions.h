#pragma once

#include "options/TBaseOptionsFrame.h"

#include <functional>

class QCheckBox;
class QLineEdit;
class QToolButton;
class TWholeNumberBox;

// What a folder box's text is stored as: the compressed folder ends with "/", the uncompressed
// one loses one trailing "/"; an empty box (or a lone "/" for the uncompressed one) stores the
// default folder, since an empty folder setting would stop the next start.
QString CompressedFolderToStore(const QString& typed);
QString UncompressedFolderToStore(const QString& typed);

// The grid size, the background picture, the working folders and whether a seek moves the
// download (section "Interface").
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

    void LoadOptions() override;
    void SaveOptions() override;
    QString HelpText() const override;

    // Raised at the end of SaveOptions, once the page's values are in the settings in memory:
    // the main window sets PageOffset to 0, then BuildGrid and RefreshPage. May throw.
    void SetOnGridChanged(std::function<void()> handler);

private:
    void CreateLayout();
    void BrowseBackgroundImage();
    void BrowseFolder(QLineEdit* box);

    std::function<void()> onGridChanged_;
};
