/*
 * Tests TDoneRanges, which keeps a sorted list of disjoint done byte ranges for each volume
 * number. It can save one volume's list to a file and load it back under another volume number.
 * Adding a range merges it with any range it overlaps or touches. RunFrom and FirstGap tell how
 * much is done from an offset and where the next missing byte lies. A load whose file has a wrong
 * header, length or source, or holds bad lines, is refused and leaves that volume with no ranges.
 */
#include "download/TDoneRanges.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

using TRanges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(DoneRanges, JoinsTouchingAndOverlappingRanges) {
    struct Case {
        const char* label;
        TRanges added; // [from, end)
        TRanges expected;
    } cases[] = {
        {"apart", {{0, 10}, {20, 30}}, {{0, 10}, {20, 30}}},
        {"touching", {{0, 10}, {10, 20}}, {{0, 20}}},
        {"touching from below", {{10, 20}, {0, 10}}, {{0, 20}}},
        {"filling a gap", {{0, 10}, {20, 30}, {10, 20}}, {{0, 30}}},
        {"inside", {{0, 30}, {5, 6}}, {{0, 30}}},
        {"covering several", {{5, 6}, {8, 9}, {20, 21}, {0, 10}}, {{0, 10}, {20, 21}}},
        {"empty", {{7, 7}}, {}},
    };
    // Add takes a start and a length, so each [from, end) pair is passed as end - from; volume 2
    // must stay empty throughout.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TDoneRanges r;
        for (const auto& [from, end] : c.added)
            r.Add(3, from, end - from);
        EXPECT_EQ(r.Ranges(3), c.expected);
        EXPECT_TRUE(r.Ranges(2).empty());
    }
}

TEST(DoneRanges, RunsAndGaps) {
    TDoneRanges r;
    r.Add(0, 100, 50);
    r.Add(0, 200, 10);
    // With [100, 150) and [200, 210) done, offset 100 has 50 done bytes ahead and 149 has one; 150
    // is the exclusive end, so it has none, and so do 99 and volume 1.
    EXPECT_EQ(r.RunFrom(0, 99), 0u);
    EXPECT_EQ(r.RunFrom(0, 100), 50u);
    EXPECT_EQ(r.RunFrom(0, 149), 1u);
    EXPECT_EQ(r.RunFrom(0, 150), 0u);
    EXPECT_EQ(r.RunFrom(1, 100), 0u);
    // From 120 the first gap is the end of its run, 150; 160 is not done, so it is its own answer.
    EXPECT_EQ(r.FirstGap(0, 120), 150u);
    EXPECT_EQ(r.FirstGap(0, 160), 160u);
}

TEST(DoneRanges, KeepsTheLowestRangesWhenFull) {
    TDoneRanges r;
    // One more disjoint range than the limit is added, and the highest one, starting at Max x 10,
    // is the one dropped.
    for (std::uint64_t i = 0; i <= TDoneRanges::MaxRangesPerVolume; ++i)
        r.Add(0, i * 10, 5);
    const TRanges kept = r.Ranges(0);
    ASSERT_EQ(kept.size(), TDoneRanges::MaxRangesPerVolume);
    EXPECT_EQ(kept.back().first, (TDoneRanges::MaxRangesPerVolume - 1) * 10);
    // A single range spanning all the kept ones merges them into one.
    r.Add(0, 0, 10 * TDoneRanges::MaxRangesPerVolume); // joins them all again
    EXPECT_EQ(r.Ranges(0), (TRanges{{0, 10 * TDoneRanges::MaxRangesPerVolume}}));
}

TEST(DoneRanges, SavedVolumeRecordLoadsBackAndRubbishIsRefused) {
    const QString dir = testenv::MakeTempDir("doneranges");
    const QString path = dir + "/movie.part2.rar.ranges";
    TDoneRanges r;
    r.Add(1, 0, 4096);
    r.Add(1, 1 << 20, 77);
    r.Add(6, 0, 5); // another volume's ranges stay out of this record
    ASSERT_TRUE(r.SaveVolume(1, 2 << 20, "id 1\n", path));
    TDoneRanges back;
    // Loaded under volume 3, it holds only volume 1's ranges, which do not cover the full 2 MiB.
    ASSERT_TRUE(back.LoadVolume(3, 2 << 20, "id 1\n", path));
    EXPECT_EQ(back.Ranges(3), r.Ranges(1));
    EXPECT_TRUE(back.Ranges(6).empty());
    EXPECT_FALSE(back.Covers(3, 2 << 20));
    // Recorded for a volume of another length or source: refused.
    EXPECT_FALSE(back.LoadVolume(3, (2 << 20) + 1, "id 1\n", path));
    EXPECT_TRUE(back.Ranges(3).empty());
    EXPECT_FALSE(back.LoadVolume(3, 2 << 20, "id 2\n", path));
    EXPECT_TRUE(back.Ranges(3).empty());

    // The rubbish files are: no data, three numbers on a line, a non-number, an end before its
    // start, an end past the length of 100, a blank length, no source line, a wrong first line,
    // and a file past MaxSavedSize.
    const char* head = "tavilon volume ranges 1\nlength 100\nsource s\n";
    for (const QByteArray& text :
         {QByteArray(), QByteArray(head) + "0 10 5\n", QByteArray(head) + "0 x\n",
          QByteArray(head) + "10 5\n", QByteArray(head) + "90 101\n",
          QByteArray("tavilon volume ranges 1\nlength\nsource s\n0 5\n"),
          QByteArray("tavilon volume ranges 1\nlength 100\n0 5\n"),
          QByteArray("other\nlength 100\nsource s\n"),
          QByteArray(head) + QByteArray(TDoneRanges::MaxSavedSize, '1')}) {
        QFile f(dir + "/bad.ranges");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        // A range is added before each load, so the empty result below shows that a refused load
        // clears the volume.
        back.Add(0, 0, 5);
        EXPECT_FALSE(back.LoadVolume(0, 100, "s", dir + "/bad.ranges"))
            << text.left(60).toStdString();
        EXPECT_TRUE(back.Ranges(0).empty());
    }
    EXPECT_FALSE(back.LoadVolume(0, 100, "s", dir + "/missing.ranges"));

    QFile whole(dir + "/whole.ranges");
    ASSERT_TRUE(whole.open(QIODevice::WriteOnly));
    // Lines hold a start and an exclusive end, and they may overlap in any order: [50, 100) and
    // [0, 60) join into [0, 100), which covers 100 bytes but not 101.
    whole.write(QByteArray(head) + "50 100\n0 60\n");
    whole.close();
    ASSERT_TRUE(back.LoadVolume(0, 100, "s", dir + "/whole.ranges"));
    EXPECT_TRUE(back.Covers(0, 100));
    EXPECT_FALSE(back.Covers(0, 101));
}

} // namespace
