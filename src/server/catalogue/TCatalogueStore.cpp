/*
 * Keeps the video catalogue in SQLite or PostgreSQL through one named Qt connection per store;
 * numbered migrations, each carrying a statement list per backend, build the schema. Writes run in
 * nested transactions, where Changed logs each changed video under a rising version held in
 * catalogue_stats, and Commit passes the last version to the shared TSearchIndex. Find answers
 * from that index when it can, bringing it up to date inside a read snapshot by replaying
 * video_changes or by reloading every video. Otherwise Find queries the database and keeps ordered
 * match lists and large counts for as long as the version stays the same.
 */
#include "server/catalogue/TCatalogueStore.h"

#include "core/Errors.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlError>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <unordered_set>

namespace {

// Gives each store a distinct connection name such as "catalogue-0" or "catalogue-1". Qt keeps
// connections by name, and the atomic counter keeps stores built concurrently from sharing one.
std::atomic<int> connectionCounter{0};

// Milliseconds SQLite waits for a lock another connection holds, and the time within which a
// busy transaction is tried again.
constexpr int SQLiteBusyTimeoutMs = 10000;
// The pause before a busy transaction is tried again: this, times 1 to 4 at random.
constexpr int BusyRetryPauseMs = 5;
// The write-ahead log is started over once it holds this much: a checkpoint then waits for the
// readers of older snapshots, which otherwise keep the log growing under steady reads; the
// file is cut back to this size.
constexpr qint64 WalRestartBytes = 4 * 1024 * 1024;
// The key of the advisory lock PostgreSQL write transactions take first.
constexpr qint64 WriteLockKey = 0x7461766c;
// Page cache of one SQLite connection, and how much of the file it maps.
constexpr int SQLiteCacheKiB = 32 * 1024;
constexpr qint64 SQLiteMapBytes = 256LL * 1024 * 1024;
// Longest word of a search that takes part in it.
constexpr int MaxSearchWordLength = 64;
// Values bound to one statement that lists ids, and to one statement that inserts rows.
constexpr qsizetype MaxValuesPerStatement = 500;
// For PostgreSQL, InsertRows packs MaxValuesPerInsert / columns rows into one statement: 500 rows
// of the 12 video columns, 2000 of the 3 link columns, or 3000 of the 2 change columns.
constexpr qsizetype MaxValuesPerInsert = 6000;
// The log of changes is cut back whenever the version passes a multiple of this.
constexpr qint64 PruneChangesEvery = 1024;

// One schema step: its number, which is recorded in schema_migrations once applied, and the
// statements for each backend. Migrate runs only the list for the open database.
struct TMigration {
    int version;
    QStringList sqlite;
    QStringList postgresql;
};

// Version 1 builds the same tables on both backends but uses different full-text search. SQLite
// gets an external-content FTS5 table over videos.title, with triggers keeping it in step on
// insert, delete and title update, and indexed prefixes of 1 to 3 characters. PostgreSQL gets a
// stored tsvector column in the 'simple' configuration with a GIN index. catalogue_stats holds one
// row, id 1, whose counter stands in for count(*) over videos, and the other indexes match the
// orders of OrderClause.
const std::vector<TMigration>& Migrations() {
    static const std::vector<TMigration> migrations = {
        {1,
         {QStringLiteral("CREATE TABLE videos ("
                         " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                         " title TEXT NOT NULL, title_key TEXT NOT NULL,"
                         " imdbid TEXT NOT NULL DEFAULT '', password TEXT NOT NULL DEFAULT '',"
                         " size TEXT NOT NULL DEFAULT '', file TEXT NOT NULL DEFAULT '',"
                         " quality TEXT NOT NULL DEFAULT '', lang TEXT NOT NULL DEFAULT '',"
                         " year INTEGER NOT NULL DEFAULT 0, rating INTEGER NOT NULL DEFAULT 0,"
                         " plays INTEGER NOT NULL DEFAULT 0, added_at INTEGER NOT NULL,"
                         " links_key TEXT NOT NULL)"),
          QStringLiteral("CREATE TABLE video_links (video_id INTEGER NOT NULL, position INTEGER "
                         "NOT NULL, url TEXT NOT NULL, PRIMARY KEY (video_id, position))"),
          QStringLiteral("CREATE VIRTUAL TABLE videos_fts USING fts5(title, content='videos', "
                         "content_rowid='id', prefix='1 2 3')"),
          QStringLiteral("CREATE TRIGGER videos_fts_insert AFTER INSERT ON videos BEGIN "
                         "INSERT INTO videos_fts(rowid, title) VALUES (new.id, new.title); END"),
          QStringLiteral("CREATE TRIGGER videos_fts_delete AFTER DELETE ON videos BEGIN "
                         "INSERT INTO videos_fts(videos_fts, rowid, title) "
                         "VALUES ('delete', old.id, old.title); END"),
          QStringLiteral("CREATE TRIGGER videos_fts_update AFTER UPDATE OF title ON videos BEGIN "
                         "INSERT INTO videos_fts(videos_fts, rowid, title) "
                         "VALUES ('delete', old.id, old.title); "
                         "INSERT INTO videos_fts(rowid, title) VALUES (new.id, new.title); END"),
          QStringLiteral("CREATE TABLE catalogue_stats (id INTEGER PRIMARY KEY, videos INTEGER "
                         "NOT NULL)"),
          QStringLiteral("INSERT INTO catalogue_stats (id, videos) VALUES (1, 0)"),
          QStringLiteral("CREATE INDEX videos_by_links ON videos (links_key)"),
          QStringLiteral("CREATE INDEX videos_by_plays ON videos (plays DESC, id DESC)"),
          QStringLiteral("CREATE INDEX videos_by_rating ON videos (rating DESC, id DESC)"),
          QStringLiteral("CREATE INDEX videos_by_year ON videos (year DESC, id DESC)"),
          QStringLiteral("CREATE INDEX videos_by_title ON videos (title_key, id)")},
         {QStringLiteral("CREATE TABLE videos ("
                         " id BIGSERIAL PRIMARY KEY,"
                         " title TEXT NOT NULL, title_key TEXT NOT NULL COLLATE \"C\","
                         " imdbid TEXT NOT NULL DEFAULT '', password TEXT NOT NULL DEFAULT '',"
                         " size TEXT NOT NULL DEFAULT '', file TEXT NOT NULL DEFAULT '',"
                         " quality TEXT NOT NULL DEFAULT '', lang TEXT NOT NULL DEFAULT '',"
                         " year INTEGER NOT NULL DEFAULT 0, rating INTEGER NOT NULL DEFAULT 0,"
                         " plays BIGINT NOT NULL DEFAULT 0, added_at BIGINT NOT NULL,"
                         " links_key TEXT NOT NULL,"
                         " search tsvector GENERATED ALWAYS AS (to_tsvector('simple', title)) "
                         "STORED)"),
          QStringLiteral("CREATE TABLE video_links (video_id BIGINT NOT NULL, position INTEGER "
                         "NOT NULL, url TEXT NOT NULL, PRIMARY KEY (video_id, position))"),
          QStringLiteral("CREATE INDEX videos_search ON videos USING GIN (search)"),
          QStringLiteral("CREATE TABLE catalogue_stats (id INTEGER PRIMARY KEY, videos BIGINT "
                         "NOT NULL)"),
          QStringLiteral("INSERT INTO catalogue_stats (id, videos) VALUES (1, 0)"),
          QStringLiteral("CREATE INDEX videos_by_links ON videos (links_key)"),
          QStringLiteral("CREATE INDEX videos_by_plays ON videos (plays DESC, id DESC)"),
          QStringLiteral("CREATE INDEX videos_by_rating ON videos (rating DESC, id DESC)"),
          QStringLiteral("CREATE INDEX videos_by_year ON videos (year DESC, id DESC)"),
          QStringLiteral("CREATE INDEX videos_by_title ON videos (title_key, id)")}},
        // A counter of changes, so that servers know when what they keep of searches is old.
        {2,
         {QStringLiteral(
             "ALTER TABLE catalogue_stats ADD COLUMN version BIGINT NOT NULL DEFAULT 0")},
         {QStringLiteral(
             "ALTER TABLE catalogue_stats ADD COLUMN version BIGINT NOT NULL DEFAULT 0")}},
        // The log of changed videos, so that a server's search index takes only those in.
        {3,
         {QStringLiteral("CREATE TABLE video_changes (version INTEGER PRIMARY KEY, video_id "
                         "INTEGER NOT NULL)")},
         {QStringLiteral("CREATE TABLE video_changes (version BIGINT PRIMARY KEY, video_id "
                         "BIGINT NOT NULL)")}},
    };
    return migrations;
}

// Every order ends in the id, so rows with equal values still page in a fixed order, and each
// clause matches one index from migration 1. AddedRecently, and any value outside the cases, fall
// through to newest id first.
QString OrderClause(TSortOrder order) {
    switch (order) {
    case TSortOrder::MostViewed:
        return QStringLiteral("plays DESC, id DESC");
    case TSortOrder::TopRated:
        return QStringLiteral("rating DESC, id DESC");
    case TSortOrder::LatestProductions:
        return QStringLiteral("year DESC, id DESC");
    case TSortOrder::Alphabetically:
        return QStringLiteral("title_key, id");
    case TSortOrder::AddedRecently:
        break;
    }
    return QStringLiteral("id DESC");
}

// A null text would be stored as NULL; the schema wants empty text.
QString Text(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
}

// SQLite's SQLITE_BUSY and SQLITE_LOCKED, with their extended codes.
bool IsBusy(const QSqlError& error) {
    // Extended result codes keep the primary code in their low byte, so masking with 0xff reduces
    // an extended busy code to 5 and an extended locked code to 6. A native code that is not a
    // number is never treated as busy.
    bool number = false;
    const int code = error.nativeErrorCode().toInt(&number);
    return number && ((code & 0xff) == 5 || (code & 0xff) == 6);
}

// Never returns: a busy or locked failure is raised as EDatabaseBusy and every other failure as
// Exception, both carrying the driver's text.
[[noreturn]] void DatabaseFailure(const QSqlError& error) {
    const QString text = QStringLiteral("The catalogue database failed: ") + error.text();
    if (IsBusy(error))
        throw EDatabaseBusy(text);
    throw Exception(text);
}

} // namespace

