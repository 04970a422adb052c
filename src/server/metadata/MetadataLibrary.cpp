/*
 * Reads a folder of "tt<digits>" sub-folders once into a map from id to title, then answers
 * lookups, word searches and neighbour lists from that map. Load reads each info file through
 * ReadFileWithoutLinks, parses it with ReadInfo and probes the poster names with FindPoster. Find,
 * Search and Related only read the map and return pointers to its entries, which stay valid while
 * the library lives. Ids compare as strings, so "10" sorts before "9".
 */
#include "server/metadata/MetadataLibrary.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view FolderPrefix = "tt";
constexpr std::string_view InfoFileName = "info.txt";
constexpr std::string_view PosterStem = "poster";
// FindPoster keeps the first of these that exists, so poster.jpg wins over poster.png in the same
// folder.
constexpr std::string_view PosterExtensions[] = {".jpg", ".jpeg", ".png", ".gif"};
// Bytes read from a file at once.
constexpr std::size_t ReadChunk = 64 * 1024;

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), AsciiLower);
    return result;
}

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) {
        // The unsigned cast keeps UTF-8 bytes from counting as blank, while tabs, the "\r" of CRLF
        // lines and other control bytes are trimmed.
        return static_cast<unsigned char>(c) <= ' ';
    };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Splits each line at its first colon, so "plot: A: B" gives the plot "A: B"; lines without a
// colon and unknown keys are ignored, and a repeated key keeps its last value.
void ReadInfo(const std::string& text, MetadataTitle& title) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = Lower(Trim(std::string_view(line).substr(0, colon)));
        const std::string value(Trim(std::string_view(line).substr(colon + 1)));
        if (key == "title")
            title.title = value;
        else if (key == "year")
            title.year = value;
        else if (key == "plot")
            title.plot = value;
    }
}

void FindPoster(const fs::path& folder, MetadataTitle& title) {
    for (const std::string_view extension : PosterExtensions) {
        const fs::path candidate = folder / (std::string(PosterStem) + std::string(extension));
        std::error_code error;
        // symlink_status does not follow links, so a poster that is a link counts as missing, and
        // the error_code form turns a failed check into "missing" rather than a throw.
        if (fs::symlink_status(candidate, error).type() == fs::file_type::regular) {
            title.poster = candidate;
            title.posterExtension = extension;
            return;
        }
    }
}

} // namespace

// O_NOFOLLOW on the folder, and on the openat relative to it, refuses a link as either last
// component; O_NONBLOCK keeps a FIFO from stalling the open, and fstat checks the type and size of
// the same descriptor that is then read.
bool ReadFileWithoutLinks(const fs::path& folder, const std::string& name, std::uintmax_t limit,
                          std::string& content) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int fd =
        dir < 0 ? -1 : ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (dir >= 0)
        ::close(dir);
    struct stat info {};
    bool ok = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              static_cast<std::uintmax_t>(info.st_size) <= limit;
    content.clear();
    char chunk[ReadChunk];
    while (ok) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        // Checked again on every chunk, so a file that grows past the limit after fstat fails
        // instead of being cut short.
        ok = count >= 0 && content.size() + static_cast<std::size_t>(count) <= limit;
        // Zero is end of file and leaves ok true; a negative count has already set it to false.
        if (count <= 0)
            break;
        content.append(chunk, static_cast<std::size_t>(count));
    }
    if (fd >= 0)
        ::close(fd);
    return ok;
}

bool IsTitleId(std::string_view text) {
    return !text.empty() && text.size() <= MetadataLibrary::MaxIdLength &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

MetadataLibrary MetadataLibrary::Load(const fs::path& dir, std::vector<std::string>& warnings) {
    std::error_code error;
    if (!fs::is_directory(dir, error))
        throw std::runtime_error("not a folder: " + dir.string());
    MetadataLibrary library;
    fs::directory_iterator entries(dir, error);
    if (error)
        throw std::runtime_error("cannot read " + dir.string() + ": " + error.message());
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        // The link test comes first because is_directory follows links; an entry whose type cannot
        // be read is skipped.
        if (entry.is_symlink(error) || !entry.is_directory(error) ||
            !name.starts_with(FolderPrefix))
            continue;
        const std::string id = name.substr(FolderPrefix.size());
        if (!IsTitleId(id))
            continue;
        // Counted only for valid names and before any reading: the first valid folder beyond
        // MaxTitles adds the warning and ends the walk, and which folders get in follows the
        // iterator's unspecified order.
        if (library.titles_.size() >= MaxTitles) {
            warnings.push_back("more than " + std::to_string(MaxTitles) +
                               " titles; the rest skipped");
            break;
        }
        std::string info;
        if (!ReadFileWithoutLinks(entry.path(), std::string(InfoFileName), MaxInfoFileSize, info)) {
            warnings.push_back("skipped " + name + ": no readable " + std::string(InfoFileName));
            continue;
        }
        MetadataTitle title;
        title.id = id;
        ReadInfo(info, title);
        // A title without a "title:" line shows its folder name, such as "tt0000001".
        if (title.title.empty())
            title.title = name;
        FindPoster(entry.path(), title);
        library.titles_.emplace(id, std::move(title));
    }
    return library;
}

const MetadataTitle* MetadataLibrary::Find(std::string_view id) const {
    const auto found = titles_.find(id);
    return found == titles_.end() ? nullptr : &found->second;
}

// Each blank-separated word is lowercased into a needle, and the needles are joined by single
// spaces, so "  Star   WARS" gives "star wars". A title equal to that, ignoring ASCII case, is
// exact; one that only holds each needle as a substring, like "Star Wars Returns", is partial.
// Blank input returns nothing.
std::vector<const MetadataTitle*> MetadataLibrary::Search(std::string_view words,
                                                          std::size_t max) const {
    std::vector<std::string> needles;
    std::istringstream split{std::string(words)};
    for (std::string word; split >> word;)
        needles.push_back(Lower(word));
    std::vector<const MetadataTitle*> exact;
    std::vector<const MetadataTitle*> partial;
    if (needles.empty())
        return exact;
    std::string whole;
    for (const std::string& needle : needles)
        whole += (whole.empty() ? "" : " ") + needle;
    for (const auto& [id, title] : titles_) {
        const std::string haystack = Lower(title.title);
        const bool all = std::all_of(needles.begin(), needles.end(), [&](const std::string& n) {
            return haystack.find(n) != std::string::npos;
        });
        if (!all)
            continue;
        (haystack == whole ? exact : partial).push_back(&title);
    }
    exact.insert(exact.end(), partial.begin(), partial.end());
    if (exact.size() > max)
        exact.resize(max);
    return exact;
}

// upper_bound starts after `id` even when `id` is absent. Stopping at size minus one keeps an
// empty map from touching begin() and keeps any title from coming twice: with ids "1", "2" and
// "3", Related("2", 3) gives "3" then "1".
std::vector<const MetadataTitle*> MetadataLibrary::Related(std::string_view id,
                                                           std::size_t count) const {
    std::vector<const MetadataTitle*> related;
    auto next = titles_.upper_bound(id);
    while (related.size() < count && related.size() + 1 < titles_.size()) {
        if (next == titles_.end())
            next = titles_.begin();
        if (next->first != id)
            related.push_back(&next->second);
        ++next;
    }
    return related;
}
