// Captions as CEA-608 pairs: the character table, text preparation, page pairs and the schedule,
// and the transport-stream rewriter that carries them in the video.
#include "caption_ts.hpp"
#include "live/caption_mux.hpp"
#include "live/caption_pages.hpp"

#include <gtest/gtest.h>

using namespace velmora::live;
using namespace caption_test;

namespace {

using Pairs = std::vector<CaptionPair>;
constexpr CaptionPair rcl{0x14, 0x20}, enm{0x14, 0x2E}, eoc{0x14, 0x2F}, edm{0x14, 0x2C},
    null_pair{0, 0};

std::u32string chars(std::size_t n) { return std::u32string(n, U'x'); }

} // namespace

TEST(CaptionPages, LinePlacementByLength) {
    struct Case {
        std::size_t length;
        std::uint8_t pac;
        std::optional<std::uint8_t> tab;
    } cases[] = {
        {10, 0x74, 0x23}, // column 11: indent 8, TO3
        {32, 0x70, std::nullopt},
        {31, 0x70, std::nullopt}, // free 1, column 0
        {24, 0x72, std::nullopt}, // column 4
        {25, 0x70, 0x23},         // column 3
    };
    for (const auto& c : cases) {
        const auto pairs = page_pairs({chars(c.length)});
        SCOPED_TRACE(c.length);
        ASSERT_GE(pairs.size(), 6u);
        EXPECT_EQ((Pairs{pairs.begin(), pairs.begin() + 6}),
                  (Pairs{rcl, rcl, enm, enm, {0x14, c.pac}, {0x14, c.pac}}));
        if (c.tab)
            EXPECT_EQ((Pairs{pairs[6], pairs[7]}), (Pairs{{0x17, *c.tab}, {0x17, *c.tab}}));
        else
            EXPECT_EQ(pairs[6][0], 'x');
        EXPECT_EQ(pairs.back(), ((c.length % 2) ? CaptionPair{'x', 0} : CaptionPair{'x', 'x'}));
    }
    // Two lines go on rows 14 and 15.
    const auto two = page_pairs({U"ab", U"cd"});
    EXPECT_EQ(two[4], (CaptionPair{0x14, 0x56}));
    EXPECT_EQ(two[8], (CaptionPair{'a', 'b'}));
    EXPECT_EQ(two[9], (CaptionPair{0x14, 0x76}));
}

TEST(CaptionPages, CharactersOfEachKind) {
    EXPECT_EQ(page_pairs({U"Ça va"}),
              (Pairs{rcl, rcl, enm, enm, {0x14, 0x76}, {0x14, 0x76}, {0x17, 0x21}, {0x17, 0x21},
                     {'C', 0}, {0x12, 0x32}, {0x12, 0x32}, {'a', ' '}, {'v', 'a'}}));
    // A special character sends the pending byte first; an extended one carries it with the
    // fallback.
    const auto p = page_pairs({U"a♪bÜ"});
    EXPECT_EQ((Pairs{p.begin() + 8, p.end()}),
              (Pairs{{'a', 0}, {0x11, 0x37}, {0x11, 0x37}, {'b', 'U'}, {0x12, 0x24}, {0x12, 0x24}}));

    struct Case {
        char32_t c;
        std::optional<GlyphKind> kind;
        CaptionPair code;
        std::uint8_t fallback;
    } table[] = {
        {U'A', GlyphKind::basic, {'A', 0}, 0},
        {U'é', GlyphKind::basic, {0x5C, 0}, 0},
        {U'\u2019', GlyphKind::basic, {0x27, 0}, 0},
        {U'ñ', GlyphKind::basic, {0x7E, 0}, 0},
        {U'è', GlyphKind::special, {0x11, 0x3A}, 0},
        {U'*', GlyphKind::extended, {0x12, 0x28}, '.'},
        {U'`', GlyphKind::extended, {0x12, 0x26}, '\''},
        {U'ø', GlyphKind::extended, {0x13, 0x3B}, 'o'},
        {U'^', GlyphKind::extended, {0x13, 0x2C}, ' '},
        {U'{', GlyphKind::extended, {0x13, 0x29}, '('},
        {U'€', std::nullopt, {}, 0},
        {U'ő', std::nullopt, {}, 0},
    };
    for (const auto& c : table) {
        const auto g = glyph(c.c);
        SCOPED_TRACE(static_cast<std::uint32_t>(c.c));
        ASSERT_EQ(g.has_value(), c.kind.has_value());
        if (!g)
            continue;
        EXPECT_EQ(g->kind, *c.kind);
        EXPECT_EQ((g->kind == GlyphKind::basic ? CaptionPair{g->code[0], 0} : g->code), c.code);
        EXPECT_EQ(g->fallback, c.fallback);
    }
}

