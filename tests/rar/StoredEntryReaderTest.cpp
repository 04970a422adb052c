/*
 * Checks that a reader for one stored entry of a packed set returns only bytes it can prove, while
 * the volume files are only partly there. PartialSet copies each packed volume to a same-sized
 * file filled with kAbsentByte and writes the real bytes back only where Mark sets them present.
 * Its OpenFn and PresentFn hand the reader one open source per volume and the length of the
 * present run at an offset. The tests then change what is present and call Refresh, PresentFrom,
 * ReadAt and Locate. They cover rar4 and rar5, plain and AES, one volume and several, and entries
 * stored after the video, which SubtitlesAfter also finds.
 */
#include "rar/StoredEntryReader.h"

#include "rar/ArchiveWriter.h"
#include "rar/RarTestUtil.h"
#include "rar/SubtitlesAfter.h"

#include <QDir>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <span>

namespace {

// What stands in the volume files where a byte is absent: a reader that used it would show it.
constexpr std::uint8_t kAbsentByte = 0xEE;

// A packed set whose volumes are copied to files that hold only the bytes marked present.
class PartialSet {
public:
    // For each volume the original bytes are kept, a bitmap starts all false, and the file is
    // written as kAbsentByte only. One FileSource is opened on that file here and shared by every
    // reader the set makes later.
    PartialSet(std::vector<std::string> originals, const std::string& dir)
        : originals_(std::move(originals)) {
        for (std::size_t i = 0; i < originals_.size(); ++i) {
            const auto bytes = rartest::ReadFile(originals_[i]);
            data_.push_back(bytes);
            present_.emplace_back(bytes.size(), false);
            paths_.push_back(dir + "/partial" + std::to_string(i));
            EXPECT_TRUE(rartest::WriteFile(paths_[i], rartest::Bytes(bytes.size(), kAbsentByte)));
            sources_.push_back(std::make_unique<rar::FileSource>());
            EXPECT_TRUE(sources_[i]->Open(paths_[i]));
        }
    }

    // The end is clamped to the volume size, so from 29000 with length 6000 in a 30000-byte volume
    // marks 29000..29999. A start past the end marks nothing. The bitmap and the file change
    // together: present bytes get the original value and absent ones get kAbsentByte, so a reader
    // that ignores PresentFn reads visibly wrong data.
    void Mark(std::size_t volume, std::uint64_t from, std::uint64_t length, bool present) {
        auto& p = present_[volume];
        const std::uint64_t end = std::min<std::uint64_t>(from + length, p.size());
        for (std::uint64_t i = from; i < end; ++i)
            p[i] = present;
        rartest::Bytes file = rartest::ReadFile(paths_[volume]);
        for (std::uint64_t i = from; i < end; ++i)
            file[i] = present ? data_[volume][i] : kAbsentByte;
        EXPECT_TRUE(rartest::WriteFile(paths_[volume], file));
    }
    void MarkAll() {
        for (std::size_t v = 0; v < data_.size(); ++v)
            Mark(v, 0, data_[v].size(), true);
    }
    std::size_t Volumes() const { return data_.size(); }
    std::uint64_t VolumeSize(std::size_t v) const { return data_[v].size(); }

    // Counts the consecutive present bytes from offset. This is 0 for a volume index past the last
    // one or when the byte at offset is absent.
    std::uint64_t Run(std::size_t volume, std::uint64_t offset) const {
        if (volume >= present_.size())
            return 0;
        const auto& p = present_[volume];
        std::uint64_t end = offset;
        while (end < p.size() && p[end])
            ++end;
        return end - offset;
    }

