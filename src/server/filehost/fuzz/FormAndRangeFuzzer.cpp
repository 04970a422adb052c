// libFuzzer target over what the file host reads from a request besides its head: form bodies
// (login, link check, abuse form) and Range headers. The first eight bytes of the input are the
// file's size for the Range header, the rest is read both as a form body and as the header.
// The ranges read must be sorted, apart, inside the file and at most kMaxServedRanges. Built
// and run by scripts/fuzz.

#include "server/filehost/ByteRanges.h"
#include "server/filehost/FormCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using namespace filehost;

namespace {

void CheckRanges(const RangeRequest& request, uint64_t size) {
    if (request.kind != RangeRequest::Kind::Ranges) {
        if (!request.ranges.empty())
            __builtin_trap();
        return;
    }
    if (request.ranges.empty() || request.ranges.size() > kMaxServedRanges)
        __builtin_trap();
    uint64_t next = 0;
    for (const ByteRange& range : request.ranges) {
        if (range.first < next || range.first > range.last || range.last >= size)
            __builtin_trap();
        next = range.last + 2; // merged ranges neither overlap nor touch
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    uint64_t fileSize = 0;
    const std::size_t head = size < sizeof fileSize ? size : sizeof fileSize;
    std::memcpy(&fileSize, data, head);
    const std::string text(reinterpret_cast<const char*>(data) + head, size - head);

    for (const FormField& field : ParseForm(text))
        if (!IsValidUtf8(field.first) || !IsValidUtf8(field.second))
            __builtin_trap(); // decoded fields are always UTF-8
    EncodePathSegment(text);
    CheckRanges(ParseRangeHeader(text, fileSize), fileSize);
    return 0;
}
