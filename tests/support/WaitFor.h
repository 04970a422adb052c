#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

// Waiting in tests for something to come true, bounded. WaitUntil serves events as they come;
// where a test also needs other threads or processes to get on, it makes its waits once, with
// its own default time (and pace), and calls them like functions:
//   constexpr testenv::TEventWait WaitFor(kStepWaitMs);
//   ASSERT_TRUE(WaitFor([&] { return window->PlaybackStarted(); }));
//   EXPECT_TRUE(WaitFor([&] { return Freed(window_); }, 2000));
namespace testenv {

// How long a test waits for an asynchronous outcome before it gives up.
constexpr int DefaultWaitMs = 60000;

// Serves events, sleeping until one comes, until `done()` holds or `ms` have passed (for what
// our own objects do through the event loop); the final value of `done()`.
template <typename Pred> bool WaitUntil(Pred done, int ms = DefaultWaitMs) {
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

// Serves this process's events while it waits (for what our own objects do), sleeping between
// rounds so that other threads (libVLC's, the servers') get the processor. True once `done()`
// holds; false when the time ran out.
class TEventWait {
public:
    // `sleepMs` between rounds, each serving events for up to `eventMs`.
    constexpr explicit TEventWait(int defaultMs, int sleepMs = 5, int eventMs = 20)
        : defaultMs_(defaultMs), sleepMs_(sleepMs), eventMs_(eventMs) {}

    template <typename Pred> bool operator()(Pred done) const { return (*this)(done, defaultMs_); }
    template <typename Pred> bool operator()(Pred done, int ms) const {
        const QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, eventMs_);
            QThread::msleep(static_cast<unsigned long>(sleepMs_));
        }
        return done();
    }
    // Serves events for `ms`.
    void Serve(int ms) const {
        (*this)([] { return false; }, ms);
    }

private:
    int defaultMs_;
    int sleepMs_;
    int eventMs_;
};

// Serves events for `ms` at TEventWait's usual pace.
inline void Serve(int ms) {
    TEventWait(ms).Serve(ms);
}

// Looks every `pollMs` without serving events (for what other processes do). True once
// `done()` holds; false when the time ran out.
class TPollWait {
public:
    constexpr explicit TPollWait(int defaultMs, int pollMs)
        : defaultMs_(defaultMs), pollMs_(pollMs) {}

    template <typename Pred> bool operator()(Pred done) const { return (*this)(done, defaultMs_); }
    template <typename Pred> bool operator()(Pred done, int ms) const {
        const QDeadlineTimer deadline(ms);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(static_cast<unsigned long>(pollMs_));
        }
        return true;
    }

private:
    int defaultMs_;
    int pollMs_;
};

} // namespace testenv