    rar::VolumeOpenFn OpenFn() {
        // A null source for any index past the last volume. The lambdas capture this, so the set
        // must outlive every reader and SubtitlesAfter made from them.
        return [this](std::size_t v) {
            return v < sources_.size() ? sources_[v].get() : nullptr;
        };
    }
    rar::PresentRunFn PresentFn() const {
        return [this](std::size_t v, std::uint64_t off) {
            return Run(v, off);
        };
    }
    std::unique_ptr<rar::StoredEntryReader> Reader(const std::string& name,
                                                   const std::string& password) {
        return std::make_unique<rar::StoredEntryReader>(OpenFn(), PresentFn(), name, password);
    }
    const std::string& Path(std::size_t volume) const { return paths_[volume]; }
    // Changes one byte of the volume file (it stays marked present).
    void Damage(std::size_t volume, std::uint64_t at) {
        rartest::Bytes file = rartest::ReadFile(paths_[volume]);
        // XOR with the nonzero 0x55 always changes the byte, while the bitmap still claims it is
        // present.
        file[at] ^= 0x55;
        EXPECT_TRUE(rartest::WriteFile(paths_[volume], file));
    }

private:
    std::vector<std::string> originals_;
    std::vector<rartest::Bytes> data_;
    std::vector<std::vector<bool>> present_;
    std::vector<std::string> paths_;
    std::vector<std::unique_ptr<rar::FileSource>> sources_;
};

// volumeSize 1 << 20 is larger than the 150013-byte video, so the set has one volume, while 30000
// splits it over several. An empty password means no encryption. encryptHeaders also encrypts the
// headers.
struct SetKind {
    const char* label;
    rar::Format format;
    std::uint64_t volumeSize;
    const char* password;
    bool encryptHeaders;
};

const SetKind kSets[] = {
    {"rar5 one volume", rar::Format::Rar5, 1 << 20, "", false},
    {"rar5 volumes", rar::Format::Rar5, 30000, "", false},
    {"rar5 aes one volume", rar::Format::Rar5, 1 << 20, "geheim", false},
    {"rar5 aes volumes", rar::Format::Rar5, 30000, "geheim", false},
    {"rar5 aes volumes, sealed headers", rar::Format::Rar5, 30000, "geheim", true},
    {"rar4 one volume", rar::Format::Rar4, 1 << 20, "", false},
    {"rar4 volumes", rar::Format::Rar4, 30000, "", false},
    {"rar4 aes one volume", rar::Format::Rar4, 1 << 20, "geheim", false},
    {"rar4 aes volumes", rar::Format::Rar4, 30000, "geheim", false},
    {"rar4 aes volumes, sealed headers", rar::Format::Rar4, 30000, "geheim", true},
};

rar::PackOptions OptionsOf(const SetKind& kind) {
    rar::PackOptions o;
    o.format = kind.format;
    o.volumeSize = kind.volumeSize;
    o.password = kind.password;
    o.encryptHeaders = kind.encryptHeaders;
    o.kdfCount = 10; // keeps the test quick
    return o;
}

class StoredEntryReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testenv::MakeTempDir("storedreader").toStdString();
        // The fixed seed gives the same video bytes on every run. 150013 is 13 past a multiple of
        // 16, so the entry ends inside a cipher block.
        std::mt19937 gen(18);
        video_.resize(150000 + 13);
        for (auto& b : video_)
            b = static_cast<std::uint8_t>(gen());
        ASSERT_TRUE(rartest::WriteFile(dir_ + "/movie.mkv", video_));
        ASSERT_TRUE(rartest::WriteFile(dir_ + "/info.nfo", {'n', 'f', 'o'}));
        // Forty small cues, so the subtitle runs well past 500 bytes, which the subtitle test
        // relies on when it removes a byte at offset 500.
        for (int i = 0; i < 40; ++i) {
            const std::string cue = std::to_string(i + 1) + "\n00:00:0" + std::to_string(i % 10) +
                                    ",000 --> 00:00:09,999\nline " + std::to_string(i) + "\n\n";
            subtitle_.insert(subtitle_.end(), cue.begin(), cue.end());
        }
        ASSERT_TRUE(rartest::WriteFile(dir_ + "/movie.srt", subtitle_));
    }

    // The set packed as the packer makes it: a small file first, then the video.
    std::unique_ptr<PartialSet> Make(const SetKind& kind) {
        const std::string out = dir_ + "/" + std::to_string(made_++);
        QDir().mkpath(QString::fromStdString(out));
        const auto volumes = rar::PackArchive(
            {{dir_ + "/info.nfo", "info.nfo"}, {dir_ + "/movie.mkv", "Film/movie.mkv"}}, out, "set",
            OptionsOf(kind));
        // The set must have more than one volume exactly when the volume size is below the video's
        // size.
        EXPECT_EQ(volumes.size() > 1, kind.volumeSize < video_.size());
        return std::make_unique<PartialSet>(volumes, out);
    }

    // The set as others pack it: the video first, then its subtitle.
    std::unique_ptr<PartialSet> MakeLate(const SetKind& kind) {
        const std::string out = dir_ + "/" + std::to_string(made_++);
        QDir().mkpath(QString::fromStdString(out));
        const auto volumes = rar::PackArchive(
            {{dir_ + "/movie.mkv", "Film/movie.mkv"}, {dir_ + "/movie.srt", "Film/movie.srt"}}, out,
            "late", OptionsOf(kind));
        return std::make_unique<PartialSet>(volumes, out);
    }

    // Every offset the reader claims present reads back as the original.
    void ExpectClaimsHold(rar::StoredEntryReader& reader, std::uint64_t step) {
        std::vector<std::uint8_t> buffer;
        for (std::uint64_t o = 0; o < video_.size(); o += step) {
            const std::uint64_t n = reader.PresentFrom(o);
            ASSERT_LE(n, video_.size() - o);
            buffer.assign(static_cast<std::size_t>(n) + 64, 0);
            ASSERT_EQ(reader.ReadAt(o, buffer.data(), buffer.size()), n) << "at " << o;
            ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n),
                                   video_.begin() + static_cast<std::ptrdiff_t>(o)))
                << "at " << o;
        }
    }

    std::string dir_;
    rartest::Bytes video_;
    rartest::Bytes subtitle_;
    int made_ = 0;
};

