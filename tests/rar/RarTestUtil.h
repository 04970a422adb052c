/*
 * Provides the RAR test fixtures: names of corpus archives sorted into well-formed,
 * header-encrypted and, by elimination, damaged ones, a parser for the stored bsdtar listing, file
 * read and write helpers, and encoders that build small archives byte by byte. The archive makers
 * build in layers: PutLe and PutVInt write integers, Rar5Block wraps a body with its length and
 * CRC, the Rar5 header makers build on it, and Concat joins headers and data in the order given.
 * Every function is inline, and the only state is the two function-local static name lists, so
 * several test files can include this header.
 */
#pragma once

// Shared by the RAR tests: the corpus and its bsdtar reference listing, and small archives
// made byte by byte for cases no real archive shows (4 GiB sizes, stored comments).

#include "rar/RarHash.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rartest {

// The archives of the corpus that are well-formed (the README's table).
inline const std::vector<std::string>& WellFormedArchives() {
    // The list is built once on the first call and returned by reference. DamagedArchives checks
    // every corpus file against it, so a well-formed archive left out here counts as damaged.
    static const std::vector<std::string> names = {"rar.rar",
                                                   "rar_noeof.rar",
                                                   "rar_subblock.rar",
                                                   "rar_windows.rar",
                                                   "rar_sfx.exe",
                                                   "rar_unicode.rar",
                                                   "rar_binary_data.rar",
                                                   "rar_compress_normal.rar",
                                                   "rar_compress_best.rar",
                                                   "rar_multi_lzss_blocks.rar",
                                                   "rar_filter.rar",
                                                   "rar_multivolume.part0001.rar",
                                                   "rar_multivolume.part0002.rar",
                                                   "rar_multivolume.part0003.rar",
                                                   "rar_multivolume.part0004.rar",
                                                   "rar_encryption_data.rar",
                                                   "rar_encryption_partially.rar",
                                                   "rar4_encrypted.rar",
                                                   "rar4_solid_encrypted.rar",
                                                   "rar5_encrypted.rar",
                                                   "rar5_solid_encrypted.rar",
                                                   "rar5_stored.rar",
                                                   "rar5_stored_manyfiles.rar",
                                                   "rar5_multiple_files.rar",
                                                   "rar5_multiple_files_solid.rar",
                                                   "rar5_solid.rar",
                                                   "rar5_compressed.rar",
                                                   "rar5_blake2.rar",
                                                   "rar5_multiarchive.part01.rar",
                                                   "rar5_multiarchive.part02.rar",
                                                   "rar5_multiarchive.part03.rar",
                                                   "rar5_multiarchive.part04.rar",
                                                   "rar5_multiarchive.part05.rar",
                                                   "rar5_multiarchive.part06.rar",
                                                   "rar5_multiarchive.part07.rar",
                                                   "rar5_multiarchive.part08.rar",
                                                   "rar5_multiarchive_solid.part01.rar",
                                                   "rar5_multiarchive_solid.part02.rar",
                                                   "rar5_multiarchive_solid.part03.rar",
                                                   "rar5_multiarchive_solid.part04.rar",
                                                   "rar5_unicode.rar",
                                                   "rar5_win32.rar",
                                                   "rar5_fileattr.rar",
                                                   "rar5_owner.rar",
                                                   "rar5_symlink.rar",
                                                   "rar5_hardlink.rar",
                                                   "rar5_extra_field_version.rar",
                                                   "rar5_sfx.exe"};
    return names;
}

// Archives with encrypted headers, and their password.
inline const std::vector<std::pair<std::string, std::string>>& HeaderEncryptedArchives() {
    // Each pair is an archive name and the password that opens its headers. DamagedArchives also
    // excludes these names.
    static const std::vector<std::pair<std::string, std::string>> list = {
        {"rar_encryption_header.rar", "12345678"},
        {"rar4_encrypted_filenames.rar", "password"},
        {"rar4_solid_encrypted_filenames.rar", "password"},
        {"rar5_encrypted_filenames.rar", "password"},
        {"rar5_solid_encrypted_filenames.rar", "password"}};
    return list;
}

