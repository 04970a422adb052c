/*
 * Maps one stored entry's bytes onto the volumes that hold them and reads them, decrypting when
 * the entry is encrypted. Refresh pulls file headers from walk_ until the entry's last piece is
 * known. TakeEntry passes over other entries, StartEntry checks the entry and derives its keys,
 * and TakePiece appends each piece with its place in the stored stream. A read goes from an entry
 * offset through PieceAt to a volume and offset. present_ tells how much of that is on disk, and
 * open_ supplies the bytes. Once Fail records an error, every later Refresh returns it.
 */
#include "rar/StoredEntryReader.h"

#include "rar/EntryName.h"
#include "rar/RarHash.h"

#include <algorithm>
#include <cstring>

namespace rar {

// walk_ is declared after open_, present_ and password_, so open and present are copied into those
// members before being moved into walk_.
StoredEntryReader::StoredEntryReader(VolumeOpenFn open, PresentRunFn present, std::string entryName,
                                     std::string password)
    : open_(open), present_(present), entryName_(NormalizedEntryName(entryName)),
      password_(std::move(password)), walk_(std::move(open), std::move(present), password_) {}

StoredEntryReader::~StoredEntryReader() = default;

Status StoredEntryReader::Refresh() {
    if (failStatus_ != Status::Ok)
        return failStatus_;
    while (!complete_) {
        Entry entry;
        std::size_t volume = 0;
        const Status s = walk_.Next(entry, volume);
        if (s == Status::NeedMore)
            return s;
        if (s == Status::EndOfArchive)
            return Fail(Status::Damaged, found_ ? "the rest of " + entryName_ + " is missing"
                                                : "no entry " + entryName_ + " in the set");
        if (s != Status::Ok)
            return Fail(s, walk_.ErrorText());
        if (const Status t = TakeEntry(entry, volume); t != Status::Ok)
            return t;
    }
    return Status::Ok;
}

// One file header of the walk: the entry's start, one of its pieces, or another entry.
Status StoredEntryReader::TakeEntry(const Entry& entry, std::size_t volume) {
    if (found_)
        return TakePiece(entry, volume);
    // Until the entry starts, folders and continuation pieces of other entries are passed over.
    if (entry.isDirectory || entry.splitBefore)
        return Status::Ok;
    // An empty requested name takes the first file entry; StartEntry then replaces entryName_ with
    // that entry's real name.
    if (entryName_.empty() || NormalizedEntryName(entry.name) == entryName_)
        return StartEntry(entry, volume);
    return Status::Ok;
}

Status StoredEntryReader::StartEntry(const Entry& entry, std::size_t volume) {
    if (!entry.IsStored())
        return Fail(Status::Unsupported, entry.name + " is packed, not stored");
    if (entry.unpackedSizeUnknown)
        return Fail(Status::Unsupported, entry.name + ": size unknown");
    if (entry.encrypted) {
        if (!entry.encryption)
            return Fail(Status::Unsupported, entry.name + ": unknown encryption");
        if (password_.empty())
            return Fail(Status::PasswordRequired, entry.name + " is encrypted");
        keys_ = DeriveKeys(password_, *entry.encryption);
        if (!keys_.passwordOk)
            return Fail(Status::BadPassword, "wrong password for " + entry.name);
        aes_ = std::make_unique<AesCbc>();
    }
    entryName_ = NormalizedEntryName(entry.name);
    size_ = entry.unpackedSize;
    found_ = true;
    return TakePiece(entry, volume);
}

Status StoredEntryReader::TakePiece(const Entry& entry, std::size_t volume) {
    // Once a piece is held, every further header must continue this same entry; any other entry
    // means a piece is missing from that volume.
    if (!pieces_.empty() && (!entry.splitBefore || NormalizedEntryName(entry.name) != entryName_))
        return Fail(Status::Damaged, "volume " + std::to_string(volume + 1) + ": the rest of " +
                                         entryName_ + " is missing");
    const std::uint64_t at = MappedSize();
    // at never exceeds StreamSize here, so the subtraction cannot wrap. For an encrypted 100-byte
    // entry the stream is 112 bytes, which pieces of 64 and 48 fill exactly.
    if (entry.packedSize > StreamSize() - at)
        return Fail(Status::Damaged, entryName_ + ": pieces larger than the entry");
    pieces_.push_back({volume, entry.dataOffset, entry.packedSize, at});
    if (entry.splitAfter)
        return Status::Ok;
    if (MappedSize() != StreamSize())
        return Fail(Status::Damaged, entryName_ + ": pieces smaller than the entry");
    lastPiece_ = entry;
    complete_ = true;
    return Status::Ok;
}

std::size_t StoredEntryReader::VolumesRead() const {
    return complete_ ? pieces_.back().volume + 1 : walk_.Volume();
}

Status StoredEntryReader::Fail(Status status, const std::string& text) {
    failStatus_ = status;
    error_ = text;
    return status;
}

std::uint64_t StoredEntryReader::StreamSize() const {
    // Encryption pads the stored data to whole 16-byte blocks: 100 bytes are stored as 112.
    return aes_ ? RoundUp16(size_) : size_;
}

std::uint64_t StoredEntryReader::MappedSize() const {
    return pieces_.empty() ? 0 : pieces_.back().streamOffset + pieces_.back().size;
}

const StoredEntryReader::Piece* StoredEntryReader::PieceAt(std::uint64_t streamOffset) const {
    // upper_bound finds the first piece starting after the offset; the piece before it holds the
    // offset if it reaches that far. With pieces at 0 (100 bytes) and 100 (50 bytes), offset 120
    // gives the second piece and offset 150 gives none.
    auto it =
        std::upper_bound(pieces_.begin(), pieces_.end(), streamOffset,
                         [](std::uint64_t off, const Piece& p) { return off < p.streamOffset; });
    if (it == pieces_.begin())
        return nullptr;
    --it;
    return streamOffset - it->streamOffset < it->size ? &*it : nullptr;
}

std::optional<StoredLocation> StoredEntryReader::Locate(std::uint64_t offset) const {
    const Piece* p = PieceAt(offset);
    if (p == nullptr)
        return std::nullopt;
    return StoredLocation{p->volume, p->dataOffset + (offset - p->streamOffset)};
}

std::uint64_t StoredEntryReader::NeededFrom(std::uint64_t offset) const {
    if (!aes_)
        return offset;
    // Offset 40 lies in the block at 32, so the block at 16 is needed as its IV. Any offset below
    // 32 needs bytes from 0, where the first block uses the entry's IV.
    const std::uint64_t block = offset & ~std::uint64_t{kAesBlockSize - 1};
    return block >= kAesBlockSize ? block - kAesBlockSize : 0;
}

// The run of present stored bytes from stream offset `from`, counted up to `limit` at most.
std::uint64_t StoredEntryReader::StreamRun(std::uint64_t from, std::uint64_t limit) {
    std::uint64_t pos = from;
    while (pos < limit) {
        const Piece* p = PieceAt(pos);
        if (p == nullptr)
            break;
        const std::uint64_t inPiece = pos - p->streamOffset;
        // Each step is bounded by the bytes present at that volume offset, the rest of the piece
        // and the limit; a gap ends the run.
        const std::uint64_t run = std::min(present_(p->volume, p->dataOffset + inPiece),
                                           std::min(p->size - inPiece, limit - pos));
        if (run == 0)
            break;
        pos += run;
    }
    return pos - from;
}

// Copies present stored bytes from stream offset `from`; stops at the first absent one.
std::size_t StoredEntryReader::ReadStream(std::uint64_t from, std::uint8_t* out,
                                          std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const std::uint64_t pos = from + done;
        const std::size_t run = static_cast<std::size_t>(StreamRun(pos, pos + (length - done)));
        const Piece* p = PieceAt(pos);
        ByteSource* source = p == nullptr || run == 0 ? nullptr : open_(p->volume);
        if (source == nullptr)
            break;
        // The run may span several pieces, so one read takes only the part in this piece and the
        // loop continues in the next.
        const std::size_t inVolume = static_cast<std::size_t>(
            std::min<std::uint64_t>(run, p->size - (pos - p->streamOffset)));
        const std::size_t got =
            source->ReadAt(p->dataOffset + (pos - p->streamOffset), out + done, inVolume);
        done += got;
        if (got < inVolume)
            break;
    }
    return done;
}