TCatalogueStore::TCatalogueStore(const TDatabaseLocation& location)
    : kind_(location.Kind),
      connectionName_(QStringLiteral("catalogue-%1").arg(connectionCounter.fetch_add(1))) {
    // Only the settings for the chosen kind are used: SQLite takes a file path, and PostgreSQL
    // takes host, port, user, password, database and options.
    if (IsSQLite()) {
        db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
        const QFileInfo file(location.Path);
        // The file's directory is created first, since SQLite creates a missing database file but
        // not its directory.
        QDir().mkpath(file.absolutePath());
        db_.setDatabaseName(location.Path);
        // The write-ahead log sits beside the database as the path plus "-wal"; Commit reads its
        // size.
        walPath_ = location.Path + QStringLiteral("-wal");
        // Lock waits inside SQLite are bounded by the same 10 seconds that BusyDeadline uses for
        // retries.
        db_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(SQLiteBusyTimeoutMs));
    } else {
        db_ = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName_);
        db_.setHostName(location.Host);
        db_.setPort(location.Port);
        db_.setUserName(location.User);
        db_.setPassword(location.Password);
        db_.setDatabaseName(location.Database);
        db_.setConnectOptions(location.Options);
    }
    if (!db_.isValid())
        throw Exception(
            QStringLiteral("The database driver for %1 is not installed").arg(location.Describe()));
    if (!db_.open())
        throw Exception(QStringLiteral("Cannot open the catalogue database %1: %2")
                            .arg(location.Describe(), db_.lastError().text()));
    // SQLite runs in write-ahead-log mode so readers and the writer do not block each other. The
    // negative cache_size means KiB, so 32 MiB here, and 256 MiB of the file are memory-mapped.
    // For PostgreSQL, only notices below warnings are silenced.
    if (IsSQLite()) {
        Execute(QStringLiteral("PRAGMA journal_mode=WAL"));
        Execute(QStringLiteral("PRAGMA synchronous=NORMAL"));
        Execute(QStringLiteral("PRAGMA journal_size_limit=%1").arg(WalRestartBytes));
        Execute(QStringLiteral("PRAGMA cache_size=-%1").arg(SQLiteCacheKiB));
        Execute(QStringLiteral("PRAGMA mmap_size=%1").arg(SQLiteMapBytes));
    } else {
        Execute(QStringLiteral("SET client_min_messages TO WARNING"));
    }
}

