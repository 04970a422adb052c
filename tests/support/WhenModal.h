#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <functional>

namespace testenv {

// Runs `script` on the first modal window of type T once it is shown (polling, so that it never
// waits inside a loop the window's own code runs below), then makes sure the window is closed.
// Gives up after `waitMs`; `ran` says whether the script ran.
template <typename T> class TWhenModal {
public:
    static constexpr int DefaultWaitMs = 20000;

    explicit TWhenModal(std::function<void(T*)> script, int waitMs = DefaultWaitMs)
        : script_(std::move(script)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
        deadline_.setRemainingTime(waitMs);
    }
    bool ran = false;

private:
    void Poll() {
        T* window = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!window) {
            if (deadline_.hasExpired())
                timer_.stop();
            return;
        }
        timer_.stop();
        ran = true;
        QPointer<T> guard(window);
        script_(window);
        if (guard && guard->isVisible())
            guard->reject();
    }

    std::function<void(T*)> script_;
    QTimer timer_;
    QDeadlineTimer deadline_;
};

} // namespace testenv