TEST(CaptionPages, TextPreparation) {
    const std::pair<const char*, std::optional<std::u32string>> cases[] = {
        {"こんにちは", std::nullopt},            // only kana: every letter dropped
        {"Hello世界", std::nullopt},             // 2 of 7 letters dropped: 8 > 7
        {"Helloworld世", U"Helloworld"},         // 1 × 4 ≤ 11
        {"Łódź–Gdańsk", U"Lódz-Gdansk"},
        {"Æsir\u2026 „quoted“", U"AEsir... \"quoted\u201C"},
        {"a\tb\u00A0c\u2003d", U"a b c d"},
        {"Œuvre ĳ ŉ", U"OEuvre ij "},            // ŉ dropped; 1 × 4 ≤ 7
        {"Ș ț ÿ Þ", U"S t y Th"},
        {"\xff\xfe ok", U" ok"},                  // bytes that aren't UTF-8 are dropped
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(prepare_caption_text(text), expected);
    }
}

TEST(CaptionPages, LineBreaking) {
    const std::pair<std::u32string, std::vector<std::u32string>> cases[] = {
        {U"  one   two ", {U"one two"}},
        {std::u32string(20, U'a') + U" " + std::u32string(11, U'b'),
         {std::u32string(20, U'a') + U" " + std::u32string(11, U'b')}},
        {std::u32string(20, U'a') + U" " + std::u32string(12, U'b'),
         {std::u32string(20, U'a'), std::u32string(12, U'b')}},
        {U"x " + std::u32string(70, U'w'),
         {U"x", std::u32string(32, U'w'), std::u32string(32, U'w'), std::u32string(6, U'w')}},
        {U"", {}},
    };
    for (const auto& [text, lines] : cases)
        EXPECT_EQ(caption_lines(text), lines);
}

TEST(CaptionPages, PagesShareTheCueByCharacters) {
    // Three lines of 32, 32 and 16 characters: pages of 64 and 16 characters over 10 seconds.
    const std::string words = std::string(32, 'a') + " " + std::string(32, 'b') + " " +
                              std::string(16, 'c');
    const auto p = caption_pages({{2.0, 12.0, words}, {-1, 0.5, "x"}, {5, 5, "empty span"},
                                  {std::nan(""), 9, "nan"}},
                                 30);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].start, 0u); // the cue from -1 s sorts first and starts at 0
    EXPECT_EQ(p[0].end, 15u);
    EXPECT_EQ(p[1].start, 60u);
    EXPECT_EQ(p[1].end, 300u);
    EXPECT_EQ(p[2].start, 300u);
    EXPECT_EQ(p[2].end, 360u);
    // fps 0 counts as 1.
    EXPECT_EQ(caption_pages({{2.0, 4.0, "x"}}, 0)[0].end, 4u);
}

