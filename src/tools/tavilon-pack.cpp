// tavilon-pack: packs files into stored RAR volumes.
//
//   tavilon-pack [--format 4|5] [--volume-size SIZE] [--password P] [--encrypt-headers]
//                [--blake2] [--name NAME] FILE... OUTDIR
//
// Writes NAME.part1.rar ... into OUTDIR and prints one volume path per line. Subtitle files
// are stored first, the others in the order given: a streaming extractor writes entries in
// archive order, and a subtitle stored after the video would arrive only after all of it.

#include "rar/ArchiveWriter.h"
#include "rar/EntryName.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// This text is printed to standard output for --help, and to standard error, through Usage, for
// any argument error.
const char kUsage[] =
    "usage: tavilon-pack [--format 4|5] [--volume-size SIZE] [--password P] [--encrypt-headers]\n"
    "                    [--blake2] [--name NAME] FILE... OUTDIR\n"
    "  --format 4|5       RAR 1.5-4.x or RAR 5.0 (default 5)\n"
    "  --volume-size SIZE bytes per volume, with an optional K, M or G suffix (default 100M)\n"
    "  --password P       encrypt the data with AES\n"
    "  --encrypt-headers  encrypt the headers too (needs --password)\n"
    "  --blake2           BLAKE2sp checksums instead of CRC32 (RAR 5.0)\n"
    "  --name NAME        base name of the volumes (default: the first file's name without\n"
    "                     extension)\n"
    "  --help, --version  this text, the version\n"
    "Writes NAME.part1.rar ... into OUTDIR and prints one volume path per line.\n"
    "Subtitle files (.srt .ass .ssa .sub .idx .vtt) are stored before the others.\n";

// Prints the problem, if any, then the usage text, and returns 2 for main to use as its exit code.
int Usage(const char* problem) {
    if (problem != nullptr)
        std::fprintf(stderr, "tavilon-pack: %s\n", problem);
    std::fputs(kUsage, stderr);
    return 2;
}

std::string BaseName(const std::string& path) {
    // Only '/' is treated as a separator; "/a/b/movie.avi" gives "movie.avi", and a path with no
    // slash is returned whole.
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithoutExtension(const std::string& name) {
    // "movie.avi" gives "movie" and "a.b.c" gives "a.b"; a name that starts with its only dot,
    // such as ".hidden", is kept whole.
    std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

} // namespace

int main(int argc, char** argv) {
    rar::PackOptions options;
    std::string name;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Consumes the next argument by advancing i, or returns nullptr when the option is the
        // last argument; the option name is not used.
        auto value = [&](const char* option) -> const char* {
            if (i + 1 >= argc)
                return nullptr;
            (void)option;
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::puts("tavilon-pack " TAVILON_VERSION);
            return 0;
        } else if (arg == "--format") {
            const char* v = value("--format");
            // Only the exact values "4" and "5" are accepted.
            if (v == nullptr || (std::strcmp(v, "4") != 0 && std::strcmp(v, "5") != 0))
                return Usage("--format takes 4 or 5");
            options.format = v[0] == '4' ? rar::Format::Rar4 : rar::Format::Rar5;
        } else if (arg == "--volume-size") {
            const char* v = value("--volume-size");
            // A missing value and a size that ParseVolumeSize rejects both end up as 0, and 0 is
            // refused.
            options.volumeSize = v == nullptr ? 0 : rar::ParseVolumeSize(v);
            if (options.volumeSize == 0)
                return Usage("--volume-size takes a size such as 100M");
        } else if (arg == "--password") {
            const char* v = value("--password");
            // An empty password is refused, as is a missing one.
            if (v == nullptr || *v == '\0')
                return Usage("--password takes a password");
            options.password = v;
        } else if (arg == "--encrypt-headers") {
            options.encryptHeaders = true;
        } else if (arg == "--blake2") {
            options.blake2 = true;
        } else if (arg == "--name") {
            const char* v = value("--name");
            if (v == nullptr || *v == '\0')
                return Usage("--name takes a name");
            name = v;
        } else if (arg == "--") {
            // Everything after "--" is a path, even arguments that begin with '-'.
            for (++i; i < argc; ++i)
                paths.push_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage(("unknown option " + arg).c_str());
        } else {
            paths.push_back(arg);
        }
    }
    // The last path is OUTDIR, so at least two are needed.
    if (paths.size() < 2)
        return Usage("give at least one FILE and the OUTDIR");
    // These checks run after parsing, so they hold whatever order the options came in.
    if (options.encryptHeaders && options.password.empty())
        return Usage("--encrypt-headers needs --password");
    if (options.blake2 && options.format == rar::Format::Rar4)
        return Usage("--blake2 needs --format 5");
    const std::string outDir = paths.back();
    paths.pop_back();
    std::vector<rar::PackInput> inputs;
    for (const std::string& p : paths)
        inputs.push_back({p, BaseName(p)});
    // stable_partition keeps the given order within each group; for example, movie.avi, a.srt,
    // b.ass become a.srt, b.ass, movie.avi.
    std::stable_partition(inputs.begin(), inputs.end(), [](const rar::PackInput& input) {
        return rar::IsSubtitleName(input.name);
    });
    if (name.empty())
        name = WithoutExtension(BaseName(paths.front()));
    try {
        // Each volume path returned is printed on its own line; a PackError stops the output and
        // gives exit code 1.
        for (const std::string& volume : rar::PackArchive(inputs, outDir, name, options))
            std::printf("%s\n", volume.c_str());
    } catch (const rar::PackError& e) {
        std::fprintf(stderr, "tavilon-pack: %s\n", e.what());
        return 1;
    }
    return 0;
}
