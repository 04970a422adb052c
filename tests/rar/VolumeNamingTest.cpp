// What a volume's name says: whether it is one of a set's volumes, the first of them, which
// naming the set follows and the name the set's volumes share. The decompressor, the extractor
// and the count of downloaded videos decide by these.

#include "rar/VolumeNaming.h"

#include <gtest/gtest.h>

namespace {

TEST(VolumeNaming, WhatAVolumeNameSays) {
    struct Case {
        const char* path;
        bool volume;
        bool first;
        bool newNaming;
        const char* set;
    };
    const Case cases[] = {
        {"/v/movie.part1.rar", true, true, true, "movie"},
        {"/v/Movie.Part01.RAR", true, true, true, "movie"},
        {"/v/movie.part0001.rar", true, true, true, "movie"},
        {"/v/movie.part2.rar", true, false, true, "movie"},
        {"/v/movie.part10.rar", true, false, true, "movie"},
        {"/v/movie.part11.rar", true, false, true, "movie"},
        {"/v/movie.part0.rar", true, false, true, "movie"},
        {"/v/movie.part100000000000000000001.rar", true, false, true, "movie"}, // more than 64 bits
        {"/v/movie.rar", true, true, false, "movie"},
        {"/v/movie.part.rar", true, true, false, "movie.part"},
        {"/v/part1.rar", true, true, false, "part1"},
        {"/v/movie.r00", true, false, false, "movie"},
        {"/v/MOVIE.R00", true, false, false, "movie"},
        {"/v/movie.z99", true, false, false, "movie"},
        {"/v/movie.q00", false, false, false, ""},
        {"/v/movie.r0", false, false, false, ""},
        {"/v/movie.r000", false, false, false, ""},
        {"/v/movie.avi", false, false, false, ""},
        {"/v/movie", false, false, false, ""},
        // Only the file name counts, never a folder before it.
        {"/v.part1.rar/movie", false, false, false, ""},
        {"/v.rar/movie.avi", false, false, false, ""},
        {"/v.part2.rar/movie.rar", true, true, false, "movie"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(rar::IsVolumeName(c.path), c.volume);
        EXPECT_EQ(rar::IsFirstVolumeName(c.path), c.first);
        EXPECT_EQ(rar::LooksLikeNewNaming(c.path), c.newNaming);
        EXPECT_EQ(rar::VolumeSetName(c.path), c.set);
    }
}

} // namespace
