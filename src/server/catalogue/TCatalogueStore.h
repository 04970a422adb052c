#pragma once

#include "catalogue/TVideoRecord.h"
#include "core/Errors.h"
#include "server/catalogue/TDatabaseLocation.h"
#include "server/catalogue/TSearchIndex.h"

#include <QCache>
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

// A video to store: its title and record, with the production year (0: taken from the year in
// the file name, when it has one) and the operator's rating.
struct TNewVideo {
    QString Title;
    TVideoRecord Record;
    int Year = 0;
    int Rating = 0;
};

// The database was busy with another connection's lock past the busy timeout.
class EDatabaseBusy : public Exception {
public:
    using Exception::Exception;
};

// One connection to the catalogue database, SQLite or PostgreSQL through the same code: the
// statements differ only where the full-text search and the schema's types do. Not shared
// between threads; each serving thread opens its own. Every value reaches SQL as a bound
// parameter. With a search index (the server's), searches are answered from it, brought up to
// the catalogue's version first; the database answers the others.
class TCatalogueStore {
public:
    static constexpr int MaxRating = 10;
    // Words of a search text that take part in the search; further words are ignored.
    static constexpr int MaxSearchWords = 16;
    // Searches the database answers: how many of them one connection keeps the ordered matches
    // of, and the most matches kept of one.
    static constexpr int CachedSearches = 64;
    static constexpr qsizetype MaxCachedMatches = 20000;
    // Totals of searches with more matches than are kept, known to one connection at most.
    static constexpr qsizetype MaxLargeTotals = 1024;
    // Changes of videos the catalogue logs for the search indexes of running servers; an index
    // further behind is loaded again.
    static constexpr qint64 KeptChanges = 100000;
    // Changed videos an index takes one by one; more are loaded again with the rest.
    static constexpr qint64 MaxCatchUpChanges = 20000;

    // Opens the database (creating an SQLite file and its folder). Raises Exception.
    explicit TCatalogueStore(const TDatabaseLocation& location);
    ~TCatalogueStore();
    TCatalogueStore(const TCatalogueStore&) = delete;
    TCatalogueStore& operator=(const TCatalogueStore&) = delete;

    // Brings the schema to the newest version; each step runs in its own transaction.
    void Migrate();
    int SchemaVersion();

    // Searches through `index` from now on, shared with the other connections of the process.
    void UseSearchIndex(std::shared_ptr<TSearchIndex> index);
    // Brings the search index to the catalogue's present version (loading it the first time).
    void RefreshSearchIndex();

    // The words of a search text: runs of letters and digits, case-folded.
    static QStringList SearchWords(const QString& search);

    // The total of videos whose title holds every search word as the start of one of its
    // words, and the page [start, start + limit) of them in `order`.
    TCataloguePage Find(const QString& search, qint64 start, qint64 limit, TSortOrder order);
    // The id of a video with exactly this set of links (order and repetition aside).
    std::optional<qint64> FindByLinks(const QStringList& links);
    void CountPlay(qint64 id);
    // Stores the video and returns its new id.
    qint64 Add(const TNewVideo& video);
    // Stores, in one transaction and in their order, the videos whose set of links is not known
    // yet (in the catalogue or earlier in `videos`); returns how many were added and how many
    // were known.
    std::pair<qsizetype, qsizetype> AddAll(const std::vector<TNewVideo>& videos);
    // The password and the links in order, or nullopt for an unknown id.
    std::optional<std::pair<QString, QStringList>> VideoLines(qint64 id);
    // False for an unknown id.
    bool Remove(qint64 id);
    bool SetRating(qint64 id, int rating);
    bool SetYear(qint64 id, int year);
    std::vector<TVideoSummary> List();

