#pragma once

#include <QSpinBox>

// A whole-number box with up and down buttons and no limits: it takes any text, and a text that
// is not a whole number counts as 0.
class TWholeNumberBox : public QSpinBox {
    Q_OBJECT

public:
    explicit TWholeNumberBox(QWidget* parent = nullptr);

    // The box's number: its text read as a whole number, 0 when it is not one.
    int Number() const;

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    int valueFromText(const QString& text) const override;
};
