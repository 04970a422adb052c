/*
 * Keeps the file host's accounts, links and login tokens in tab-separated tables in one folder,
 * mirrored in in-memory maps. Every map-reading method takes mutex_ and calls Refresh. Refresh
 * re-reads a table only when its inode, modification time or size changed, so edits made by
 * another process show up. Methods that change a table first take the flock on ".lock", then the
 * mutex, then refresh. They edit the map and rewrite the whole table through WriteTable. Abuse
 * reports skip the maps: they are appended to and read from reports.tsv directly, under a lock on
 * that file.
 */
#include "server/filehost/FileHostStore.h"

#include "server/filehost/AbuseReport.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filehost {

namespace fs = std::filesystem;

namespace {

// Ids are 8 upper-case letters or digits; IsId accepts exactly this shape when links.tsv is read.
constexpr size_t kIdLength = 8;
constexpr char kIdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// RandomHex(n) yields 2n hex digits (NewId reads n pairs), so a token is 32 hex characters.
constexpr size_t kTokenBytes = 16;
// Stored as 64 hex characters; SigningKey replaces a stored key of any other length.
constexpr size_t kSigningKeyBytes = 32;
// The store's files are its owner's only.
constexpr mode_t kFileMode = 0600;
// Longest line accepted from the store's files.
constexpr size_t kMaxLineLength = 4096;
// Bytes read from reports.tsv at once.
constexpr size_t kReportReadChunk = 64 * 1024;

// Holds the exclusive lock of the store folder while a file of it is rewritten.
class StoreLock {
public:
    // The lock sits on a file of its own because WriteTable replaces each table with a new inode,
    // and a lock held on a replaced table would not exclude a writer that opened the new one.
    explicit StoreLock(const fs::path& dir) {
        fd_ = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            throw StoreError("cannot open the lock file in " + dir.string());
        // Blocks until every other holder lets go, retrying only when a signal interrupts the
        // wait.
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    // Closing the descriptor releases the flock, so the lock lasts for the object's scope.
    ~StoreLock() { ::close(fd_); }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    int fd_ = -1;
};

// Rows of `columns` cells, or of `fewest` up to `columns` cells.
std::vector<std::vector<std::string>> ReadTable(const fs::path& file, size_t columns,
                                                size_t fewest = 0) {
    std::vector<std::vector<std::string>> rows;
    // A missing or unreadable file reads as no rows.
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > kMaxLineLength)
            continue;
        std::vector<std::string> cells;
        std::stringstream stream(line);
        std::string cell;
        while (std::getline(stream, cell, '\t'))
            cells.push_back(cell);
        // With columns 3 and fewest 2, as for tokens.tsv, a row of 2 or 3 cells is kept and a row
        // of 1 or 4 is dropped.
        if (cells.size() == columns || (cells.size() >= fewest && cells.size() < columns))
            rows.push_back(std::move(cells));
    }
    return rows;
}

