#pragma once

#include "server/filehost/PasswordHash.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace filehost {

// An error of the store that the command line reports as it stands.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A stored file.
struct StoredFile {
    std::string id;
    std::string name;
    bool available = true;
    std::filesystem::path path;
};

// The file host's data folder:
//   users.tsv   name, iterations, salt, hash (one account a line)
//   links.tsv   id, 1 or 0 (available), file name
//   tokens.tsv  login token, account name, time of the login (Unix seconds)
//   secret.key  the key that signs download addresses
//   reports.tsv abuse reports: time, address, links, reason, contact (see AbuseReport.h)
//   files/<id>/<name>  the stored files
// The command line changes it while a server may be running: every change rewrites a file as a
// whole through a temporary file and a rename, under an exclusive lock on ".lock"; the server
// re-reads a file when its modification time or size changed. Reports are only ever appended,
// one whole line by one write under a lock of the file itself. Every file is readable by its
// owner only.
class FileHostStore {
public:
    // How long a login token lasts by default.
    static constexpr std::chrono::seconds kDefaultTokenLifetime{30 * 24 * 3600};

    explicit FileHostStore(std::filesystem::path dir,
                           std::chrono::seconds tokenLifetime = kDefaultTokenLifetime);

    const std::filesystem::path& Dir() const { return dir_; }

    // Creates the account or sets a new password for it, which ends the account's tokens. Names
    // are non-empty and hold no tab, line break or other control character.
    void AddUser(const std::string& name, const std::string& password,
                 int iterations = kDefaultPasswordIterations);
    // The account's login token when the password is right: the one of an earlier login while
    // it lasts, else a new one. An unknown name costs the same key derivation as a known one.
    std::optional<std::string> Login(const std::string& name, const std::string& password);
    // True for a token some login handed out that has not ended.
    bool IsToken(const std::string& token);
    // Ends every token of the account. Raises StoreError for an unknown account.
    void Revoke(const std::string& name);

    // The key that signs download addresses, made at first use.
    std::string SigningKey();
    // Opens the stored file for reading without following a symbolic link at any step below
    // the store folder; -1 when it is missing, not a regular file or reached through a link.
    int OpenStoredFile(const StoredFile& file) const;

    // Copies (or, with `hardLink`, links) the file into the store; its name is the file's own
    // name. Returns the new 8-character id.
    std::string AddFile(const std::filesystem::path& file, bool hardLink = false);
    // Makes the id unavailable. Raises StoreError for an unknown id.
    void Disable(const std::string& id);
    // The file of an id, available or not.
    std::optional<StoredFile> Find(const std::string& id);

    // Appends one line to reports.tsv (created when missing) with a single write under an
    // exclusive lock of the file, so that reports written at once never mix. Raises StoreError
    // when the line cannot be written whole.
    void AppendReport(const std::string& line);
    // The lines of reports.tsv that are report lines (IsReportLine), in order, without their line
    // feeds; `skipped` counts the others. Nothing when there is no report yet.
    std::vector<std::string> ReportLines(size_t& skipped) const;

private:
    struct Account {
        PasswordRecord password;
    };
    struct Link {
        bool available = true;
        std::string name;
    };
    // What tells a rewritten file: every rewrite renames a new file into place, so its inode
    // changes even when its size and (coarse) modification time do not.
    struct Watched {
        uint64_t inode = 0;
        int64_t modifiedNs = -1;
        int64_t size = -1;
        bool operator==(const Watched&) const = default;
    };

    std::filesystem::path dir_;
    std::mutex mutex_;
    std::map<std::string, Account> accounts_;
    std::map<std::string, Link> links_;
    struct Token {
        std::string account;
        int64_t issued = 0; // Unix seconds
    };
    std::chrono::seconds tokenLifetime_;
    std::map<std::string, Token> tokens_;
    Watched usersSeen_, linksSeen_, tokensSeen_;

    std::filesystem::path UsersFile() const { return dir_ / "users.tsv"; }
    std::filesystem::path LinksFile() const { return dir_ / "links.tsv"; }
    std::filesystem::path TokensFile() const { return dir_ / "tokens.tsv"; }
    std::filesystem::path ReportsFile() const { return dir_ / "reports.tsv"; }
    std::filesystem::path KeyFile() const { return dir_ / "secret.key"; }
    bool Lasts(const Token& token) const;
    // The iteration count most accounts have (mutex_ held).
    int UsualIterations() const;

    void Refresh(); // mutex_ held
    void WriteUsers();
    void WriteLinks();
    void WriteTokens();
};

// A name for a stored file or an account: non-empty, no control characters, no "/" for files.
bool IsPlainFileName(const std::string& name);

// The default data folder: $XDG_DATA_HOME/tavilon-filehost, else ~/.local/share/tavilon-filehost.
std::filesystem::path DefaultStoreDir();

} // namespace filehost