// The cached statements and the database handle are released before removeDatabase, because Qt
// expects no query or handle of a connection to be alive when the connection is removed.
TCatalogueStore::~TCatalogueStore() {
    statements_.clear();
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName_);
}

void TCatalogueStore::Execute(const QString& sql) {
    QSqlQuery query(db_);
    if (!query.exec(sql))
        DatabaseFailure(query.lastError());
}

// Returns the cached statement for this exact SQL text, preparing it on first use, so every
// distinct text, such as an IN list of a new length, adds an entry. Forward-only results need no
// buffering of earlier rows.
QSqlQuery& TCatalogueStore::Prepared(const QString& sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        QSqlQuery query(db_);
        query.setForwardOnly(true);
        if (!query.prepare(sql))
            DatabaseFailure(query.lastError());
        it = statements_.insert(sql, query);
    }
    return it.value();
}

// Binds `values` by position and executes the cached statement. The result lives in that shared
// statement, so callers read it and call finish() before the same SQL runs again.
QSqlQuery& TCatalogueStore::Run(const QString& sql, const QVariantList& values) {
    QSqlQuery& query = Prepared(sql);
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values[i]);
    if (!query.exec())
        DatabaseFailure(query.lastError());
    return query;
}

// Only the outermost Begin opens a transaction; nested calls only count. SQLite's BEGIN IMMEDIATE
// takes the write lock at once, and on PostgreSQL an advisory lock held until the transaction ends
// makes writers take turns.
void TCatalogueStore::Begin() {
    if (transactionDepth_++ > 0)
        return;
    try {
        if (IsSQLite()) {
            Execute(QStringLiteral("BEGIN IMMEDIATE"));
        } else {
            Execute(QStringLiteral("BEGIN"));
            Execute(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(WriteLockKey));
        }
    } catch (...) {
        // If opening fails, PostgreSQL may already be inside its BEGIN, so it is rolled back. The
        // depth is reset to 0 so the failed Begin leaves no nesting behind.
        if (!IsSQLite())
            QSqlQuery(db_).exec(QStringLiteral("ROLLBACK"));
        transactionDepth_ = 0;
        throw;
    }
}

// Only the outermost Commit writes to the database; nested calls only decrement the depth.
void TCatalogueStore::Commit() {
    if (--transactionDepth_ > 0)
        return;
    Execute(QStringLiteral("COMMIT"));
    // The searches of every thread of this process find the change from now on.
    if (index_ && pendingVersion_ > 0)
        index_->Require(pendingVersion_);
    // Cleared after every outermost commit, so the next transaction reports only its own changes.
    pendingVersion_ = 0;
    // After a commit, the log is restarted once it exceeds 4 MiB. The checkpoint's result is not
    // checked, so a checkpoint that fails leaves the commit in place.
    if (IsSQLite() && QFileInfo(walPath_).size() > WalRestartBytes)
        QSqlQuery(db_).exec(QStringLiteral("PRAGMA wal_checkpoint(RESTART)"));
}

// Only the outermost Rollback ends the transaction and forgets the pending version; a Rollback at
// depth 0 does nothing.
void TCatalogueStore::Rollback() {
    if (transactionDepth_ > 0 && --transactionDepth_ == 0) {
        QSqlQuery(db_).exec(QStringLiteral("ROLLBACK"));
        pendingVersion_ = 0;
    }
}

// Returns the time until which busy work may be retried: now plus the same 10 seconds that SQLite
// waits for a lock.
std::chrono::steady_clock::time_point TCatalogueStore::BusyDeadline() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(SQLiteBusyTimeoutMs);
}

// Returns false once the deadline has passed. Otherwise it sleeps 5, 10, 15 or 20 ms and returns
// true; the pause is chosen at random so that competing connections retry at different moments.
bool TCatalogueStore::WaitBeforeRetry(std::chrono::steady_clock::time_point deadline) {
    if (std::chrono::steady_clock::now() >= deadline)
        return false;
    const auto pause = BusyRetryPauseMs * QRandomGenerator::global()->bounded(1, 5);
    QThread::msleep(static_cast<unsigned long>(pause));
    return true;
}

// Creates the migrations table if it is absent, then returns the highest version applied, which is
// 0 for a new database.
int TCatalogueStore::SchemaVersion() {
    Execute(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY "
                           "KEY, applied_at BIGINT NOT NULL)"));
    QSqlQuery query(db_);
    if (!query.exec(QStringLiteral("SELECT coalesce(max(version), 0) FROM schema_migrations")))
        DatabaseFailure(query.lastError());
    return query.next() ? query.value(0).toInt() : 0;
}

// Applies each migration above the current version in list order, each in its own transaction
// together with its row in schema_migrations. A failed step leaves the earlier ones applied and is
// tried again on the next Migrate.
void TCatalogueStore::Migrate() {
    const int current = SchemaVersion();
    for (const TMigration& migration : Migrations()) {
        if (migration.version <= current)
            continue;
        InTransaction([&] {
            for (const QString& sql : IsSQLite() ? migration.sqlite : migration.postgresql)
                Execute(sql);
            QSqlQuery query(db_);
            query.prepare(QStringLiteral(
                "INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)"));
            query.addBindValue(migration.version);
            query.addBindValue(QDateTime::currentSecsSinceEpoch());
            if (!query.exec())
                DatabaseFailure(query.lastError());
        });
    }
}

// Splits on every character that is not a letter, digit or non-spacing mark; keeping marks keeps
// decomposed accented words whole. Each word is cut to 64 characters and case-folded, and words
// beyond MaxSearchWords are dropped. "Star-Wars: Episode 4" gives star, wars, episode and 4.
QStringList TCatalogueStore::SearchWords(const QString& search) {
    QStringList words;
    QString word;
    const auto flush = [&] {
        if (!word.isEmpty() && words.size() < MaxSearchWords)
            words.append(word.left(MaxSearchWordLength).toCaseFolded());
        word.clear();
    };
    for (const QChar c : search) {
        if (c.isLetterOrNumber() || c.category() == QChar::Mark_NonSpacing)
            word += c;
        else
            flush();
    }
    flush();
    return words;
}