TEST_F(StoredEntryReaderTest, ReadsEverySetKindWholeAndWithHoles) {
    for (const SetKind& kind : kSets) {
        SCOPED_TRACE(kind.label);
        auto set = Make(kind);
        auto reader = set->Reader("Film/movie.mkv", kind.password);
        // Nothing is marked present yet, not even the headers.
        EXPECT_EQ(reader->Refresh(), rar::Status::NeedMore);

        // The heads of all volumes and scattered pieces of data.
        std::mt19937 gen(3);
        for (std::size_t v = 0; v < set->Volumes(); ++v) {
            set->Mark(v, 0, 1024, true);
            for (int i = 0; i < 4; ++i)
                set->Mark(v, gen() % set->VolumeSize(v), 1 + gen() % 6000, true);
        }
        ASSERT_EQ(reader->Refresh(), rar::Status::Ok) << reader->ErrorText();
        EXPECT_EQ(reader->Size(), video_.size());
        // Encrypted must be true exactly for a nonempty password.
        EXPECT_EQ(reader->Encrypted(), *kind.password != '\0');
        EXPECT_EQ(reader->VolumesRead(), set->Volumes());
        ExpectClaimsHold(*reader, 37);

        set->MarkAll();
        // With every byte present, the run from 0 must cross all seams up to the entry's end.
        EXPECT_EQ(reader->PresentFrom(0), video_.size());
        ExpectClaimsHold(*reader, 7919);
        rartest::Bytes whole;
        std::vector<std::uint8_t> buffer(7777);
        // Reads in 7777-byte chunks. The check that n is above zero stops an endless loop, and a
        // read at the entry's size must give 0.
        while (whole.size() < video_.size()) {
            const std::size_t n = reader->ReadAt(whole.size(), buffer.data(), buffer.size());
            ASSERT_GT(n, 0u);
            whole.insert(whole.end(), buffer.begin(), buffer.begin() + n);
        }
        EXPECT_EQ(whole, video_);
        EXPECT_EQ(reader->ReadAt(video_.size(), buffer.data(), buffer.size()), 0u);
    }
}

// One absent stored byte (at the entry offset `hole` from a base), the read at `at` from it,
// and the bytes readable there for plain and for encrypted data (-1: up to the entry's end;
// -2: up to the cipher block that holds the hole, which depends on where the seam falls).
struct EdgeCase {
    const char* label;
    std::int64_t hole;
    std::int64_t at;
    std::int64_t plainRun;
    std::int64_t cipherRun;
};

// A negative run (-1) means up to the entry's end, size - at. The -2 case is handled by the test's
// own lambda before this is called.
std::uint64_t Expected(std::int64_t run, std::uint64_t size, std::uint64_t at) {
    return run < 0 ? size - at : static_cast<std::uint64_t>(run);
}

