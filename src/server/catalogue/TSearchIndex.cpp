#include "server/catalogue/TSearchIndex.h"

#include <algorithm>
#include <bit>

namespace {

// A page is found by walking the order while that visits at most this many videos per match;
// otherwise the matches are picked out and the page selected among them.
constexpr qint64 WalkPerMatch = 8;
// Dead holders the index tolerates before it is compacted: this many, or as many as live ones.
constexpr size_t MinDeadSlotsToCompact = 1024;

bool IsAsciiLetterOrDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

} // namespace

bool TSearchIndex::Answers(const QStringList& words) {
    return std::all_of(words.begin(), words.end(), [](const QString& word) {
        return std::all_of(word.begin(), word.end(), IsAsciiLetterOrDigit);
    });
}

bool TSearchIndex::Before(TSortOrder order, uint32_t a, uint32_t b) const {
    const TEntry& x = entries_[a];
    const TEntry& y = entries_[b];
    switch (order) {
    case TSortOrder::MostViewed:
        if (x.Plays != y.Plays)
            return x.Plays > y.Plays;
        break;
    case TSortOrder::TopRated:
        if (x.Rating != y.Rating)
            return x.Rating > y.Rating;
        break;
    case TSortOrder::LatestProductions:
        if (x.Year != y.Year)
            return x.Year > y.Year;
        break;
    case TSortOrder::Alphabetically:
        if (const int c = x.TitleKey.compare(y.TitleKey); c != 0)
            return c < 0;
        return x.Id < y.Id;
    case TSortOrder::AddedRecently:
        break;
    }
    return x.Id > y.Id;
}

qsizetype TSearchIndex::Size() const {
    std::shared_lock guard(lock_);
    return static_cast<qsizetype>(slots_.size());
}

qint64 TSearchIndex::MemoryBytes() const {
    std::shared_lock guard(lock_);
    qint64 bytes = static_cast<qint64>(entries_.capacity() * sizeof(TEntry));
    for (const TEntry& entry : entries_)
        bytes += static_cast<qint64>(entry.TitleKey.capacity() +
                                     entry.Terms.capacity() * sizeof(TTerms::iterator));
    // A map node holds its key, its posting list and three pointers and a colour.
    for (const auto& [term, holders] : terms_)
        bytes += static_cast<qint64>(sizeof(TTerms::value_type) + 4 * sizeof(void*) +
                                     term.capacity() + holders.capacity() * sizeof(uint32_t));
    for (const auto& order : orders_)
        bytes += static_cast<qint64>(order.capacity() * sizeof(uint32_t));
    // A hash node: the pair, the next pointer and the cached hash, plus a bucket.
    bytes += static_cast<qint64>(slots_.size() *
                                 (sizeof(std::pair<qint64, uint32_t>) + 3 * sizeof(void*)));
    return bytes;
}

void TSearchIndex::Insert(TIndexedVideo video) {
    const auto slot = static_cast<uint32_t>(entries_.size());
    TEntry entry;
    entry.Id = video.Id;
    entry.Plays = video.Plays;
    entry.Rating = video.Rating;
    entry.Year = video.Year;
    entry.TitleKey = std::move(video.TitleKey);
    entry.Alive = true;
    std::sort(video.Terms.begin(), video.Terms.end());
    video.Terms.erase(std::unique(video.Terms.begin(), video.Terms.end()), video.Terms.end());
    entry.Terms.reserve(video.Terms.size());
    for (std::string& term : video.Terms) {
        const auto it = terms_.try_emplace(std::move(term)).first;
        it->second.push_back(slot);
        entry.Terms.push_back(it);
    }
    entries_.push_back(std::move(entry));
    slots_[video.Id] = slot;
}

void TSearchIndex::Erase(uint32_t slot) {
    for (int order = 0; order < SortOrderCount; ++order) {
        std::vector<uint32_t>& sorted = orders_[order];
        const auto it =
            std::lower_bound(sorted.begin(), sorted.end(), slot, [&](uint32_t a, uint32_t b) {
                return Before(static_cast<TSortOrder>(order), a, b);
            });
        if (it != sorted.end() && *it == slot)
            sorted.erase(it);
    }
    TEntry& entry = entries_[slot];
    for (const TTerms::iterator term : entry.Terms) {
        std::vector<uint32_t>& holders = term->second;
        const auto it = std::find(holders.begin(), holders.end(), slot);
        if (it != holders.end()) {
            *it = holders.back();
            holders.pop_back();
        }
        if (holders.empty())
            terms_.erase(term);
    }
    slots_.erase(entry.Id);
    entry = TEntry();
}

void TSearchIndex::SortOrders() {
    for (int order = 0; order < SortOrderCount; ++order) {
        std::vector<uint32_t>& sorted = orders_[order];
        sorted.clear();
        sorted.reserve(slots_.size());
        for (const auto& [id, slot] : slots_)
            sorted.push_back(slot);
        std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
            return Before(static_cast<TSortOrder>(order), a, b);
        });
    }
}

void TSearchIndex::Reset(std::vector<TIndexedVideo> videos, qint64 version) {
    std::unique_lock guard(lock_);
    entries_.clear();
    slots_.clear();
    terms_.clear();
    entries_.reserve(videos.size());
    for (TIndexedVideo& video : videos)
        Insert(std::move(video));
    SortOrders();
    version_.store(version, std::memory_order_release);
}

