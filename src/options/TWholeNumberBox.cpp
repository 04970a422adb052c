/*
 * A spin box over the whole int range that accepts any typed text; its value is the trimmed text
 * read as a decimal int, or 0.
 */
#include "options/TWholeNumberBox.h"

#include <limits>

TWholeNumberBox::TWholeNumberBox(QWidget* parent) : QSpinBox(parent) {
    setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

int TWholeNumberBox::Number() const {
    return valueFromText(text());
}

QValidator::State TWholeNumberBox::validate(QString&, int&) const {
    return QValidator::Acceptable;
}

int TWholeNumberBox::valueFromText(const QString& text) const {
    bool ok = false;
    const int number = text.trimmed().toInt(&ok);
    return ok ? number : 0;
}

