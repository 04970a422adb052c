/*
 * Packs regular files, unchanged and uncompressed, into a RAR 4 or RAR 5 archive, optionally with
 * a password, split into volumes of a given size. PackArchive checks the base name and builds a
 * Writer, whose constructor stats every input and prepares the keys. Run then plans which piece of
 * which file goes into each volume (Plan) and writes the volumes in order (WriteVolume). Header
 * sizes are measured by building the headers. Each file header is written after its data, into
 * space reserved for it, so its final size must equal the planned one. One Stream per file reads,
 * hashes and encrypts the data in order, and lives on across volumes while that file is split.
 */
#include "rar/ArchiveWriter.h"

#include "rar/Rar4Format.h"
#include "rar/Rar5Format.h"
#include "rar/RarCrypto.h"
#include "rar/RarHash.h"
#include "rar/VolumeNaming.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace rar {

namespace {

// Data is copied in pieces of this size (a multiple of the AES block).
constexpr std::size_t kCopyChunk = 1024 * 1024;
// Refill reads whole chunks, so only the last chunk of a file can need padding, and a padded chunk
// still fits in the buffer; e.g. 1000 bytes read pad to 1008, which is at most kCopyChunk.
static_assert(kCopyChunk % kAesBlockSize == 0);

using Bytes = std::vector<std::uint8_t>;

// Appends the `n` low bytes of `v`, least significant first: v = 0x1234, n = 2 gives 34 12.
void PutLe(Bytes& b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Seven bits per byte, lowest first, with the high bit set while more bytes follow: 300 (0x12C)
// gives 0xAC 0x02, and 0 gives a single 0x00 because of the do-while.
void PutVInt(Bytes& b, std::uint64_t v) {
    do {
        std::uint8_t byte = v & 0x7F;
        v >>= 7;
        if (v != 0)
            byte |= 0x80;
        b.push_back(byte);
    } while (v != 0);
}

// Fills in the CRC of a header in its first `crcSize` bytes.
void StampHeaderCrc(Bytes& h, std::size_t crcSize) {
    // The header is built with its CRC field zeroed. The checksum is taken over the whole header,
    // given the field's width, and its low `crcSize` bytes are stored little-endian.
    const std::uint32_t crc = HeaderCrc(h.data(), h.size(), crcSize);
    for (std::size_t i = 0; i < crcSize; ++i)
        h[i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

// The encryption fields (Rar5Format.h) of the encryption header or, with `fileRecord`, of a
// file's encryption record, which also carries the IV and the keyed-checksum flag.
void PutRar5Encryption(Bytes& b, const EncryptionParams& p, bool fileRecord) {
    // Field order: the cipher, the flags, the KDF count byte, the salt, the IV (file records
    // only), then the password check value followed by its checksum.
    std::uint64_t flags = p.hasPasswordCheck ? rar5::kCryptPasswordCheck : 0;
    if (fileRecord && p.tweakedChecksums)
        flags |= rar5::kCryptTweakedChecksums;
    PutVInt(b, rar5::kCryptAes256);
    PutVInt(b, flags);
    b.push_back(p.kdfCount);
    b.insert(b.end(), p.salt.begin(), p.salt.begin() + rar5::kSaltSize);
    if (fileRecord)
        b.insert(b.end(), p.iv.begin(), p.iv.begin() + rar5::kIvSize);
    if (p.hasPasswordCheck) {
        b.insert(b.end(), p.passwordCheck.begin(), p.passwordCheck.end());
        auto sum = Rar5PasswordCheckSum(p.passwordCheck);
        b.insert(b.end(), sum.begin(), sum.end());
    }
}

// The facts about one input taken from stat when the Writer is constructed.
struct FileInfo {
    PackInput input;
    std::uint64_t size = 0;
    std::uint64_t streamSize = 0; // bytes stored: the size, padded to 16 when encrypted
    // Only the permission bits are kept; S_IFREG is added back when the header is written.
    std::uint32_t mode = 0;
    std::time_t mtime = 0;
};

// A run of one file's stored bytes inside one volume. splitBefore means the file began in an
// earlier volume, and splitAfter means it goes on in the next one.
struct Piece {
    std::size_t file = 0;
    std::uint64_t size = 0;
    bool splitBefore = false, splitAfter = false;
};

// The pieces of one volume, in the order they are written.
struct Volume {
    std::vector<Piece> pieces;
};

// What goes into one file header besides the fixed file facts.
struct PieceHeader {
    // The size of this piece's data, not of the whole file.
    std::uint64_t dataSize = 0;
    bool splitBefore = false, splitAfter = false;
    // For a piece with splitAfter, the checksum of that piece alone; otherwise the whole file's
    // checksum. With RAR 5 and a password it is keyed before it is stored.
    std::uint32_t crc = 0;
    std::array<std::uint8_t, 32> blake2{};
    // Points into Writer::fileCrypt_; null when there is no password.
    const EncryptionParams* encryption = nullptr;
};

// Holds the options, the files and the keys, plans the volumes and writes them. One Writer serves
// one PackArchive call.
class Writer {
public:
    Writer(const std::vector<PackInput>& inputs, const std::string& outDir,
           const std::string& baseName, const PackOptions& options)
        : outDir_(outDir), baseName_(baseName), opt_(options) {
        // RAR 4 carries no BLAKE2 record, so the CRC32 path is used instead.
        if (opt_.format == Format::Rar4)
            opt_.blake2 = false;
        // Headers can only be encrypted with a password, so without one that option is dropped.
        if (opt_.password.empty())
            opt_.encryptHeaders = false;
        if (opt_.volumeSize < kMinVolumeSize)
            throw PackError("volume size too small (at least " + std::to_string(kMinVolumeSize) +
                            " bytes)");
        if (inputs.empty())
            throw PackError("no files to pack");
        for (const PackInput& in : inputs) {
            struct stat st {};
            if (::stat(in.path.c_str(), &st) != 0)
                throw PackError(in.path + ": " + std::strerror(errno));
            if (!S_ISREG(st.st_mode))
                throw PackError(in.path + ": not a regular file");
            // The name must not be empty, and its length stays below the 16-bit name length field
            // written for RAR 4, with room left for the other header fields.
            if (in.name.empty() || in.name.size() > 0xFFFF - 64)
                throw PackError(in.path + ": bad name in the archive");
            FileInfo f;
            f.input = in;
            f.size = static_cast<std::uint64_t>(st.st_size);
            // Encrypted data is stored in whole AES blocks: 1000 bytes take 1008.
            f.streamSize = encrypted() ? RoundUp16(f.size) : f.size;
            f.mode = st.st_mode & 07777;
            f.mtime = st.st_mtime;
            files_.push_back(f);
        }
        // Runs after files_ is filled, because one EncryptionParams is made per file.
        PrepareKeys();
    }

    // Returns the paths of the volumes in order.
    std::vector<std::string> Run() {
        // The layout is planned as a multi-volume archive first. If everything fits into one
        // volume, it is planned again without the volume flags, because the main header changes
        // and with it the space that is left.
        multi_ = true;
        Plan();
        if (volumes_.size() == 1) {
            multi_ = false;
            Plan();
        }
        // Every name is derived before any volume is written, because the number of digits depends
        // on the total count.
        const int digits = VolumeDigits(volumes_.size());
        std::vector<std::string> paths;
        std::string dir = outDir_;
        if (!dir.empty() && dir.back() != '/')
            dir += '/';
        for (std::size_t v = 0; v < volumes_.size(); ++v)
            paths.push_back(VolumeName(dir + baseName_, v, digits));
        for (std::size_t v = 0; v < volumes_.size(); ++v)
            WriteVolume(v, paths[v]);
        return paths;
    }

private:
    bool encrypted() const { return !opt_.password.empty(); }
    bool rar5() const { return opt_.format == Format::Rar5; }

    // RAR 5 uses one salt and one key derivation for all files, plus a random IV per file. RAR 4
    // uses a random salt per file, and its key is derived later in Stream. The RAR 4 header key
    // exists only when headers are encrypted.
    void PrepareKeys() {
        if (!encrypted())
            return;
        if (rar5()) {
            // The KDF count is clamped rather than rejected.
            if (opt_.kdfCount > kMaxRar5KdfCount)
                opt_.kdfCount = kMaxRar5KdfCount;
            crypt5_.format = Format::Rar5;
            crypt5_.kdfCount = opt_.kdfCount;
            crypt5_.saltSize = rar5::kSaltSize;
            Random(crypt5_.salt.data(), rar5::kSaltSize);
            keys5_ = DeriveRar5Keys(opt_.password, crypt5_.salt.data(), opt_.kdfCount);
            crypt5_.hasPasswordCheck = true;
            crypt5_.passwordCheck = keys5_.passwordCheck;
            // With this flag set, the stored checksums are keyed with hashKey in WriteVolume.
            crypt5_.tweakedChecksums = true;
            for (std::size_t i = 0; i < files_.size(); ++i) {
                EncryptionParams p = crypt5_;
                Random(p.iv.data(), rar5::kIvSize);
                p.hasIv = true;
                fileCrypt_.push_back(p);
            }
        } else {
            headerSalt4_.resize(rar4::kSaltSize);
            Random(headerSalt4_.data(), rar4::kSaltSize);
            if (opt_.encryptHeaders)
                headerKey4_ = DeriveRar4Key(opt_.password, headerSalt4_.data());
            for (std::size_t i = 0; i < files_.size(); ++i) {
                EncryptionParams p;
                p.format = Format::Rar4;
                p.saltSize = rar4::kSaltSize;
                Random(p.salt.data(), rar4::kSaltSize);
                fileCrypt_.push_back(p);
            }
        }
    }

    // Any failure of the random source stops the packing, so no key material is made from bytes
    // that were never filled.
    static void Random(std::uint8_t* out, std::size_t n) {
        if (!RandomBytes(out, n))
            throw PackError("no random numbers for the encryption");
    }

    // ---- header bytes ----

    Bytes Rar5Header(const Bytes& body) const {
        Bytes h;
        Bytes size;
        PutVInt(size, body.size());
        PutLe(h, 0, rar5::kCrcSize);
        h.insert(h.end(), size.begin(), size.end());
        h.insert(h.end(), body.begin(), body.end());
        StampHeaderCrc(h, rar5::kCrcSize);
        return h;
    }

    // Layout: the CRC field, the type, two bytes of flags, then a two-byte total size that counts
    // the base header plus the fields.
    Bytes Rar4Header(std::uint8_t type, std::uint16_t flags, const Bytes& fields) const {
        Bytes h;
        PutLe(h, 0, rar4::kCrcSize);
        h.push_back(type);
        PutLe(h, flags, 2);
        PutLe(h, rar4::kBaseHeaderSize + fields.size(), 2);
        h.insert(h.end(), fields.begin(), fields.end());
        StampHeaderCrc(h, rar4::kCrcSize);
        return h;
    }

    // A header as it lies in the volume: plain, or encrypted with its IV / salt in front.
    Bytes Seal(const Bytes& header) const {
        if (!opt_.encryptHeaders)
            return header;
        Bytes out;
        Bytes padded = header;
        padded.resize(RoundUp16(padded.size()), 0);
        AesCbc aes;
        if (rar5()) {
            std::array<std::uint8_t, rar5::kIvSize> iv{};
            Random(iv.data(), iv.size());
            out.insert(out.end(), iv.begin(), iv.end());
            if (!aes.Init(keys5_.key.data(), kRar5KeySize, iv.data(), true))
                throw PackError("AES is not available");
        } else {
            out.insert(out.end(), headerSalt4_.begin(), headerSalt4_.end());
            if (!aes.Init(headerKey4_.key.data(), kRar4KeySize, headerKey4_.iv.data(), true))
                throw PackError("AES is not available");
        }
        std::size_t at = out.size();
        out.resize(at + padded.size());
        aes.Process(padded.data(), out.data() + at, padded.size());
        return out;
    }

    std::uint64_t SealedSize(std::size_t headerSize) const {
        if (!opt_.encryptHeaders)
            return headerSize;
        return (rar5() ? rar5::kIvSize : rar4::kSaltSize) + RoundUp16(headerSize);
    }

    // The signature that starts every volume, written unencrypted.
    Bytes Marker() const {
        if (rar5())
            return {rar5::kMarker.begin(), rar5::kMarker.end()};
        return {rar4::kMarker.begin(), rar4::kMarker.end()};
    }

    // Written between the marker and the main header of each volume, and never sealed.
    Bytes CryptHeader() const {
        // RAR 5.0 only: the plain block that announces encrypted headers.
        Bytes body;
        PutVInt(body, rar5::kCryptHeader);
        PutVInt(body, 0); // header flags
        PutRar5Encryption(body, crypt5_, false);
        return Rar5Header(body);
    }

    // For RAR 5, every volume is flagged as part of a multi-volume set, and volumes after the
    // first also carry their number. The RAR 4 main header only announces encrypted headers.
    Bytes MainHeader(std::size_t volume) const {
        if (rar5()) {
            Bytes body;
            PutVInt(body, rar5::kMainHeader);
            PutVInt(body, 0); // header flags
            std::uint64_t flags = 0;
            if (multi_)
                flags |= rar5::kArchiveVolume | (volume > 0 ? rar5::kArchiveVolumeNumber : 0);
            PutVInt(body, flags);
            if (multi_ && volume > 0)
                PutVInt(body, volume);
            return Seal(Rar5Header(body));
        }
        std::uint16_t flags = 0;
        if (multi_)
            flags |= rar4::kMainVolume | rar4::kMainNewNaming |
                     (volume == 0 ? rar4::kMainFirstVolume : 0);
        if (opt_.encryptHeaders)
            flags |= rar4::kMainEncryptedHeaders;
        // The RAR 4 main header's own fields are left as zeros.
        Bytes fields(rar4::kMainHeaderSize - rar4::kBaseHeaderSize, 0);
        return Rar4Header(rar4::kMainBlock, flags, fields); // the main header itself stays plain
    }

    // Only the last volume's end header lacks the next-volume flag.
    Bytes EndHeader(bool last) const {
        if (rar5()) {
            Bytes body;
            PutVInt(body, rar5::kEndHeader);
            PutVInt(body, 0); // header flags
            PutVInt(body, last ? 0 : rar5::kEndNextVolume);
            return Seal(Rar5Header(body));
        }
        return Seal(Rar4Header(rar4::kEndBlock, last ? 0 : rar4::kEndNextVolume, {}));
    }

    // Builds a file header from the file facts and the piece facts. When `p.crc` and `p.blake2`
    // are still zero, the size of the result is the same.
    Bytes FileHeader(const FileInfo& f, const PieceHeader& p) const {
        const bool finalPiece = !p.splitAfter;
        if (rar5()) {
            Bytes extra;
            // RAR 5 extra records, the encryption record and then the hash record, each preceded
            // by its own size as a vint.
            if (p.encryption != nullptr) {
                Bytes rec;
                PutVInt(rec, rar5::kRecordCrypt);
                PutRar5Encryption(rec, *p.encryption, true);
                PutVInt(extra, rec.size());
                extra.insert(extra.end(), rec.begin(), rec.end());
            }
            if (opt_.blake2) {
                Bytes rec;
                PutVInt(rec, rar5::kRecordHash);
                PutVInt(rec, rar5::kHashBlake2sp);
                rec.insert(rec.end(), p.blake2.begin(), p.blake2.end());
                PutVInt(extra, rec.size());
                extra.insert(extra.end(), rec.begin(), rec.end());
            }
            Bytes body;
            PutVInt(body, rar5::kFileHeader);
            std::uint64_t hflags = rar5::kHeaderData | (extra.empty() ? 0 : rar5::kHeaderExtra) |
                                   (p.splitBefore ? rar5::kHeaderSplitBefore : 0) |
                                   (p.splitAfter ? rar5::kHeaderSplitAfter : 0);
            PutVInt(body, hflags);
            if (!extra.empty())
                PutVInt(body, extra.size());
            PutVInt(body, p.dataSize);
            // The CRC32 field is present only without BLAKE2; its presence changes the header
            // size.
            std::uint64_t fflags = rar5::kFileUnixTime | (opt_.blake2 ? 0 : rar5::kFileCrc32);
            PutVInt(body, fflags);
            PutVInt(body, f.size);
            PutVInt(body, f.mode | S_IFREG);
            // Only the low 32 bits of the modification time are stored.
            PutLe(body, static_cast<std::uint64_t>(f.mtime) & 0xFFFFFFFFu, 4);
            if (!opt_.blake2)
                PutLe(body, p.crc, 4);
            PutVInt(body, rar5::kCompStored);
            PutVInt(body, rar5::kHostUnix);
            PutVInt(body, f.input.name.size());
            body.insert(body.end(), f.input.name.begin(), f.input.name.end());
            body.insert(body.end(), extra.begin(), extra.end());
            (void)finalPiece;
            return Seal(Rar5Header(body));
        }
        // If either size exceeds 32 bits, the high halves follow the mode field.
        const bool large = f.size > 0xFFFFFFFFu || f.streamSize > 0xFFFFFFFFu;
        // A name with any byte of 0x80 or above sets the Unicode flag.
        bool ascii = std::all_of(f.input.name.begin(), f.input.name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        std::uint16_t flags = rar4::kLongBlock | (p.splitBefore ? rar4::kFileSplitBefore : 0) |
                              (p.splitAfter ? rar4::kFileSplitAfter : 0) |
                              (large ? rar4::kFileLarge : 0) | (ascii ? 0 : rar4::kFileUnicode);
        if (p.encryption != nullptr)
            flags |= rar4::kFileEncrypted | rar4::kFileSalt;
        Bytes fields;
        PutLe(fields, p.dataSize & 0xFFFFFFFFu, 4);
        PutLe(fields, f.size & 0xFFFFFFFFu, 4);
        fields.push_back(HostUnix);
        PutLe(fields, p.crc, 4);
        PutLe(fields, rar4::DosTime(f.mtime, rar4::kDosTimeEarliest), 4);
        // Unpack version 2.9 for AES, 2.0 for plain stored data.
        fields.push_back(p.encryption != nullptr ? rar4::kVersion29 : rar4::kVersion20);
        fields.push_back(rar4::kMethodStored);
        std::string name = f.input.name;
        // The name length is taken from the raw bytes, so a UTF-8 name counts its bytes, not its
        // characters.
        PutLe(fields, name.size(), 2);
        PutLe(fields, f.mode | S_IFREG, 4);
        if (large) {
            PutLe(fields, p.dataSize >> 32, 4);
            PutLe(fields, f.size >> 32, 4);
        }
        // Non-ASCII names: the Unicode flag with no zero byte marks the name as UTF-8.
        fields.insert(fields.end(), name.begin(), name.end());
        // The per-file salt follows the name.
        if (p.encryption != nullptr)
            fields.insert(fields.end(), p.encryption->salt.begin(),
                          p.encryption->salt.begin() + rar4::kSaltSize);
        return Seal(Rar4Header(rar4::kFileBlock, flags, fields));
    }

    // Measures a header by building it with zero checksums. `dataSize` matters because in RAR 5 it
    // is a vint whose length grows with the value.
    std::uint64_t FileHeaderSize(std::size_t file, std::uint64_t dataSize, bool before,
                                 bool after) const {
        PieceHeader p;
        p.dataSize = dataSize;
        p.splitBefore = before;
        p.splitAfter = after;
        p.encryption = encrypted() ? &fileCrypt_[file] : nullptr;
        return FileHeader(files_[file], p).size();
    }

    // Measured with the next-volume flag set, and used as the end header's size for every volume.
    std::uint64_t EndSize() const { return EndHeader(false).size(); }

    // The marker, plus the crypt header when RAR 5 headers are encrypted, plus this volume's main
    // header. For RAR 5 volumes after the first, the volume number makes this grow.
    std::uint64_t VolumeStartSize(std::size_t volume) const {
        std::uint64_t n = Marker().size() + MainHeader(volume).size();
        if (rar5() && opt_.encryptHeaders)
            n += CryptHeader().size();
        return n;
    }

    // ---- layout ----

    void Plan() {
        volumes_.clear();
        volumes_.emplace_back();
        std::uint64_t used = VolumeStartSize(0);
        const std::uint64_t end = EndSize();
        for (std::size_t i = 0; i < files_.size(); ++i) {
            const std::uint64_t total = files_[i].streamSize;
            std::uint64_t done = 0;
            for (;;) {
                const bool before = done > 0;
                // The room left for a header and data once the end header is set aside. It is zero
                // when the volume is already full.
                const std::uint64_t avail =
                    opt_.volumeSize > used + end ? opt_.volumeSize - used - end : 0;
                // Measured with dataSize = avail, the largest value this piece could have, so the
                // real header with a smaller size is never longer.
                const std::uint64_t header = FileHeaderSize(i, avail, before, true);
                // At least one data byte must fit, unless the file is empty or finished; an empty
                // file still gets its header.
                const std::uint64_t need = total - done == 0 ? 0 : 1;
                if (avail < header + need) {
                    // A volume that is still empty cannot take even this header with one byte, and
                    // a new volume would not either.
                    if (volumes_.back().pieces.empty())
                        throw PackError("volume size too small for the headers");
                    volumes_.emplace_back();
                    used = VolumeStartSize(volumes_.size() - 1);
                    continue;
                }
                Piece p;
                p.file = i;
                // Example: volumeSize 1000, used 100 and end 20 give avail 880. With a 60-byte
                // header, the piece takes at most 820 bytes.
                p.size = std::min(total - done, avail - header);
                p.splitBefore = before;
                p.splitAfter = done + p.size < total;
                // Adds the header size for the real piece size, which may be smaller than the
                // bound measured above.
                used += FileHeaderSize(i, p.size, p.splitBefore, p.splitAfter) + p.size;
                done += p.size;
                volumes_.back().pieces.push_back(p);
                if (done >= total)
                    break;
            }
        }
    }

    // ---- writing ----

    class Output {
    public:
        explicit Output(const std::string& path) : path_(path) {
            fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd_ < 0)
                throw PackError(path + ": " + std::strerror(errno));
        }
        ~Output() {
            if (fd_ >= 0)
                ::close(fd_);
        }
        Output(const Output&) = delete;
        Output& operator=(const Output&) = delete;
        // Short writes are continued and EINTR is retried. A zero-length write is treated as an
        // error.
        void WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
            while (size > 0) {
                ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    throw PackError(path_ + ": " + std::strerror(errno));
                data += n;
                size -= static_cast<std::size_t>(n);
                offset += static_cast<std::uint64_t>(n);
            }
        }
        void Append(const Bytes& b) { Append(b.data(), b.size()); }
        void Append(const std::uint8_t* data, std::size_t size) {
            WriteAt(pos_, data, size);
            pos_ += size;
        }
        // Leaves a gap that a later WriteAt fills.
        void Skip(std::uint64_t n) { pos_ += n; }
        std::uint64_t Pos() const { return pos_; }
        const std::string& Path() const { return path_; }
        // Reports an error from close, which the destructor ignores. The descriptor is cleared
        // either way, so it is not closed a second time.
        void Finish() {
            if (::close(fd_) != 0) {
                fd_ = -1;
                throw PackError(path_ + ": " + std::strerror(errno));
            }
            fd_ = -1;
        }

    private:
        std::string path_;
        int fd_ = -1;
        std::uint64_t pos_ = 0;
    };

    // The stored bytes of one file, produced in order: read, hashed, encrypted.
    class Stream {
    public:
        Stream(const Writer& w, std::size_t file) : w_(w), file_(file), info_(w.files_[file]) {
            fd_ = ::open(info_.input.path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd_ < 0)
                throw PackError(info_.input.path + ": " + std::strerror(errno));
            buf_.resize(kCopyChunk);
            if (w.encrypted()) {
                DataKeys k = DeriveKeys(w.opt_.password, w.fileCrypt_[file]);
                if (!aes_.Init(k.key.data(), k.keySize, k.iv.data(), true))
                    throw PackError("AES is not available");
            }
        }
        ~Stream() {
            if (fd_ >= 0)
                ::close(fd_);
        }
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;

        // The next stored bytes (at most `max`); empty at the end.
        std::pair<const std::uint8_t*, std::size_t> Next(std::uint64_t max) {
            if (pos_ == len_)
                Refill();
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(max, len_ - pos_));
            const std::uint8_t* p = buf_.data() + pos_;
            pos_ += n;
            return {p, n};
        }
        std::uint32_t Crc() const { return crc_; }

        // Plain data with CRC32: `n` bytes from the file into the volume a chunk at a time,
        // each summed while it is still in the processor's cache. Returns the piece's CRC32;
        // the file's running CRC32 is combined from it.
        std::uint32_t CopyPlain(Output& out, std::uint64_t n) {
            // Reads at read_ + done directly, without the buffer used by Next. Short reads are
            // continued, and EINTR is retried.
            std::uint32_t pieceCrc = 0;
            for (std::uint64_t done = 0; done < n;) {
                const std::size_t want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, n - done));
                ssize_t r = ::pread(fd_, buf_.data(), want, static_cast<off_t>(read_ + done));
                if (r < 0 && errno == EINTR)
                    continue;
                if (r < 0)
                    throw PackError(info_.input.path + ": " + std::strerror(errno));
                // The file is shorter than its size from stat.
                if (r == 0)
                    throw PackError(info_.input.path + ": file changed while it was packed");
                pieceCrc = Crc32(pieceCrc, buf_.data(), static_cast<std::size_t>(r));
                out.Append(buf_.data(), static_cast<std::size_t>(r));
                done += static_cast<std::uint64_t>(r);
            }
            read_ += n;
            // Crc32Combine chains the piece's CRC onto the running one as if the two runs had been
            // summed together; `n` is the piece's length.
            crc_ = Crc32Combine(crc_, pieceCrc, n);
            return pieceCrc;
        }
        std::array<std::uint8_t, 32> Blake() { return blake_.Final(); }
        // Every byte has been read, and no further byte exists beyond the size from stat.
        void CheckEnd() {
            std::uint8_t extra;
            if (read_ != info_.size || ::pread(fd_, &extra, 1, static_cast<off_t>(read_)) > 0)
                throw PackError(info_.input.path + ": file changed while it was packed");
        }

    private:
        // Reads up to one chunk, looping until it is full, so only the last chunk of the file is
        // short.
        void Refill() {
            pos_ = len_ = 0;
            std::uint64_t left = info_.size - read_;
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyChunk));
            std::size_t got = 0;
            while (got < want) {
                ssize_t n =
                    ::pread(fd_, buf_.data() + got, want - got, static_cast<off_t>(read_ + got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    throw PackError(info_.input.path + ": " + std::strerror(errno));
                if (n == 0)
                    throw PackError(info_.input.path + ": file changed while it was packed");
                got += static_cast<std::size_t>(n);
            }
            read_ += got;
            if (w_.opt_.blake2)
                blake_.Update(buf_.data(), got);
            else
                crc_ = Crc32(crc_, buf_.data(), got);
            len_ = got;
            if (w_.encrypted()) {
                // Only a short last chunk needs padding, e.g. 1000 bytes to 1008. The buffer has
                // room because kCopyChunk is a multiple of 16.
                std::size_t padded = static_cast<std::size_t>(RoundUp16(got));
                std::memset(buf_.data() + got, 0, padded - got);
                aes_.Process(buf_.data(), buf_.data(), padded);
                len_ = padded;
            }
        }

        const Writer& w_;
        std::size_t file_;
        const FileInfo& info_;
        int fd_ = -1;
        Bytes buf_;
        std::size_t pos_ = 0, len_ = 0;
        std::uint64_t read_ = 0;
        std::uint32_t crc_ = 0;
        Blake2sp blake_;
        AesCbc aes_;
    };

