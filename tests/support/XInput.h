#pragma once

#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>

// Real input on the X display (Xvfb) through xdotool, for the e2e tests that drive a program
// through its windows.
namespace testenv {

// An xdotool call ends within this.
constexpr int XdotoolWaitMs = 10000;
// Between two typed keys.
inline const QString KeyDelayMs = QStringLiteral("50");

// Runs xdotool with `arguments`: whether it succeeded; `output` gets what it printed, trimmed.
inline bool RunXdotool(const QStringList& arguments, QString* output = nullptr) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    const bool ended = xdotool.waitForFinished(XdotoolWaitMs);
    if (output)
        *output = QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed();
    return ended && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

// Runs xdotool with `arguments`; what it printed, trimmed.
inline QString Xdotool(const QStringList& arguments) {
    QString output;
    RunXdotool(arguments, &output);
    return output;
}

// A visible window is named `name` exactly.
inline bool WindowShown(const QString& name) {
    return !Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--name"), QLatin1Char('^') + name + QLatin1Char('$')})
                .isEmpty();
}

// A click of the pointer's first button at `at` (screen coordinates); whether xdotool made it.
inline bool Click(QPoint at) {
    return RunXdotool({QStringLiteral("mousemove"), QString::number(at.x()),
                       QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
}

// Focuses `window` (an xdotool window id), then presses `keys` ("Return", "alt+u") in turn.
inline void Keys(const QString& window, const QStringList& keys) {
    Xdotool(QStringList{QStringLiteral("windowfocus"), QStringLiteral("--sync"), window,
                        QStringLiteral("key"), QStringLiteral("--delay"), KeyDelayMs} +
            keys);
}

// Types `text` into the focused window.
inline void Type(const QString& text) {
    Xdotool({QStringLiteral("type"), QStringLiteral("--delay"), KeyDelayMs, text});
}

} // namespace testenv
