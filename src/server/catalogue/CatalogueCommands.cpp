/*
 * Implements the catalogue program's commands: serving the catalogue over HTTP and the
 * administration commands add, list, remove, rate, year and import. Each takes the arguments after
 * its command name and returns a process exit code; the administration commands return 0 on
 * success, 2 when their arguments are rejected, and 1 when reading a file or using the store
 * fails. They share three helpers: TCommandLine for parsing and --help, ReadNumber and
 * CheckNewVideo for validating input, and OpenStore, which migrates the catalogue before each use.
 * ServeCommand migrates once, fills a shared search index on a separate thread, and gives each
 * serving thread its own store.
 */
#include "server/catalogue/CatalogueCommands.h"

#include "catalogue/CatalogueNamespaces.h"
#include "server/catalogue/TCatalogueService.h"
#include "server/catalogue/TCatalogueStore.h"
#include "server/common/RunHttpServer.h"
#include "server/common/ServerCommandLine.h"
#include "soap/ESoapFault.h"

#include <QCommandLineParser>
#include <QFile>
#include <QTextStream>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

// Used as argv[0] for the parsers, in usage lines, and as the prefix of every error and status
// line.
const char* const Program = "tavilon-catalogue";
// Used by the serve command when no --listen is given.
const TListenAddress DefaultListen{QStringLiteral("127.0.0.1"), 8180};
const QString DbOptionHelp = QStringLiteral(
    "The catalogue: sqlite:PATH or postgresql://... (default: a file in the user's data folder).");
// Requests one connection may carry before the server closes it.
constexpr size_t KeepAliveRequests = 10000;
// Option names are kept in constants because each is both declared and read back by name in
// ServeCommand.
const QString RegisterLimitOption = QStringLiteral("register-limit");
const QString LimitLoopbackOption = QStringLiteral("limit-loopback");
const QString PublicUrlOption = QStringLiteral("public-url");
// The latest year an operator may set.
constexpr int LastYear = 2200;

// Errors go to stderr so that stdout carries only results such as ids and listings, which scripts
// may read.
void PrintError(const QString& text) {
    std::fprintf(stderr, "%s: %s\n", Program, text.toLocal8Bit().constData());
}

// Writes one line to stdout in the local 8-bit encoding; PrintError uses the same encoding.
void PrintLine(const QString& text) {
    std::fputs((text + u'\n').toLocal8Bit().constData(), stdout);
}

// The catalogue of a --db value; an empty one is the default.
TDatabaseLocation LocationOf(const QString& db) {
    // Parse is only reached for a non-empty value, so an absent or empty --db always selects the
    // default location.
    return db.isEmpty() ? TDatabaseLocation::Default() : TDatabaseLocation::Parse(db);
}

// A parser for one administration command, with --help and --db.
class TCommandLine {
public:
    // Every administration command gets --help and --db here; callers add their own options
    // through Parser() before calling Parse.
    TCommandLine(const QString& command, const QString& description, const QString& synopsis)
        : command_(command), synopsis_(synopsis) {
        parser_.setApplicationDescription(description);
        parser_.addHelpOption();
        parser_.addOption({QStringLiteral("db"), DbOptionHelp, QStringLiteral("DB")});
    }

    // Exposed so callers can add options before Parse and read values and positionals after it.
    QCommandLineParser& Parser() { return parser_; }

    // Parses; false with `exitCode` set when the command should end (help or wrong usage).
    bool Parse(const QStringList& arguments, int positionals, int& exitCode) {
        QStringList all = arguments;
        // QCommandLineParser treats the first element as the program name, so "program command" is
        // put there; its own messages then name both.
        all.prepend(QStringLiteral("%1 %2").arg(QString::fromLatin1(Program), command_));
        if (!parser_.parse(all)) {
            PrintError(parser_.errorText());
            exitCode = 2;
            return false;
        }
        // The help check comes after a successful parse and before the positional count, so --help
        // works even without the required positionals.
        if (parser_.isSet(QStringLiteral("help"))) {
            QString help = parser_.helpText();
            // Qt's help text begins with its own "Usage:" line; everything from the first newline
            // onward is kept, and that line is replaced by one built from the synopsis.
            const qsizetype firstLineEnd = help.indexOf(u'\n');
            help = QStringLiteral("Usage: %1 %2 %3")
                       .arg(QString::fromLatin1(Program), command_, synopsis_) +
                   help.mid(firstLineEnd);
            std::fputs(help.toLocal8Bit().constData(), stdout);
            exitCode = 0;
            return false;
        }
        // An exact count is required. For example, import passes 1, so both "import" and "import a
        // b" print the usage line and return 2.
        if (parser_.positionalArguments().size() != positionals) {
            PrintError(QStringLiteral("usage: %1 %2 %3 (see --help)")
                           .arg(QString::fromLatin1(Program), command_, synopsis_));
            exitCode = 2;
            return false;
        }
        return true;
    }