    // Writes, in order: the marker, the crypt header (RAR 5 with encrypted headers), the main
    // header, each piece, then the end header. Each piece's header space is reserved first, and
    // the header is written back after the data.
    void WriteVolume(std::size_t v, const std::string& path) {
        Output out(path);
        out.Append(Marker());
        if (rar5() && opt_.encryptHeaders)
            out.Append(CryptHeader());
        out.Append(MainHeader(v));
        for (const Piece& piece : volumes_[v].pieces) {
            // A piece not split before starts its file, so the stream opens here; a continued
            // piece reuses the stream left over from the previous volume.
            if (!piece.splitBefore)
                stream_ = std::make_unique<Stream>(*this, piece.file);
            PieceHeader ph;
            ph.dataSize = piece.size;
            ph.splitBefore = piece.splitBefore;
            ph.splitAfter = piece.splitAfter;
            ph.encryption = encrypted() ? &fileCrypt_[piece.file] : nullptr;
            const std::uint64_t headerAt = out.Pos();
            const std::uint64_t headerSize =
                FileHeaderSize(piece.file, piece.size, piece.splitBefore, piece.splitAfter);
            out.Skip(headerSize);
            std::uint32_t pieceCrc = 0;
            Blake2sp pieceBlake;
            std::uint64_t left = piece.size;
            // Plain data with CRC32 is copied directly, and its CRC is taken as the data is
            // copied.
            if (!encrypted() && !opt_.blake2) {
                pieceCrc = stream_->CopyPlain(out, piece.size);
                left = 0;
            }
            while (left > 0) {
                auto [data, n] = stream_->Next(left);
                // The stream ran out before the planned piece size was reached.
                if (n == 0)
                    throw PackError(files_[piece.file].input.path +
                                    ": file changed while it was packed");
                // For a piece that continues in the next volume, its own checksum is taken over
                // the bytes as stored, which are ciphertext when there is a password.
                if (piece.splitAfter) {
                    if (opt_.blake2)
                        pieceBlake.Update(data, n);
                    else
                        pieceCrc = Crc32(pieceCrc, data, n);
                }
                out.Append(data, n);
                left -= n;
            }
            if (piece.splitAfter) {
                ph.crc = pieceCrc;
                if (opt_.blake2)
                    ph.blake2 = pieceBlake.Final();
            } else {
                // The last piece verifies that the file ended exactly there, then takes the
                // checksum of the whole plain file and closes the stream.
                stream_->CheckEnd();
                ph.crc = stream_->Crc();
                if (opt_.blake2)
                    ph.blake2 = stream_->Blake();
                stream_.reset();
            }
            // With a RAR 5 password, the checksums are keyed with hashKey, as the
            // tweaked-checksums flag says.
            if (rar5() && encrypted()) {
                ph.crc = Rar5MacCrc32(keys5_.hashKey, ph.crc);
                if (opt_.blake2)
                    ph.blake2 = Rar5MacBlake2(keys5_.hashKey, ph.blake2);
            }
            Bytes header = FileHeader(files_[piece.file], ph);
            // The data already lies right after the reserved space, so a header of a different
            // size would overlap it or leave a gap.
            if (header.size() != headerSize)
                throw PackError("internal error: header size changed");
            out.WriteAt(headerAt, header.data(), header.size());
        }
        // The end header of the last volume carries no next-volume flag.
        out.Append(EndHeader(v + 1 == volumes_.size()));
        out.Finish();
    }