void WriteTable(const fs::path& file, const std::string& content) {
    const fs::path temporary = file.string() + ".new";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    // fchmod sets 0600 even on a leftover ".new" file, because open's mode applies only to a newly
    // created file.
    bool written = fd >= 0 && ::fchmod(fd, kFileMode) == 0;
    // Loops over short writes; a zero count or an error other than EINTR ends it with written
    // false.
    for (size_t done = 0; written && done < content.size();) {
        const ssize_t count = ::write(fd, content.data() + done, content.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        written = count > 0;
        done += written ? static_cast<size_t>(count) : 0;
    }
    // A failing close counts as a failed write, since a deferred write error can surface only
    // there.
    if (fd >= 0 && ::close(fd) != 0)
        written = false;
    if (!written)
        throw StoreError("cannot write " + temporary.string());
    // fs::rename throws filesystem_error on failure, and the old table stays in place.
    fs::rename(temporary, file);
}

// Bytes below 0x20 (tab, line feed and the like) and DEL are refused, so a value can never split a
// cell or a line of a table; bytes from 0x80 up pass.
bool HasControlCharacter(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

std::string NewId() {
    const std::string random = RandomHex(kIdLength);
    std::string id;
    for (size_t i = 0; i < kIdLength; ++i) {
        // Each pair of hex digits (0 to 255) is reduced modulo the 36 alphabet characters: "2f" is
        // 47, and 47 % 36 = 11 gives 'L'.
        const int value = std::stoi(random.substr(i * 2, 2), nullptr, 16);
        id.push_back(kIdAlphabet[value % (sizeof kIdAlphabet - 1)]);
    }
    return id;
}

// True only when the whole text is the number: for "12x", stoll stops after 2 characters and the
// result is false. Empty or out-of-range text makes stoll throw, which also yields false.
bool ParseSeconds(const std::string& text, int64_t& value) {
    try {
        size_t used = 0;
        value = std::stoll(text, &used);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

bool IsId(const std::string& id) {
    if (id.size() != kIdLength)
        return false;
    for (const char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

} // namespace

// These rules keep the name a single path component, so dir_/files/ID/NAME stays inside that id's
// folder.
bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           !HasControlCharacter(name);
}

// An empty variable counts as unset; the current folder is the last fallback.
fs::path DefaultStoreDir() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return fs::path(data) / "tavilon-filehost";
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".local/share/tavilon-filehost";
    return fs::current_path() / "tavilon-filehost";
}

FileHostStore::FileHostStore(fs::path dir, std::chrono::seconds tokenLifetime)
    : dir_(std::move(dir)), tokenLifetime_(tokenLifetime) {
    // The error code is ignored here; the is_directory check below decides, so an existing folder
    // passes and any failure gets one message.
    std::error_code error;
    fs::create_directories(dir_ / "files", error);
    if (!fs::is_directory(dir_ / "files"))
        throw StoreError("cannot create the store folder " + dir_.string());
    // Refresh expects mutex_ to be held.
    std::lock_guard guard(mutex_);
    Refresh();
}

void FileHostStore::Refresh() {
    // A missing file yields a default Watched, equal to the initial state, so a missing table
    // reads as empty. A table that later disappears differs from what was seen, and its map is
    // cleared.
    const auto changed = [](const fs::path& file, Watched& seen) {
        Watched now;
        struct stat info {};
        if (::stat(file.c_str(), &info) == 0) {
            now.inode = info.st_ino;
            // For example, 1 s and 5 ns give 1000000005.
            now.modifiedNs = info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
            now.size = info.st_size;
        }
        if (now == seen)
            return false;
        seen = now;
        return true;
    };
    if (changed(UsersFile(), usersSeen_)) {
        accounts_.clear();
        // Rows whose iteration count is not a number are skipped; a later row for the same name
        // replaces an earlier one.
        for (const auto& row : ReadTable(UsersFile(), 4)) {
            Account account;
            try {
                account.password.iterations = std::stoi(row[1]);
            } catch (const std::exception&) {
                continue;
            }
            account.password.salt = row[2];
            account.password.hash = row[3];
            accounts_[row[0]] = account;
        }
    }
    if (changed(LinksFile(), linksSeen_)) {
        links_.clear();
        // Only rows with a well-formed id and a plain file name are kept; "1" marks available,
        // anything else unavailable.
        for (const auto& row : ReadTable(LinksFile(), 3))
            if (IsId(row[0]) && IsPlainFileName(row[2]))
                links_[row[0]] = Link{row[1] == "1", row[2]};
    }
    if (changed(TokensFile(), tokensSeen_)) {
        tokens_.clear();
        // A token from before tokens had a time lasts from now.
        const int64_t now = std::time(nullptr);
        for (const auto& row : ReadTable(TokensFile(), 3, 2)) {
            // A two-cell row keeps now as its issue time; a third cell that is not a whole number
            // drops the row.
            int64_t issued = now;
            if (row.size() == 3 && !ParseSeconds(row[2], issued))
                continue;
            tokens_[row[0]] = Token{row[1], issued};
        }
    }
}

// Rows come out in map order, sorted by name; callers hold both StoreLock and mutex_.
void FileHostStore::WriteUsers() {
    std::string content;
    for (const auto& [name, account] : accounts_)
        content += name + '\t' + std::to_string(account.password.iterations) + '\t' +
                   account.password.salt + '\t' + account.password.hash + '\n';
    WriteTable(UsersFile(), content);
}

void FileHostStore::WriteLinks() {
    std::string content;
    for (const auto& [id, link] : links_)
        content += id + '\t' + (link.available ? "1" : "0") + '\t' + link.name + '\n';
    WriteTable(LinksFile(), content);
}

// Always writes the issue time, so re-read rows have three cells.
void FileHostStore::WriteTokens() {
    std::string content;
    for (const auto& [token, entry] : tokens_)
        content += token + '\t' + entry.account + '\t' + std::to_string(entry.issued) + '\n';
    WriteTable(TokensFile(), content);
}

void FileHostStore::AddUser(const std::string& name, const std::string& password, int iterations) {
    if (name.empty() || HasControlCharacter(name))
        throw StoreError("an account name must be non-empty and hold no control characters");
    if (password.empty())
        throw StoreError("the password must not be empty");
    if (iterations < kMinPasswordIterations || iterations > kMaxPasswordIterations)
        throw StoreError("iterations must be between " + std::to_string(kMinPasswordIterations) +
                         " and " + std::to_string(kMaxPasswordIterations));
    // The slow key derivation runs before any lock is taken, so it blocks neither other processes
    // nor other requests.
    const PasswordRecord record = HashPassword(password, iterations);
    // Every writer takes StoreLock before mutex_, in the same order. It refreshes after locking,
    // so the edit starts from the file's current content and a concurrent writer's change is not
    // overwritten.
    StoreLock lock(dir_);
    std::lock_guard guard(mutex_);
    Refresh();
    // A new account has no tokens, so only a password change can end tokens, and tokens.tsv is
    // rewritten only when some were removed.
    const bool passwordChange = accounts_.count(name) > 0;
    accounts_[name] = Account{record};
    WriteUsers();
    if (passwordChange &&
        std::erase_if(tokens_, [&](const auto& entry) { return entry.second.account == name; }) > 0)
        WriteTokens();
}

void FileHostStore::Revoke(const std::string& name) {
    StoreLock lock(dir_);
    std::lock_guard guard(mutex_);
    Refresh();
    if (accounts_.count(name) == 0)
        throw StoreError("unknown account: " + name);
    // tokens.tsv is rewritten even when the account had no tokens.
    std::erase_if(tokens_, [&](const auto& entry) { return entry.second.account == name; });
    WriteTokens();
}

// Iterates the map in ascending iteration order and replaces the pick only on a strictly larger
// count, so ties go to the smaller count. For example, two accounts at 100000 and two at 200000
// give 100000. With no accounts the default is returned.
int FileHostStore::UsualIterations() const {
    std::map<int, size_t> counts;
    for (const auto& [name, account] : accounts_)
        ++counts[account.password.iterations];
    int usual = kDefaultPasswordIterations;
    size_t most = 0;
    for (const auto& [iterations, count] : counts)
        if (count > most) {
            usual = iterations;
            most = count;
        }
    return usual;
}

bool FileHostStore::Lasts(const Token& token) const {
    const int64_t now = std::time(nullptr);
    // A token dated after now, as when the clock went back, counts as ended. With a 30-day
    // lifetime (2592000 s), a token issued at t lasts through t + 2591999.
    return now >= token.issued && now - token.issued < tokenLifetime_.count();
}

std::optional<std::string> FileHostStore::Login(const std::string& name,
                                                const std::string& password) {
    PasswordRecord record;
    {
        std::lock_guard guard(mutex_);
        Refresh();
        const auto found = accounts_.find(name);
        if (found != accounts_.end())
            record = found->second.password;
        else
            record.iterations = UsualIterations();
    }
    // An empty hash marks a name that was not found.
    if (record.hash.empty()) {
        // An unknown name takes as long to refuse as a wrong password of a usual account.
        VerifyPassword({record.iterations, RandomHex(kTokenBytes), RandomHex(kTokenBytes * 2)},
                       password);
        return std::nullopt;
    }
    if (!VerifyPassword(record, password))
        return std::nullopt;
    // The locks are taken again and the tables refreshed, since they may have changed during
    // verification.
    StoreLock lock(dir_);
    std::lock_guard guard(mutex_);
    Refresh();
    // A still-valid token is handed back, so repeated logins share one token.
    for (const auto& [token, entry] : tokens_)
        if (entry.account == name && Lasts(entry))
            return token;
    // Only ended tokens of the account can remain at this point; they are dropped before a new one
    // is issued.
    std::erase_if(tokens_, [&](const auto& entry) { return entry.second.account == name; });
    const std::string token = RandomHex(kTokenBytes);
    tokens_[token] = Token{name, static_cast<int64_t>(std::time(nullptr))};
    WriteTokens();
    return token;
}

bool FileHostStore::IsToken(const std::string& token) {
    std::lock_guard guard(mutex_);
    Refresh();
    const auto found = tokens_.find(token);
    // The account must still be in users.tsv, so removing its line there also ends its tokens.
    return !token.empty() && found != tokens_.end() && Lasts(found->second) &&
           accounts_.count(found->second.account) > 0;
}

// Only StoreLock is taken, since no map is touched. It makes two processes that both find no key
// agree on one, instead of each writing its own.
std::string FileHostStore::SigningKey() {
    StoreLock lock(dir_);
    std::ifstream in(KeyFile(), std::ios::binary);
    std::string key;
    if (std::getline(in, key) && key.size() == kSigningKeyBytes * 2)
        return key;
    key = RandomHex(kSigningKeyBytes);
    WriteTable(KeyFile(), key + '\n');
    return key;
}

// Opens one path component at a time with openat. The id folder and the file use O_NOFOLLOW, so no
// link below the store folder is followed. The store folder itself is opened normally. The
// returned descriptor belongs to the caller.
int FileHostStore::OpenStoredFile(const StoredFile& file) const {
    constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int store = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int files = store < 0 ? -1 : ::openat(store, "files", kFolderFlags);
    const int folder = files < 0 ? -1 : ::openat(files, file.id.c_str(), kFolderFlags);
    int fd = folder < 0 ? -1
                        : ::openat(folder, file.name.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // The folder descriptors are needed only to reach the file and are closed here.
    for (const int opened : {store, files, folder})
        if (opened >= 0)
            ::close(opened);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

std::string FileHostStore::AddFile(const fs::path& file, bool hardLink) {
    std::error_code error;
    // Checked before locking; is_regular_file follows links, so a link to a regular file is
    // accepted.
    if (!fs::is_regular_file(file, error))
        throw StoreError("not a file: " + file.string());
    // A path ending in "/" has an empty file name, which IsPlainFileName rejects.
    const std::string name = file.filename().string();
    if (!IsPlainFileName(name))
        throw StoreError("unusable file name: " + file.string());
    StoreLock lock(dir_);
    std::lock_guard guard(mutex_);
    Refresh();
    std::string id;
    // Draws until the id is neither in links.tsv nor present as a folder, so no leftover folder is
    // reused.
    do
        id = NewId();
    while (links_.count(id) > 0 || fs::exists(dir_ / "files" / id));
    const fs::path folder = dir_ / "files" / id;
    fs::create_directories(folder);
    const fs::path target = folder / name;
    bool stored = false;
    // If linking fails, as across file systems, the file is copied instead.
    if (hardLink) {
        fs::create_hard_link(file, target, error);
        stored = !error;
    }
    if (!stored) {
        fs::copy_file(file, target, fs::copy_options::overwrite_existing, error);
        if (error) {
            // The new folder is removed, so no id folder exists without its links row.
            fs::remove_all(folder);
            throw StoreError("cannot store " + file.string() + ": " + error.message());
        }
    }
    links_[id] = Link{true, name};
    WriteLinks();
    return id;
}

void FileHostStore::Disable(const std::string& id) {
    StoreLock lock(dir_);
    std::lock_guard guard(mutex_);
    Refresh();
    const auto found = links_.find(id);
    if (found == links_.end())
        throw StoreError("unknown id: " + id);
    // Only the flag changes; the stored file stays on disk.
    found->second.available = false;
    WriteLinks();
}

std::optional<StoredFile> FileHostStore::Find(const std::string& id) {
    std::lock_guard guard(mutex_);
    Refresh();
    const auto found = links_.find(id);
    if (found == links_.end())
        return std::nullopt;
    // The path is built from the stored name; whether the file exists is not checked.
    return StoredFile{id, found->second.name, found->second.available,
                      dir_ / "files" / id / found->second.name};
}

void FileHostStore::AppendReport(const std::string& line) {
    // O_APPEND places each write at the end of the file. The lock is taken on this file rather
    // than ".lock", so appending never waits for table rewrites.
    const int fd = ::open(ReportsFile().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw StoreError("cannot open " + ReportsFile().string());
    int locked;
    while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    // The size before writing is the point a partial write is truncated back to.
    struct stat before {};
    bool whole = locked == 0 && ::fstat(fd, &before) == 0;
    if (whole) {
        ssize_t written;
        do
            written = ::write(fd, line.data(), line.size());
        while (written < 0 && errno == EINTR);
        whole = written == static_cast<ssize_t>(line.size());
        // A piece of a line (a full disk) would join the next report's line: take it back.
        if (!whole && written > 0 && ::ftruncate(fd, before.st_size) != 0)
            whole = false;
    }
    ::close(fd);
    if (!whole)
        throw StoreError("cannot write " + ReportsFile().string());
}

std::vector<std::string> FileHostStore::ReportLines(size_t& skipped) const {
    std::vector<std::string> lines;
    skipped = 0;
    const int fd = ::open(ReportsFile().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return lines;
        throw StoreError("cannot open " + ReportsFile().string());
    }
    // A shared lock lets readers run together but waits for an appender's exclusive lock, so no
    // line is read while it is being written.
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    // Reads line by line without holding more than one line of the longest length at a time.
    std::string line;
    bool tooLong = false;
    // Lines longer than MaxReportLine() bytes keep only that many bytes in memory, are marked
    // tooLong and are counted as skipped; lines IsReportLine rejects are counted too.
    const auto finish = [&] {
        if (!tooLong && IsReportLine(line))
            lines.push_back(std::move(line));
        else
            ++skipped;
        line.clear();
        tooLong = false;
    };
    // Reads in 64 KiB chunks; a line may span chunks because line persists across reads.
    std::vector<char> buffer(kReportReadChunk);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            throw StoreError("cannot read " + ReportsFile().string());
        }
        if (got == 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n')
                finish();
            else if (line.size() < MaxReportLine())
                line.push_back(buffer[i]);
            else
                tooLong = true;
        }
    }
    ::close(fd);
    // A last line without its line feed was never written whole.
    if (!line.empty() || tooLong)
        ++skipped;
    return lines;
}

} // namespace filehost