    // The --db value is read only after Parse; an unset option reads as empty and selects the
    // default catalogue.
    TDatabaseLocation Location() const { return LocationOf(parser_.value(QStringLiteral("db"))); }

private:
    QCommandLineParser parser_;
    QString command_;
    QString synopsis_;
};

// Every administration command opens its store through here, so the schema is migrated before the
// first query. Failures propagate to the caller's catch block.
std::unique_ptr<TCatalogueStore> OpenStore(const TCommandLine& commandLine) {
    auto store = std::make_unique<TCatalogueStore>(commandLine.Location());
    store->Migrate();
    return store;
}

// A video id or a number of the command line; false with a message when it is not one.
bool ReadNumber(const QString& text, const QString& what, qint64 low, qint64 high, qint64& number) {
    // Only ASCII digits are accepted, so signs, spaces and an empty text are rejected before any
    // conversion.
    bool ok = !text.isEmpty();
    for (const QChar c : text)
        ok = ok && c >= u'0' && c <= u'9';
    // toLongLong also clears ok on overflow, so a 30-digit text is rejected. On any failure number
    // is left as 0.
    number = ok ? text.toLongLong(&ok) : 0;
    // The range is inclusive. For example, --rating "11" with a high of MaxRating 10 prints
    // "--rating must be a number from 0 to 10, not "11"" and returns false.
    if (!ok || number < low || number > high) {
        PrintError(QStringLiteral("%1 must be a number from %2 to %3, not \"%4\"")
                       .arg(what)
                       .arg(low)
                       .arg(high)
                       .arg(text));
        return false;
    }
    return true;
}

// Checks a video before it is stored; false with a message.
bool CheckNewVideo(TNewVideo& video, const QString& where) {
    try {
        // CheckTitle and CheckImdbId report problems by throwing ESoapFault; its message is
        // printed after the where prefix (a "path:line: " in import, empty in add).
        TCatalogueService::CheckTitle(video.Title);
        // "tt1234567" becomes "1234567" before validation, so both forms are stored the same way.
        if (video.Record.ImdbId.startsWith(QStringLiteral("tt")))
            video.Record.ImdbId = video.Record.ImdbId.mid(2);
        TCatalogueService::CheckImdbId(video.Record.ImdbId, true);
    } catch (const ESoapFault& fault) {
        PrintError(where + fault.Message());
        return false;
    }
    // The title is trimmed only after CheckTitle has passed; import's "title: X" keeps its leading
    // space until here.
    video.Title = video.Title.trimmed();
    if (video.Record.Links.isEmpty()) {
        PrintError(where + QStringLiteral("the video has no link"));
        return false;
    }
    // Each link is checked against MaxLineLength and for carriage returns, so one bad link rejects
    // the whole video.
    for (const QString& link : video.Record.Links) {
        if (link.size() > TCatalogueService::MaxLineLength || link.contains(u'\r')) {
            PrintError(where + QStringLiteral("a link is too long or holds a line break"));
            return false;
        }
    }
    return true;
}

// Loads the search index on a connection of its own and says how large it is.
void LoadSearchIndex(const TDatabaseLocation& location, std::shared_ptr<TSearchIndex> index) {
    try {
        // This uses a store of its own rather than a serving thread's, because it runs on the
        // loader thread while the server is already answering requests.
        TCatalogueStore store(location);
        store.UseSearchIndex(index);
        store.RefreshSearchIndex();
        // The memory figure is in MiB with one decimal; for example, 3670016 bytes prints as 3.5.
        PrintLine(QStringLiteral("%1: search index of %2 videos, about %3 MiB")
                      .arg(QString::fromLatin1(Program))
                      .arg(index->Size())
                      .arg(static_cast<double>(index->MemoryBytes()) / (1024 * 1024), 0, 'f', 1));
        // Flushed because this line comes from the loader thread and stdout may be fully buffered
        // when redirected.
        std::fflush(stdout);
    } catch (const Exception& failure) {
        // A failed load is reported but not fatal; the server keeps running without a loaded
        // index.
        PrintError(QStringLiteral("the search index is not loaded yet: ") + failure.Message());
    }
}

} // namespace

