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
    EXPECT_EQ(r.RunFrom(0, 99), 0u);
    EXPECT_EQ(r.RunFrom(0, 100), 50u);
    EXPECT_EQ(r.RunFrom(0, 149), 1u);
    EXPECT_EQ(r.RunFrom(0, 150), 0u);
    EXPECT_EQ(r.RunFrom(1, 100), 0u);
    EXPECT_EQ(r.FirstGap(0, 120), 150u);
    EXPECT_EQ(r.FirstGap(0, 160), 160u);
}

TEST(DoneRanges, KeepsTheLowestRangesWhenFull) {
    TDoneRanges r;
    for (std::uint64_t i = 0; i <= TDoneRanges::MaxRangesPerVolume; ++i)
        r.Add(0, i * 10, 5);
    const TRanges kept = r.Ranges(0);
    ASSERT_EQ(kept.size(), TDoneRanges::MaxRangesPerVolume);
    EXPECT_EQ(kept.back().first, (TDoneRanges::MaxRangesPerVolume - 1) * 10);
    r.Add(0, 0, 10 * TDoneRanges::MaxRangesPerVolume); // joins them all again
    EXPECT_EQ(r.Ranges(0), (TRanges{{0, 10 * TDoneRanges::MaxRangesPerVolume}}));
}

TEST(DoneRanges, SavedRecordLoadsBackAndRubbishIsRefused) {
    const QString dir = testenv::MakeTempDir("doneranges");
    TDoneRanges r;
    r.Add(0, 0, 4096);
    r.Add(6, 1 << 20, 77);
    ASSERT_TRUE(r.Save(dir + "/set.done"));
    TDoneRanges back;
    ASSERT_TRUE(back.Load(dir + "/set.done"));
    EXPECT_EQ(back.Ranges(0), r.Ranges(0));
    EXPECT_EQ(back.Ranges(6), r.Ranges(6));

    for (const char* text :
         {"", "tavilon done ranges 1\n0 10 5\n", "tavilon done ranges 1\n0 x 5\n",
          "tavilon done ranges 1\n999999999 0 5\n", "other\n0 0 5\n"}) {
        QFile f(dir + "/bad.done");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        EXPECT_FALSE(back.Load(dir + "/bad.done")) << text;
        EXPECT_TRUE(back.Ranges(0).empty());
    }
    EXPECT_FALSE(back.Load(dir + "/missing.done"));
}

} // namespace
