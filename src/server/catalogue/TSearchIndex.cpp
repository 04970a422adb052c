#include "server/catalogue/TSearchIndex.h"

#include <algorithm>
#include <bit>

namespace {

// A page is found by walking the order while that visits at most this many videos per match;
// otherwise the matches are picked out and the page selected among them.
constexpr qint64 WalkPerMatch = 8;
// Dead slots the index tolerates before it is compacted: this many, or as many as live ones.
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
        if (x.Video.Plays != y.Video.Plays)
            return x.Video.Plays > y.Video.Plays;
        break;
    case TSortOrder::TopRated:
        if (x.Video.Rating != y.Video.Rating)
            return x.Video.Rating > y.Video.Rating;
        break;
    case TSortOrder::LatestProductions:
        if (x.Video.Year != y.Video.Year)
            return x.Video.Year > y.Video.Year;
        break;
    case TSortOrder::Alphabetically:
        if (const int c = x.TitleKey.compare(y.TitleKey); c != 0)
            return c < 0;
        return x.Video.Id < y.Video.Id;
    case TSortOrder::AddedRecently:
        break;
    }
    return x.Video.Id > y.Video.Id;
}

bool TSearchIndex::HoldsTitle(qint64 id, const QString& title) const {
    std::shared_lock guard(lock_);
    const auto it = slots_.find(id);
    return it != slots_.end() && entries_[it->second].Video.Title == title;
}

namespace {

// Raises `value` to `candidate` unless it is higher already.
template <typename T> void RaiseTo(std::atomic<T>& value, T candidate) {
    T seen = value.load(std::memory_order_acquire);
    while (seen < candidate && !value.compare_exchange_weak(seen, candidate))
        ;
}

} // namespace

bool TSearchIndex::Current(TClock::time_point now) const {
    const TClock::rep checked = checkedAt_.load(std::memory_order_acquire);
    return checked != 0 && Version() >= required_.load(std::memory_order_acquire) &&
           now - TClock::time_point(TClock::duration(checked)) < MaxForeignChangeDelay;
}

void TSearchIndex::Checked(TClock::time_point readAt) {
    RaiseTo(checkedAt_, readAt.time_since_epoch().count());
}

void TSearchIndex::Require(qint64 version) {
    RaiseTo(required_, version);
}

qsizetype TSearchIndex::Size() const {
    std::shared_lock guard(lock_);
    return static_cast<qsizetype>(slots_.size());
}

qint64 TSearchIndex::MemoryBytes() const {
    std::shared_lock guard(lock_);
    qint64 bytes = static_cast<qint64>(entries_.capacity() * sizeof(TEntry));
    // Titles and IMDb ids are the video's own; qualities and languages are shared.
    for (const TEntry& entry : entries_)
        bytes += static_cast<qint64>(entry.TitleKey.capacity() +
                                     entry.Terms.capacity() * sizeof(TTerms::iterator)) +
                 (entry.Video.Title.capacity() + entry.Video.ImdbId.capacity()) * 2;
    // A map node holds its key, its posting list and three pointers and a colour.
    for (const auto& [term, holders] : terms_)
        bytes += static_cast<qint64>(sizeof(TTerms::value_type) + 4 * sizeof(void*) +
                                     term.capacity() + holders.capacity() * sizeof(uint32_t));
    for (int order = 0; order < SortOrderCount; ++order)
        bytes += static_cast<qint64>((orders_[order].capacity() + ranks_[order].capacity()) *
                                     sizeof(uint32_t));
    // A hash node: the pair, the next pointer and the cached hash, plus a bucket.
    bytes += static_cast<qint64>(slots_.size() *
                                 (sizeof(std::pair<qint64, uint32_t>) + 3 * sizeof(void*)));
    return bytes;
}

void TSearchIndex::AddTerms(uint32_t slot, std::vector<std::string> terms) {
    std::sort(terms.begin(), terms.end());
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
    TEntry& entry = entries_[slot];
    entry.Terms.reserve(terms.size());
    for (std::string& term : terms) {
        const auto it = terms_.try_emplace(std::move(term)).first;
        it->second.push_back(slot);
        entry.Terms.push_back(it);
    }
}

void TSearchIndex::DropTerms(uint32_t slot) {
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
    entry.Terms.clear();
}