// Parses and validates the options, migrates the catalogue, starts the index loader, routes the
// endpoint path to the service, and blocks in RunHttpServer until the server stops.
int ServeCommand(const QStringList& arguments) {
    TServerCommandLine commandLine(
        QString::fromLatin1(Program), QStringLiteral("serve"),
        QStringLiteral("[--listen ADDRESS:PORT] [--db DB] [--public-url URL]"),
        QStringLiteral("Serves the catalogue."), DefaultListen);
    commandLine.AddOption(QStringLiteral("db"), DbOptionHelp, QStringLiteral("DB"));
    commandLine.AddOption(RegisterLimitOption,
                          QStringLiteral("Registrations one client address may make a minute; 0 "
                                         "for no limit (default %1).")
                              .arg(TCatalogueService::DefaultRegistrationsPerMinute),
                          QStringLiteral("N"));
    commandLine.AddOption(LimitLoopbackOption,
                          QStringLiteral("Limits registrations from loopback addresses too."));
    commandLine.AddOption(PublicUrlOption,
                          QStringLiteral("The address the service description names this server "
                                         "by (default http:// and the address it listens on); "
                                         "the request's Host header is never used."),
                          QStringLiteral("URL"));
    // Parse yields an exit code only when the command should end early, for help or a usage error.
    if (const auto exitCode = commandLine.Parse(arguments))
        return *exitCode;
    QString publicUrl = commandLine.Value(PublicUrlOption);
    // Only an explicitly set --public-url is checked; when unset, the value is empty and the
    // endpoint is later derived from the bound address.
    if (commandLine.IsSet(PublicUrlOption) && !publicUrl.startsWith(QStringLiteral("http://")) &&
        !publicUrl.startsWith(QStringLiteral("https://")))
        return commandLine.UsageError(
            QStringLiteral("--public-url needs an http:// or https:// address"));
    while (publicUrl.endsWith(u'/'))
        publicUrl.chop(1);
    int perMinute = TCatalogueService::DefaultRegistrationsPerMinute;
    if (commandLine.IsSet(RegisterLimitOption)) {
        bool ok = false;
        perMinute = commandLine.Value(RegisterLimitOption).toInt(&ok);
        // toInt clears ok for non-numbers, so "x" and "-1" are both rejected. A value of 0 passes.
        if (!ok || perMinute < 0)
            return commandLine.UsageError(
                QStringLiteral("--register-limit wants a whole number from 0, not \"%1\"")
                    .arg(commandLine.Value(RegisterLimitOption)));
    }
    TDatabaseLocation location;
    try {
        location = LocationOf(commandLine.Value(QStringLiteral("db")));
        // Migration runs once here, before any thread opens a store, so the loader and the
        // per-thread stores find an up-to-date schema. A bad --db location also ends the command
        // here with 1.
        TCatalogueStore(location).Migrate();
    } catch (const Exception& failure) {
        PrintError(failure.Message());
        return 1;
    }
    // The searches of every serving thread. The server listens at once; the database answers
    // the searches until the index is loaded.
    const auto index = std::make_shared<TSearchIndex>();
    // The loader must not take SIGTERM: that would end the process instead of the server.
    BlockStopSignals();
    // Threads inherit the signal mask of the thread that creates them, so the mask must be set
    // before the loader is created. The jthread joins when ServeCommand returns.
    std::jthread loader(LoadSearchIndex, location, index);

    TCatalogueService service(
        [location, index]() -> TCatalogueStore& {
            // Each serving thread lazily opens and keeps its own store, so no store is shared
            // between threads; all of them share the one index.
            thread_local std::unique_ptr<TCatalogueStore> store;
            if (!store) {
                store = std::make_unique<TCatalogueStore>(location);
                store->UseSearchIndex(index);
            }
            return *store;
        },
        perMinute, commandLine.IsSet(LimitLoopbackOption));

    // The request limits come from the common command line, but this command overrides the
    // keep-alive count.
    THttpLimits limits = commandLine.Limits();
    limits.KeepAliveRequests = KeepAliveRequests;
    TBoundedHttpServer server(limits);
    // Bodies larger than the service's MaxRequestBytes are refused with status 413, which the
    // error handler below turns into the service's own reply.
    server.set_payload_max_length(static_cast<size_t>(TCatalogueService::MaxRequestBytes));
    server.set_tcp_nodelay(true);
    const std::string path = catalogue::EndpointPath.toStdString();
    const auto send = [](httplib::Response& response, const THttpReply& reply) {
        response.status = reply.Status;
        response.set_content(reply.Body, reply.ContentType.c_str());
    };
    // SOAP requests arrive as POST bodies; the client address is passed along for the service's
    // registration limits.
    server.Post(path, [&](const httplib::Request& request, httplib::Response& response) {
        send(response,
             service.HandleSoap(QByteArray::fromStdString(request.body), request.remote_addr));
    });
    // Set once bound, before the first request is served.
    QString endpoint;
    // GET requests are answered with the endpoint text set by the Bound hook. The reference
    // capture is needed because the value is only known once the server has bound.
    server.Get(path, [&](const httplib::Request& request, httplib::Response& response) {
        send(response, service.HandleGet(request.params, endpoint));
    });
    // The other methods on the endpoint get 405 with an Allow header instead of falling through to
    // 404.
    const auto notAllowed = [](const httplib::Request&, httplib::Response& response) {
        response.status = 405;
        response.set_header("Allow", "GET, POST");
        response.set_content("Only GET and POST are offered here\r\n", "text/plain");
    };
    server.Put(path, notAllowed);
    server.Delete(path, notAllowed);
    server.Patch(path, notAllowed);
    server.Options(path, notAllowed);
    server.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
        // A response that already has a body was produced by a handler and is left unchanged; only
        // empty error responses are filled in.
        if (!response.body.empty())
            return;
        // 413 gets the service's reply, so clients receive the same format the service uses for
        // its other answers.
        if (response.status == 413) {
            const THttpReply reply = TCatalogueService::TooLarge();
            response.status = 413;
            response.set_content(reply.Body, reply.ContentType.c_str());
        } else if (response.status == 404) {
            response.set_content("Not found: " + request.path + "\r\n", "text/plain");
        } else {
            response.set_content("The request could not be served\r\n", "text/plain");
        }
    });
    TServeHooks hooks;
    hooks.Bound = [&](const TListenAddress& bound) {
        endpoint =
            (publicUrl.isEmpty() ? QStringLiteral("http://") + bound.ToString() : publicUrl) +
            catalogue::EndpointPath;
    };
    // Blocks until the server stops; its result is the exit code of serve.
    return RunHttpServer(server, commandLine.Listen(), Program, hooks);
}