namespace {

// Reads the columns in the order of SummaryColumns, which every query passed to it selects first.
TVideoSummary ReadSummary(const QSqlQuery& query) {
    TVideoSummary video;
    video.Id = query.value(0).toLongLong();
    video.Title = query.value(1).toString();
    video.ImdbId = query.value(2).toString();
    video.Quality = query.value(3).toString();
    video.Lang = query.value(4).toString();
    video.Plays = query.value(5).toLongLong();
    video.Rating = query.value(6).toInt();
    video.Year = query.value(7).toInt();
    return video;
}

const QString SummaryColumns =
    QStringLiteral("id, title, imdbid, quality, lang, plays, rating, year");

} // namespace

// Returns the video count and the change version from the single stats row, or (0, 0) when the row
// is absent.
std::pair<qint64, qint64> TCatalogueStore::Stats() {
    QSqlQuery& stats =
        Run(QStringLiteral("SELECT videos, version FROM catalogue_stats WHERE id = 1"), {});
    std::pair<qint64, qint64> result{0, 0};
    if (stats.next())
        result = {stats.value(0).toLongLong(), stats.value(1).toLongLong()};
    stats.finish();
    return result;
}

// Inserts `values`, laid out as whole rows of `columns` values, by repeating the `row` placeholder
// text between `head` and `tail`. Each executed statement is passed to `read`, which InsertVideos
// uses to collect RETURNING rows.
void TCatalogueStore::InsertRows(const QString& head, const QString& row, qsizetype columns,
                                 const QVariantList& values, const QString& tail,
                                 const std::function<void(QSqlQuery&)>& read) {
    // SQLite runs in this process: its prepared one-row statement is the quickest. PostgreSQL
    // pays a round trip per statement.
    const qsizetype rowsPerStatement =
        IsSQLite() ? 1 : std::max<qsizetype>(1, MaxValuesPerInsert / columns);
    const qsizetype perStatement = rowsPerStatement * columns;
    // Values are taken one statement's worth at a time, and the last part may be shorter; for
    // example, 13 video rows on PostgreSQL make one statement of 13 rows.
    for (qsizetype done = 0; done < values.size(); done += perStatement) {
        const QVariantList part = values.mid(done, perStatement);
        QStringList rows(part.size() / columns, row);
        const QString sql = head + rows.join(u',') + tail;
        // The one-row statement is kept prepared; larger ones are used once.
        QSqlQuery once;
        QSqlQuery& query = rows.size() == 1 ? Run(sql, part) : (once = Query(sql, part));
        if (read)
            read(query);
        query.finish();
    }
}

// Raises the version by the number of ids and logs one change row per id, with consecutive
// versions. From version 10 with ids {7, 9, 7}, the update returns 13, the rows are (11, 7), (12,
// 9) and (13, 7), and pendingVersion_ becomes 13 for Commit. An empty list changes nothing.
void TCatalogueStore::Changed(const QList<qint64>& videoIds) {
    if (videoIds.isEmpty())
        return;
    const auto count = static_cast<qint64>(videoIds.size());
    QSqlQuery& update = Run(
        QStringLiteral("UPDATE catalogue_stats SET version = version + ? WHERE id = 1 RETURNING "
                       "version"),
        {count});
    if (!update.next())
        DatabaseFailure(update.lastError());
    const qint64 last = update.value(0).toLongLong();
    update.finish();
    pendingVersion_ = last;
    QVariantList rows;
    for (qsizetype i = 0; i < videoIds.size(); ++i)
        rows << last - count + 1 + i << videoIds[i];
    InsertRows(QStringLiteral("INSERT INTO video_changes (version, video_id) VALUES "),
               QStringLiteral("(?, ?)"), 2, rows);
    // Pruning runs only when a multiple of 1024 is crossed. Going from 1022 to 1025 deletes every
    // row up to 1025 minus KeptChanges, while going from 1025 to 1027 deletes nothing.
    if ((last - count) / PruneChangesEvery != last / PruneChangesEvery)
        Run(QStringLiteral("DELETE FROM video_changes WHERE version <= ?"), {last - KeptChanges})
            .finish();
}

// Builds a prefix match that needs all the words. For star and wars, FTS5 gets "star"* "wars"* (a
// space means AND there), and PostgreSQL's to_tsquery gets 'star':* & 'wars':*. Quotes inside a
// word are doubled so the word stays one quoted term.
QString TCatalogueStore::MatchExpression(const QStringList& words) const {
    QStringList terms;
    for (QString word : words) {
        if (IsSQLite())
            terms.append(u'"' + word.replace(u'"', QStringLiteral("\"\"")) + QStringLiteral("\"*"));
        else
            terms.append(u'\'' + word.replace(u'\'', QStringLiteral("''")) + QStringLiteral("':*"));
    }
    return terms.join(IsSQLite() ? QStringLiteral(" ") : QStringLiteral(" & "));
}

// Lists the ids of all matches in the order's sequence. It asks for one row more than
// MaxCachedMatches, so a result beyond that bound is recognised and returned as nullopt instead of
// being cached.
std::optional<QList<qint64>> TCatalogueStore::OrderedMatches(const QString& match,
                                                             TSortOrder order) {
    // In the join a bare id would be ambiguous, so "id" in the clause becomes "v.id", turning
    // "plays DESC, id DESC" into "plays DESC, v.id DESC". The other column names of OrderClause do
    // not contain "id".
    const QString sql =
        IsSQLite() ? QStringLiteral("SELECT v.id FROM videos_fts CROSS JOIN videos AS v ON v.id = "
                                    "videos_fts.rowid WHERE videos_fts MATCH ? ORDER BY ") +
                         OrderClause(order).replace(QStringLiteral("id"), QStringLiteral("v.id")) +
                         QStringLiteral(" LIMIT ?")
                   : QStringLiteral("SELECT id FROM videos WHERE search @@ to_tsquery('simple', ?) "
                                    "ORDER BY ") +
                         OrderClause(order) + QStringLiteral(" LIMIT ?");
    QSqlQuery& query = Run(sql, {match, MaxCachedMatches + 1});
    QList<qint64> ids;
    while (query.next())
        ids.append(query.value(0).toLongLong());
    query.finish();
    if (ids.size() > MaxCachedMatches)
        return std::nullopt;
    return ids;
}

