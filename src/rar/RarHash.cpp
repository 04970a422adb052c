/*
 * Puts libdeflate, zlib and the BLAKE2 code behind the checksum calls that RAR entries and headers
 * need, so callers never include those libraries' headers.
 */
#include "rar/RarHash.h"

#include <blake2.h>
#include <libdeflate.h>
#include <zlib.h>

namespace rar {

// libdeflate's CRC32 uses the processor's carry-less multiply where there is one: about 3.5
// times zlib's here (bench/rar/run-bench.sh), which matters to the packer's checksum thread.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
    return libdeflate_crc32(crc, data, size);
}

std::uint32_t Crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t sizeB) {
    return static_cast<std::uint32_t>(::crc32_combine(crcA, crcB, static_cast<z_off_t>(sizeB)));
}

std::uint32_t HeaderCrc(const std::uint8_t* header, std::size_t size, std::size_t crcSize) {
    const std::uint32_t crc = Crc32(0, header + crcSize, size - crcSize);
    // The CRC is cut to its low crcSize bytes: with crcSize 2, a CRC of 0x1234ABCD gives 0xABCD.
    return crcSize >= sizeof crc ? crc : crc & ((std::uint32_t{1} << (8 * crcSize)) - 1);
}

struct Blake2sp::State {
    blake2sp_state s;
};

Blake2sp::Blake2sp() : state_(std::make_unique<State>()) {
    // A new object is ready for Update without a Reset call.
    Reset();
}
Blake2sp::~Blake2sp() = default;

void Blake2sp::Reset() {
    blake2sp_init(&state_->s, BLAKE2S_OUTBYTES);
}

void Blake2sp::Update(const void* data, std::size_t size) {
    // A zero-length update is not passed to the library.
    if (size > 0)
        blake2sp_update(&state_->s, static_cast<const std::uint8_t*>(data), size);
}

std::array<std::uint8_t, 32> Blake2sp::Final() {
    std::array<std::uint8_t, 32> out{};
    blake2sp_final(&state_->s, out.data(), out.size());
    return out;
}

} // namespace rar