uint32_t TSearchIndex::Insert(TIndexedVideo video) {
    const auto slot = static_cast<uint32_t>(entries_.size());
    TEntry entry;
    entry.Video = std::move(video.Video);
    entry.TitleKey = std::move(video.TitleKey);
    entry.Alive = true;
    slots_[entry.Video.Id] = slot;
    entries_.push_back(std::move(entry));
    AddTerms(slot, std::move(video.Terms));
    return slot;
}

std::vector<uint32_t>::iterator TSearchIndex::Place(int order, uint32_t slot) {
    std::vector<uint32_t>& sorted = orders_[order];
    return std::lower_bound(sorted.begin(), sorted.end(), slot, [&](uint32_t a, uint32_t b) {
        return Before(static_cast<TSortOrder>(order), a, b);
    });
}

size_t TSearchIndex::PutInOrder(int order, uint32_t slot) {
    std::vector<uint32_t>& sorted = orders_[order];
    const auto it =
        std::upper_bound(sorted.begin(), sorted.end(), slot, [&](uint32_t a, uint32_t b) {
            return Before(static_cast<TSortOrder>(order), a, b);
        });
    const auto place = static_cast<size_t>(it - sorted.begin());
    sorted.insert(it, slot);
    return place;
}

bool TSearchIndex::KeyChanges(int order, const TEntry& entry, const TIndexedVideo& video) {
    switch (static_cast<TSortOrder>(order)) {
    case TSortOrder::MostViewed:
        return entry.Video.Plays != video.Video.Plays;
    case TSortOrder::TopRated:
        return entry.Video.Rating != video.Video.Rating;
    case TSortOrder::LatestProductions:
        return entry.Video.Year != video.Video.Year;
    case TSortOrder::Alphabetically:
        return entry.TitleKey != video.TitleKey;
    case TSortOrder::AddedRecently:
        break;
    }
    return false;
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
    RankOrders();
}

void TSearchIndex::RankOrders() {
    for (int order = 0; order < SortOrderCount; ++order) {
        const std::vector<uint32_t>& sorted = orders_[order];
        std::vector<uint32_t>& ranks = ranks_[order];
        ranks.assign(entries_.size(), 0);
        for (size_t place = 0; place < sorted.size(); ++place)
            ranks[sorted[place]] = static_cast<uint32_t>(place);
    }
}

void TSearchIndex::Reset(std::vector<TIndexedVideo> videos, qint64 version) {
    TSearchIndex fresh;
    fresh.entries_.reserve(videos.size());
    for (TIndexedVideo& video : videos)
        fresh.Insert(std::move(video));
    fresh.SortOrders();
    std::unique_lock guard(lock_);
    Swap(fresh);
    version_.store(version, std::memory_order_release);
    guard.unlock();
    // `fresh` holds the old contents now; they are freed without the lock.
}

void TSearchIndex::Swap(TSearchIndex& other) {
    // The entries' iterators into the words stay valid: a swapped map keeps its nodes.
    entries_.swap(other.entries_);
    slots_.swap(other.slots_);
    terms_.swap(other.terms_);
    for (int order = 0; order < SortOrderCount; ++order) {
        orders_[order].swap(other.orders_[order]);
        ranks_[order].swap(other.ranks_[order]);
    }
}

void TSearchIndex::Clear() {
    std::unique_lock guard(lock_);
    entries_ = {};
    slots_ = {};
    terms_ = {};
    for (auto& order : orders_)
        order = {};
    for (auto& ranks : ranks_)
        ranks = {};
    version_.store(-1, std::memory_order_release);
    checkedAt_.store(0, std::memory_order_release);
}