// Fetches the videos of `ids` in one statement and returns them in the order of `ids`, which IN
// does not keep. Ids with no row, such as videos removed meanwhile, are skipped, and an empty list
// runs no query.
std::vector<TVideoSummary> TCatalogueStore::Summaries(const QList<qint64>& ids) {
    std::vector<TVideoSummary> videos;
    if (ids.isEmpty())
        return videos;
    QStringList marks;
    QVariantList values;
    for (const qint64 id : ids) {
        marks.append(QStringLiteral("?"));
        values.append(id);
    }
    QSqlQuery& query =
        Run(QStringLiteral("SELECT ") + SummaryColumns +
                QStringLiteral(" FROM videos WHERE id IN (") + marks.join(u',') + u')',
            values);
    QHash<qint64, TVideoSummary> byId;
    while (query.next()) {
        TVideoSummary video = ReadSummary(query);
        byId.insert(video.Id, std::move(video));
    }
    query.finish();
    for (const qint64 id : ids) {
        const auto it = byId.constFind(id);
        if (it != byId.constEnd())
            videos.push_back(it.value());
    }
    return videos;
}

// Prepares a fresh statement on every call, for SQL run once; the caller receives it by value and
// owns its result.
QSqlQuery TCatalogueStore::Query(const QString& sql, const QVariantList& values) {
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        DatabaseFailure(query.lastError());
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values[i]);
    if (!query.exec())
        DatabaseFailure(query.lastError());
    return query;
}

// Runs `work` inside one read transaction, so everything it reads shows the same catalogue state.
// SQLite uses a plain BEGIN, whose snapshot starts at the first read, and PostgreSQL uses a
// read-only repeatable-read transaction. Any exception rolls back and is passed on.
void TCatalogueStore::InReadSnapshot(const std::function<void()>& work) {
    Execute(IsSQLite() ? QStringLiteral("BEGIN")
                       : QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
    try {
        work();
        Execute(QStringLiteral("COMMIT"));
    } catch (...) {
        QSqlQuery(db_).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

// Commit, Find and the refresh functions consult the shared index only once it has been set here.
void TCatalogueStore::UseSearchIndex(std::shared_ptr<TSearchIndex> index) {
    index_ = std::move(index);
}

bool TCatalogueStore::IndexAnswers(const QStringList& words, qint64 videos) const {
    // Inside a write transaction the index could take in changes that are then rolled back.
    return index_ && transactionDepth_ == 0 && videos <= TSearchIndex::MaxVideos &&
           TSearchIndex::Answers(words);
}

// Unlike IndexAnswers, this needs no stats query: when the index reports itself current, Find uses
// it without touching the database.
bool TCatalogueStore::IndexAnswersNow(const QStringList& words) const {
    return index_ && transactionDepth_ == 0 && index_->Current() && TSearchIndex::Answers(words);
}

// Brings the index up to the database's version, but only if the index could answer for a
// catalogue of this size.
void TCatalogueStore::RefreshSearchIndex() {
    const auto [videos, version] = Stats();
    if (IndexAnswers({}, videos))
        RefreshSearchIndex(version);
}

// Returns true when the index holds at least `version` afterwards, or false when it gives up, in
// which case the caller falls back to the database. The version is checked both before and after
// taking the update lock, so a thread that waited finds the work already done by another.
bool TCatalogueStore::RefreshSearchIndex(qint64 version) {
    if (index_->Version() >= version)
        return true;
    std::unique_lock guard(index_->UpdateLock(), std::try_to_lock);
    // If another thread holds the lock while the index has never been loaded or is being loaded in
    // full, the caller is sent to the database instead of waiting. A catch-up in progress is
    // waited for.
    if (!guard.owns_lock()) {
        if (!index_->Loaded() || index_->Loading())
            return false;
        guard.lock();
    }
    if (index_->Version() >= version)
        return true;
    // Inside one snapshot, the version is read again. Then either the logged changes up to that
    // version are replayed, or every video is reloaded on a first load or when replay is
    // impossible, so the index stores the version its data was read at.
    InReadSnapshot([&] {
        const qint64 now = Stats().second;
        if (!index_->Loaded() || !CatchUpSearchIndex(now))
            LoadSearchIndex(now);
    });
    return true;
}

namespace {

// Runs `work` on the ids in parts small enough for one statement: the marks "?, ?, ..." and
// the values.
void InParts(const QList<qint64>& ids,
             const std::function<void(const QString&, const QVariantList&)>& work) {
    // For example, 1200 ids give parts of 500, 500 and 200.
    for (qsizetype done = 0; done < ids.size(); done += MaxValuesPerStatement) {
        QStringList marks;
        QVariantList values;
        for (const qint64 id : ids.mid(done, MaxValuesPerStatement)) {
            marks.append(QStringLiteral("?"));
            values.append(id);
        }
        work(marks.join(u','), values);
    }
}

} // namespace

// With ids null, reads every video and every title word from the full-text index. With ids given,
// it reads those videos, but reads words only for the ones whose title the index does not already
// hold, and marks them with HasTerms. Ids with no row yield nothing, which CatchUpSearchIndex uses
// to detect removals.
std::vector<TIndexedVideo> TCatalogueStore::IndexedVideos(const QList<qint64>* ids) {
    std::vector<TIndexedVideo> videos;
    std::unordered_map<qint64, size_t> positions;
    // Qualities and languages repeat: the videos share their texts.
    QSet<QString> texts;
    // QSet::insert returns the element already present for an equal text, so repeated qualities
    // and languages become copies of one implicitly shared string.
    const auto shared = [&texts](const QString& text) {
        return *texts.insert(text);
    };
    const auto readVideos = [&](QSqlQuery query) {
        while (query.next()) {
            TVideoSummary video = ReadSummary(query);
            video.Quality = shared(video.Quality);
            video.Lang = shared(video.Lang);
            positions[video.Id] = videos.size();
            // Column 8 is the title_key selected after SummaryColumns.
            videos.push_back({std::move(video), query.value(8).toString().toStdString(), {}});
        }
    };
    // Rows of (video id, word) as the database's full-text index holds the title's words.
    const auto readTerms = [&](QSqlQuery query) {
        while (query.next()) {
            const auto it = positions.find(query.value(0).toLongLong());
            if (it != positions.end())
                videos[it->second].Terms.push_back(query.value(1).toString().toStdString());
        }
    };
    const QString columns =
        QStringLiteral("SELECT ") + SummaryColumns + QStringLiteral(", title_key FROM videos");
    if (ids == nullptr) {
        readVideos(Query(columns, {}));
        if (IsSQLite()) {
            // An fts5vocab table in instance mode lists one row per occurrence of a term in a
            // document, so a word repeated in a title appears that many times in Terms. The table
            // lives in this connection's temp schema and is created only once.
            Execute(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS temp.videos_terms USING "
                                   "fts5vocab(main, videos_fts, instance)"));
            readTerms(Query(QStringLiteral("SELECT doc, term FROM temp.videos_terms"), {}));
        } else {
            // tsvector_to_array yields each distinct lexeme of the stored vector, giving one row
            // per video and word.
            readTerms(Query(
                QStringLiteral("SELECT id, unnest(tsvector_to_array(search)) FROM videos"), {}));
        }
        return videos;
    }
    InParts(*ids, [&](const QString& marks, const QVariantList& values) {
        readVideos(Query(columns + QStringLiteral(" WHERE id IN (") + marks + u')', values));
    });
    // A title the index holds already keeps its words; the others' words are read.
    QList<qint64> retitled;
    for (TIndexedVideo& video : videos) {
        // HoldsTitle decides: a video whose title changed, or which is new to the index, needs its
        // words read, while the others keep what the index already has.
        video.HasTerms = !index_->HoldsTitle(video.Video.Id, video.Video.Title);
        if (video.HasTerms)
            retitled.append(video.Video.Id);
    }
    if (retitled.isEmpty())
        return videos;
    // The words must come from the same tokenizer as videos_fts, so the titles are copied into a
    // temporary FTS5 table whose vocabulary table yields their words. That table is emptied before
    // and after use, so no titles from an earlier call remain.
    if (IsSQLite()) {
        // The titles go through a table of the same tokenizer, which yields their words.
        Execute(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS temp.title_probe USING "
                               "fts5(title)"));
        Execute(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS temp.title_probe_terms USING "
                               "fts5vocab(temp, title_probe, instance)"));
        Execute(QStringLiteral("DELETE FROM temp.title_probe"));
    }
    InParts(retitled, [&](const QString& marks, const QVariantList& values) {
        const QString where = QStringLiteral(" FROM videos WHERE id IN (") + marks + u')';
        if (IsSQLite())
            Query(QStringLiteral("INSERT INTO temp.title_probe (rowid, title) SELECT id, title") +
                      where,
                  values);
        else
            readTerms(Query(QStringLiteral("SELECT id, unnest(tsvector_to_array(search))") + where,
                            values));
    });
    if (IsSQLite()) {
        readTerms(Query(QStringLiteral("SELECT doc, term FROM temp.title_probe_terms"), {}));
        Execute(QStringLiteral("DELETE FROM temp.title_probe"));
    }
    return videos;
}