// Every corpus file that is neither well-formed nor header-encrypted: the damaged ones.
inline std::vector<std::string> DamagedArchives() {
    std::vector<std::string> out;
    // Only files are listed, sorted by name, so the result keeps a stable order. A missing corpus
    // folder gives an empty list.
    const QStringList all = QDir(testenv::CorpusDir()).entryList(QDir::Files, QDir::Name);
    for (const QString& f : all) {
        const std::string name = f.toStdString();
        // The two non-archive files of the corpus folder are skipped. Any other file named in
        // neither list counts as damaged, whatever its contents.
        if (f == "README.md" || f == "bsdtar-listing.txt")
            continue;
        // Each file is looked up by a linear scan over both lists.
        bool known = false;
        for (const auto& w : WellFormedArchives())
            known = known || w == name;
        for (const auto& h : HeaderEncryptedArchives())
            known = known || h.first == name;
        if (!known)
            out.push_back(name);
    }
    return out;
}

// Joins the corpus folder and the name with a slash. The name is not checked, so a missing file
// only shows when it is opened.
inline std::string CorpusPath(const std::string& name) {
    return (testenv::CorpusDir() + "/" + QString::fromStdString(name)).toStdString();
}

struct ListedEntry {
    std::string name;
    std::uint64_t size = 0;
    bool link = false; // symlink or hard link: bsdtar shows size 0
};

// One archive's part of the listing. error is set when any of its lines carries a bsdtar message,
// even if entries were parsed from that line.
struct ListingSection {
    std::vector<ListedEntry> entries;
    bool error = false; // bsdtar gave up somewhere
};

// bsdtar-listing.txt, by archive name.
inline std::map<std::string, ListingSection> BsdtarListing() {
    // An unreadable listing gives an empty map, so callers see no sections instead of a failure.
    std::map<std::string, ListingSection> out;
    QFile file(testenv::CorpusDir() + "/bsdtar-listing.txt");
    if (!file.open(QIODevice::ReadOnly))
        return out;
    // Matches an indented ls-style line: mode as group 1, link count, owner, group, size as group
    // 2, month, day, time or year, then everything after one space as the name in group 3. For
    // example, "  -rw-r--r--  0 0 0 5 Jan 1 2020 a.txt" gives size 5 and name a.txt.
    static const QRegularExpression entry(QStringLiteral(
        "^\\s+(\\S+)\\s+\\d+\\s+\\S+\\s+\\S+\\s+(\\d+)\\s+\\w{3}\\s+\\d+\\s+\\S+\\s(.*)$"));
    // Lines before the first "## " heading belong to no section and are ignored. A repeated
    // heading adds to the same section, because operator[] finds the existing one.
    ListingSection* current = nullptr;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith("## ")) {
            current = &out[line.mid(3).trimmed().toStdString()];
            continue;
        }
        if (current == nullptr)
            continue;
        QString text = line;
        const qsizetype err = text.indexOf("bsdtar:");
        // The message is cut off before matching, so an entry that a bsdtar message follows on the
        // same line is still recorded.
        if (err >= 0) {
            current->error = true;
            text = text.left(err);
        }
        const QRegularExpressionMatch m = entry.match(text);
        if (!m.hasMatch())
            continue;
        ListedEntry e;
        QString name = m.captured(3);
        const bool symlink = m.captured(1).startsWith('l');
        // The target after " -> " (symbolic link) or " link to " (hard link) is dropped so only
        // the entry's own name is kept. For example, "a -> b" becomes "a" with link set.
        qsizetype cut = name.indexOf(" -> ");
        if (cut < 0)
            cut = name.indexOf(" link to ");
        e.link = symlink || cut >= 0;
        if (cut >= 0)
            name = name.left(cut);
        e.name = name.toStdString();
        e.size = m.captured(2).toULongLong();
        current->entries.push_back(e);
    }
    return out;
}

// A file that cannot be opened reads as empty, the same result as an empty file.
inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

// Truncates any existing file. Returns true only when every byte was written; an open failure, for
// example in a missing folder, returns false.
inline bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& data) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size())) ==
           static_cast<qint64>(data.size());
}

// ---- archives made byte by byte ----

using Bytes = std::vector<std::uint8_t>;