    std::string outDir_, baseName_;
    PackOptions opt_;
    std::vector<FileInfo> files_;
    std::vector<EncryptionParams> fileCrypt_;
    EncryptionParams crypt5_;
    Rar5Keys keys5_;
    Bytes headerSalt4_;
    Rar4Key headerKey4_;
    bool multi_ = true;
    std::vector<Volume> volumes_;
    std::unique_ptr<Stream> stream_;
};

} // namespace

// Returns the paths of the written volumes in order.
std::vector<std::string> PackArchive(const std::vector<PackInput>& inputs,
                                     const std::string& outDir, const std::string& baseName,
                                     const PackOptions& options) {
    // The base name must be non-empty and contain no '/', so every volume is named directly inside
    // outDir.
    if (baseName.empty() || baseName.find('/') != std::string::npos)
        throw PackError("bad archive name: " + baseName);
    Writer w(inputs, outDir, baseName, options);
    return w.Run();
}

// Decimal digits followed by an optional single k, m or g in either case, which multiplies by
// 1024, 1024² or 1024³. "10M" gives 10485760. The result is 0 for empty text, no leading digit,
// any other suffix, more than one trailing character (as in "1.5G"), or overflow.
std::uint64_t ParseVolumeSize(const std::string& text) {
    if (text.empty())
        return 0;
    std::uint64_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Stops before value * 10 + 9 could overflow; this test may reject some values near the
        // limit that would still have fit.
        if (value > (UINT64_MAX - 9) / 10)
            return 0;
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (i == 0)
        return 0;
    std::uint64_t unit = 1;
    if (i + 1 == text.size()) {
        switch (text[i]) {
        case 'k':
        case 'K':
            unit = 1024;
            break;
        case 'm':
        case 'M':
            unit = 1024 * 1024;
            break;
        case 'g':
        case 'G':
            unit = 1024ull * 1024 * 1024;
            break;
        default:
            return 0;
        }
    } else if (i != text.size()) {
        return 0;
    }
    // Rejects a value that the unit would push past 64 bits.
    if (value > UINT64_MAX / unit)
        return 0;
    return value * unit;
}

} // namespace rar