int AddCommand(const QStringList& arguments) {
    TCommandLine commandLine(
        QStringLiteral("add"), QStringLiteral("Adds a video and prints its id."),
        QStringLiteral("[--db DB] --title T [--imdb ID] [--quality Q] [--lang L] [--password P] "
                       "[--size TEXT] [--file NAME] [--year YYYY] [--rating N] --link URL "
                       "[--link URL ...]"));
    QCommandLineParser& parser = commandLine.Parser();
    // Each entry becomes a single-valued option named VALUE; link is read with values(), so it may
    // repeat.
    const struct {
        const char* name;
        const char* help;
    } options[] = {{"title", "The title shown on the cover (required)."},
                   {"imdb", "The IMDb id, digits (a leading \"tt\" is dropped)."},
                   {"quality", "The quality, such as \"DVD Rip\"."},
                   {"lang", "The language, such as \"English\"."},
                   {"password", "The archive password."},
                   {"size", "The size as shown, such as \"700 MB\"."},
                   {"file", "The file name of the video."},
                   {"year", "The production year (default: the year in --file, if any)."},
                   {"rating", "The rating, 0 to 10 (0 = unrated)."},
                   {"link", "A volume link, in volume order (at least one; repeatable)."}};
    for (const auto& option : options)
        parser.addOption({QString::fromLatin1(option.name), QString::fromLatin1(option.help),
                          QStringLiteral("VALUE")});
    // No positionals are accepted; everything comes from options.
    int exitCode = 0;
    if (!commandLine.Parse(arguments, 0, exitCode))
        return exitCode;

    TNewVideo video;
    video.Title = parser.value(QStringLiteral("title"));
    video.Record.ImdbId = parser.value(QStringLiteral("imdb"));
    video.Record.Quality = parser.value(QStringLiteral("quality"));
    video.Record.Lang = parser.value(QStringLiteral("lang"));
    video.Record.Password = parser.value(QStringLiteral("password"));
    video.Record.Size = parser.value(QStringLiteral("size"));
    video.Record.File = parser.value(QStringLiteral("file"));
    video.Record.Links = parser.values(QStringLiteral("link"));
    qint64 number = 0;
    // Year and rating are checked only when given; otherwise TNewVideo's own defaults apply.
    if (parser.isSet(QStringLiteral("year"))) {
        if (!ReadNumber(parser.value(QStringLiteral("year")), QStringLiteral("--year"), 0, LastYear,
                        number))
            return 2;
        video.Year = static_cast<int>(number);
    }
    if (parser.isSet(QStringLiteral("rating"))) {
        if (!ReadNumber(parser.value(QStringLiteral("rating")), QStringLiteral("--rating"), 0,
                        TCatalogueStore::MaxRating, number))
            return 2;
        video.Rating = static_cast<int>(number);
    }
    // Validation happens before the store is opened, so a rejected video never touches the
    // catalogue and returns 2.
    if (!CheckNewVideo(video, QString()))
        return 2;
    try {
        auto store = OpenStore(commandLine);
        // A video with the same links is not added again. The existing id is printed on stdout and
        // the command still exits 0, so scripts read an id in both cases.
        if (const auto known = store->FindByLinks(video.Record.Links)) {
            PrintError(QStringLiteral("a video with these links is known already"));
            PrintLine(QString::number(*known));
            return 0;
        }
        PrintLine(QString::number(store->Add(video)));
        return 0;
    } catch (const Exception& failure) {
        PrintError(failure.Message());
        return 1;
    }
}