    // A write transaction: it takes the write lock at its start (SQLite BEGIN IMMEDIATE, an
    // advisory lock on PostgreSQL), so that it never has to upgrade a read lock, which fails at
    // once under concurrent writers.
    void Begin();
    void Commit();
    void Rollback();
    // Runs `work` in a write transaction: committed when it returns, rolled back when it throws.
    // A busy database (another connection's lock) is retried until the busy timeout has passed
    // since the first attempt; `work` may so run more than once.
    template <typename Work> auto InTransaction(Work work) {
        const auto deadline = BusyDeadline();
        for (;;) {
            try {
                return TransactionOnce(work);
            } catch (const EDatabaseBusy&) {
                if (transactionDepth_ > 0 || !WaitBeforeRetry(deadline))
                    throw;
            }
        }
    }

    // The production year in a file name: the last group of exactly four digits from 1900 to
    // 2099; 0 when there is none.
    static int YearInFileName(const QString& fileName);
    // The key the set of links is found by.
    static QString LinksKey(const QStringList& links);

private:
    template <typename Work> auto TransactionOnce(Work& work) {
        Begin();
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                Commit();
            } else {
                auto result = work();
                Commit();
                return result;
            }
        } catch (...) {
            Rollback();
            throw;
        }
    }
    static std::chrono::steady_clock::time_point BusyDeadline();
    // Sleeps a little before the next attempt; false when `deadline` has passed.
    static bool WaitBeforeRetry(std::chrono::steady_clock::time_point deadline);

    QSqlQuery& Prepared(const QString& sql);
    QSqlQuery& Run(const QString& sql, const QVariantList& values);
    void Execute(const QString& sql);
    bool Update(const QString& sql, qint64 id, const QVariant& value);
    // The number of videos and the change counter.
    std::pair<qint64, qint64> Stats();
    // Counts changes of the catalogue and logs the videos they touched (inside the change's
    // transaction).
    void Changed(const QList<qint64>& videoIds);
    // Runs `work` on one snapshot of the database, without writing to it.
    void InReadSnapshot(const std::function<void()>& work);
    bool IndexAnswers(const QStringList& words, qint64 videos) const;
    // Whether the index answers the words without asking the database for its version.
    bool IndexAnswersNow(const QStringList& words) const;
    // False when the index is being loaded by another thread: the database answers meanwhile.
    bool RefreshSearchIndex(qint64 version);
    void LoadSearchIndex(qint64 version);
    // False when the log of changes does not reach back to the index's version.
    bool CatchUpSearchIndex(qint64 version);
    // The videos of `ids` with their title words; all videos when `ids` is null.
    std::vector<TIndexedVideo> IndexedVideos(const QList<qint64>* ids);
    // Inserts the videos, whose sets of links differ, and returns their ids in their order.
    QList<qint64> InsertVideos(const std::vector<const TNewVideo*>& videos);
    // Inserts `values` as rows of `columns` values each ("head row, row, ... tail") with as few
    // statements as the bound values allow; `read` gets each statement's answer.
    void InsertRows(const QString& head, const QString& row, qsizetype columns,
                    const QVariantList& values, const QString& tail = {},
                    const std::function<void(QSqlQuery&)>& read = {});
    // A one-off statement.
    QSqlQuery Query(const QString& sql, const QVariantList& values);
    QString MatchExpression(const QStringList& words) const;
    // The ids of the matches in `order`; nullopt when there are more than MaxCachedMatches.
    std::optional<QList<qint64>> OrderedMatches(const QString& match, TSortOrder order);
    // The videos of `ids`, in that order.
    std::vector<TVideoSummary> Summaries(const QList<qint64>& ids);
    bool IsSQLite() const { return kind_ == TDatabaseLocation::TKind::SQLite; }

    TDatabaseLocation::TKind kind_;
    QString connectionName_;
    QString walPath_; // SQLite's write-ahead log
    QSqlDatabase db_;
    QHash<QString, QSqlQuery> statements_;
    int transactionDepth_ = 0;
    std::shared_ptr<TSearchIndex> index_;
    QCache<QString, QList<qint64>> searchCache_{CachedSearches};
    // The totals of searches with more than MaxCachedMatches matches, by match expression.
    QHash<QString, qint64> largeTotals_;
    // The catalogue's change counter that the two above belong to.
    qint64 cacheVersion_ = -1;
    // The version the open write transaction gives the catalogue; 0 while it changed nothing.
    qint64 pendingVersion_ = 0;
};
