// CRC32 throughput of zlib's crc32 and libdeflate's libdeflate_crc32, in turns, on the same
// buffer in pieces of the packer's copy chunk (1 MiB). Both must give the same checksum.
// Usage: crc_bench [MIB] [ROUNDS]   (defaults 256, 5)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <libdeflate.h>
#include <random>
#include <vector>
#include <zlib.h>

namespace {

// Each checksum call gets at most this many bytes.
constexpr std::size_t kChunk = 1024 * 1024;

// The running value of each call is passed into the next, so the result is the checksum of the
// whole buffer; the speed is its size in MiB over steady-clock seconds, e.g. 256 MiB in 0.5 s
// gives 512 MiB/s.
template <typename Crc>
double MibPerSecond(const std::vector<unsigned char>& data, Crc crc, std::uint32_t& result) {
    const auto start = std::chrono::steady_clock::now();
    // Both zlib's crc32 and libdeflate_crc32 take 0 as the starting value of a fresh checksum.
    std::uint32_t value = 0;
    for (std::size_t at = 0; at < data.size(); at += kChunk)
        value = crc(value, data.data() + at, std::min(kChunk, data.size() - at));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    result = value;
    return static_cast<double>(data.size()) / 1048576.0 / took.count();
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<unsigned char> data(mib * 1048576);
    // A fixed seed, so every run checksums the same bytes; each byte keeps the low 8 bits of one
    // draw.
    std::mt19937 random(1);
    for (auto& byte : data)
        byte = static_cast<unsigned char>(random());
    const auto zlib = [](std::uint32_t crc, const unsigned char* p, std::size_t n) {
        // A piece is at most kChunk bytes, so its length always fits zlib's uInt.
        return static_cast<std::uint32_t>(::crc32(crc, p, static_cast<uInt>(n)));
    };
    const auto deflate = [](std::uint32_t crc, const unsigned char* p, std::size_t n) {
        return libdeflate_crc32(crc, p, n);
    };
    std::vector<double> z, d;
    for (int round = 0; round < rounds; ++round) {
        // Zlib and libdeflate alternate within each round, and their checksums must match in every
        // round.
        std::uint32_t a = 0, b = 0;
        z.push_back(MibPerSecond(data, zlib, a));
        d.push_back(MibPerSecond(data, deflate, b));
        if (a != b) {
            std::fprintf(stderr, "checksums differ: %08x %08x\n", a, b);
            return 1;
        }
    }
    // After sorting, the median is the element at size/2 (with 5 rounds, index 2) and the best is
    // the last one.
    std::sort(z.begin(), z.end());
    std::sort(d.begin(), d.end());
    std::printf("zlib crc32:       median %8.0f MiB/s  best %8.0f MiB/s\n", z[z.size() / 2],
                z.back());
    std::printf("libdeflate crc32: median %8.0f MiB/s  best %8.0f MiB/s\n", d[d.size() / 2],
                d.back());
    return 0;
}