void TSearchIndex::Compact() {
    std::vector<TIndexedVideo> videos;
    videos.reserve(slots_.size());
    for (TEntry& entry : entries_) {
        if (!entry.Alive)
            continue;
        TIndexedVideo video{std::move(entry.Video), std::move(entry.TitleKey), {}};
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
    // The places in each order whose videos moved, to number again at the end.
    size_t low[SortOrderCount];
    size_t high[SortOrderCount] = {};
    std::fill(std::begin(low), std::end(low), SIZE_MAX);
    const auto moved = [&](int order, size_t from, size_t to) {
        low[order] = std::min(low[order], std::min(from, to));
        high[order] = std::max(high[order], std::max(from, to));
    };
    for (const qint64 id : removed) {
        const auto found = slots_.find(id);
        if (found == slots_.end())
            continue;
        const uint32_t slot = found->second;
        for (int order = 0; order < SortOrderCount; ++order) {
            const auto it = Place(order, slot);
            moved(order, static_cast<size_t>(it - orders_[order].begin()), orders_[order].size());
            orders_[order].erase(it);
        }
        DropTerms(slot);
        slots_.erase(found);
        entries_[slot] = TEntry();
    }
    for (TIndexedVideo& video : changed) {
        const auto found = slots_.find(video.Video.Id);
        if (found == slots_.end()) {
            const uint32_t slot = Insert(std::move(video));
            for (int order = 0; order < SortOrderCount; ++order)
                moved(order, PutInOrder(order, slot), orders_[order].size());
            continue;
        }
        const uint32_t slot = found->second;
        TEntry& entry = entries_[slot];
        size_t left[SortOrderCount];
        bool changes[SortOrderCount];
        for (int order = 0; order < SortOrderCount; ++order) {
            changes[order] = KeyChanges(order, entry, video);
            if (!changes[order])
                continue;
            const auto it = Place(order, slot);
            left[order] = static_cast<size_t>(it - orders_[order].begin());
            orders_[order].erase(it);
        }
        entry.Video = std::move(video.Video);
        entry.TitleKey = std::move(video.TitleKey);
        if (video.HasTerms) {
            DropTerms(slot);
            AddTerms(slot, std::move(video.Terms));
        }
        for (int order = 0; order < SortOrderCount; ++order) {
            if (changes[order])
                moved(order, left[order], PutInOrder(order, slot));
        }
    }
    const size_t dead = entries_.size() - slots_.size();
    if (dead > std::max(MinDeadSlotsToCompact, slots_.size())) {
        Compact();
    } else {
        for (int order = 0; order < SortOrderCount; ++order) {
            const std::vector<uint32_t>& sorted = orders_[order];
            std::vector<uint32_t>& ranks = ranks_[order];
            ranks.resize(entries_.size());
            for (size_t place = low[order]; place <= high[order] && place < sorted.size(); ++place)
                ranks[sorted[place]] = static_cast<uint32_t>(place);
        }
    }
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

std::vector<TVideoSummary> TSearchIndex::WalkOrder(const TBits& bits, TSortOrder order,
                                                   qint64 start, qint64 limit) const {
    std::vector<TVideoSummary> videos;
    qint64 seen = 0;
    for (const uint32_t slot : orders_[static_cast<int>(order)]) {
        if ((bits[slot / 64] >> (slot % 64) & 1) == 0)
            continue;
        if (seen++ < start)
            continue;
        videos.push_back(entries_[slot].Video);
        if (static_cast<qint64>(videos.size()) >= limit)
            break;
    }
    return videos;
}

std::vector<TVideoSummary> TSearchIndex::SelectMatches(const TBits& bits, qint64 total,
                                                       TSortOrder order, qint64 start,
                                                       qint64 limit) const {
    // The matches' places in the order, of which the page's are selected.
    const std::vector<uint32_t>& ranks = ranks_[static_cast<int>(order)];
    std::vector<uint32_t> places;
    places.reserve(static_cast<size_t>(total));
    for (size_t i = 0; i < bits.size(); ++i) {
        for (uint64_t word = bits[i]; word != 0; word &= word - 1)
            places.push_back(ranks[i * 64 + static_cast<size_t>(std::countr_zero(word))]);
    }
    const auto first = places.begin() + start;
    const auto end = places.begin() + std::min<qint64>(start + limit, total);
    std::nth_element(places.begin(), first, places.end());
    std::partial_sort(first, end, places.end());
    const std::vector<uint32_t>& sorted = orders_[static_cast<int>(order)];
    std::vector<TVideoSummary> videos;
    for (auto it = first; it < end; ++it)
        videos.push_back(entries_[sorted[*it]].Video);
    return videos;
}

TCataloguePage TSearchIndex::Find(const QStringList& words, qint64 start, qint64 limit,
                                  TSortOrder order) const {
    std::shared_lock guard(lock_);
    TCataloguePage page;
    const std::vector<uint32_t>& sorted = orders_[static_cast<int>(order)];
    if (words.isEmpty()) {
        page.Total = static_cast<qint64>(sorted.size());
        for (qint64 i = start; i < std::min(start + limit, page.Total); ++i)
            page.Videos.push_back(entries_[sorted[static_cast<size_t>(i)]].Video);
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
        page.Videos = WalkOrder(bits, order, start, limit);
    else
        page.Videos = SelectMatches(bits, page.Total, order, start, limit);
    return page;
}
