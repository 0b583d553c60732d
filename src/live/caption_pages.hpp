// Caption cues turned into CEA-608 pop-on captions for caption channel 1: the character table and
// the schedule of byte pairs, one pair per video frame at most.
#pragma once

#include "live/records.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::live {

// Two bytes of caption data before parity is added.
using CaptionPair = std::array<std::uint8_t, 2>;

// Frame number → the pair sent with that frame.
using CaptionSchedule = std::map<std::uint64_t, CaptionPair>;

enum class GlyphKind { basic, special, extended };

struct Glyph {
    GlyphKind kind = GlyphKind::basic;
    CaptionPair code{};          // basic: code[0] only
    std::uint8_t fallback = 0;   // extended: the basic byte decoders without the set keep
};

// The code of one character, or none when it can't be written.
std::optional<Glyph> glyph(char32_t c);

struct CaptionPage {
    std::vector<CaptionPair> pairs;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// A cue's text made writable: characters replaced or dropped; none when too much of it was
// dropped to show. The answer holds only characters with a glyph.
std::optional<std::u32string> prepare_caption_text(const std::string& utf8);

// Lines of at most 32 characters.
std::vector<std::u32string> caption_lines(const std::u32string& text);

// The pairs that load one page of one or two lines into the hidden memory.
std::vector<CaptionPair> page_pairs(const std::vector<std::u32string>& lines);

// Every page of every shown cue, in cue order.
std::vector<CaptionPage> caption_pages(const std::vector<LiveCue>& cues, std::uint32_t fps);

// The schedule for a broadcast's cues at `fps` frames a second (0 counts as 1).
CaptionSchedule pages(const std::vector<LiveCue>& cues, std::uint32_t fps);

} // namespace velmora::live
