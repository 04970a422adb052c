#pragma once

#include <QString>
#include <QWidget>

class TOptionsManager;
class TOptionValues;

// An option page: edits the values of one settings section. A page is created the first time
// its category is chosen and reads its section then (LoadOptions); it writes its controls back
// into the settings in memory only when the dialog is confirmed (SaveOptions).
class TBaseOptionsFrame : public QWidget {
    Q_OBJECT

public:
    explicit TBaseOptionsFrame(QWidget* parent = nullptr);

    static constexpr QSize FrameSize{447, 400};

    // The name of the settings section of the page; each page sets it.
    QString Section;
    TOptionsManager* Manager = nullptr;
    TOptionValues* Values = nullptr;

    // Sets Manager and Values from Section. A page sets Section, calls this, then fills its
    // controls from Values.
    virtual void LoadOptions();
    // Does nothing here. A page calls this, then writes its controls into Values.
    virtual void SaveOptions();
    // A short help text for the page, shown by the dialog's Help button.
    virtual QString HelpText() const;
};