void TSearchIndex::Clear() {
    std::unique_lock guard(lock_);
    entries_ = {};
    slots_ = {};
    terms_ = {};
    for (auto& order : orders_)
        order = {};
    version_.store(-1, std::memory_order_release);
}

void TSearchIndex::Compact() {
    std::vector<TIndexedVideo> videos;
    videos.reserve(slots_.size());
    for (TEntry& entry : entries_) {
        if (!entry.Alive)
            continue;
        TIndexedVideo video{
            entry.Id, entry.Plays, entry.Rating, entry.Year, std::move(entry.TitleKey), {}};
        for (const TTerms::iterator term : entry.Terms)
            video.Terms.push_back(term->first);
        videos.push_back(std::move(video));
    }
    entries_.clear();
    slots_.clear();
    terms_.clear();
    for (TIndexedVideo& video : videos)
        Insert(std::move(video));
    SortOrders();
}

void TSearchIndex::Apply(std::vector<TIndexedVideo> changed, const std::vector<qint64>& removed,
                         qint64 version) {
    std::unique_lock guard(lock_);
    const auto eraseId = [&](qint64 id) {
        const auto it = slots_.find(id);
        if (it != slots_.end())
            Erase(it->second);
    };
    for (const qint64 id : removed)
        eraseId(id);
    for (TIndexedVideo& video : changed) {
        eraseId(video.Id);
        Insert(std::move(video));
        const auto slot = static_cast<uint32_t>(entries_.size() - 1);
        for (int order = 0; order < SortOrderCount; ++order) {
            std::vector<uint32_t>& sorted = orders_[order];
            sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), slot,
                                           [&](uint32_t a, uint32_t b) {
                                               return Before(static_cast<TSortOrder>(order), a, b);
                                           }),
                          slot);
        }
    }
    const size_t dead = entries_.size() - slots_.size();
    if (dead > std::max(MinDeadSlotsToCompact, slots_.size()))
        Compact();
    version_.store(version, std::memory_order_release);
}

bool TSearchIndex::Matches(const QStringList& words, TBits& bits) const {
    const size_t size = (entries_.size() + 63) / 64;
    TBits word;
    for (qsizetype w = 0; w < words.size(); ++w) {
        TBits& target = w == 0 ? bits : word;
        target.assign(size, 0);
        const std::string prefix = words[w].toLower().toStdString();
        bool any = false;
        for (auto it = terms_.lower_bound(prefix);
             it != terms_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
            for (const uint32_t slot : it->second)
                target[slot / 64] |= uint64_t{1} << (slot % 64);
            any = true;
        }
        if (!any)
            return false;
        if (w > 0) {
            for (size_t i = 0; i < size; ++i)
                bits[i] &= word[i];
        }
    }
    return true;
}

QList<qint64> TSearchIndex::WalkOrder(const TBits& bits, TSortOrder order, qint64 start,
                                      qint64 limit) const {
    QList<qint64> ids;
    qint64 seen = 0;
    for (const uint32_t slot : orders_[static_cast<int>(order)]) {
        if ((bits[slot / 64] >> (slot % 64) & 1) == 0)
            continue;
        if (seen++ < start)
            continue;
        ids.append(entries_[slot].Id);
        if (ids.size() >= limit)
            break;
    }
    return ids;
}

QList<qint64> TSearchIndex::SelectMatches(const TBits& bits, qint64 total, TSortOrder order,
                                          qint64 start, qint64 limit) const {
    std::vector<uint32_t> matches;
    matches.reserve(static_cast<size_t>(total));
    for (size_t i = 0; i < bits.size(); ++i) {
        for (uint64_t word = bits[i]; word != 0; word &= word - 1)
            matches.push_back(static_cast<uint32_t>(i * 64 + std::countr_zero(word)));
    }
    const auto end = matches.begin() + std::min<qint64>(start + limit, total);
    std::partial_sort(matches.begin(), end, matches.end(),
                      [&](uint32_t a, uint32_t b) { return Before(order, a, b); });
    QList<qint64> ids;
    for (auto it = matches.begin() + start; it < end; ++it)
        ids.append(entries_[*it].Id);
    return ids;
}

TSearchIndex::TPage TSearchIndex::Find(const QStringList& words, qint64 start, qint64 limit,
                                       TSortOrder order) const {
    std::shared_lock guard(lock_);
    TPage page;
    const std::vector<uint32_t>& sorted = orders_[static_cast<int>(order)];
    if (words.isEmpty()) {
        page.Total = static_cast<qint64>(sorted.size());
        for (qint64 i = start; i < std::min(start + limit, page.Total); ++i)
            page.Ids.append(entries_[sorted[static_cast<size_t>(i)]].Id);
        return page;
    }
    TBits bits;
    if (!Matches(words, bits))
        return page;
    for (const uint64_t word : bits)
        page.Total += std::popcount(word);
    if (limit <= 0 || start >= page.Total)
        return page;
    const qint64 wanted = std::min(start + limit, page.Total);
    const auto size = static_cast<qint64>(sorted.size());
    if (wanted * size / page.Total <= WalkPerMatch * page.Total)
        page.Ids = WalkOrder(bits, order, start, limit);
    else
        page.Ids = SelectMatches(bits, page.Total, order, start, limit);
    return page;
}
