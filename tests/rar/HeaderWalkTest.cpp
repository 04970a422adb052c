// The header walk over volumes with holes, on the real archiver's archives: it must find every
// header with only the headers' bytes present, and end damaged headers with a message.

#include "rar/HeaderWalk.h"

#include "rar/RarTestUtil.h"
#include "rar/SubtitlesAfter.h"
#include "rar/VolumeReader.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// What stands in a volume where a byte is absent: a walk that used it would show it.
constexpr std::uint8_t kAbsentByte = 0xEE;
// No archive here has more headers than this; a walk that goes on is looping.
constexpr int kMaxSteps = 10000;

// Volumes in memory with only some of their bytes present; the absent ones are overwritten.
class HoleyVolumes {
public:
    explicit HoleyVolumes(std::vector<rartest::Bytes> volumes) : whole_(std::move(volumes)) {
        for (const rartest::Bytes& v : whole_) {
            present_.emplace_back(v.size(), false);
            shown_.emplace_back(v.size(), kAbsentByte);
        }
    }
    static HoleyVolumes FromCorpus(const std::vector<std::string>& names) {
        std::vector<rartest::Bytes> volumes;
        for (const std::string& name : names)
            volumes.push_back(rartest::ReadFile(rartest::CorpusPath(name)));
        return HoleyVolumes(std::move(volumes));
    }

    void Mark(std::size_t v, std::uint64_t from, std::uint64_t length) {
        const std::uint64_t end = std::min<std::uint64_t>(from + length, whole_[v].size());
        for (std::uint64_t i = from; i < end; ++i) {
            present_[v][i] = true;
            shown_[v][i] = whole_[v][i];
        }
    }
    // Every byte that is not an entry's data: the headers, as a full reading finds them.
    void MarkHeaders(const std::string& password) {
        for (std::size_t v = 0; v < whole_.size(); ++v) {
            Mark(v, 0, whole_[v].size());
            for (const rar::Entry& e : WholeVolume(v, password))
                Unmark(v, e.dataOffset, e.packedSize);
        }
    }
    void Unmark(std::size_t v, std::uint64_t from, std::uint64_t length) {
        const std::uint64_t end = std::min<std::uint64_t>(from + length, whole_[v].size());
        for (std::uint64_t i = from; i < end; ++i) {
            present_[v][i] = false;
            shown_[v][i] = kAbsentByte;
        }
    }
    void Flip(std::size_t v, std::uint64_t at) { shown_[v][at] ^= 0x55; }
    std::size_t Volumes() const { return whole_.size(); }
    std::uint64_t Size(std::size_t v) const { return whole_[v].size(); }

    // The file entries of volume `v` read from all its bytes.
    std::vector<rar::Entry> WholeVolume(std::size_t v, const std::string& password) {
        rar::MemorySource source(whole_[v]);
        rar::VolumeReader reader(source);
        reader.SetPassword(password);
        EXPECT_EQ(reader.ReadArchiveHeader(), rar::Status::Ok);
        std::vector<rar::Entry> out;
        rar::Entry e;
        for (int i = 0; i < kMaxSteps && reader.ReadNext(e) == rar::Status::Ok; ++i)
            out.push_back(e);
        return out;
    }

    // The volumes as they are now (a later Mark or Flip needs new functions).
    rar::VolumeOpenFn OpenFn() {
        sources_.clear();
        for (const rartest::Bytes& v : shown_)
            sources_.push_back(std::make_shared<rar::MemorySource>(v));
        return [this](std::size_t v) {
            return v < sources_.size() ? sources_[v].get() : nullptr;
        };
    }
    rar::PresentRunFn PresentFn() const {
        return [this](std::size_t v, std::uint64_t off) {
            return Run(v, off);
        };
    }
    std::unique_ptr<rar::HeaderWalk> Walk(const std::string& password) {
        return std::make_unique<rar::HeaderWalk>(OpenFn(), PresentFn(), password);
    }

