#pragma once

#include "options/TBaseOptionsFrame.h"

class QLineEdit;

// The file-host account: user name and password (section "Megaupload").
class TLoginOptions : public TBaseOptionsFrame {
    Q_OBJECT

public:
    explicit TLoginOptions(QWidget* parent = nullptr);

    QLineEdit* edUsername;
    QLineEdit* edPassword;

    void LoadOptions() override;
    void SaveOptions() override;
    QString HelpText() const override;
};