// Under CBC a cipher block is decrypted with the cipher block before it. So with a hole at B-1, a
// read at B gives everything plain but nothing encrypted, while a hole at B-17 blocks neither. A
// hole at B+15 or B+5 spoils the block that holds it, so encrypted reads from inside that block
// give 0.
TEST_F(StoredEntryReaderTest, OffsetsAtCipherBlockEdgesAndVolumeSeams) {
    // Relative to a cipher block boundary B inside a piece.
    const EdgeCase blockCases[] = {
        {"last byte of the block before", -1, 0, -1, 0},
        {"two blocks back", -17, 0, -1, -1},
        {"first byte of the next block", 16, 0, 16, 16},
        {"last byte of the same block", 15, 0, 15, 0},
        {"within the block, after the read", 5, 3, 2, 0},
        {"first byte of the block before, read at the block's end", -16, 15, -1, 0},
    };
    // Relative to a seam S, the first entry offset stored in a later volume.
    const EdgeCase seamCases[] = {
        {"last byte before the seam, read at the seam", -1, 0, -1, 0},
        {"first byte after the seam, read before", 0, -8, 8, -2},
        {"last byte before the seam, read before", -1, -8, 7, -2},
    };
    for (const SetKind& kind : kSets) {
        if (kind.volumeSize > video_.size())
            continue;
        SCOPED_TRACE(kind.label);
        const bool cipher = *kind.password != '\0';
        auto run = [&](const EdgeCase& c, std::uint64_t base, std::uint64_t size) {
            const std::uint64_t at = base + c.at;
            const std::int64_t want = cipher ? c.cipherRun : c.plainRun;
            if (want == -2) { // up to the whole blocks before the hole
                // The hole's offset is rounded down to a block start. For example, a hole at 60005
                // with a read at 59997 gives an end of 60000 and a run of 3. An end at or before
                // the read gives 0.
                const std::uint64_t end = (base + c.hole) & ~std::uint64_t{15};
                return end > at ? end - at : 0;
            }
            return Expected(want, size, at);
        };
        for (const bool seams : {false, true}) {
            auto set = Make(kind);
            set->MarkAll();
            auto probe = set->Reader("Film/movie.mkv", kind.password);
            ASSERT_EQ(probe->Refresh(), rar::Status::Ok);
            // The second seam, or a block boundary in the middle of the second piece.
            std::uint64_t seam = 0;
            // Scans up from 0 to the first entry offset that Locate puts in volume index 2 or
            // later, which is the second seam.
            while (probe->Locate(seam)->volume < 2)
                ++seam;
            // For block cases the base is a cipher block boundary 4000 to 4015 bytes before that
            // seam.
            const std::uint64_t base = seams ? seam : ((seam - 4000) & ~std::uint64_t{15});
            for (const EdgeCase& c : seams ? std::span<const EdgeCase>(seamCases)
                                           : std::span<const EdgeCase>(blockCases)) {
                SCOPED_TRACE(c.label);
                const auto where = probe->Locate(base + c.hole);
                ASSERT_TRUE(where);
                // Exactly one stored byte is made absent and a fresh reader is built for it. The
                // byte is marked present again after the checks, so each case sees only its own
                // hole.
                set->Mark(where->volume, where->offset, 1, false);
                auto reader = set->Reader("Film/movie.mkv", kind.password);
                ASSERT_EQ(reader->Refresh(), rar::Status::Ok);
                const std::uint64_t at = base + c.at;
                const std::uint64_t want = run(c, base, video_.size());
                EXPECT_EQ(reader->PresentFrom(at), want) << "base " << base;
                std::vector<std::uint8_t> buffer(64);
                const std::size_t n = reader->ReadAt(at, buffer.data(), buffer.size());
                // The 64-byte buffer caps what ReadAt may return, even when the claimed run is
                // longer.
                EXPECT_EQ(n, std::min<std::uint64_t>(want, buffer.size()));
                EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + n,
                                       video_.begin() + static_cast<std::ptrdiff_t>(at)));
                set->Mark(where->volume, where->offset, 1, true);
            }
        }
    }
}

