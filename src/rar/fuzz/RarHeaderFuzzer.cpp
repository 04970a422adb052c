// libFuzzer target over the RAR header reader: the input is one volume. It is read whole,
// then again as a volume that grows in steps (the extractor's way), then walked as a volume
// with holes (the client's way, rar::HeaderWalk), and every reading must end without a crash,
// a hang or a large allocation. Built and run by scripts/fuzz.

#include "rar/HeaderWalk.h"
#include "rar/VolumeReader.h"

#include <cstddef>
#include <cstdint>

namespace {

// No input can hold more blocks than bytes; this only guards against a reader that loops.
constexpr int kMaxBlocks = 1 << 20;

void ReadAll(rar::MemorySource& src, bool growing, std::size_t size) {
    rar::VolumeReader reader(src);
    std::uint64_t limit = growing ? 1 : size;
    src.SetLimit(limit);
    auto grow = [&] {
        if (limit >= size)
            return false;
        limit = limit * 2 + 1 > size ? size : limit * 2 + 1;
        src.SetLimit(limit);
        return true;
    };
    rar::Status s;
    while ((s = reader.ReadArchiveHeader()) == rar::Status::NeedMore)
        if (!grow())
            return;
    if (s != rar::Status::Ok)
        return;
    std::uint64_t last = reader.Position();
    for (int i = 0; i < kMaxBlocks; ++i) {
        rar::Entry e;
        s = reader.ReadNext(e);
        if (s == rar::Status::NeedMore) {
            if (!grow())
                return;
            continue;
        }
        if (s != rar::Status::Ok)
            return;
        if (reader.Position() <= last)
            __builtin_trap(); // the reader must always move on
        last = reader.Position();
    }
    __builtin_trap();
}

// Bytes absent in the walk: a run of kHoleSize in every kHolePeriod, so that headers, data and
// the gaps between them fall into holes in turn.
constexpr std::uint64_t kHolePeriod = 193, kHoleSize = 61;

void WalkWithHoles(rar::MemorySource& src) {
    const std::uint64_t size = src.Size();
    rar::HeaderWalk walk([&](std::size_t v) { return v == 0 ? &src : nullptr; },
                         [size](std::size_t v, std::uint64_t offset) -> std::uint64_t {
                             if (v != 0 || offset >= size || offset % kHolePeriod < kHoleSize)
                                 return 0;
                             const std::uint64_t next = offset - offset % kHolePeriod + kHolePeriod;
                             return (next < size ? next : size) - offset;
                         },
                         "");
    for (int i = 0; i < kMaxBlocks; ++i) {
        rar::Entry e;
        std::size_t volume = 0;
        if (walk.Next(e, volume) != rar::Status::Ok)
            return;
    }
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rar::MemorySource whole(data, size);
    ReadAll(whole, false, size);
    rar::MemorySource growing(data, size);
    ReadAll(growing, true, size);
    rar::MemorySource holey(data, size);
    WalkWithHoles(holey);
    return 0;
}