// Appends the low n bytes of v, least significant first, and drops the higher bytes. For example,
// v=0x1234 with n=2 appends 0x34 then 0x12, and with n=1 only 0x34.
inline void PutLe(Bytes& b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Appends v seven bits at a time, lowest group first, and sets the top bit on every byte except
// the last. For example, 300 gives 0xAC then 0x02. Zero still writes one 0x00 byte, because the
// loop body runs once before the test.
inline void PutVInt(Bytes& b, std::uint64_t v) {
    do {
        std::uint8_t byte = v & 0x7F;
        v >>= 7;
        if (v != 0)
            byte |= 0x80;
        b.push_back(byte);
    } while (v != 0);
}

// Lays out four CRC bytes, the body length as a vint, then the body. The CRC32 covers everything
// after the first four bytes and is stored little-endian over the zero placeholders. For example,
// a three-byte body gives 4+1+3 = 8 bytes, with the CRC taken over the last four.
inline Bytes Rar5Block(const Bytes& body) {
    Bytes size;
    PutVInt(size, body.size());
    Bytes h;
    h.reserve(4 + size.size() + body.size());
    for (int i = 0; i < 4; ++i)
        h.push_back(0);
    for (std::uint8_t b : size)
        h.push_back(b);
    for (std::uint8_t b : body)
        h.push_back(b);
    const std::uint32_t crc = rar::Crc32(0, h.data() + 4, h.size() - 4);
    for (int i = 0; i < 4; ++i)
        h[i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return h;
}

// The fixed signature that every RAR 5.0 archive made here begins with.
inline Bytes Rar5Marker() {
    return {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
}

// The body fields in order are header type 1, header flags 0, then the archive flags passed in.
inline Bytes Rar5Main(std::uint64_t flags = 0) {
    Bytes body;
    PutVInt(body, 1);
    PutVInt(body, 0);
    PutVInt(body, flags);
    return Rar5Block(body);
}

// Same layout with type 5. The third field is 1 when more is set and 0 otherwise.
inline Bytes Rar5End(bool more = false) {
    Bytes body;
    PutVInt(body, 5);
    PutVInt(body, 0);
    PutVInt(body, more ? 1 : 0);
    return Rar5Block(body);
}

// A stored file or service header (type 2 or 3) announcing `dataSize` bytes of data.
inline Bytes Rar5File(const std::string& name, std::uint64_t unpacked, std::uint64_t dataSize,
                      std::uint32_t crc, std::uint64_t headerFlags = 0, int type = 2) {
    // Flag 0x0002 is always ORed in, so the data size field follows the flags, and any extra
    // headerFlags join it. Only the header is returned, and the caller appends dataSize bytes
    // after it. The name is written raw after its length, with no terminator.
    Bytes body;
    PutVInt(body, type);
    PutVInt(body, 0x0002 | headerFlags);
    PutVInt(body, dataSize);
    PutVInt(body, 0x0004); // CRC present
    PutVInt(body, unpacked);
    PutVInt(body, 0x20);
    PutLe(body, crc, 4);
    PutVInt(body, 0); // stored
    PutVInt(body, 0); // Windows
    PutVInt(body, name.size());
    body.insert(body.end(), name.begin(), name.end());
    return Rar5Block(body);
}

// Appends the parts in the order given; an empty list gives an empty vector.
inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A RAR 5.0 archive whose one entry claims `size` bytes (beyond 4 GiB) but whose data is
// cut after the header: enough for a listing.
inline Bytes HugeRar5(std::uint64_t size) {
    // The data size is set to the claimed size although no data bytes follow, and the CRC field is
    // 0.
    return Concat({Rar5Marker(), Rar5Main(), Rar5File("huge.mkv", size, size, 0)});
}

// The same in RAR 1.5-4.x form, with the high words of the sizes.
inline Bytes HugeRar4(std::uint64_t size) {
    // The RAR 1.5-4.x signature, one byte shorter than the RAR 5.0 one.
    Bytes out = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    // Each block holds two CRC bytes, the type, two flag bytes, a two-byte header size that counts
    // those seven bytes plus the fields, then the fields. The CRC32 of everything after the CRC
    // bytes is cut to its low 16 bits. For example, six field bytes give a header size of 13.
    auto block = [&](std::uint8_t type, std::uint16_t flags, const Bytes& fields) {
        Bytes h;
        PutLe(h, 0, 2);
        h.push_back(type);
        PutLe(h, flags, 2);
        PutLe(h, 7 + fields.size(), 2);
        h.insert(h.end(), fields.begin(), fields.end());
        const std::uint32_t crc = rar::Crc32(0, h.data() + 2, h.size() - 2);
        h[0] = static_cast<std::uint8_t>(crc);
        h[1] = static_cast<std::uint8_t>(crc >> 8);
        out.insert(out.end(), h.begin(), h.end());
    };
    block(0x73, 0, Bytes(6, 0));
    Bytes f;
    const std::string name = "huge.mkv";
    // The sizes are split: the low 32 bits of packed and unpacked size go here, and the high 32
    // bits go after the attribute word. For example, 5 GiB = 0x140000000 writes 0x40000000 here
    // and 1 there.
    PutLe(f, size & 0xFFFFFFFFu, 4);
    PutLe(f, size & 0xFFFFFFFFu, 4);
    f.push_back(2);
    PutLe(f, 0x12345678, 4);
    PutLe(f, (30u << 25) | (6u << 21) | (15u << 16) | (12u << 11) | (30u << 5) | 10u, 4);
    f.push_back(20);
    f.push_back(0x30);
    PutLe(f, name.size(), 2);
    PutLe(f, 0x20, 4);
    PutLe(f, size >> 32, 4);
    PutLe(f, size >> 32, 4);
    f.insert(f.end(), name.begin(), name.end());
    block(0x74, 0x8000 | 0x0100, f);
    return out;
}

// A RAR 5.0 archive with a stored archive comment and one small file.
inline Bytes CommentedRar5(const std::string& comment) {
    // The comment is carried by a service header (type 3) named CMT, whose data is the comment
    // text and whose CRC covers that text. The stored file hello.txt and an end header follow, and
    // each header comes directly before its data.
    const std::string data = "hello";
    Bytes cmt(comment.begin(), comment.end());
    Bytes file(data.begin(), data.end());
    return Concat(
        {Rar5Marker(), Rar5Main(),
         Rar5File("CMT", cmt.size(), cmt.size(), rar::Crc32(0, cmt.data(), cmt.size()), 0, 3), cmt,
         Rar5File("hello.txt", file.size(), file.size(), rar::Crc32(0, file.data(), file.size())),
         file, Rar5End()});
}

// A byte-made set: a stored video, then subtitles packed and stored, one with a name that
// would lead out of the folder, one before the video.
inline Bytes ArchiveWithLateSubtitles(std::uint64_t videoSize) {
    // Unlike Rar5File, this header has file flags 0, so it has no CRC field, and its compression
    // field is 3<<7. The data is size filler bytes of 'p', not the output of any compressor.
    auto packed = [](const std::string& name, std::uint64_t size) {
        Bytes body;
        PutVInt(body, 2);
        PutVInt(body, 0x0002);
        PutVInt(body, size);
        PutVInt(body, 0);
        PutVInt(body, size);
        PutVInt(body, 0x20);
        PutVInt(body, 3u << 7); // method 3
        PutVInt(body, 0);
        PutVInt(body, name.size());
        body.insert(body.end(), name.begin(), name.end());
        return Concat({Rar5Block(body), Bytes(size, 'p')});
    };
    auto stored = [](const std::string& name, const Bytes& data) {
        return Concat(
            {Rar5File(name, data.size(), data.size(), rar::Crc32(0, data.data(), data.size())),
             data});
    };
    // The order is a subtitle before the video, then after it a packed subtitle in a subfolder, a
    // subtitle whose name climbs out of the folder, a non-subtitle and a stored subtitle, and
    // finally the end header.
    return Concat({Rar5Marker(), Rar5Main(), stored("early.srt", Bytes(40, 'e')),
                   stored("movie.mkv", Bytes(videoSize, 'v')), packed("Subs/movie.en.ass", 90),
                   stored("../outside.srt", Bytes(10, 'x')), stored("notes.txt", Bytes(5, 'n')),
                   stored("movie.srt", Bytes(70, 's')), Rar5End()});
}

} // namespace rartest
