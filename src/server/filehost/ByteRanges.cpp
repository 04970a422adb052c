/*
 * Turns a Range header into the sorted, merged byte ranges to serve for a file of known size.
 * ParseRangeHeader checks the unit, splits the rest on commas and hands each trimmed piece to
 * OneRange, which reads its numbers through Number and clips them to the file. One malformed piece
 * voids the whole header, while a piece outside the file only drops out.
 */
#include "server/filehost/ByteRanges.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <string_view>

namespace filehost {

namespace {

constexpr std::string_view kBytesUnit = "bytes";

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A decimal number; one too large for 64 bits reads as the largest value.
std::optional<uint64_t> Number(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Saturates instead of wrapping: once value * 10 + digit would pass the 64-bit maximum,
        // value pins there and stays there, so a huge last byte still clips to the file's end.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

// One "first-last", "first-" or "-suffix"; nullopt when malformed. A range that holds no byte
// of the file comes back with first > last.
std::optional<ByteRange> OneRange(std::string_view rangeText, uint64_t size) {
    const size_t dash = rangeText.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const std::string_view firstText = Trim(rangeText.substr(0, dash));
    const std::string_view lastText = Trim(rangeText.substr(dash + 1));
    constexpr ByteRange kEmpty{1, 0};
    if (firstText.empty()) {
        const auto suffix = Number(lastText);
        if (!suffix)
            return std::nullopt;
        // kEmpty, with first 1 and last 0, marks a range that holds no byte without failing the
        // header.
        if (*suffix == 0 || size == 0)
            return kEmpty;
        // "-500" on a 1200-byte file gives 700-1199; "-5000" is larger than the file and takes all
        // of it, 0-1199.
        return ByteRange{size - std::min(*suffix, size), size - 1};
    }
    const auto first = Number(firstText);
    // "500-" reads its end as size, which the clip below turns into size - 1.
    const auto last = lastText.empty() ? std::optional<uint64_t>(size) : Number(lastText);
    // A reversed range such as "9-3" is malformed, not merely empty, so it voids the whole header.
    if (!first || !last || *last < *first)
        return std::nullopt;
    if (*first >= size)
        return kEmpty;
    return ByteRange{*first, std::min(*last, size - 1)};
}

} // namespace

RangeRequest ParseRangeHeader(const std::string& header, uint64_t size) {
    RangeRequest whole;
    const size_t equals = header.find('=');
    if (equals == std::string::npos)
        return whole;
    const std::string_view unit = Trim(std::string_view(header).substr(0, equals));
    if (unit.size() != kBytesUnit.size() ||
        !std::equal(unit.begin(), unit.end(), kBytesUnit.begin(), [](char a, char b) {
            // Only the header's side is lowered; the constant is already lower case.
            return std::tolower(static_cast<unsigned char>(a)) == b;
        }))
        return whole;
    std::vector<ByteRange> ranges;
    bool any = false;
    std::string_view rest = std::string_view(header).substr(equals + 1);
    while (true) {
        const size_t comma = rest.find(',');
        const std::string_view rangeText = Trim(rest.substr(0, comma));
        // Empty pieces, as in "bytes=0-9,,20-29" or a trailing comma, are skipped rather than
        // treated as malformed.
        if (!rangeText.empty()) {
            const auto range = OneRange(rangeText, size);
            if (!range)
                return whole;
            // Set for any well-formed range, even one holding no byte; this separates a 416 from a
            // header that named no range at all.
            any = true;
            if (range->first <= range->last)
                ranges.push_back(*range);
        }
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    if (!any)
        return whole;
    RangeRequest request;
    if (ranges.empty()) {
        request.kind = RangeRequest::Kind::Unsatisfiable;
        return request;
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    for (const ByteRange& range : ranges) {
        // Sorting first lets each range compare only with the last one kept; touching ranges merge
        // too: 0-9 and 10-19 become 0-19, since 10 <= 9 + 1.
        if (!request.ranges.empty() && range.first <= request.ranges.back().last + 1)
            request.ranges.back().last = std::max(request.ranges.back().last, range.last);
        else
            request.ranges.push_back(range);
    }
    if (request.ranges.size() > kMaxServedRanges)
        return whole;
    request.kind = RangeRequest::Kind::Ranges;
    return request;
}

} // namespace filehost
