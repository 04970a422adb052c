/*
 * Turns a server's arguments into a listen address and THttpLimits through Qt's
 * QCommandLineParser. The constructor registers help, version, --listen and one option per
 * LimitOptions entry, whose help shows the default taken from THttpLimits. Parse then, in order,
 * reports parse errors, answers help or version, rejects positional arguments, reads --listen and
 * finally the limits. It returns an exit code when the program should end (0 after help or
 * version, 2 after a usage error), or nullopt to go on serving. Options added with AddOption must
 * be added before Parse to be recognized.
 */
#include "server/common/ServerCommandLine.h"

#include <cmath>
#include <cstdio>

namespace {

const QString ListenOption = QStringLiteral("listen");
const QString HelpOption = QStringLiteral("help");
const QString VersionOption = QStringLiteral("version");

// The options for THttpLimits: seconds or a count, each with its field.
struct TLimitOption {
    const char* name;
    const char* help;
    // In each entry exactly one of time and count is set, the other nullptr; the code tells
    // seconds from counts by which one is set.
    std::chrono::milliseconds THttpLimits::*time;
    std::size_t THttpLimits::*count;
};

// One table drives both the help text and ParseLimits, so an option added here is listed and
// parsed with no other change.
const TLimitOption LimitOptions[] = {
    {"header-timeout", "Seconds a request's header block may take to arrive (default %1).",
     &THttpLimits::HeaderDeadline, nullptr},
    {"idle-timeout", "Seconds an open connection waits for its next request (default %1).",
     &THttpLimits::KeepAliveIdle, nullptr},
    {"shutdown-grace", "Seconds running answers get after SIGTERM or SIGINT (default %1).",
     &THttpLimits::ShutdownGrace, nullptr},
    {"per-address", "Open connections allowed from one client address (default %1).", nullptr,
     &THttpLimits::MaxConnectionsPerAddress},
};

void Print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
}

} // namespace

TServerCommandLine::TServerCommandLine(QString program, QString command, const QString& synopsis,
                                       const QString& description,
                                       const TListenAddress& defaultListen)
    : program_(std::move(program)), command_(std::move(command)), synopsis_(synopsis),
      defaultListen_(defaultListen) {
    parser_.setApplicationDescription(
        description +
        QStringLiteral("\n\nPrints \"%1: listening on http://ADDRESS:PORT\" once it serves;\n"
                       "SIGTERM or SIGINT stops it.")
            .arg(program_));
    parser_.addOption({{QStringLiteral("h"), HelpOption}, QStringLiteral("Prints this text.")});
    parser_.addOption({VersionOption, QStringLiteral("Prints the version.")});
    parser_.addOption({ListenOption,
                       QStringLiteral("The address and port to serve on; port 0 takes a free "
                                      "one (default %1).")
                           .arg(defaultListen_.ToString()),
                       QStringLiteral("ADDRESS:PORT")});
    const THttpLimits defaults;
    for (const TLimitOption& option : LimitOptions) {
        // Times are shown in seconds: HeaderDeadline's 10000 ms gives 10000 / 1000.0 = 10, printed
        // "10"; counts print as they are, such as 64.
        const QString value = option.time
                                  ? QString::number((defaults.*option.time).count() / 1000.0)
                                  : QString::number(defaults.*option.count);
        parser_.addOption({QString::fromLatin1(option.name),
                           QString::fromLatin1(option.help).arg(value),
                           option.time ? QStringLiteral("SECONDS") : QStringLiteral("N")});
    }
}

