#pragma once

#include "options/TBaseOptionsFrame.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The catalogue servers, the one in use, and the sending of video information
// (section "Server").
class TServerOptions : public TBaseOptionsFrame {
    Q_OBJECT

public:
    explicit TServerOptions(QWidget* parent = nullptr);

    QListWidget* clbServers;
    QPushButton* btnAdd;
    QPushButton* btnEdit;
    QPushButton* btnDelete;
    QCheckBox* cbSendInfo;
    QLabel* lbNotice;

    // The ticked line of clbServers (-1 when none) and the address it held when ticked.
    int DefaultIndex = -1;
    QString DefaultAddress;

    void LoadOptions() override;
    void SaveOptions() override;
    QString HelpText() const override;

    void btnAddClick();
    void btnEditClick();
    void btnDeleteClick();
    // The user clicked the tick box of `item`: it becomes the only ticked line.
    void clbServersClickCheck(QListWidgetItem* item);

private:
    void CreateLayout();
    // Appends an unticked line.
    QListWidgetItem* AddLine(const QString& address);
};
