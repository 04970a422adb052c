#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The orders of getvideos, by their number on the wire.
enum class TSortOrder {
    AddedRecently = 0,     // newest id first
    MostViewed = 1,        // most plays counted by checkvideo first
    TopRated = 2,          // highest operator rating (0 to 10, 0 = unrated) first
    LatestProductions = 3, // latest production year (0 = unknown) first
    Alphabetically = 4     // case-folded title
};
inline constexpr int SortOrderCount = 5;

struct TVideoSummary {
    qint64 Id = 0;
    QString Title;
    QString ImdbId;
    QString Quality;
    QString Lang;
    qint64 Plays = 0;
    int Rating = 0;
    int Year = 0;
};

struct TCataloguePage {
    qint64 Total = 0;
    std::vector<TVideoSummary> Videos;
};

// What the search index keeps of a video: what a page shows of it, the key of the alphabetical
// order and the words of its title as the database's full-text index holds them.
struct TIndexedVideo {
    TVideoSummary Video;
    std::string TitleKey; // UTF-8, compared byte by byte as the database does
    std::vector<std::string> Terms;
    // False when the title is the one the index holds: its words stay as they are.
    bool HasTerms = true;
};

// The catalogue's searches in memory, shared by the serving threads: every video in each of the
// five orders, and the words of the titles with the videos that hold them. A search ORs the
// videos of the words its prefix starts, ANDs the words of the search and walks the order for
// the page, so that neither a large match nor a far page costs a sort. The store keeps it
// exact: loaded whole in one snapshot of the database, then brought up to each newer version
// of the catalogue from the log of changed videos.
class TSearchIndex {
public:
    // Videos of a catalogue the index holds at most; a larger catalogue is searched by the
    // database alone.
    static constexpr qsizetype MaxVideos = 4'000'000;

    // Whether the video `id` is held with exactly this title.
    bool HoldsTitle(qint64 id, const QString& title) const;

    // Whether the index answers these search words: ASCII letters and digits only, the words on
    // which the databases' word rules are plain lower-casing.
    static bool Answers(const QStringList& words);

    // The catalogue version the index holds; -1 before it is loaded.
    qint64 Version() const { return version_.load(std::memory_order_acquire); }
    bool Loaded() const { return Version() >= 0; }

    // The total of the videos whose words start with each of `words`, and the page
    // [start, start + limit) of them in `order`.
    TCataloguePage Find(const QStringList& words, qint64 start, qint64 limit,
                        TSortOrder order) const;
    qsizetype Size() const;
    // The bytes the index takes, roughly.
    qint64 MemoryBytes() const;

    // A change another process makes to the catalogue is found by the searches that start this
    // long after it at the latest: the serving threads share one reading of the catalogue's
    // version for this long instead of each asking the database. The changes of this process
    // are found at once (see Require).
    static constexpr std::chrono::milliseconds MaxForeignChangeDelay{5};
    using TClock = std::chrono::steady_clock;
    // Whether the index answers without asking the database for its version: it holds at least
    // the version this process wrote last, and the catalogue's version was read less than
    // MaxForeignChangeDelay ago.
    bool Current(TClock::time_point now = TClock::now()) const;
    // The catalogue's version, read at `readAt`, is the one the index holds now, or older.
    void Checked(TClock::time_point readAt);
    // This process committed `version`: searches from now on must find it.
    void Require(qint64 version);

    // The writers' lock: one loads or brings the index up to date while the others wait for it.
    std::mutex& UpdateLock() { return updateLock_; }
    // Replaces the whole index: the new one is built aside, the searches wait only for the swap.
    void Reset(std::vector<TIndexedVideo> videos, qint64 version);
    // Whether the whole index is being loaded (which takes seconds on a large catalogue).
    bool Loading() const { return loading_.load(std::memory_order_acquire); }
    void SetLoading(bool loading) { loading_.store(loading, std::memory_order_release); }
    // Puts the changed videos in, takes the removed ids out and records the new version.
    void Apply(std::vector<TIndexedVideo> changed, const std::vector<qint64>& removed,
               qint64 version);
    void Clear();

private:
    using TTerms = std::map<std::string, std::vector<uint32_t>>;
    struct TEntry {
        TVideoSummary Video;
        std::string TitleKey;
        std::vector<TTerms::iterator> Terms;
        bool Alive = false;
    };
    using TBits = std::vector<uint64_t>;

    bool Before(TSortOrder order, uint32_t a, uint32_t b) const;
    static bool KeyChanges(int order, const TEntry& entry, const TIndexedVideo& video);
    // Stores a new video in a new slot, outside the orders.
    uint32_t Insert(TIndexedVideo video);
    void AddTerms(uint32_t slot, std::vector<std::string> terms);
    void DropTerms(uint32_t slot);
    // The slot's place in the order (its entry as it was sorted), and the place it is put at.
    std::vector<uint32_t>::iterator Place(int order, uint32_t slot);
    size_t PutInOrder(int order, uint32_t slot);
    void Compact();
    // Exchanges the contents of the two indexes, not their versions.
    void Swap(TSearchIndex& other);
    void SortOrders();
    // Numbers each video's place in each order.
    void RankOrders();
    // The videos whose words start with each of `words`; false when none can match.
    bool Matches(const QStringList& words, TBits& bits) const;
    std::vector<TVideoSummary> WalkOrder(const TBits& bits, TSortOrder order, qint64 start,
                                         qint64 limit) const;
    std::vector<TVideoSummary> SelectMatches(const TBits& bits, qint64 total, TSortOrder order,
                                             qint64 start, qint64 limit) const;

    mutable std::shared_mutex lock_;
    std::mutex updateLock_;
    std::atomic<qint64> version_{-1};
    std::atomic<qint64> required_{0};
    std::atomic<bool> loading_{false};
    std::atomic<TClock::rep> checkedAt_{0}; // since the clock's epoch; 0: never
    std::vector<TEntry> entries_; // by slot; removed videos leave dead slots until compacted
    std::unordered_map<qint64, uint32_t> slots_;
    TTerms terms_;
    std::vector<uint32_t> orders_[SortOrderCount]; // slots in each order
    std::vector<uint32_t> ranks_[SortOrderCount];  // each slot's place in each order
};