TEST(CaptionSchedule, LoadsBeforeStartSwapsAtStartAndClears) {
    // "Hi" from 10 s to 12 s at 30 frames a second.
    const auto one = pages({{10.0, 12.0, "Hi"}}, 30);
    const Pairs loaded = page_pairs({U"Hi"});
    const std::uint64_t n = loaded.size();
    std::uint64_t f = 300 - (n + 2);
    for (const auto& pair : loaded)
        EXPECT_EQ(one.at(f++), pair);
    EXPECT_FALSE(one.contains(f++)); // the frames just before the start stay free
    EXPECT_FALSE(one.contains(f++));
    EXPECT_EQ(one.at(300), eoc);
    EXPECT_EQ(one.at(301), eoc);
    EXPECT_EQ(one.at(360), edm);
    EXPECT_EQ(one.at(361), edm);
    EXPECT_EQ(one.size(), n + 4);

    // Touching cues (within 6 frames): no EDM between them. A longer gap clears at the end frame.
    const auto touching = pages({{1.0, 2.0, "one"}, {2.1, 3.0, "two"}}, 30);
    std::size_t edms = 0;
    for (auto [frame, pair] : touching) {
        if (pair != edm)
            continue;
        EXPECT_GE(frame, 90u);
        ++edms;
    }
    EXPECT_EQ(edms, 2u);
    const auto gap = pages({{1.0, 2.0, "one"}, {3.0, 4.0, "two"}}, 30);
    EXPECT_EQ(gap.at(60), edm);
    EXPECT_EQ(gap.at(61), edm);

    // A page at frame 0 loads from frame 0 and its EOC waits for the last pair.
    const auto early = pages({{0.0, 1.0, "Hi"}}, 30);
    EXPECT_EQ(early.at(0), rcl);
    EXPECT_EQ(early.at(n), eoc);
    EXPECT_EQ(early.at(n + 1), eoc);
    // Nothing shown, nothing scheduled.
    EXPECT_TRUE(pages({{1.0, 2.0, "世界"}}, 30).empty());
}

