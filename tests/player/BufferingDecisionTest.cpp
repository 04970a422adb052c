// The player window's arithmetic: the buffering decision of the video timer, the progress and
// the end of a buffering, the time texts and the rounding.

#include "player/BufferingDecision.h"

#include <gtest/gtest.h>
#include <limits>
#include <ostream>

namespace {

// One row of the DecideBuffering table: the label gtest prints for a failing row, the input, and
// the expected decision. The margin is compared only where hasMargin is expected.
struct TDecisionCase {
    const char* what;
    TBufferingInput input;
    bool buffer;
    bool hasMargin;
    double margin;
};

// Lets gtest print a failing parameter by its label rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, const TDecisionCase& c) {
    return os << c.what;
}

// A length in ms, 90 minutes, for the rows that have a known length. Rows with length 0 have none.
constexpr double kLength = 5400000;

class DecideBufferingTest : public testing::TestWithParam<TDecisionCase> {};

// The rows fit margin = overallPercent / 100 − position − 0.003 (0.40 − 0.38 − 0.003 = 0.017),
// with buffering below 0.01: 0.0101 plays on, 0.0099 buffers. A user's pause keeps the margin but
// never buffers. Without a length, hasMargin is false and buffering starts at position 0.95.
TEST_P(DecideBufferingTest, FollowsTheTable) {
    const TDecisionCase& c = GetParam();
    const TBufferingDecision decision = DecideBuffering(c.input);
    EXPECT_EQ(decision.buffer, c.buffer);
    EXPECT_EQ(decision.hasMargin, c.hasMargin);
    // Rows without a margin leave decision.margin unchecked, since its value there carries no
    // meaning.
    if (c.hasMargin) {
        EXPECT_NEAR(decision.margin, c.margin, 1e-12);
    }
}

// {volumeInTransfer, userPaused, position, length, overallPercent}
INSTANTIATE_TEST_SUITE_P(
    Table, DecideBufferingTest,
    testing::Values(
        TDecisionCase{
            "margin 0.017 plays on", {true, false, 0.38, kLength, 40.0}, false, true, 0.017},
        TDecisionCase{
            "margin 0.007 buffers", {true, false, 0.39, kLength, 40.0}, true, true, 0.007},
        TDecisionCase{
            "margin 0.0101 plays on", {true, false, 0.3869, kLength, 40.0}, false, true, 0.0101},
        TDecisionCase{
            "margin 0.0099 buffers", {true, false, 0.3871, kLength, 40.0}, true, true, 0.0099},
        TDecisionCase{"a seek beyond the download buffers",
                      {true, false, 0.8, kLength, 40.0},
                      true,
                      true,
                      -0.403},
        TDecisionCase{
            "position 0 never buffers", {true, false, 0.0, kLength, 0.0}, false, false, 0},
        TDecisionCase{
            "no length below 0.95 plays on", {true, false, 0.94, 0, 1.0}, false, false, 0},
        TDecisionCase{"no length from 0.95 buffers", {true, false, 0.95, 0, 1.0}, true, false, 0},
        TDecisionCase{"no volume in transfer never buffers",
                      {false, false, 0.9, kLength, 40.0},
                      false,
                      false,
                      0},
        TDecisionCase{"no volume and no length never buffers",
                      {false, false, 0.99, 0, 40.0},
                      false,
                      false,
                      0},
        TDecisionCase{"the user's pause never buffers",
                      {true, true, 0.39, kLength, 40.0},
                      false,
                      true,
                      0.007},
        TDecisionCase{
            "the user's pause without length", {true, true, 0.97, 0, 40.0}, false, false, 0}));

// One BufferProgress row: the overall percent now, the percent when the buffering began, and the
// expected bar and resume.
struct TProgressCase {
    double overall;
    double start;
    int bar;
    bool resume;
};

// gtest's printer for this parameter, used in the names and messages of failing rows.
void PrintTo(const TProgressCase& c, std::ostream* os) {
    *os << c.overall << " from " << c.start;
}

class BufferProgressTest : public testing::TestWithParam<TProgressCase> {};

TEST_P(BufferProgressTest, FillsAndEnds) {
    const TProgressCase& c = GetParam();
    const TBufferProgress progress = BufferProgress(c.overall, c.start);
    EXPECT_EQ(progress.bar, c.bar) << c.overall << " from " << c.start;
    EXPECT_EQ(progress.resume, c.resume) << c.overall << " from " << c.start;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BufferProgressTest,
    testing::Values(TProgressCase{40.0, 40.0, 0, false}, TProgressCase{40.25, 40.0, 250, false},
                    TProgressCase{40.49, 40.0, 490, false}, TProgressCase{40.5, 40.0, 500, true},
                    TProgressCase{99.9, 99.8, 100, false}, TProgressCase{100.0, 99.8, 200, true}));

