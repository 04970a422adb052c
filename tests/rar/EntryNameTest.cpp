// Entry names refused before anything is written, by the extractor and the decompressor alike,
// and the names that mark subtitle files.

#include "rar/EntryName.h"

#include <gtest/gtest.h>

namespace {

TEST(EntryName, Names) {
    struct Case {
        const char* name;
        bool safe;
    };
    // Windows device names fail when bare, with an extension, or as a folder part. Names that only
    // begin with one, like console.txt or com10, pass.
    const Case cases[] = {
        {"movie.avi", true},
        {"folder/sub/movie.avi", true},
        {"a/./b", true},
        {"..", false},
        {"../evil", false},
        {"a/../../evil", false},
        {"/etc/passwd", false},
        {"C:/windows/x", false},
        {"c:x", false},
        {"a/b:stream", false},
        {"CON", false},
        {"folder/nul.txt", false},
        {"com1", false},
        {"LPT9.doc", false},
        {"con.d/x", false},
        {"console.txt", true},
        {"com10", true},
        {"a\\b", false},
        {"", false},
        {"a\nb", false},
    };
    for (const Case& c : cases) {
        std::string why;
        // The reason in why is printed next to the name, so a mismatch shows the refusal that was
        // given.
        EXPECT_EQ(rar::IsSafeEntryName(c.name, why), c.safe) << c.name << ": " << why;
    }
    // Empty parts, dot parts and the trailing slash are dropped: a//./b/ gives a/b.
    EXPECT_EQ(rar::NormalizedEntryName("a//./b/"), "a/b");
}

TEST(EntryName, Subtitles) {
    // The subtitle extension must be the last one and needs a nonempty stem before it, in any
    // letter case, so .srt and Movie.srt.mkv fail.
    const std::pair<const char*, bool> cases[] = {
        {"Movie.srt", true},      {"Movie.en.SRT", true}, {"dir/Movie.Ass", true}, {"a.ssa", true},
        {"a.sub", true},          {"a.idx", true},        {"a.vtt", true},         {".srt", false},
        {"Movie.srt.mkv", false}, {"Moviesrt", false},    {"Movie.txt", false},    {"", false},
    };
    for (const auto& [name, subtitle] : cases)
        EXPECT_EQ(rar::IsSubtitleName(name), subtitle) << name;
}

} // namespace
