/*
 * Builds the parts of a Matroska stream as byte vectors and keeps no state between calls. Nearly
 * everything goes through element(), which writes ID, size and data; the put helpers only encode a
 * value and pass it on. The Segment and Clusters go through open() instead, so what follows them
 * in the stream belongs to them without their size ever being filled in. The result of avcc() is
 * meant as the configuration given to video_track().
 */
#include "matroska.hpp"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace plugins::screen::feed::mkv {
namespace {

// IDs are stored exactly as written, length marker included, and are never passed through
// size_bytes. The two std::array ones are those given to open().
constexpr std::uint8_t ebml_id[] = {0x1A, 0x45, 0xDF, 0xA3};
constexpr std::array<std::uint8_t, 4> segment_id = {0x18, 0x53, 0x80, 0x67};
constexpr std::array<std::uint8_t, 4> cluster_id = {0x1F, 0x43, 0xB6, 0x75};
constexpr std::uint8_t info_id[] = {0x15, 0x49, 0xA9, 0x66};
constexpr std::uint8_t tracks_id[] = {0x16, 0x54, 0xAE, 0x6B};

void append(Bytes& out, std::span<const std::uint8_t> more) {
    out.insert(out.end(), more.begin(), more.end());
}

void size_bytes(Bytes& out, std::uint64_t size) {
    // An n-byte size holds 7n bits, with a marker bit above them. All ones is reserved for
    // "unknown", so the largest value of each length moves up: 126 is FE, but 127 becomes 40 7F.
    int n = 1;
    while (n < 8 && size >= (std::uint64_t{1} << (7 * n)) - 1)
        ++n;
    if (size >= (std::uint64_t{1} << (7 * n)) - 1)
        throw std::logic_error("an element too large for an 8-byte size");
    const std::uint64_t coded = size | (std::uint64_t{1} << (7 * n));
    for (int i = n - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(coded >> (8 * i)));
}

// Big-endian in the fewest bytes, with at least one byte for zero: 256 gives 01 00. Stopping at n
// = 8 also avoids a shift by 64, which is undefined.
Bytes uint_bytes(std::uint64_t value) {
    Bytes out;
    int n = 1;
    while (n < 8 && (value >> (8 * n)) != 0)
        ++n;
    for (int i = n - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

void put(Bytes& out, std::initializer_list<std::uint8_t> id, std::span<const std::uint8_t> data) {
    append(out, element(Id(id.begin(), id.size()), data));
}

void put_uint(Bytes& out, std::initializer_list<std::uint8_t> id, std::uint64_t value) {
    put(out, id, uint_bytes(value));
}

void put_text(Bytes& out, std::initializer_list<std::uint8_t> id, std::string_view text) {
    put(out, id, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Written as an 8-byte big-endian double, whatever the value.
void put_float(Bytes& out, std::initializer_list<std::uint8_t> id, double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    std::uint8_t be[8];
    for (int i = 0; i < 8; ++i)
        be[i] = static_cast<std::uint8_t>(bits >> (8 * (7 - i)));
    put(out, id, be);
}

} // namespace

Bytes element(Id id, std::span<const std::uint8_t> data) {
    Bytes out;
    out.reserve(id.size() + 8 + data.size());
    append(out, id);
    size_bytes(out, data.size());
    append(out, data);
    return out;
}

Bytes open(const std::array<std::uint8_t, 4>& id) {
    Bytes out(id.begin(), id.end());
    // The marker for an 8-byte size followed by 56 one bits, the reserved "unknown" value that
    // size_bytes refuses to produce.
    append(out, std::array<std::uint8_t, 8>{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    return out;
}

Bytes cluster(std::int64_t ms) {
    Bytes out = open(cluster_id);
    // Without the clamp a negative time would turn into a huge unsigned one.
    put_uint(out, {0xE7}, static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0)));
    return out;
}

Bytes block(std::uint8_t track, std::int16_t relative_ms, bool keyframe,
            std::span<const std::uint8_t> frame) {
    Bytes data;
    data.reserve(4 + frame.size());
    // The track number is itself coded as a one-byte size-style number, so track 1 is 81. This
    // form only works for numbers up to 126.
    data.push_back(static_cast<std::uint8_t>(0x80 | track));
    const auto rel = static_cast<std::uint16_t>(relative_ms);
    // Two's complement, high byte first: -2 is written as FF FE. Blocks may therefore lie before
    // their cluster's time.
    data.push_back(static_cast<std::uint8_t>(rel >> 8));
    data.push_back(static_cast<std::uint8_t>(rel));
    data.push_back(keyframe ? 0x80 : 0x00);
    append(data, frame);
    constexpr std::uint8_t id[] = {0xA3};
    return element(id, data);
}

Bytes header(const std::vector<Bytes>& track_entries) {
    Bytes ebml;
    put_uint(ebml, {0x42, 0x86}, 1);
    put_uint(ebml, {0x42, 0xF7}, 1);
    put_uint(ebml, {0x42, 0xF2}, 4);
    put_uint(ebml, {0x42, 0xF3}, 8);
    put_text(ebml, {0x42, 0x82}, "matroska");
    put_uint(ebml, {0x42, 0x87}, 4);
    put_uint(ebml, {0x42, 0x85}, 2);
    Bytes out = element(ebml_id, ebml);
    // Only the EBML header is closed with a real size. Info, Tracks and all later clusters fall
    // inside the Segment opened here.
    append(out, open(segment_id));
    Bytes info;
    // Nanoseconds per tick, which makes cluster and block times milliseconds.
    put_uint(info, {0x2A, 0xD7, 0xB1}, 1000000);
    put_text(info, {0x4D, 0x80}, "Velmora");
    put_text(info, {0x57, 0x41}, "Velmora");
    append(out, element(info_id, info));
    Bytes tracks;
    for (const auto& entry : track_entries)
        put(tracks, {0xAE}, entry);
    append(out, element(tracks_id, tracks));
    return out;
}

Bytes video_track(std::uint8_t number, std::uint32_t width, std::uint32_t height,
                  std::span<const std::uint8_t> configuration) {
    Bytes out;
    put_uint(out, {0xD7}, number);
    // The number doubles as the track's UID, so it must be unique in the stream and not 0.
    put_uint(out, {0x73, 0xC5}, number);
    put_uint(out, {0x83}, 1);
    put_uint(out, {0x9C}, 0);
    put_text(out, {0x86}, "V_MPEG4/ISO/AVC");
    put(out, {0x63, 0xA2}, configuration);
    Bytes video;
    put_uint(video, {0xB0}, width);
    put_uint(video, {0xBA}, height);
    put(out, {0xE0}, video);
    return out;
}

Bytes audio_track(std::uint8_t number, std::string_view codec,
                  std::optional<std::span<const std::uint8_t>> codec_private, double rate,
                  std::uint8_t channels, std::optional<std::uint8_t> bit_depth) {
    Bytes out;
    put_uint(out, {0xD7}, number);
    put_uint(out, {0x73, 0xC5}, number);
    put_uint(out, {0x83}, 2);
    put_uint(out, {0x9C}, 0);
    put_text(out, {0x86}, codec);
    // Left out entirely when absent, as for the muxer's PCM track; an empty span would still write
    // an empty element.
    if (codec_private)
        put(out, {0x63, 0xA2}, *codec_private);
    Bytes audio;
    put_float(audio, {0xB5}, rate);
    put_uint(audio, {0x9F}, channels);
    if (bit_depth)
        put_uint(audio, {0x62, 0x64}, *bit_depth);
    put(out, {0xE1}, audio);
    return out;
}

Bytes avcc(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps) {
    // The three bytes after the version are copied from the SPS (profile, compatibility, level),
    // which is why it needs at least 4 bytes. The low bits of FF declare 4-byte NAL lengths and
    // those of E1 a single SPS.
    Bytes out{0x01, sps[1], sps[2], sps[3], 0xFF, 0xE1};
    // Lengths are 16 bits, high byte first: 300 bytes is written as 01 2C.
    out.push_back(static_cast<std::uint8_t>(sps.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(sps.size()));
    append(out, sps);
    out.push_back(0x01);
    out.push_back(static_cast<std::uint8_t>(pps.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(pps.size()));
    append(out, pps);
    return out;
}

} // namespace plugins::screen::feed::mkv