void TCatalogueStore::LoadSearchIndex(qint64 version) {
    // The loading flag is set for the whole reload and cleared on success or failure. While it is
    // set, other threads that find the update lock taken go to the database instead of waiting.
    index_->SetLoading(true);
    try {
        index_->Reset(IndexedVideos(nullptr), version);
    } catch (...) {
        index_->SetLoading(false);
        throw;
    }
    index_->SetLoading(false);
}

// Replays the logged changes between the index's version and `version`. It returns false, which
// asks for a full reload, when there are more than MaxCatchUpChanges of them or when the log lacks
// some; from 100 to 105, exactly 5 rows are needed.
bool TCatalogueStore::CatchUpSearchIndex(qint64 version) {
    const qint64 from = index_->Version();
    if (version - from > MaxCatchUpChanges)
        return false;
    QSqlQuery log = Query(
        QStringLiteral("SELECT video_id FROM video_changes WHERE version > ? AND version <= ?"),
        {from, version});
    QList<qint64> ids;
    qint64 logged = 0;
    while (log.next()) {
        ids.append(log.value(0).toLongLong());
        ++logged;
    }
    // Every version has its line; a gap means changes the log no longer holds.
    if (logged != version - from)
        return false;
    // A video changed several times is read once. Ids still found are updated in the index, and
    // the rest are removed from it.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<TIndexedVideo> changed = IndexedVideos(&ids);
    std::unordered_set<qint64> present;
    for (const TIndexedVideo& video : changed)
        present.insert(video.Video.Id);
    std::vector<qint64> removed;
    for (const qint64 id : ids) {
        if (!present.contains(id))
            removed.push_back(id);
    }
    index_->Apply(std::move(changed), removed, version);
    return true;
}