std::optional<int> TServerCommandLine::ParseLimits() {
    // Starting from the defaults keeps a second Parse from carrying over values set by an earlier
    // one.
    limits_ = THttpLimits();
    for (const TLimitOption& option : LimitOptions) {
        const QString name = QString::fromLatin1(option.name);
        if (!parser_.isSet(name))
            continue;
        const QString text = parser_.value(name);
        bool ok = false;
        const double value = text.toDouble(&ok);
        const bool whole = value == std::floor(value);
        // Written as !(value > 0) so that NaN is rejected along with zero and negatives; a count
        // must be whole, so "--per-address 2.5" is refused while "--header-timeout 2.5" is
        // allowed.
        if (!ok || !(value > 0) || value > MaxLimitValue || (option.count && !whole))
            return UsageError(QStringLiteral("--%1 wants %2 above 0, not \"%3\"")
                                  .arg(name,
                                       option.time ? QStringLiteral("a number of seconds")
                                                   : QStringLiteral("a whole number"),
                                       text));
        // Seconds become rounded milliseconds: 2.5 gives llround(2500.0) = 2500 ms.
        if (option.time)
            limits_.*option.time = std::chrono::milliseconds(std::llround(value * 1000));
        else
            limits_.*option.count = static_cast<std::size_t>(value);
    }
    return std::nullopt;
}

void TServerCommandLine::AddOption(const QString& name, const QString& help,
                                   const QString& valueName) {
    parser_.addOption({name, help, valueName});
}

std::optional<int> TServerCommandLine::Parse(const QStringList& arguments) {
    const QString invocation = command_.isEmpty() ? program_ : program_ + u' ' + command_;
    // QCommandLineParser takes the first element as the program name, so the invocation goes
    // first.
    if (!parser_.parse(QStringList(invocation) + arguments)) {
        const QStringList unknown = parser_.unknownOptionNames();
        // With no unknown name, the error is another kind, such as a missing value.
        if (unknown.isEmpty()) {
            // Qt's own text, such as "Missing value after '--db'.", as one of our messages.
            QString text = parser_.errorText();
            // Dropping the full stop and lowering the first letter lets Qt's sentence sit inside
            // "prog: message (see ...)".
            if (text.endsWith(u'.'))
                text.chop(1);
            if (!text.isEmpty())
                text[0] = text[0].toLower();
            return UsageError(text);
        }
        const QString& name = unknown.front();
        return UsageError(QStringLiteral("unknown argument ") +
                          (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
    }
    if (parser_.isSet(HelpOption)) {
        // Qt's first line names the executable's path; ours names the program and its options.
        const QString help = parser_.helpText();
        // Everything from the first line end of Qt's text on is kept, after our own usage line.
        Print(stdout, QStringLiteral("Usage: %1 %2").arg(invocation, synopsis_) +
                          help.mid(help.indexOf(u'\n')));
        return 0;
    }
    if (parser_.isSet(VersionOption)) {
        Print(stdout, VersionText(program_) + u'\n');
        return 0;
    }
    if (!parser_.positionalArguments().isEmpty())
        return UsageError(QStringLiteral("unknown argument ") +
                          parser_.positionalArguments().front());
    // Reset first, so the default holds whenever --listen is absent.
    listen_ = defaultListen_;
    if (parser_.isSet(ListenOption)) {
        const QString text = parser_.value(ListenOption);
        const auto address = TListenAddress::Parse(text);
        if (!address)
            return UsageError(QStringLiteral("--listen wants ADDRESS:PORT, such as %1, not \"%2\"")
                                  .arg(defaultListen_.ToString(), text));
        listen_ = *address;
    }
    return ParseLimits();
}

int TServerCommandLine::UsageError(const QString& message) const {
    const QString invocation = command_.isEmpty() ? program_ : program_ + u' ' + command_;
    // With program "srv" and command "run" this prints "srv run: unknown argument --x (see 'srv
    // run --help')"; the caller exits with the 2 returned.
    Print(stderr, QStringLiteral("%1: %2 (see '%1 --help')\n").arg(invocation, message));
    return 2;
}

QString VersionText(const QString& program) {
    // The version macro is joined to the space at compile time, so it must expand to a string
    // literal.
    return program + QStringLiteral(" " TAVILON_VERSION);
}