    std::uint64_t Run(std::size_t v, std::uint64_t offset) const {
        if (v >= present_.size())
            return 0;
        std::uint64_t end = offset;
        while (end < present_[v].size() && present_[v][end])
            ++end;
        return end - offset;
    }

private:
    std::vector<rartest::Bytes> whole_;
    std::vector<std::vector<bool>> present_;
    std::vector<rartest::Bytes> shown_;
    std::vector<std::shared_ptr<rar::MemorySource>> sources_;
};

struct Walked {
    std::vector<std::pair<std::size_t, rar::Entry>> entries;
    rar::Status end = rar::Status::Ok;
};

Walked WalkAll(rar::HeaderWalk& walk) {
    Walked out;
    for (int i = 0; i < kMaxSteps; ++i) {
        rar::Entry e;
        std::size_t volume = 0;
        out.end = walk.Next(e, volume);
        if (out.end != rar::Status::Ok)
            return out;
        out.entries.emplace_back(volume, e);
    }
    ADD_FAILURE() << "the walk did not end";
    return out;
}

struct CorpusSet {
    const char* label;
    std::vector<std::string> volumes;
    const char* password;
};

const CorpusSet kCorpusSets[] = {
    {"rar4, 4 volumes, a packed file over three",
     {"rar_multivolume.part0001.rar", "rar_multivolume.part0002.rar",
      "rar_multivolume.part0003.rar", "rar_multivolume.part0004.rar"},
     ""},
    {"rar5, 8 volumes",
     {"rar5_multiarchive.part01.rar", "rar5_multiarchive.part02.rar",
      "rar5_multiarchive.part03.rar", "rar5_multiarchive.part04.rar",
      "rar5_multiarchive.part05.rar", "rar5_multiarchive.part06.rar",
      "rar5_multiarchive.part07.rar", "rar5_multiarchive.part08.rar"},
     ""},
    {"rar5, stored files", {"rar5_stored_manyfiles.rar"}, ""},
    {"rar4, sealed headers", {"rar_encryption_header.rar"}, "12345678"},
    {"rar5, sealed headers", {"rar5_encrypted_filenames.rar"}, "password"},
};

TEST(HeaderWalk, FindsEveryHeaderWithOnlyTheHeadersPresent) {
    for (const CorpusSet& set : kCorpusSets) {
        SCOPED_TRACE(set.label);
        HoleyVolumes volumes = HoleyVolumes::FromCorpus(set.volumes);
        std::vector<std::pair<std::size_t, rar::Entry>> expected;
        for (std::size_t v = 0; v < volumes.Volumes(); ++v)
            for (const rar::Entry& e : volumes.WholeVolume(v, set.password))
                if (e.kind == rar::EntryKind::File)
                    expected.emplace_back(v, e);
        ASSERT_GE(expected.size(), 2u);

        volumes.MarkHeaders(set.password);
        const Walked walked = WalkAll(*volumes.Walk(set.password));
        EXPECT_EQ(walked.end, rar::Status::EndOfArchive);
        ASSERT_EQ(walked.entries.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].second.name);
            EXPECT_EQ(walked.entries[i].first, expected[i].first);
            EXPECT_EQ(walked.entries[i].second.name, expected[i].second.name);
            EXPECT_EQ(walked.entries[i].second.dataOffset, expected[i].second.dataOffset);
            EXPECT_EQ(walked.entries[i].second.packedSize, expected[i].second.packedSize);
            EXPECT_EQ(walked.entries[i].second.splitBefore, expected[i].second.splitBefore);
        }
    }
}