// Tries these sources in order: the index when it is current, then the index after a refresh, then
// a plain page of all videos when the search has no words, then the cached ordered matches of the
// search, and lastly a count plus a page query through the order's index.
TCataloguePage TCatalogueStore::Find(const QString& search, qint64 start, qint64 limit,
                                     TSortOrder order) {
    TCataloguePage page;
    const QStringList words = SearchWords(search);
    if (IndexAnswersNow(words))
        return index_->Find(words, start, limit, order);
    // The time is taken before the stats are read, so Checked records a moment no later than the
    // state the index is brought to.
    const auto readAt = TSearchIndex::TClock::now();
    const auto [videos, version] = Stats();
    // The index is used only if it could answer for this catalogue size and the refresh succeeded;
    // otherwise the database answers.
    if (IndexAnswers(words, videos) && RefreshSearchIndex(version)) {
        index_->Checked(readAt);
        return index_->Find(words, start, limit, order);
    }
    if (words.isEmpty()) {
        // The total comes from the stats counter. A limit of 0 or less, or a start at or past the
        // end, returns the total without a query.
        page.Total = videos;
        if (limit <= 0 || start >= page.Total)
            return page;
        QSqlQuery& query = Run(QStringLiteral("SELECT ") + SummaryColumns +
                                   QStringLiteral(" FROM videos ORDER BY ") + OrderClause(order) +
                                   QStringLiteral(" LIMIT ? OFFSET ?"),
                               {limit, start});
        while (query.next())
            page.Videos.push_back(ReadSummary(query));
        query.finish();
        return page;
    }

    // The matches of a search in an order are kept while the catalogue is unchanged, so that
    // the pages of one search cost a lookup of their own videos only.
    const QString match = MatchExpression(words);
    // Counts do not depend on the order, so largeTotals_ is keyed by the match alone, while cached
    // lists are keyed by match and order.
    const QString key = match + u'|' + QString::number(static_cast<int>(order));
    // Cached lists and counts are valid only for the version they were read at, so a new version
    // empties both. They are also emptied once MaxLargeTotals counts are held, which bounds that
    // map.
    if (cacheVersion_ != version || largeTotals_.size() >= MaxLargeTotals) {
        searchCache_.clear();
        largeTotals_.clear();
        cacheVersion_ = version;
    }
    const QList<qint64>* ids = searchCache_.object(key);
    auto large = largeTotals_.constFind(match);
    // A search known to be too large is not listed again only to find that out.
    if (ids == nullptr && large == largeTotals_.constEnd()) {
        std::optional<QList<qint64>> found = OrderedMatches(match, order);
        if (found) {
            // After inserting, the cache is asked for the list again, so ids points at what the
            // cache actually holds; if it holds nothing, ids stays null and the count path below
            // answers.
            searchCache_.insert(key, new QList<qint64>(std::move(*found)));
            ids = searchCache_.object(key);
        }
    }
    if (ids != nullptr) {
        // From a cached list, 120 matches with start 100 and limit 50 give Total 120 and the
        // summaries of list positions 100 to 119.
        page.Total = ids->size();
        if (limit > 0 && start < page.Total)
            page.Videos = Summaries(ids->mid(start, limit));
        return page;
    }

    // Too many matches to keep: counted once while the catalogue is unchanged, then the order's
    // index finds the page.
    const QString where = IsSQLite() ? QStringLiteral(" WHERE id IN (SELECT rowid FROM videos_fts "
                                                      "WHERE videos_fts MATCH ?)")
                                     : QStringLiteral(" WHERE search @@ to_tsquery('simple', ?)");
    // The count runs once per match and version. SQLite counts on the FTS table directly, while
    // PostgreSQL counts through the same condition as the page query.
    if (large == largeTotals_.constEnd()) {
        QSqlQuery& count =
            IsSQLite()
                ? Run(QStringLiteral("SELECT count(*) FROM videos_fts WHERE videos_fts MATCH ?"),
                      {match})
                : Run(QStringLiteral("SELECT count(*) FROM videos") + where, {match});
        const qint64 total = count.next() ? count.value(0).toLongLong() : 0;
        count.finish();
        large = largeTotals_.insert(match, total);
    }
    page.Total = large.value();
    if (limit <= 0 || start >= page.Total)
        return page;
    QSqlQuery& query = Run(
        QStringLiteral("SELECT ") + SummaryColumns + QStringLiteral(" FROM videos") + where +
            QStringLiteral(" ORDER BY ") + OrderClause(order) + QStringLiteral(" LIMIT ? OFFSET ?"),
        {match, limit, start});
    while (query.next())
        page.Videos.push_back(ReadSummary(query));
    query.finish();
    return page;
}

// Builds a key for a set of links that ignores order, surrounding whitespace, blank entries and
// repeats. The trimmed non-empty links are sorted, deduplicated, joined by newlines and hashed
// with SHA-256 into 64 hex digits, so ["b", " a ", "a", ""] and ["a", "b"] give the same key.
QString TCatalogueStore::LinksKey(const QStringList& links) {
    QStringList set;
    for (const QString& link : links) {
        const QString trimmed = link.trimmed();
        if (!trimmed.isEmpty())
            set.append(trimmed);
    }
    set.sort();
    set.removeDuplicates();
    return QString::fromLatin1(
        QCryptographicHash::hash(set.join(u'\n').toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Returns the lowest id among the videos with the same links key, or nothing if there is none.
std::optional<qint64> TCatalogueStore::FindByLinks(const QStringList& links) {
    QSqlQuery& query =
        Run(QStringLiteral("SELECT id FROM videos WHERE links_key = ? ORDER BY id LIMIT 1"),
            {LinksKey(links)});
    std::optional<qint64> id;
    if (query.next())
        id = query.value(0).toLongLong();
    query.finish();
    return id;
}

void TCatalogueStore::CountPlay(qint64 id) {
    // The play is logged as a change so the index sees the new count, which the most-viewed order
    // uses.
    InTransaction([&] {
        Run(QStringLiteral("UPDATE videos SET plays = plays + 1 WHERE id = ?"), {id}).finish();
        Changed({id});
    });
}

// Returns the last run of exactly four ASCII digits between 1900 and 2099, or 0 if there is none;
// longer runs are skipped whole. "Film.1984.Remaster.2012.mkv" gives 2012, and "Clip.12345.avi"
// gives 0.
int TCatalogueStore::YearInFileName(const QString& fileName) {
    int year = 0;
    qsizetype i = 0;
    while (i < fileName.size()) {
        if (!fileName[i].isDigit() || fileName[i].unicode() > 127) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < fileName.size() && fileName[end].isDigit() && fileName[end].unicode() < 128)
            ++end;
        if (end - i == 4) {
            const int candidate = fileName.mid(i, 4).toInt();
            if (candidate >= 1900 && candidate <= 2099)
                year = candidate;
        }
        i = end;
    }
    return year;
}

// Inserts the videos, their links and the new count in the current transaction and logs them all
// as changed. New ids are matched back to videos through the links key returned with each row, so
// every video of a batch needs its own key; AddAll passes only keys not seen before.
QList<qint64> TCatalogueStore::InsertVideos(const std::vector<const TNewVideo*>& videos) {
    QVariantList rows;
    QVariantList links;
    QStringList keys;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const TNewVideo* video : videos) {
        const TVideoRecord& record = video->Record;
        // An explicit year wins; a year of 0 means it is taken from the file name.
        const int year = video->Year != 0 ? video->Year : YearInFileName(record.File);
        keys.append(LinksKey(record.Links));
        rows << Text(video->Title) << Text(video->Title.toCaseFolded()) << Text(record.ImdbId)
             << Text(record.Password) << Text(record.Size) << Text(record.File)
             << Text(record.Quality) << Text(record.Lang) << year << video->Rating << now
             << keys.back();
    }
    QHash<QString, qint64> idsByKey;
    InsertRows(QStringLiteral("INSERT INTO videos (title, title_key, imdbid, password, size, file, "
                              "quality, lang, year, rating, plays, added_at, links_key) VALUES "),
               QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?)"), 12, rows,
               QStringLiteral(" RETURNING id, links_key"), [&](QSqlQuery& insert) {
                   while (insert.next())
                       idsByKey.insert(insert.value(1).toString(), insert.value(0).toLongLong());
               });
    QList<qint64> ids;
    for (size_t i = 0; i < videos.size(); ++i) {
        const auto id = idsByKey.constFind(keys[static_cast<qsizetype>(i)]);
        // A key that came back without an id raises an Exception instead of leaving the video's
        // links unwritten.
        if (id == idsByKey.constEnd())
            throw Exception(QStringLiteral("The catalogue database did not return a new id"));
        ids.append(id.value());
        const QStringList& urls = videos[i]->Record.Links;
        for (int position = 0; position < urls.size(); ++position)
            links << id.value() << position << Text(urls[position]);
    }
    InsertRows(QStringLiteral("INSERT INTO video_links (video_id, position, url) VALUES "),
               QStringLiteral("(?, ?, ?)"), 3, links);
    // Keeps the stats counter equal to the number of rows, since Find takes its total from that
    // counter.
    Run(QStringLiteral("UPDATE catalogue_stats SET videos = videos + ? WHERE id = 1"),
        {static_cast<qint64>(ids.size())})
        .finish();
    Changed(ids);
    return ids;
}

