/*
 * Checks the naming rules and the media type filter without any files: a set of names stands in
 * for the shared folder, and each table row gives the input, the names in use and the expected
 * result.
 */
#include "names.hpp"

#include <gtest/gtest.h>
#include <set>
#include <vector>

using velmora::share::copy_name;

TEST(ShareNames, FromTheFilesOwnNameAndType) {
    struct Case {
        const char* file;
        const char* mime;
        std::set<std::string> taken;
        const char* name;
    };
    // In "photo.png.jpeg" the inner "png" differs from "jpeg", so it stays in the stem.
    for (const auto& c : std::vector<Case>{
             {"clip.mov", "video/quicktime", {}, "clip.mov"},
             {"Holiday.MOV", "video/quicktime", {}, "Holiday.MOV"}, // keeps its case
             {"clip.mov.MOV", "video/quicktime", {}, "clip.MOV"},   // one extension, not two
             {"photo.png.jpeg", "image/jpeg", {}, "photo.png.jpeg"},
             {". . .png", "image/png", {}, "Shared.png"},               // only dots and spaces
             {"...", "", {}, "Shared"},
             {"IMG_0001", "image/jpeg", {}, "IMG_0001.jpeg"},          // no extension: by type
             {"notes", "application/x-unknown", {}, "notes"},
             {"..hidden.wav", "audio/wav", {}, "hidden.wav"},
             {"clip.mov", "video/quicktime", {"clip.mov"}, "clip 2.mov"},
             {"clip.mov", "video/quicktime", {"clip.mov", "clip 2.mov"}, "clip 3.mov"},
             {"IMG", "image/jpeg", {"IMG.jpeg"}, "IMG 2.jpeg"},
         }) {
        // Matches the full name with its extension, case included. `first` is left at 1, so the
        // plain name is tried before "clip 2.mov".
        auto taken = [&](const std::string& n) { return c.taken.contains(n); };
        EXPECT_EQ(copy_name(c.file, c.mime, taken), c.name) << c.file;
    }
}

TEST(ShareNames, KindsAreVideoAudioAndPicturesOnly) {
    EXPECT_EQ(velmora::share::media_kind("video/mp4"), "video");
    EXPECT_EQ(velmora::share::media_kind("audio/x-wav"), "audio");
    EXPECT_EQ(velmora::share::media_kind("image/heic"), "image");
    EXPECT_EQ(velmora::share::media_kind("text/plain"), "");
    EXPECT_EQ(velmora::share::media_kind("application/pdf"), "");
    // An empty type is what the sheet passes on for a file whose type can't be read, and such a
    // file is skipped.
    EXPECT_EQ(velmora::share::media_kind(""), "");
}
