#pragma once

// Reads one stored (unpacked) entry of a volume set at any offset, straight from the volume
// files, while they are still being downloaded in any order.
//
// The entry's data is the run of its pieces, one per volume; the reader learns where each
// piece lies from the headers (rar::HeaderWalk), volume by volume in order, as those headers
// become present. Only the headers' bytes are needed: an entry stored after a large one is
// found without the large one's data. An encrypted entry is one AES-CBC stream over all its
// pieces (RAR 5.0 AES-256, RAR 1.5-4.x AES-128): a block is decrypted with the stored block
// before it as its IV (the entry's IV for the first block), so any block can be read once it
// and the block before it are present.
//
// Which bytes of a volume are present is asked of the caller (PresentRun): a volume file that
// is written out of order has holes, and its size on disk says nothing about them.
//
//   rar::StoredEntryReader reader(open, present, "Movie.mkv", password);
//   reader.Refresh();                       // again whenever more volume heads arrived
//   std::uint64_t n = reader.PresentFrom(offset);
//   reader.ReadAt(offset, buffer, length);  // reads up to the first absent byte
//
// Not safe for concurrent use; the two functions it is given are called from the thread
// that calls it.

#include "rar/ByteSource.h"
#include "rar/HeaderWalk.h"
#include "rar/RarCrypto.h"
#include "rar/RarTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rar {

// Where a byte of the entry's stored data lies.
struct StoredLocation {
    std::size_t volume = 0;
    std::uint64_t offset = 0; // in the volume file
};

class StoredEntryReader {
public:
    // A single read decrypts at most this many bytes; longer reads end short.
    static constexpr std::size_t kMaxReadSize = 1024 * 1024;
    // No set has more volumes than this (a bound on untrusted headers).
    static constexpr std::size_t kMaxVolumes = HeaderWalk::kMaxVolumes;

    // `entryName`: the entry to read as rar::NormalizedEntryName gives it; empty for the first
    // file entry of the set. `password` (UTF-8) for encrypted entries or headers.
    StoredEntryReader(VolumeOpenFn open, PresentRunFn present, std::string entryName,
                      std::string password);
    ~StoredEntryReader();
    StoredEntryReader(const StoredEntryReader&) = delete;
    StoredEntryReader& operator=(const StoredEntryReader&) = delete;

    // Reads the headers that have become present, as far as the pieces are in order.
    // Ok once every piece is known; NeedMore while a header on the way is still missing;
    // otherwise the final error (ErrorText): NotRar, Damaged (also: no such entry),
    // Unsupported (a packed entry), PasswordRequired, BadPassword.
    Status Refresh();

    // The entry's header was read: Size() and Encrypted() are known.
    bool Found() const { return found_; }
    std::uint64_t Size() const { return size_; }
    bool Encrypted() const { return aes_ != nullptr; }
    // The normalized name of the entry read.
    const std::string& EntryName() const { return entryName_; }
    // Bytes of the entry whose place in the volumes is known (all of them once Refresh is Ok).
    std::uint64_t MappedSize() const;
    // The number of volumes whose heads were read (the pieces known so far lie in them).
    std::size_t VolumesRead() const;
    const std::string& ErrorText() const { return error_; }

    // Where the stored byte for entry offset `offset` lies (for encrypted entries, the block
    // before it is needed too: see NeededFrom). Nothing while that part is not mapped yet.
    std::optional<StoredLocation> Locate(std::uint64_t offset) const;
    // The first entry offset whose stored bytes are needed to read from `offset`: the start of
    // the cipher block before it for encrypted entries, `offset` itself otherwise.
    std::uint64_t NeededFrom(std::uint64_t offset) const;

    // How many bytes from `offset` can be read now (0 when the byte at `offset` cannot).
    std::uint64_t PresentFrom(std::uint64_t offset);
    // Copies up to `length` bytes from `offset`, stopping at the first byte that cannot be
    // read now, at the entry's end and after kMaxReadSize. Returns the count copied.
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length);

    // `data` is the whole entry as read (Size() bytes) and matches the checksum its last
    // piece's header stores (keyed with the password where the archive says so); true when it
    // stores none. False before Refresh is Ok. A wrong RAR 4 password shows only here.
    bool ChecksumMatches(const void* data, std::size_t size) const;

private:
    struct Piece {
        std::size_t volume = 0;
        std::uint64_t dataOffset = 0;   // in the volume
        std::uint64_t size = 0;         // stored bytes
        std::uint64_t streamOffset = 0; // of its first byte in the stored stream
    };
    Status TakeEntry(const Entry& entry, std::size_t volume);
    Status TakePiece(const Entry& entry, std::size_t volume);
    Status StartEntry(const Entry& entry, std::size_t volume);
    Status Fail(Status status, const std::string& text);
    const Piece* PieceAt(std::uint64_t streamOffset) const;
    std::uint64_t StreamRun(std::uint64_t from, std::uint64_t limit);
    std::size_t ReadStream(std::uint64_t from, std::uint8_t* out, std::size_t length);
    std::uint64_t StreamSize() const;

    VolumeOpenFn open_;
    PresentRunFn present_;
    std::string entryName_;
    std::string password_;

    std::vector<Piece> pieces_;
    // The last piece's header: it holds the checksum of the whole entry.
    Entry lastPiece_;
    HeaderWalk walk_;
    bool found_ = false;
    bool complete_ = false;
    std::uint64_t size_ = 0;
    DataKeys keys_;
    std::unique_ptr<AesCbc> aes_;
    std::vector<std::uint8_t> cipher_;
    Status failStatus_ = Status::Ok;
    std::string error_;
};

} // namespace rar
