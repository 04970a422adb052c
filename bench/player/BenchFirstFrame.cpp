// From PlayLinks to the first picture on the screen, beside the time to OnVideoFileReady, for a
// packed video served by our file host; then the client's processor time while it plays and
// downloads, in alternating windows with the player window's 10 ms video timer running and
// stopped, and the cost of one tick of that timer. Runs on a real X display (xvfb-run), so that
// libVLC draws into its X11 window and the screen shows when a picture is there.
// Usage: tavilon-bench-first-frame WORK_DIR LINKS_FILE [CPU_WINDOW_S] [CPU_ROUNDS]
// (the file host's address in TAVILON_FILEHOST_URL, its account bench/bench)

#include "api/Ttavilonapi.h"
#include "download/TDownloader.h"
#include "extract/TDecompressor.h"
#include "gui/TApplication.h"
#include "platform/OptionDefaults.h"
#include "platform/OptionsManager.h"
#include "platform/ProcessState.h"
#include "playback/TPlayer.h"
#include "player/TVLCPlugin2.h"
#include "player/TfrmPlayer.h"
#include "support/ScriptedInteraction.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>

namespace {

constexpr int kWaitMs = 120000;
constexpr int kPollMs = 5;
constexpr double kTargetMs = 1000;
constexpr int kDefaultWindowS = 3;
constexpr int kDefaultRounds = 3;
constexpr int kTicks = 20000;
// The middle of the video area that is grabbed: a picture fills it, an empty window does not.
constexpr int kProbeSize = 160;
constexpr int kPictureColours = 20;

constexpr int kSleepMs = 1;
constexpr testenv::TEventWait ServeUntil(kWaitMs, kSleepMs, kPollMs);

// The screen shows a picture in the middle of the control's area.
bool PictureShown(const QWidget* vlc) {
    const QPoint centre = vlc->mapToGlobal(vlc->rect().center());
    const QImage probe = QGuiApplication::primaryScreen()
                             ->grabWindow(0, centre.x() - kProbeSize / 2,
                                          centre.y() - kProbeSize / 2, kProbeSize, kProbeSize)
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < probe.height(); y += 4)
        for (int x = 0; x < probe.width(); x += 4)
            colours.insert(probe.pixel(x, y));
    return colours.size() >= kPictureColours;
}

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return t.tv_sec + t.tv_usec / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The share of one core the process used while events were served for `seconds`.
double CpuShare(int seconds) {
    QElapsedTimer wall;
    wall.start();
    const double before = ProcessCpuSeconds();
    ServeUntil.Serve(seconds * 1000);
    return 100 * (ProcessCpuSeconds() - before) / (wall.nsecsElapsed() / 1e9);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tavilon-bench-first-frame WORK_DIR LINKS_FILE "
                             "[CPU_WINDOW_S] [CPU_ROUNDS]\n");
        return 2;
    }
    RegisterOptionDefaults();
    TApplication application(argc, argv);
    const QString work = QString::fromLocal8Bit(argv[1]);
    const int windowS = argc > 3 ? std::max(1, std::atoi(argv[3])) : kDefaultWindowS;
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : kDefaultRounds;
    QFile linksFile(QString::fromLocal8Bit(argv[2]));
    if (!linksFile.open(QIODevice::ReadOnly))
        return 2;
    const QStringList links =
        QString::fromUtf8(linksFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);

    TScriptedInteraction interaction;
    TOptionValues* account = OptionsManager().FindSection(LoginSection);
    account->SetString(QStringLiteral("Username"), QStringLiteral("bench"));
    account->SetString(QStringLiteral("Password"), QStringLiteral("bench"));
    Ttavilonapi data;
    data.Folders.CompressedDir = work + QStringLiteral("/compressed/");
    data.Folders.UncompressedDir = work + QStringLiteral("/uncompressed/");
    data.CreateWorkingDirectories();
    if (!data.Login()) {
        std::fprintf(stderr, "tavilon-bench-first-frame: the login failed\n");
        return 1;
    }

    QPointer<TfrmPlayer> window = NewPlayerWindow();
    QElapsedTimer clock;
    double readyMs = -1;
    window->Player()->SetOnVideoFileReady([&](TDownloader* sender, const QString& file) {
        readyMs = clock.nsecsElapsed() / 1e6;
        window->VideoFileReady(sender, file);
    });
    clock.start();
    window->PlayLinks(links);
    const double startedMs = clock.nsecsElapsed() / 1e6;
    if (!ServeUntil([&] { return window->VLC() && readyMs >= 0 && PictureShown(window->VLC()); })) {
        std::fprintf(stderr, "tavilon-bench-first-frame: no picture (errors: %s)\n",
                     qPrintable(interaction.errors.join(QStringLiteral("; "))));
        return 1;
    }
    const double frameMs = clock.nsecsElapsed() / 1e6;
    const double afterReady = frameMs - readyMs;
    std::printf("PlayLinks returned (links checked, download started)  %8.0f ms\n", startedMs);
    std::printf("PlayLinks to OnVideoFileReady                         %8.0f ms\n", readyMs);
    std::printf("PlayLinks to the first frame on the screen            %8.0f ms\n", frameMs);
    std::printf("first frame after OnVideoFileReady                    %8.0f ms   target <= %.0f ms"
                "   %s\n",
                afterReady, kTargetMs, afterReady <= kTargetMs ? "met" : "MISSED");

    // Processor time while playing and downloading, the timer on and off in turn.
    ServeUntil.Serve(1000);
    double on = 0, off = 0;
    for (int round = 0; round < rounds; ++round) {
        on += CpuShare(windowS);
        window->tmVideo->stop();
        off += CpuShare(windowS);
        window->tmVideo->start();
    }
    const bool stillDownloading = !window->Player()->Downloader()->Finished();
    std::printf("client CPU, playing, 10 ms timer running              %8.1f %% of one core\n",
                on / rounds);
    std::printf("client CPU, playing, timer stopped                    %8.1f %% of one core\n",
                off / rounds);
    std::printf("  (%d windows of %d s each, alternating; download %s at the end, %.1f %%)\n",
                rounds, windowS, stillDownloading ? "still running" : "finished",
                window->Player()->Downloader()->OverallPercent());

    // One tick on its own, on the GUI thread's processor clock (the repaint of the labels it
    // changed comes later and is in the shares above).
    const double tickStart = ThreadCpuSeconds();
    for (int tick = 0; tick < kTicks; ++tick)
        window->tmVideoTimer();
    const double tickUs = 1e6 * (ThreadCpuSeconds() - tickStart) / kTicks;
    std::printf("one tick of the video timer                           %8.1f us   = %.2f %% of "
                "one core at 100 ticks/s\n",
                tickUs, tickUs / 100);

    const qint64 extractor = window->Player()->Decompressor()->ExtractorProcessId();
    window->btnCloseClick();
    ServeUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull() && !ProcessRunning(extractor);
    });
    return 0;
}