// A piece that goes on in the next volume ends its volume: the end block after it is not
// needed, the next volume's head is.
TEST(HeaderWalk, GoesOnFromTheHeadsOfTheVolumesAsTheyArrive) {
    HoleyVolumes volumes = HoleyVolumes::FromCorpus(kCorpusSets[0].volumes);
    constexpr std::uint64_t kHead = 512;
    volumes.Mark(0, 0, kHead);
    volumes.Mark(3, 0, volumes.Size(3));
    auto walk = volumes.Walk("");
    Walked walked = WalkAll(*walk);
    EXPECT_EQ(walked.end, rar::Status::NeedMore);
    ASSERT_EQ(walked.entries.size(), 1u);
    EXPECT_TRUE(walked.entries[0].second.splitAfter);
    EXPECT_EQ(walk->Volume(), 1u);

    volumes.Mark(1, 0, kHead);
    volumes.Mark(2, 0, kHead);
    walk = volumes.Walk("");
    walked = WalkAll(*walk);
    // The large file's last piece is in volume 3; the next header lies after its data.
    EXPECT_EQ(walked.end, rar::Status::NeedMore);
    const auto [lastVolume, lastPiece] = walked.entries.back();
    EXPECT_EQ(lastVolume, 2u);
    EXPECT_TRUE(lastPiece.splitBefore && !lastPiece.splitAfter);

    const std::uint64_t dataEnd = lastPiece.dataOffset + lastPiece.packedSize;
    volumes.Mark(2, dataEnd, volumes.Size(2) - dataEnd);
    walked = WalkAll(*volumes.Walk(""));
    EXPECT_EQ(walked.end, rar::Status::EndOfArchive);
    EXPECT_EQ(walked.entries.back().first, 3u);
    EXPECT_EQ(walked.entries.back().second.name, "testemptydir");
}

// Every single damaged byte of the headers ends the walk in bounded steps with an outcome, and
// a damage it notices comes with the volume in its message.
TEST(HeaderWalk, DamagedHeadersEndTheWalk) {
    const CorpusSet& set = kCorpusSets[2];
    HoleyVolumes clean = HoleyVolumes::FromCorpus(set.volumes);
    clean.MarkHeaders("");
    int damaged = 0;
    for (std::uint64_t at = 0; at < clean.Size(0); ++at) {
        if (clean.Run(0, at) == 0)
            continue;
        HoleyVolumes volumes = clean;
        volumes.Flip(0, at);
        auto walk = volumes.Walk("");
        const Walked walked = WalkAll(*walk);
        if (walked.end == rar::Status::Damaged) {
            ++damaged;
            EXPECT_EQ(walk->ErrorText().rfind("volume 1: ", 0), 0u) << walk->ErrorText();
        }
    }
    EXPECT_GT(damaged, 0);
}

TEST(SubtitlesAfter, ListsTheSubtitlesAfterTheEntryFromHeadAndTail) {
    constexpr std::uint64_t kVideo = 200000, kHead = 256, kTail = 2000;
    HoleyVolumes volumes({rartest::ArchiveWithLateSubtitles(kVideo)});
    volumes.Mark(0, 0, kHead);
    auto after = std::make_unique<rar::SubtitlesAfter>(volumes.OpenFn(), volumes.PresentFn(),
                                                       "./movie.mkv", "");
    EXPECT_EQ(after->Refresh(), rar::Status::NeedMore);
    EXPECT_TRUE(after->EntrySeen());
    EXPECT_TRUE(after->Found().empty());

    volumes.Mark(0, volumes.Size(0) - kTail, kTail);
    after = std::make_unique<rar::SubtitlesAfter>(volumes.OpenFn(), volumes.PresentFn(),
                                                  "movie.mkv", "");
    ASSERT_EQ(after->Refresh(), rar::Status::Ok) << after->ErrorText();
    ASSERT_EQ(after->Found().size(), 2u);
    EXPECT_EQ(after->Found()[0].name, "Subs/movie.en.ass");
    EXPECT_EQ(after->Found()[0].size, 90u);
    EXPECT_FALSE(after->Found()[0].stored);
    EXPECT_EQ(after->Found()[1].name, "movie.srt");
    EXPECT_EQ(after->Found()[1].size, 70u);
    EXPECT_TRUE(after->Found()[1].stored);

    // An entry the set does not hold has nothing after it.
    rar::SubtitlesAfter other(volumes.OpenFn(), volumes.PresentFn(), "other.mkv", "");
    EXPECT_EQ(other.Refresh(), rar::Status::Ok);
    EXPECT_FALSE(other.EntrySeen());
    EXPECT_TRUE(other.Found().empty());
}

} // namespace