TEST(CaptionSei, EmulationPreventionAndLayout) {
    const std::pair<Bytes, Bytes> cases[] = {
        {{0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00}},
        {{0x00, 0x00, 0x01, 0x00, 0x00, 0x02}, {0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x02}},
        {{0x00, 0x00, 0x03, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x03, 0x00, 0x00}},
        {{0x00, 0x00, 0x04, 0x00}, {0x00, 0x00, 0x04, 0x00}},
        {{0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00, 0x00}},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(emulation_prevented(in), out);
    EXPECT_EQ(caption_sei({{0x14, 0x2F}, {0x00, 0x00}}),
              (Bytes{0x00, 0x00, 0x00, 0x01, 0x06, 0x04, 17,   0xB5, 0x00, 0x31, 'G',  'A',  '9',
                     '4',  0x03, 0xC2, 0xFF, 0xFC, 0x94, 0x2F, 0xFC, 0x80, 0x80, 0xFF, 0x80}));
}

namespace {

// A stream: tables, then one access unit per PTS with an audio packet between each pair.
Bytes stream_of(const std::vector<std::uint64_t>& pts, std::uint8_t video_type = 0x1B,
                std::uint16_t pes_length = 0, std::size_t slice = 40) {
    Bytes s = pat();
    const auto table = pmt(video_type);
    s.insert(s.end(), table.begin(), table.end());
    std::uint8_t cc = 7, audio_cc = 0;
    for (auto t : pts) {
        const auto unit = packetize(video_pid, video_pes(t, slice, pes_length), cc);
        s.insert(s.end(), unit.begin(), unit.end());
        Bytes audio = {0x00, 0x00, 0x01, 0xC0, 0x00, 0x00, 0x80, 0x00, 0x00, 1, 2, 3};
        const auto a = packetize(audio_pid, audio, audio_cc, false);
        s.insert(s.end(), a.begin(), a.end());
    }
    return s;
}

Bytes run(CaptionMux& mux, const Bytes& in, std::size_t block) {
    Bytes out;
    for (std::size_t i = 0; i < in.size(); i += block) {
        const auto end = std::min(in.size(), i + block);
        const auto b = mux.push(std::span(in.data() + i, end - i));
        out.insert(out.end(), b.begin(), b.end());
    }
    const auto rest = mux.flush();
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

} // namespace

TEST(CaptionMuxTest, PairsFollowTheFrameOfEachUnit) {
    CaptionSchedule schedule;
    for (std::uint64_t f = 1; f <= 40; ++f)
        schedule[f] = {0x20, static_cast<std::uint8_t>(0x20 + f)};
    schedule[100] = eoc;
    CaptionMux mux(schedule, 30);
    // Frames 0, 45, 46, 46 (repeated), 100; PTS starting away from zero.
    const std::uint64_t base = 900'000;
    const auto out = run(mux, stream_of({base, base + 135'000, base + 138'000, base + 138'000,
                                         base + 300'000}),
                         1000);
    const auto units = read_units(out);
    ASSERT_EQ(units.size(), 5u);
    EXPECT_EQ(units[0].pairs, Pairs{null_pair});
    ASSERT_EQ(units[1].pairs.size(), 30u);
    EXPECT_EQ(units[1].pairs.front(), (CaptionPair{0x20, 0x21}));
    EXPECT_EQ(units[1].pairs.back(), (CaptionPair{0x20, 0x20 + 30}));
    ASSERT_EQ(units[2].pairs.size(), 10u);
    EXPECT_EQ(units[2].pairs.back(), (CaptionPair{0x20, 0x20 + 40}));
    EXPECT_EQ(units[3].pairs, Pairs{null_pair});
    EXPECT_EQ(units[4].pairs, Pairs{eoc});

    // Each unit is the original PES with the SEI just before the slice; counters run on.
    const auto sei = caption_sei({null_pair});
    Bytes expected = video_pes(base);
    expected.insert(expected.begin() + 20, sei.begin(), sei.end());
    EXPECT_EQ(Bytes(units[0].pes.begin(), units[0].pes.begin() + expected.size()), expected);
    std::uint8_t cc = 7;
    for (const auto& u : units)
        for (auto c : u.counters) {
            EXPECT_EQ(c, cc);
            cc = (cc + 1) & 0x0F;
        }
}

TEST(CaptionMuxTest, PesLengthAndPacketsAroundTheUnit) {
    struct Case {
        std::uint16_t length;
        std::uint16_t expected;
    } cases[] = {{0, 0}, {100, 100 + 22}, {65'500, 65'522}, {65'520, 0}};
    for (const auto& c : cases) {
        CaptionMux mux({}, 30);
        const auto units = read_units(run(mux, stream_of({0}, 0x1B, c.length), 188));
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ((units[0].pes[4] << 8) | units[0].pes[5], c.expected) << c.length;
    }

    // Same packets in the same order: the tables, the audio after the video unit, and the PCR
    // kept in the unit's first packet.
    const auto in = stream_of({0, 3000, 6000}, 0x1B, 0, 400);
    CaptionMux mux({}, 30);
    const auto out = run(mux, in, 65'536);
    std::vector<std::uint16_t> pids_in, pids_out;
    for (std::size_t i = 0; i < in.size(); i += 188)
        pids_in.push_back(((in[i + 1] & 0x1F) << 8) | in[i + 2]);
    for (std::size_t i = 0; i < out.size(); i += 188)
        pids_out.push_back(((out[i + 1] & 0x1F) << 8) | out[i + 2]);
    EXPECT_EQ(pids_out, pids_in); // the SEI fits in the last packet's stuffing
    EXPECT_EQ(Bytes(out.begin() + 376, out.begin() + 376 + 12),
              Bytes(in.begin() + 376, in.begin() + 376 + 12));
}

TEST(CaptionMuxTest, StreamsWithoutH264PassUnchanged) {
    CaptionSchedule schedule{{0, eoc}, {1, eoc}};
    auto in = stream_of({0, 3000, 6000}, 0x02);
    // Junk between packets and a tail short of a packet.
    in.insert(in.begin() + 376, {0x01, 0x02, 0x47, 0x03});
    in.insert(in.end(), {0x47, 0x00, 0x11});
    for (std::size_t block : {1u, 187u, 188u, 1000u, 65'536u}) {
        CaptionMux mux(schedule, 30);
        EXPECT_EQ(run(mux, in, block), in) << block;
    }
    // Without any tables at all.
    const auto full = stream_of({0, 3000});
    const Bytes bare(full.begin() + 376, full.end());
    CaptionMux mux(schedule, 30);
    EXPECT_EQ(run(mux, bare, 300), bare);
}

TEST(CaptionMuxTest, JunkAfterAUnitFlushesItFirst) {
    auto in = stream_of({0});
    const std::size_t video_end = in.size() - 188; // before the audio packet
    in.insert(in.begin() + static_cast<std::ptrdiff_t>(video_end), {0x00, 0x01});
    CaptionMux mux({}, 0);
    const auto out = run(mux, in, 100);
    const auto units = read_units(out);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].pairs, Pairs{null_pair});
    // The junk comes right after the unit and the audio packet after it.
    EXPECT_EQ(Bytes(out.end() - 190, out.end() - 188), (Bytes{0x00, 0x01}));
}