qint64 TCatalogueStore::Add(const TNewVideo& video) {
    // Adds one video through InsertVideos and returns its new id.
    return InTransaction([&] { return InsertVideos({&video}).front(); });
}

// Adds every video whose links key is neither in the catalogue nor earlier in the list, and
// returns how many were added and how many skipped. Existing keys are looked up 500 at a time. For
// example, five videos, two of which share a key with the catalogue and one of which repeats
// another, give (2, 3).
std::pair<qsizetype, qsizetype> TCatalogueStore::AddAll(const std::vector<TNewVideo>& videos) {
    return InTransaction([&] {
        QStringList keys;
        for (const TNewVideo& video : videos)
            keys.append(LinksKey(video.Record.Links));
        QSet<QString> known;
        for (qsizetype done = 0; done < keys.size(); done += MaxValuesPerStatement) {
            const QStringList part = keys.mid(done, MaxValuesPerStatement);
            QSqlQuery query =
                Query(QStringLiteral("SELECT links_key FROM videos WHERE links_key IN (") +
                          QStringList(part.size(), QStringLiteral("?")).join(u',') + u')',
                      QVariantList(part.begin(), part.end()));
            while (query.next())
                known.insert(query.value(0).toString());
        }
        std::vector<const TNewVideo*> fresh;
        for (size_t i = 0; i < videos.size(); ++i) {
            const QString& key = keys[static_cast<qsizetype>(i)];
            if (!known.contains(key)) {
                known.insert(key);
                fresh.push_back(&videos[i]);
            }
        }
        if (!fresh.empty())
            InsertVideos(fresh);
        const auto added = static_cast<qsizetype>(fresh.size());
        return std::pair{added, static_cast<qsizetype>(videos.size()) - added};
    });
}

// Returns the stored password and the links in position order, or nothing when no video has the
// id.
std::optional<std::pair<QString, QStringList>> TCatalogueStore::VideoLines(qint64 id) {
    QSqlQuery& video = Run(QStringLiteral("SELECT password FROM videos WHERE id = ?"), {id});
    if (!video.next()) {
        video.finish();
        return std::nullopt;
    }
    std::pair<QString, QStringList> lines;
    lines.first = video.value(0).toString();
    video.finish();
    QSqlQuery& links = Run(
        QStringLiteral("SELECT url FROM video_links WHERE video_id = ? ORDER BY position"), {id});
    while (links.next())
        lines.second.append(links.value(0).toString());
    links.finish();
    return lines;
}

// Removes the video and its links, lowers the count by one and logs the change so the index drops
// the video. An unknown id changes nothing and returns false.
bool TCatalogueStore::Remove(qint64 id) {
    return InTransaction([&] {
        QSqlQuery& removal = Run(QStringLiteral("DELETE FROM videos WHERE id = ?"), {id});
        const bool removed = removal.numRowsAffected() > 0;
        if (removed) {
            Run(QStringLiteral("DELETE FROM video_links WHERE video_id = ?"), {id});
            Run(QStringLiteral("UPDATE catalogue_stats SET videos = videos - 1 WHERE id = 1"), {});
            Changed({id});
        }
        return removed;
    });
}

// Runs a one-column update whose SQL binds the value first and the id second, and logs the change
// only when a row was affected.
bool TCatalogueStore::Update(const QString& sql, qint64 id, const QVariant& value) {
    return InTransaction([&] {
        const bool changed = Run(sql, {value, id}).numRowsAffected() > 0;
        if (changed)
            Changed({id});
        return changed;
    });
}

bool TCatalogueStore::SetRating(qint64 id, int rating) {
    return Update(QStringLiteral("UPDATE videos SET rating = ? WHERE id = ?"), id, rating);
}

bool TCatalogueStore::SetYear(qint64 id, int year) {
    return Update(QStringLiteral("UPDATE videos SET year = ? WHERE id = ?"), id, year);
}

// Returns every video in id order, without paging.
std::vector<TVideoSummary> TCatalogueStore::List() {
    std::vector<TVideoSummary> videos;
    QSqlQuery& query = Run(QStringLiteral("SELECT id, title, imdbid, quality, lang, plays, "
                                          "rating, year FROM videos ORDER BY id"),
                           {});
    while (query.next())
        videos.push_back(ReadSummary(query));
    query.finish();
    return videos;
}