TEST_F(StoredEntryReaderTest, MapsVolumesOnlyAsTheirHeadsArrive) {
    // The multi-volume rar5 AES set, with volume index 2 left wholly absent.
    auto set = Make(kSets[3]);
    ASSERT_GE(set->Volumes(), 5u);
    for (std::size_t v = 0; v < set->Volumes(); ++v)
        if (v != 2)
            set->Mark(v, 0, set->VolumeSize(v), true);
    // An empty name selects the first entry. It lies wholly in the first volume, so the missing
    // volume does not stop it.
    auto first = set->Reader("", "geheim");
    EXPECT_EQ(first->Refresh(), rar::Status::Ok); // the first file: all in the first volume
    EXPECT_EQ(first->EntryName(), "info.nfo");
    EXPECT_EQ(first->Size(), 3u);

    auto reader = set->Reader("Film/movie.mkv", "geheim");
    EXPECT_EQ(reader->Refresh(), rar::Status::NeedMore);
    // Only the heads of volumes 0 and 1 could be read, so the entry is mapped only up to the end
    // of its piece in volume 1.
    EXPECT_EQ(reader->VolumesRead(), 2u);
    const std::uint64_t mapped = reader->MappedSize();
    ASSERT_GT(mapped, 0u);
    EXPECT_FALSE(reader->Locate(mapped));
    EXPECT_EQ(reader->Locate(mapped - 1)->volume, 1u);
    // Bytes of later volumes are there, but where they belong is not known yet.
    EXPECT_EQ(reader->PresentFrom(video_.size() - 100), 0u);
    // The claim from 0 is rounded down to whole 16-byte blocks. A mapped size of 59990 would give
    // 59984.
    EXPECT_EQ(reader->PresentFrom(0), mapped & ~std::uint64_t{15}); // whole cipher blocks

    set->Mark(2, 0, set->VolumeSize(2), true);
    EXPECT_EQ(reader->Refresh(), rar::Status::Ok);
    EXPECT_EQ(reader->PresentFrom(video_.size() - 100), 100u);
    EXPECT_EQ(reader->PresentFrom(0), video_.size());
}

// The heads of the volumes and the tail of the last one, as the download brings them early:
// a subtitle stored after the video reads back whole, without any of the video's data.
TEST_F(StoredEntryReaderTest, ReadsASubtitleAfterTheVideoFromTheHeadsAndTheTail) {
    // Only 320 bytes of each volume's head are present at first. Then the last 8192 bytes of the
    // last volume are added, or all of it when it is smaller.
    constexpr std::uint64_t kHead = 320, kTail = 8192;
    for (const SetKind& kind : kSets) {
        SCOPED_TRACE(kind.label);
        auto set = MakeLate(kind);
        const std::size_t last = set->Volumes() - 1;
        for (std::size_t v = 0; v < set->Volumes(); ++v)
            set->Mark(v, 0, kHead, true);
        auto reader = set->Reader("Film/movie.srt", kind.password);
        // Given the video's name, it looks for the entries stored after it. It has nothing to
        // report until the tail's headers are present.
        rar::SubtitlesAfter after(set->OpenFn(), set->PresentFn(), "Film/movie.mkv", kind.password);
        EXPECT_EQ(reader->Refresh(), rar::Status::NeedMore);
        EXPECT_FALSE(reader->Found());
        EXPECT_EQ(after.Refresh(), rar::Status::NeedMore);

        const std::uint64_t tail = std::min(kTail, set->VolumeSize(last));
        set->Mark(last, set->VolumeSize(last) - tail, tail, true);
        ASSERT_EQ(reader->Refresh(), rar::Status::Ok) << reader->ErrorText();
        ASSERT_EQ(reader->Size(), subtitle_.size());
        // The whole subtitle lies in the last volume, so it reads back without any of the video's
        // data.
        EXPECT_EQ(reader->Locate(0)->volume, last);
        EXPECT_EQ(reader->PresentFrom(0), subtitle_.size());
        rartest::Bytes read(subtitle_.size() + 16);
        ASSERT_EQ(reader->ReadAt(0, read.data(), read.size()), subtitle_.size());
        read.resize(subtitle_.size());
        EXPECT_EQ(read, subtitle_);
        // Both a single flipped bit and a buffer one byte short must fail the checksum.
        EXPECT_TRUE(reader->ChecksumMatches(read.data(), read.size()));
        read[7] ^= 1;
        EXPECT_FALSE(reader->ChecksumMatches(read.data(), read.size()));
        EXPECT_FALSE(reader->ChecksumMatches(read.data(), read.size() - 1));
        ASSERT_EQ(after.Refresh(), rar::Status::Ok) << after.ErrorText();
        ASSERT_EQ(after.Found().size(), 1u);
        EXPECT_EQ(after.Found()[0].name, "Film/movie.srt");
        EXPECT_EQ(after.Found()[0].size, subtitle_.size());
        EXPECT_TRUE(after.Found()[0].stored);

        // One absent byte inside the subtitle: nothing from there on is claimed.
        const auto where = reader->Locate(500);
        ASSERT_TRUE(where);
        set->Mark(where->volume, where->offset, 1, false);
        // Plain data may run up to the hole at 500. Encrypted data may stop earlier, at a block
        // boundary.
        const std::uint64_t run = reader->PresentFrom(0);
        EXPECT_LE(run, 500u);
        EXPECT_EQ(reader->ReadAt(0, read.data(), read.size()), run);
    }
}