// Reading from the volumes: the run of present bytes after the byte VLC plays decides. The
// download here has every byte up to `edge`; libVLC's read-ahead serves up to `served`.
TEST(AheadTest, BuffersOnTheRunAfterThePlayedByteNotAfterTheReadAhead) {
    // A size of a million bytes makes a share of the video a plain byte count: position 0.6 is
    // byte 600000.
    constexpr int64_t size = 1000000;
    constexpr double minute = 60000, twoHours = 7200000; // lengths in ms
    // With one minute, 3 s is 5 % of the video. Position 0.6 leaves a run of 40000 bytes (2.4 s),
    // so it buffers. With two hours the 1.3 % bound decides: 12000 bytes (1.2 %) buffers, 20000 (2
    // %) does not. With length 0 only 1.3 % counts, so 40000 (4 %) plays on.
    struct Case {
        const char* label;
        double position;
        int64_t served, edge;
        double length;
        bool buffer;
    } cases[] = {
        {"read ahead to the edge, plenty after the play byte", 0.3, 640000, 640000, minute, false},
        {"read ahead to the edge, under 3 s after the play byte", 0.6, 640000, 640000, minute,
         true},
        {"a seek to 3/4 with nothing there", 0.75, 750000, 0, minute, true},
        {"a seek to 3/4, the region after it in", 0.75, 750000, 850000, minute, false},
        {"a position beyond the read is taken at the read", 0.9, 500000, 600000, minute, false},
        {"under 3 s counts only with a length", 0.75, 800000, 790000, 0, false},
        {"a long video: 1.3 % of it", 0.75, 800000, 762000, twoHours, true},
        {"a long video: more than 1.3 %", 0.75, 800000, 770000, twoHours, false},
        {"the start never buffers", 0, 0, 0, minute, false},
        {"the rest of the video is in", 0.995, size, size, minute, false},
    };
    // Each case is checked three times, and a user's pause or no volume in transfer must never
    // buffer, whatever the run.
    for (const Case& c : cases) {
        TBufferingInput input;
        input.volumeInTransfer = true;
        // The play byte is position × size, capped at served. Position 0.9 with 500000 served
        // gives 500000, so the run up to 600000 (6 s of a minute) plays on.
        const int64_t play = PlayByte(c.position, c.served, size);
        // The run is clipped at 0 where the edge lies before the play byte, as in the seek to 3/4
        // with edge 0.
        const TAhead ahead = Ahead(play, std::max<int64_t>(0, c.edge - play), size, c.length);
        EXPECT_EQ(DecideBufferingAhead(input, ahead).buffer, c.buffer) << c.label;
        input.userPaused = true;
        EXPECT_FALSE(DecideBufferingAhead(input, ahead).buffer) << c.label << ", paused";
        input.userPaused = false;
        input.volumeInTransfer = false;
        EXPECT_FALSE(DecideBufferingAhead(input, ahead).buffer) << c.label << ", not in transfer";
    }
    // A NaN position gives play byte 0, and a size of 0 leaves the run unknown.
    EXPECT_EQ(PlayByte(std::nan(""), 500, size), 0);
    EXPECT_FALSE(Ahead(10, 10, 0, minute).known);
}

TEST(AheadTest, ABufferingEndsOnceTheRunHoldsThreeSecondsMore) {
    constexpr int64_t size = 1000000;
    // One minute: a run of 3 s is 5 % of the video; the buffering ends at 10 %.
    struct Case {
        int64_t presentAfter;
        int bar;
        bool resume;
    } cases[] = {{0, 0, false}, {50000, 250, false}, {99000, 495, false}, {100000, 500, true}};
    for (const Case& c : cases) {
        // Here bar = 500 × presentAfter / 100000: 99000 gives 495. 100000, 10 % of the video,
        // gives 500 and the resume.
        const TBufferProgress progress =
            AheadProgress(Ahead(500000, c.presentAfter, size, 60000), 0);
        EXPECT_EQ(progress.bar, c.bar) << c.presentAfter;
        EXPECT_EQ(progress.resume, c.resume) << c.presentAfter;
    }
    // The run reaching the end ends it whatever its length.
    EXPECT_TRUE(AheadProgress(Ahead(990000, 10000, size, 60000), 0).resume);
}

TEST(FormatSecondsTest, GivesHoursMinutesSeconds) {
    EXPECT_EQ(FormatSeconds(0), QStringLiteral("00:00:00"));
    // 3725.4 s rounds to 3725, which is 1 h 2 min 5 s.
    EXPECT_EQ(FormatSeconds(RoundHalfEven(3725400 / 1000.0)), QStringLiteral("01:02:05"));
    EXPECT_EQ(FormatSeconds(RoundHalfEven(5400000 / 1000.0)), QStringLiteral("01:30:00"));
    EXPECT_EQ(FormatSeconds(59), QStringLiteral("00:00:59"));
    // Hours are neither wrapped nor cut to two digits: 360000 s shows as 100 h.
    EXPECT_EQ(FormatSeconds(360000), QStringLiteral("100:00:00"));
}

// Halves go to the even neighbour, also below zero, and values past int's range saturate at its
// maximum.
TEST(RoundHalfEvenTest, SendsHalvesToTheEvenNeighbour) {
    EXPECT_EQ(RoundHalfEven(0.5), 0);
    EXPECT_EQ(RoundHalfEven(1.5), 2);
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(3725.5), 3726);
    EXPECT_EQ(RoundHalfEven(2.4999), 2);
    EXPECT_EQ(RoundHalfEven(-1.5), -2);
    EXPECT_EQ(RoundHalfEven(1e300), std::numeric_limits<int>::max());
}

} // namespace
