/*
 * Free functions that hold the player window's buffering arithmetic; they share no state, so every
 * result depends only on the arguments. Two models sit side by side. DecideBuffering and
 * BufferProgress compare VLC's position with the download's overall percentage. PlayByte, Ahead,
 * DecideBufferingAhead and AheadProgress instead look at the run of present bytes after the byte
 * being played. In that chain PlayByte's result feeds Ahead, and the resulting TAhead feeds both
 * the decision and the progress.
 */
#include "player/BufferingDecision.h"

#include <algorithm>
#include <cmath>
#include <limits>

// A non-finite value gives 0. Clamping to the int range before the cast keeps the conversion
// defined. For example, 2.5 gives 2 and 3.5 gives 4.
int RoundHalfEven(double value) {
    if (!std::isfinite(value))
        return 0;
    constexpr double lowest = std::numeric_limits<int>::min();
    constexpr double highest = std::numeric_limits<int>::max();
    // std::nearbyint rounds in the default mode, to nearest with halves to even.
    return static_cast<int>(std::clamp(std::nearbyint(value), lowest, highest));
}

// For example, 3725 gives hours 1, minutes 62 - 60 = 2 and rest 3725 - 3600 - 120 = 5, so
// "01:02:05". Hours above 99 print with more digits.
QString FormatSeconds(int seconds) {
    if (seconds == 0)
        return QStringLiteral("00:00:00");
    const int hours = seconds / 3600;
    const int minutes = seconds / 60 - hours * 60;
    const int rest = seconds - hours * 3600 - minutes * 60;
    return QString::asprintf("%.2d:%.2d:%.2d", hours, minutes, rest);
}

TBufferingDecision DecideBuffering(const TBufferingInput& input) {
    TBufferingDecision decision;
    if (!input.volumeInTransfer)
        return decision;
    if (input.length == 0) {
        // With no known length there is no margin to compute, so only a position at 0.95 or later
        // buffers.
        decision.buffer = !input.userPaused && input.position >= UnknownLengthBufferPosition;
        return decision;
    }
    if (input.position <= 0)
        return decision;
    decision.hasMargin = true;
    // For example, overallPercent 50 and position 0.49 give (50 - 0.3) / 100 - 0.49 = 0.007. That
    // is at or below 0.01, so playback buffers unless the user paused.
    decision.margin = (input.overallPercent - OverallPercentReserve) / 100 - input.position;
    decision.buffer = !input.userPaused && decision.margin <= BufferingMargin;
    return decision;
}

TBufferProgress BufferProgress(double overallPercent, double startPercent) {
    const double gain = overallPercent - startPercent;
    TBufferProgress progress;
    // A gain of 0.5 points times 1000 is 500, which is BufferBarMax, so the bar fills exactly when
    // the gain alone ends the wait.
    progress.bar = std::clamp(RoundHalfEven(gain * 1000), 0, BufferBarMax);
    progress.resume = gain >= ResumeGainPercent || overallPercent >= 100;
    return progress;
}

int64_t PlayByte(double position, int64_t served, int64_t size) {
    if (size <= 0 || !std::isfinite(position))
        return 0;
    // For example, position 0.5, size 1000 and served 400 give an estimate of 500, which is cut to
    // 400.
    const auto estimate = static_cast<int64_t>(std::clamp(position, 0.0, 1.0) * size);
    return std::clamp<int64_t>(estimate, 0, std::max<int64_t>(served, 0));
}

TAhead Ahead(int64_t playByte, int64_t presentAfter, int64_t size, double lengthMs) {
    TAhead ahead;
    if (size <= 0)
        return ahead;
    const double whole = static_cast<double>(size);
    ahead.known = true;
    ahead.toEnd = playByte + presentAfter >= size;
    ahead.play = std::clamp(static_cast<double>(playByte) / whole, 0.0, 1.0);
    ahead.ahead = std::clamp(static_cast<double>(presentAfter) / whole, 0.0, 1.0);
    // Seconds of playing time as a share of the video, where its length is known.
    const auto seconds = [lengthMs](double s) {
        return lengthMs > 0 ? s * 1000 / lengthMs : 0;
    };
    // With lengthMs 60000, need is max(0.013, 0.05) = 0.05 and resumeAt is 0.05 + max(0.005, 0.05)
    // = 0.1. With no known length, need is 0.013 and resumeAt is 0.018.
    ahead.need =
        std::max(BufferingMargin + OverallPercentReserve / 100, seconds(AheadReserveSeconds));
    ahead.resumeAt = ahead.need + std::max(ResumeGainPercent / 100, seconds(AheadResumeSeconds));
    return ahead;
}

TBufferingDecision DecideBufferingAhead(const TBufferingInput& input, const TAhead& ahead) {
    TBufferingDecision decision;
    if (!input.volumeInTransfer || !ahead.known || ahead.toEnd || ahead.play <= 0)
        return decision;
    decision.hasMargin = true;
    decision.margin = ahead.ahead - ahead.need;
    decision.buffer = !input.userPaused && ahead.ahead <= ahead.need;
    return decision;
}

TBufferProgress AheadProgress(const TAhead& now, double startAhead) {
    TBufferProgress progress;
    const double span = now.resumeAt - startAhead;
    // A span of zero or less counts as done and fills the bar. For example, startAhead 0.04,
    // resumeAt 0.1 and ahead 0.07 give 0.5, which is bar 250.
    const double done = span > 0 ? (now.ahead - startAhead) / span : 1.0;
    progress.bar = std::clamp(RoundHalfEven(done * BufferBarMax), 0, BufferBarMax);
    progress.resume = now.toEnd || now.ahead >= now.resumeAt;
    return progress;
}