TEST_F(StoredEntryReaderTest, ADamagedHeaderAfterTheVideoIsReportedNotRead) {
    // A plain multi-volume set, so the name stands in the header as readable bytes that
    // std::search can find.
    auto set = MakeLate(kSets[1]);
    set->MarkAll();
    // The subtitle's name in its header, in the last volume.
    const std::size_t last = set->Volumes() - 1;
    const rartest::Bytes bytes = rartest::ReadFile(set->Path(last));
    const std::string name = "Film/movie.srt";
    const auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(at, bytes.end());
    set->Damage(last, static_cast<std::uint64_t>(at - bytes.begin()));
    auto reader = set->Reader(name, "");
    EXPECT_EQ(reader->Refresh(), rar::Status::Damaged);
    // The error names the damaged volume by its 1-based number.
    EXPECT_NE(reader->ErrorText().find("volume " + std::to_string(last + 1)), std::string::npos)
        << reader->ErrorText();
    EXPECT_EQ(reader->PresentFrom(0), 0u);
    rar::SubtitlesAfter after(set->OpenFn(), set->PresentFn(), "Film/movie.mkv", "");
    EXPECT_EQ(after.Refresh(), rar::Status::Damaged);
    EXPECT_TRUE(after.Found().empty());
}

TEST_F(StoredEntryReaderTest, RefusesWhatItCannotRead) {
    auto encrypted = Make(kSets[2]);
    encrypted->MarkAll();
    // Without a password the reader reports PasswordRequired, and with a wrong one BadPassword.
    // With sealed headers even the headers need the password.
    EXPECT_EQ(encrypted->Reader("Film/movie.mkv", "")->Refresh(), rar::Status::PasswordRequired);
    EXPECT_EQ(encrypted->Reader("Film/movie.mkv", "wrong")->Refresh(), rar::Status::BadPassword);
    auto sealed = Make(kSets[4]);
    sealed->MarkAll();
    EXPECT_EQ(sealed->Reader("Film/movie.mkv", "")->Refresh(), rar::Status::PasswordRequired);
    // A name that no entry has is reported as Damaged, and the error text names it.
    auto reader = encrypted->Reader("Film/other.mkv", "geheim");
    EXPECT_EQ(reader->Refresh(), rar::Status::Damaged);
    EXPECT_NE(reader->ErrorText().find("other.mkv"), std::string::npos);

    rar::FileSource packed;
    ASSERT_TRUE(packed.Open(rartest::CorpusPath("rar5_compressed.rar")));
    // A single corpus volume that is wholly present. Its entry is compressed, not stored, so the
    // reader reports it as unsupported.
    rar::StoredEntryReader compressed(
        [&](std::size_t v) { return v == 0 ? &packed : nullptr; },
        [&](std::size_t v, std::uint64_t off) { return v == 0 ? packed.Size() - off : 0; }, "", "");
    EXPECT_EQ(compressed.Refresh(), rar::Status::Unsupported);
}

} // namespace