std::uint64_t StoredEntryReader::PresentFrom(std::uint64_t offset) {
    if (offset >= size_)
        return 0;
    const std::uint64_t from = NeededFrom(offset);
    std::uint64_t run = StreamRun(from, StreamSize());
    // Only whole blocks decrypt and from is block-aligned, so the run is cut to whole blocks, and
    // the end is held to size_ so that padding is never counted. Size 100, offset 40, 60 bytes
    // present from 16: 48 are kept, the end is 64, and 24 bytes are readable.
    if (aes_)
        run &= ~std::uint64_t{kAesBlockSize - 1};
    const std::uint64_t end = std::min(size_, from + run);
    return end > offset ? end - offset : 0;
}

std::size_t StoredEntryReader::ReadAt(std::uint64_t offset, void* buffer, std::size_t length) {
    if (offset >= size_)
        return 0;
    length = static_cast<std::size_t>(
        std::min<std::uint64_t>({length, size_ - offset, std::uint64_t{kMaxReadSize}}));
    if (!aes_)
        return ReadStream(offset, static_cast<std::uint8_t*>(buffer), length);

    const std::uint64_t from = NeededFrom(offset);
    const std::uint64_t cipherEnd = std::min(RoundUp16(offset + length), StreamSize());
    cipher_.resize(static_cast<std::size_t>(cipherEnd - from));
    const std::size_t got =
        ReadStream(from, cipher_.data(), cipher_.size()) & ~std::size_t{kAesBlockSize - 1};
    const std::size_t skip = static_cast<std::size_t>(offset & ~std::uint64_t{15}) - from;
    // skip is 16 when the offset's block has a block before it, and 0 when the offset lies in the
    // first block. If nothing was read past that, there is nothing to decrypt.
    if (got <= skip)
        return 0;
    // The cipher is set up anew for each read with the IV of the first decrypted block: the
    // entry's IV at the start of the stream, otherwise the stored block read ahead of it.
    const std::uint8_t* iv = skip == 0 ? keys_.iv.data() : cipher_.data();
    std::uint8_t ivCopy[kAesBlockSize];
    std::memcpy(ivCopy, iv, kAesBlockSize);
    if (!aes_->Init(keys_.key.data(), keys_.keySize, ivCopy, false) ||
        !aes_->Process(cipher_.data() + skip, cipher_.data() + skip, got - skip))
        return 0;
    const std::size_t lead = static_cast<std::size_t>(offset - from);
    // Offset 40, length 10: 48 bytes are read from 16 and 32 of them are decrypted in place from
    // 32. lead is 24, so bytes 24 to 33 of cipher_ are copied.
    const std::size_t n = std::min(length, got - lead);
    std::memcpy(buffer, cipher_.data() + lead, n);
    return n;
}

bool StoredEntryReader::ChecksumMatches(const void* data, std::size_t size) const {
    if (!complete_ || size != size_)
        return false;
    // The checksum is keyed with the hash key only when the entry's encryption asks for it;
    // BLAKE2sp is used before CRC32 when the header has both.
    const bool keyed = lastPiece_.encryption && lastPiece_.encryption->tweakedChecksums;
    if (lastPiece_.hasBlake2) {
        Blake2sp hash;
        hash.Update(data, size);
        const std::array<std::uint8_t, 32> digest = hash.Final();
        return (keyed ? Rar5MacBlake2(keys_.hashKey, digest) : digest) == lastPiece_.blake2;
    }
    if (lastPiece_.hasCrc32) {
        const std::uint32_t crc = Crc32(0, data, size);
        return (keyed ? Rar5MacCrc32(keys_.hashKey, crc) : crc) == lastPiece_.crc32;
    }
    return true;
}

} // namespace rar
