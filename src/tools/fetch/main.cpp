// tavilon-fetch: downloads and extracts one video headlessly through the client's own
// pipeline (login, link check, volume downloader, streaming extractor).

#include "api/Ttavilonapi.h"
#include "core/ErrorReporting.h"
#include "core/Errors.h"
#include "platform/OptionDefaults.h"
#include "platform/TerminationSignals.h"
#include "tools/fetch/FetchProgram.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>
#include <iostream>

namespace {

// This text is printed to standard output for --help, and to standard error after the message for
// a usage error.
const char kUsage[] =
    "Usage: tavilon-fetch --user NAME --password PASSWORD [--compressed DIR] [--uncompressed DIR]\n"
    "                     [--retries N] [--seek FRACTION [--seek-ahead on|off]]\n"
    "                     [--tail-early on|off] [LINE...]\n"
    "Logs in at the file host of TAVILON_FILEHOST_URL (default http://127.0.0.1:8181), checks\n"
    "the video's links, downloads its volumes and extracts the video while they arrive.\n"
    "  LINE              the video's lines: its links in volume order and an optional\n"
    "                    \"password:<archive password>\" line; read from standard input,\n"
    "                    one a line, when none are given\n"
    "  --compressed DIR  folder for the volumes (default: the client's setting)\n"
    "  --uncompressed DIR folder for the video (default: the client's setting)\n"
    "  --retries N       check unavailable links again up to N times, and ask again up\n"
    "                    to N times for a range the host answered with other bytes\n"
    "                    (default 0)\n"
    "  --seek FRACTION   once playable, read 2 MiB from that share of the video (0 to 1) as the\n"
    "                    player reads them\n"
    "  --seek-ahead on|off  read them where the download puts them, moving the download there\n"
    "                    (on), or from the extracted file (off); default: the client's setting\n"
    "  --tail-early on|off  fetch the later volumes' heads and the video's last MiB right after\n"
    "                    the first head (default: as seek ahead)\n"
    "  --help, --version this text, the version\n"
    "Prints once a second \"volume I/N PERCENT% SPEED overall PERCENT%\", then\n"
    "\"playable SECONDS PATH\" once the video can be played, with --seek \"seekable FRACTION\n"
    "SECONDS PATH\" once those 2 MiB are read, and \"done SECONDS PATH\" once it\n"
    "is complete; exits 0 then, and non-zero with a message on any failure.\n";

// Exit code for usage errors; 130 is the exit code after a termination signal.
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

} // namespace

int main(int argc, char* argv[]) {
    // The option defaults are registered before the application exists. A failure is kept and
    // reported only after the arguments are checked, so --help, --version and usage errors still
    // work.
    std::optional<QString> startError;
    try {
        RegisterOptionDefaults();
    } catch (const Exception& error) {
        startError = error.Message();
    }
    TErrorReportingApplication<QCoreApplication> application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavilon-fetch"));

    TFetchOptions options;
    // mid(1) drops the program's own path.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const auto usageError = [](const QString& message) {
        std::cerr << "tavilon-fetch: " << message.toStdString() << "\n" << kUsage;
        return kExitUsage;
    };
    bool onlyLines = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        // Words that do not start with "--" are lines. After a bare "--", every word is a line,
        // even one that starts with "--"; a single-dash word such as "-x" is also a line.
        if (onlyLines || !word.startsWith(QLatin1String("--"))) {
            options.lines << word;
            continue;
        }
        if (word == QLatin1String("--")) {
            onlyLines = true;
            continue;
        }
        // --help and --version answer at once wherever they appear, ignoring any later arguments.
        if (word == QLatin1String("--help")) {
            std::cout << kUsage;
            return 0;
        }
        if (word == QLatin1String("--version")) {
            std::cout << "tavilon-fetch " TAVILON_VERSION "\n";
            return 0;
        }
        // Every other option takes the next word as its value, even one that starts with "--"; for
        // example, "--password --x" sets the password "--x".
        if (i + 1 >= arguments.size())
            return usageError(word + QStringLiteral(" needs a value"));
        const QString value = arguments[++i];
        if (word == QLatin1String("--user"))
            options.user = value;
        else if (word == QLatin1String("--password"))
            options.password = value;
        else if (word == QLatin1String("--compressed"))
            options.compressedDir = value;
        else if (word == QLatin1String("--uncompressed"))
            options.uncompressedDir = value;
        else if (word == QLatin1String("--retries")) {
            bool ok = false;
            options.retries = value.toInt(&ok);
            // toInt fails on text such as "2x", and negative counts are rejected.
            if (!ok || options.retries < 0)
                return usageError(QStringLiteral("--retries needs a whole number"));
        } else if (word == QLatin1String("--seek")) {
            bool ok = false;
            const double fraction = value.toDouble(&ok);
            // The negated range test also rejects NaN; 0 is accepted and 1 is not.
            if (!ok || !(fraction >= 0 && fraction < 1))
                return usageError(QStringLiteral("--seek needs a share from 0 up to 1"));
            options.seek = fraction;
        } else if (word == QLatin1String("--seek-ahead")) {
            // This is accepted even without --seek, although the usage text nests it under --seek.
            if (value != QLatin1String("on") && value != QLatin1String("off"))
                return usageError(QStringLiteral("--seek-ahead needs on or off"));
            options.seekAhead = value == QLatin1String("on");
        } else if (word == QLatin1String("--tail-early")) {
            if (value != QLatin1String("on") && value != QLatin1String("off"))
                return usageError(QStringLiteral("--tail-early needs on or off"));
            options.tailEarly = value == QLatin1String("on");
        } else
            return usageError(QStringLiteral("unknown option ") + word);
    }
    // The account is checked only after the whole command line has been read, so the order of the
    // options does not matter.
    if (options.user.isEmpty() || options.password.isEmpty())
        return usageError(QStringLiteral("--user and --password are required"));
    // A failure to register the defaults is reported only once the arguments are known to be
    // valid.
    if (startError) {
        std::cerr << "tavilon-fetch: " << startError->toStdString() << "\n";
        return 1;
    }
    // Standard input is read only when no lines were given on the command line, up to end of file;
    // blank lines are dropped later by Start.
    if (options.lines.isEmpty()) {
        QTextStream in(stdin);
        while (!in.atEnd())
            options.lines << in.readLine();
    }

    // This object is constructed before the program, so by C++ rules it is destroyed after it, and
    // it still exists while the program's destructor releases the player.
    Ttavilonapi data;
    TFetchProgram program(options);
    // The handler only asks the event loop to exit with 130; the program's destructor then stops
    // the seek when main returns.
    OnTerminationSignal([] {
        std::cerr << "tavilon-fetch: interrupted\n";
        QCoreApplication::exit(kExitInterrupted);
    });
    try {
        program.Start();
    } catch (const EAbort&) {
        std::cerr << "tavilon-fetch: some of the links are not available\n";
        return 1;
    } catch (const Exception& error) {
        std::cerr << "tavilon-fetch: " << error.Message().toStdString() << "\n";
        return 1;
    }
    // exec returns the code that Finish or the signal handler passed to exit.
    return QCoreApplication::exec();
}