int ListCommand(const QStringList& arguments) {
    TCommandLine commandLine(
        QStringLiteral("list"),
        QStringLiteral("Prints the videos, one a line: id, title, IMDb id, quality, language, "
                       "plays, rating and year, separated by tabs."),
        QStringLiteral("[--db DB]"));
    int exitCode = 0;
    if (!commandLine.Parse(arguments, 0, exitCode))
        return exitCode;
    try {
        auto store = OpenStore(commandLine);
        for (const TVideoSummary& video : store->List()) {
            PrintLine(QStringList{QString::number(video.Id), video.Title, video.ImdbId,
                                  video.Quality, video.Lang, QString::number(video.Plays),
                                  QString::number(video.Rating), QString::number(video.Year)}
                          .join(u'\t'));
        }
        return 0;
    } catch (const Exception& failure) {
        PrintError(failure.Message());
        return 1;
    }
}

namespace {

// The commands that change one video: remove, rate, year.
int ChangeVideo(const QStringList& arguments, const QString& command, const QString& description,
                const QString& synopsis, const QString& valueName, qint64 low, qint64 high,
                const std::function<bool(TCatalogueStore&, qint64, int)>& change) {
    TCommandLine commandLine(command, description, synopsis);
    int exitCode = 0;
    // An empty valueName means the command takes only an id, as remove does; otherwise an id and
    // one number are expected.
    const int positionals = valueName.isEmpty() ? 1 : 2;
    if (!commandLine.Parse(arguments, positionals, exitCode))
        return exitCode;
    const QStringList values = commandLine.Parser().positionalArguments();
    qint64 id = 0;
    qint64 value = 0;
    // Ids start at 1, so "0" is rejected before the store is opened.
    if (!ReadNumber(values[0], QStringLiteral("ID"), 1, INT64_MAX, id))
        return 2;
    // When only the id is taken, value stays 0 and the callback ignores it.
    if (positionals == 2 && !ReadNumber(values[1], valueName, low, high, value))
        return 2;
    try {
        auto store = OpenStore(commandLine);
        // The callback returns false when no row has the id, which is reported with exit code 1.
        if (!change(*store, id, static_cast<int>(value))) {
            PrintError(QStringLiteral("No video has the id %1").arg(id));
            return 1;
        }
        return 0;
    } catch (const Exception& failure) {
        PrintError(failure.Message());
        return 1;
    }
}

} // namespace

int RemoveCommand(const QStringList& arguments) {
    // Remove takes no value, so the 0..0 range is never used.
    return ChangeVideo(arguments, QStringLiteral("remove"), QStringLiteral("Removes a video."),
                       QStringLiteral("ID [--db DB]"), QString(), 0, 0,
                       [](TCatalogueStore& store, qint64 id, int) { return store.Remove(id); });
}

int RateCommand(const QStringList& arguments) {
    return ChangeVideo(
        arguments, QStringLiteral("rate"),
        QStringLiteral("Sets a video's rating, 0 to 10 (0 = unrated); \"Top rated\" shows the "
                       "highest first."),
        QStringLiteral("ID N [--db DB]"), QStringLiteral("N"), 0, TCatalogueStore::MaxRating,
        [](TCatalogueStore& store, qint64 id, int n) { return store.SetRating(id, n); });
}

