#pragma once

#include "options/TBaseOptionsFrame.h"

#include <functional>

class QLineEdit;
class QToolButton;
class TWholeNumberBox;

// The grid size, the background picture and the working folders (section "Interface").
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

    void LoadOptions() override;
    void SaveOptions() override;
    QString HelpText() const override;

    // Raised at the end of SaveOptions, once the page's values are in the settings in memory:
    // the main window sets PageOffset to 0, then BuildGrid and RefreshPage. May throw.
    void SetOnGridChanged(std::function<void()> handler);

private:
    std::function<void()> onGridChanged_;
};
