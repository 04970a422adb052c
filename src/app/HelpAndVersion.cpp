/*
 * Answers the client's --help and --version flags by printing to standard output and giving exit
 * code 0; for any other command line it gives nullopt, so start-up goes on and the arguments reach
 * Qt untouched.
 */
#include "app/HelpAndVersion.h"

#include <cstdio>
#include <cstring>

namespace {

// fputs adds no line break of its own, so this text must end with its own line break.
const char kHelp[] =
    "Usage: tavilon [--help] [--version] [Qt options]\n"
    "The desktop video-streaming client: a catalogue of videos as a grid of covers; a video\n"
    "plays while its volumes download and extract.\n"
    "\n"
    "Settings: ~/.config/morvek software/tavilon.conf (XDG_CONFIG_HOME moves it).\n"
    "The extractor unrar/unrar, libunrar.so and images/ lie beside the program, or in\n"
    "../lib/tavilon/ of an installed one. Covers go to images/ there when it is writable, else\n"
    "to ~/.cache/tavilon/images/; the extractor's progress file goes beside it when that is\n"
    "writable, else to tavilon/ in the user's runtime folder (XDG_RUNTIME_DIR).\n"
    "\n"
    "Environment:\n"
    "  TAVILON_CATALOGUE_URL  the built-in catalogue (http://127.0.0.1:8180/tavilonserver.php)\n"
    "  TAVILON_FILEHOST_URL   the file host's web site (http://127.0.0.1:8181)\n"
    "  TAVILON_METADATA_URL   the movie-metadata web site (http://127.0.0.1:8182)\n"
    "  TAVILON_IMAGES_DIR     the folder of cover pictures\n";

} // namespace

// The arguments are scanned in order after the program name, and the first recognised flag wins:
// for "--version --help" only the version is printed.
std::optional<int> AnswerHelpOrVersion(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            // TAVILON_VERSION must expand to a string literal, since it is joined to "tavilon " by
            // literal concatenation at compile time.
            std::puts("tavilon " TAVILON_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}
