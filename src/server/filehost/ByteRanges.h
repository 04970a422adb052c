#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace filehost {

// One byte range of a file, first and last byte included.
struct ByteRange {
    uint64_t first = 0;
    uint64_t last = 0;
    bool operator==(const ByteRange&) const = default;
};

// What a Range header asks of a file of a given size.
struct RangeRequest {
    enum class Kind {
        Whole,         // no usable Range header: the whole file, 200
        Ranges,        // these ranges, 206 (one range plain, more as multipart/byteranges)
        Unsatisfiable, // no range holds a byte of the file: 416
    };
    Kind kind = Kind::Whole;
    std::vector<ByteRange> ranges; // sorted, disjoint and not touching, inside the file
};

// Most ranges served in one answer; a header asking for more (after merging) gets the whole
// file once.
constexpr size_t kMaxServedRanges = 16;

// Reads a Range header for a file of `size` bytes. A unit other than "bytes" and a malformed
// header are ignored (the whole file); each range is clipped to the file (a last byte past the
// end, however large, means the end); ranges that overlap or touch are merged; ranges that hold
// no byte of the file are dropped, and when none is left the answer is 416.
RangeRequest ParseRangeHeader(const std::string& header, uint64_t size);

} // namespace filehost