int YearCommand(const QStringList& arguments) {
    return ChangeVideo(
        arguments, QStringLiteral("year"),
        QStringLiteral("Sets a video's production year (0 = unknown); \"Latest productions\" "
                       "shows the latest first."),
        QStringLiteral("ID YYYY [--db DB]"), QStringLiteral("YYYY"), 0, LastYear,
        [](TCatalogueStore& store, qint64 id, int year) { return store.SetYear(id, year); });
}

int ImportCommand(const QStringList& arguments) {
    TCommandLine commandLine(
        QStringLiteral("import"),
        QStringLiteral(
            "Adds the videos of a record file (UTF-8). Videos are separated by blank lines; each "
            "has a \"title:\" line, optionally \"year:\" and \"rating:\" lines, the record's key "
            "lines (\"password:\", \"size:\", \"file:\", \"quality:\", \"lang:\", \"imdbid:\") "
            "and its links, one a line, in volume order. Lines starting with \"#\" are comments. "
            "Either every video is added or, on the first error, none."),
        QStringLiteral("FILE [--db DB]"));
    int exitCode = 0;
    if (!commandLine.Parse(arguments, 1, exitCode))
        return exitCode;
    const QString path = commandLine.Parser().positionalArguments().front();
    QFile file(path);
    // Text mode turns CRLF line ends into plain newlines, so readLine gives the same lines on any
    // platform.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        PrintError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return 1;
    }
    QTextStream in(&file);
    std::vector<TNewVideo> videos;
    QStringList block;
    int blockLine = 0;
    int lineNumber = 0;
    bool failed = false;
    // Turns the collected lines of one video into a TNewVideo. It runs at each blank line and once
    // at the end of the file; an empty block, such as from consecutive blank lines, is skipped.
    const auto finishBlock = [&] {
        if (block.isEmpty())
            return;
        TNewVideo video;
        QStringList recordLines;
        for (const QString& line : block) {
            qint64 number = 0;
            if (line.startsWith(QStringLiteral("title:"))) {
                // Only the key is stripped, so "title: X" keeps the space; CheckNewVideo trims it
                // later.
                video.Title = line.mid(6);
            } else if (line.startsWith(QStringLiteral("year:"))) {
                // Once failed is set, the short-circuit skips further checks, so only the first
                // error is printed.
                failed =
                    failed ||
                    !ReadNumber(line.mid(5), QStringLiteral("%1:%2: year").arg(path).arg(blockLine),
                                0, LastYear, number);
                video.Year = static_cast<int>(number);
            } else if (line.startsWith(QStringLiteral("rating:"))) {
                failed =
                    failed || !ReadNumber(line.mid(7),
                                          QStringLiteral("%1:%2: rating").arg(path).arg(blockLine),
                                          0, TCatalogueStore::MaxRating, number);
                video.Rating = static_cast<int>(number);
            } else {
                // Any other line, whether a record key or a link, is left to
                // TVideoRecord::FromLines.
                recordLines.append(line);
            }
        }
        // The video is still appended even when failed is set; the whole list is discarded below
        // in that case.
        video.Record = TVideoRecord::FromLines(recordLines);
        failed =
            failed || !CheckNewVideo(video, QStringLiteral("%1:%2: ").arg(path).arg(blockLine));
        videos.push_back(std::move(video));
        block.clear();
    };
    // Reading stops at the first failing block, so later blocks are neither checked nor reported.
    while (!in.atEnd() && !failed) {
        const QString line = in.readLine();
        ++lineNumber;
        // Comment lines are skipped without ending a block, so a comment inside a video does not
        // split it.
        if (line.startsWith(u'#'))
            continue;
        // A line of only whitespace counts as blank and closes the current block.
        if (line.trimmed().isEmpty()) {
            finishBlock();
            continue;
        }
        if (block.isEmpty())
            blockLine = lineNumber;
        block.append(line);
    }
    // Closes the last block when the file does not end with a blank line.
    finishBlock();
    if (failed)
        return 1;
    try {
        auto store = OpenStore(commandLine);
        // AddAll returns how many videos were new and how many were found already known.
        const auto [added, known] = store->AddAll(videos);
        PrintLine(QStringLiteral("%1 added, %2 known already").arg(added).arg(known));
        return 0;
    } catch (const Exception& failure) {
        PrintError(failure.Message());
        return 1;
    }
}
