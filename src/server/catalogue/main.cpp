#include "server/catalogue/CatalogueCommands.h"
#include "server/common/ServerCommandLine.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

const char* const Usage =
    "Usage: tavilon-catalogue COMMAND [OPTIONS]\n"
    "\n"
    "The catalogue server of tavilon: SOAP getvideos, checkvideo and registervideo on\n"
    "/tavilonserver.php, and GET /tavilonserver.php?id=N for a video's lines.\n"
    "\n"
    "Commands:\n"
    "  serve [--listen 127.0.0.1:8180] [--db DB]   serve until SIGTERM or SIGINT\n"
    "  add [--db DB] --title T --link URL ...      add a video, print its id\n"
    "  list [--db DB]                              print the videos, one a line\n"
    "  remove ID [--db DB]                         remove a video\n"
    "  rate ID N [--db DB]                         set the rating (0 to 10, 0 = unrated)\n"
    "  year ID YYYY [--db DB]                      set the production year (0 = unknown)\n"
    "  import FILE [--db DB]                       add the videos of a record file\n"
    "\n"
    "DB is sqlite:PATH (default: $XDG_DATA_HOME/tavilon/catalogue.sqlite) or a PostgreSQL\n"
    "URI postgresql://USER:PASSWORD@HOST:PORT/DATABASE. \"COMMAND --help\" tells more;\n"
    "--version prints the version.\n";

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavilon-catalogue"));
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty()) {
        std::fputs(Usage, stderr);
        return 2;
    }
    const QString command = arguments.takeFirst();
    if (command == u"--help" || command == u"-h" || command == u"help") {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (command == u"--version") {
        std::fputs(
            (VersionText(QCoreApplication::applicationName()) + u'\n').toLocal8Bit().constData(),
            stdout);
        return 0;
    }
    if (command == u"serve")
        return ServeCommand(arguments);
    if (command == u"add")
        return AddCommand(arguments);
    if (command == u"list")
        return ListCommand(arguments);
    if (command == u"remove")
        return RemoveCommand(arguments);
    if (command == u"rate")
        return RateCommand(arguments);
    if (command == u"year")
        return YearCommand(arguments);
    if (command == u"import")
        return ImportCommand(arguments);
    std::fprintf(stderr, "tavilon-catalogue: unknown command \"%s\"\n\n%s",
                 command.toLocal8Bit().constData(), Usage);
    return 2;
}
