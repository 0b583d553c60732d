/*
 * Sends one 200 MiB buffer through the fs commands twice: first with a single write_file and
 * read_file, then through an open resource in 4 MiB slices. The rid that open returns ties
 * together the writes, reads, seeks and the close, and the file position moves on with each slice,
 * so the loops must run in order. The sliced file is closed after writing and opened again for
 * reading, so the second half starts at offset 0.
 */
#include "harness.hpp"

using namespace fs_test;

namespace {

constexpr std::size_t mib = 1024 * 1024;
constexpr std::size_t slice = 4 * mib;

// 200 MiB that differ at every offset, so a misplaced or repeated slice shows.
Bytes large_content() {
    Bytes b(200 * mib);
    // The state must not start at zero: the shifts and xors below would keep it zero and fill the
    // buffer with equal bytes. A fixed start gives the same content on each run.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& byte : b) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        byte = static_cast<std::uint8_t>(x);
    }
    return b;
}

TEST_F(FsHarness, A200MiBFileRoundTripsWholeAndInSlices) {
    const Bytes data = large_content();

    ok(call("plugin:fs|write_file", Body(data), {{"path", lib("whole.bin")}}));
    EXPECT_EQ(stdfs::file_size(library / "whole.bin"), data.size());
    Bytes back = ok_bytes(fs("read_file", {{"path", lib("whole.bin")}}));
    ASSERT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
    back = {};

    json w = ok(fs("open", {{"path", lib("sliced.bin")},
                            {"options", {{"write", true}, {"create", true}, {"truncate", true}}}}));
    for (std::size_t at = 0; at < data.size(); at += slice) {
        // 200 MiB is exactly 50 slices; the min would shorten a last slice if the sizes stopped
        // dividing evenly.
        Bytes piece(data.begin() + at, data.begin() + std::min(at + slice, data.size()));
        auto r = call("plugin:fs|write", Body(std::move(piece)), {{"rid", w.dump()}});
        ASSERT_EQ(ok(r), std::min(slice, data.size() - at)) << "at " << at;
    }
    ok(call("plugin:resources|close", Body(json{{"rid", w}})));
    EXPECT_EQ(stdfs::file_size(library / "sliced.bin"), data.size());

    json r = ok(fs("open", {{"path", lib("sliced.bin")}, {"options", {{"read", true}}}}));
    for (std::size_t at = 0; at < data.size(); at += slice) {
        Bytes piece = ok_bytes(fs("read", {{"rid", r}, {"len", slice}}));
        ASSERT_EQ(piece.size(), std::min(slice, data.size() - at)) << "at " << at;
        ASSERT_TRUE(std::equal(piece.begin(), piece.end(), data.begin() + at)) << "at " << at;
    }
    EXPECT_EQ(ok_bytes(fs("read", {{"rid", r}, {"len", slice}})), Bytes{});

    // A slice across the middle, reached by seeking, and the size from the end.
    const std::size_t middle = 100 * mib - 1234;
    // Whence 0 counts from the start and 2 from the end. This offset lies 1234 bytes before a
    // slice boundary, so the read spans two of the slices written above.
    EXPECT_EQ(ok(fs("seek", {{"rid", r}, {"offset", middle}, {"whence", 0}})), middle);
    Bytes piece = ok_bytes(fs("read", {{"rid", r}, {"len", slice}}));
    ASSERT_EQ(piece.size(), slice);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), data.begin() + middle));
    EXPECT_EQ(ok(fs("seek", {{"rid", r}, {"offset", 0}, {"whence", 2}})), data.size());
    ok(call("plugin:resources|close", Body(json{{"rid", r}})));
}

} // namespace
