/*
 * Turns timed cues into a map from frame number to caption byte pair. Each cue's text is reduced
 * to characters that have a code, wrapped into lines and cut into pages of up to two lines, which
 * share the cue's time by their length. page_pairs encodes a page as the commands and characters
 * that load it unseen, and pages then places those pairs ahead of the page's start frame, followed
 * by the command that shows it. Since a frame holds one pair, loading takes time, and a page that
 * follows too closely is shown late.
 */
#include "live/caption_pages.hpp"

#include <algorithm>
#include <cmath>
#include <glib.h>

namespace velmora::live {

namespace {

// Channel 1 control codes: rcl selects pop-on loading, enm erases the hidden memory, eoc swaps
// hidden and displayed memory, edm erases the displayed one. They are sent twice in a row, so that
// one damaged pair does not lose the command; a receiver ignores the repeat.
constexpr CaptionPair rcl{0x14, 0x20};
constexpr CaptionPair enm{0x14, 0x2E};
constexpr CaptionPair eoc{0x14, 0x2F};
constexpr CaptionPair edm{0x14, 0x2C};
constexpr std::size_t line_width = 32;

struct Extended {
    char32_t c;
    std::uint8_t first, second;
    char fallback;
};

// The fallback is a plain ASCII character that has to be valid as a basic code, because page_pairs
// sends it as one before the extended code.
constexpr Extended extended_set[] = {
    {U'Á', 0x12, 0x20, 'A'},  {U'É', 0x12, 0x21, 'E'},    {U'Ó', 0x12, 0x22, 'O'},
    {U'Ú', 0x12, 0x23, 'U'},  {U'Ü', 0x12, 0x24, 'U'},    {U'ü', 0x12, 0x25, 'u'},
    {U'\u2018', 0x12, 0x26, '\''}, {U'`', 0x12, 0x26, '\''}, {U'¡', 0x12, 0x27, '!'},
    {U'*', 0x12, 0x28, '.'},  {U'\u2014', 0x12, 0x2A, '-'}, {U'©', 0x12, 0x2B, 'c'},
    {U'\u2022', 0x12, 0x2D, '.'}, {U'\u201C', 0x12, 0x2E, '"'}, {U'\u201D', 0x12, 0x2F, '"'},
    {U'À', 0x12, 0x30, 'A'},  {U'Â', 0x12, 0x31, 'A'},    {U'Ç', 0x12, 0x32, 'C'},
    {U'È', 0x12, 0x33, 'E'},  {U'Ê', 0x12, 0x34, 'E'},    {U'Ë', 0x12, 0x35, 'E'},
    {U'ë', 0x12, 0x36, 'e'},  {U'Î', 0x12, 0x37, 'I'},    {U'Ï', 0x12, 0x38, 'I'},
    {U'ï', 0x12, 0x39, 'i'},  {U'Ô', 0x12, 0x3A, 'O'},    {U'Ù', 0x12, 0x3B, 'U'},
    {U'ù', 0x12, 0x3C, 'u'},  {U'Û', 0x12, 0x3D, 'U'},    {U'«', 0x12, 0x3E, '"'},
    {U'»', 0x12, 0x3F, '"'},  {U'Ã', 0x13, 0x20, 'A'},    {U'ã', 0x13, 0x21, 'a'},
    {U'Í', 0x13, 0x22, 'I'},  {U'Ì', 0x13, 0x23, 'I'},    {U'ì', 0x13, 0x24, 'i'},
    {U'Ò', 0x13, 0x25, 'O'},  {U'ò', 0x13, 0x26, 'o'},    {U'Õ', 0x13, 0x27, 'O'},
    {U'õ', 0x13, 0x28, 'o'},  {U'{', 0x13, 0x29, '('},    {U'}', 0x13, 0x2A, ')'},
    {U'\\', 0x13, 0x2B, '/'}, {U'^', 0x13, 0x2C, ' '},    {U'_', 0x13, 0x2D, '-'},
    {U'|', 0x13, 0x2E, '/'},  {U'~', 0x13, 0x2F, '-'},    {U'Ä', 0x13, 0x30, 'A'},
    {U'ä', 0x13, 0x31, 'a'},  {U'Ö', 0x13, 0x32, 'O'},    {U'ö', 0x13, 0x33, 'o'},
    {U'ß', 0x13, 0x34, 's'},  {U'¥', 0x13, 0x35, 'Y'},    {U'¤', 0x13, 0x36, ' '},
    {U'Å', 0x13, 0x38, 'A'},  {U'å', 0x13, 0x39, 'a'},    {U'Ø', 0x13, 0x3A, 'O'},
    {U'ø', 0x13, 0x3B, 'o'},
};

// These are second bytes; glyph puts 0x11 before them.
constexpr std::pair<char32_t, std::uint8_t> special_set[] = {
    {U'®', 0x30}, {U'°', 0x31}, {U'½', 0x32}, {U'¿', 0x33}, {U'™', 0x34},
    {U'¢', 0x35}, {U'£', 0x36}, {U'♪', 0x37}, {U'à', 0x38}, {U'è', 0x3A},
    {U'â', 0x3B}, {U'ê', 0x3C}, {U'î', 0x3D}, {U'ô', 0x3E}, {U'û', 0x3F},
};

// Codes where the caption set differs from ASCII, so 0x2A is á and not an asterisk. The curly
// apostrophe shares 0x27 with the straight one.
constexpr std::pair<char32_t, std::uint8_t> basic_extra[] = {
    {U'á', 0x2A}, {U'é', 0x5C}, {U'í', 0x5E}, {U'ó', 0x5F}, {U'ú', 0x60}, {U'ç', 0x7B},
    {U'÷', 0x7C}, {U'Ñ', 0x7D}, {U'ñ', 0x7E}, {U'\u2019', 0x27},
};

// Base letters of U+0100 to U+017E; '?' marks the letters that are not replaced this way.
constexpr char latin_extended_a[] = "AaAaAaCcCcCcCcDd"
                                    "DdEeEeEeEeEeGgGg"
                                    "GgGgHhHhIiIiIiIi"
                                    "Ii??JjKk?LlLlLlL"
                                    "lLlNnNnNn???OoOo"
                                    "Oo??RrRrRrSsSsSs"
                                    "SsTtTtTtUuUuUuUu"
                                    "UuUuWwYyYZzZzZz";

// The writable replacement of a character without a code; empty when it is dropped.
std::u32string replacement(char32_t c) {
    // The table has 127 entries, one for each code point in the tested range: U+0141 is entry
    // 0x41, an L. Entries marked '?' go on to the switch, which spells out some of them, such as
    // U+0152 as OE.
    if (c >= 0x100 && c <= 0x17E && latin_extended_a[c - 0x100] != '?')
        return std::u32string(1, static_cast<char32_t>(latin_extended_a[c - 0x100]));
    switch (c) {
    case U'Ð': return U"D";
    case U'ð': return U"d";
    case U'Ý': return U"Y";
    case U'ý': case U'ÿ': return U"y";
    case U'\u0218': return U"S";
    case U'\u0219': return U"s";
    case U'\u021A': return U"T";
    case U'\u021B': return U"t";
    case U'\u2013': case U'\u2010': case U'\u2011': case U'\u2012': case U'\u2212': return U"-";
    case U'\u2032': return U"'";
    case U'\u2033': case U'\u201E': case U'\u2039': case U'\u203A': return U"\"";
    case U'\u201A': return U",";
    case U'\u00A0': case U'\u2009': case U'\u202F': case U'\t': case U'\n': case U'\r':
        return U" ";
    case U'Æ': return U"AE";
    case U'æ': return U"ae";
    case U'Œ': return U"OE";
    case U'œ': return U"oe";
    case U'Þ': return U"Th";
    case U'þ': return U"th";
    case U'\u0132': return U"IJ";
    case U'\u0133': return U"ij";
    case U'\u2026': return U"...";
    default: break;
    }
    // Catches the space characters that the switch does not list, so that words stay apart.
    if (g_unichar_isspace(static_cast<gunichar>(c)))
        return U" ";
    return {};
}

bool letter_or_digit(char32_t c) {
    const auto u = static_cast<gunichar>(c);
    return g_unichar_isalpha(u) || g_unichar_isdigit(u);
}

// UTF-8 to code points; a malformed sequence becomes U+FFFD, which is then dropped.
std::u32string decode(const std::string& s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length; a continuation byte or an invalid lead gives 0 and is
        // handled as malformed.
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        // The length is checked before any continuation byte is read, so a sequence cut off by the
        // end of the string is not read past.
        bool ok = n != 0 && i + n <= s.size();
        for (std::size_t k = 1; ok && k < n; ++k) {
            const auto cb = static_cast<unsigned char>(s[i + k]);
            ok = (cb & 0xC0) == 0x80;
            c = (c << 6) | (cb & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            // Moves on one byte, not n, so a valid character right after a broken lead byte is
            // still decoded.
            ++i;
            continue;
        }
        out.push_back(c);
        i += n;
    }
    return out;
}

// Keeps the rule of one pair per frame: a taken frame pushes the pair to a later one and never
// overwrites. Callers go on from the returned frame, which can be later than the one they asked
// for.
struct Placer {
    CaptionSchedule& schedule;
    // Puts a pair at the first free frame at or after `frame`; answers that frame.
    std::uint64_t put(std::uint64_t frame, CaptionPair pair) {
        while (schedule.contains(frame))
            ++frame;
        schedule.emplace(frame, pair);
        return frame;
    }
};

} // namespace

std::optional<Glyph> glyph(char32_t c) {
    // The codes of the five excluded characters, and those from 0x7B up, carry accented letters in
    // the caption set, so the ASCII characters there must be found in the tables below.
    if (c >= 0x20 && c <= 0x7A && c != U'*' && c != U'\\' && c != U'^' && c != U'_' && c != U'`')
        return Glyph{GlyphKind::basic, {static_cast<std::uint8_t>(c), 0}, 0};
    for (auto [ch, b] : basic_extra)
        if (ch == c)
            return Glyph{GlyphKind::basic, {b, 0}, 0};
    for (auto [ch, b] : special_set)
        if (ch == c)
            return Glyph{GlyphKind::special, {0x11, b}, 0};
    for (const auto& e : extended_set)
        if (e.c == c)
            return Glyph{GlyphKind::extended, {e.first, e.second},
                         static_cast<std::uint8_t>(e.fallback)};
    return std::nullopt;
}

std::optional<std::u32string> prepare_caption_text(const std::string& utf8) {
    std::u32string out;
    std::size_t total = 0, dropped = 0;
    for (char32_t c : decode(utf8)) {
        // Letters and digits alone count towards the limit, so dropped symbols or malformed bytes
        // never reject a cue.
        const bool counted = letter_or_digit(c);
        if (counted)
            ++total;
        // Tried before replacement, so an accented letter that has its own code keeps its accent.
        if (glyph(c)) {
            out.push_back(c);
            continue;
        }
        auto r = replacement(c);
        if (r.empty() && counted)
            ++dropped;
        out += r;
    }
    // More than a quarter lost means no text: of 8 letters, 2 dropped still pass (8 > 8 is false)
    // and 3 do not. Text without letters or digits passes, even if nothing is left of it.
    if (dropped * 4 > total)
        return std::nullopt;
    return out;
}

// Fills lines greedily, breaking at spaces; runs of spaces count as one and leave no empty lines.
// The result is empty for blank text.
std::vector<std::u32string> caption_lines(const std::u32string& text) {
    std::vector<std::u32string> lines;
    std::u32string line;
    auto close = [&] {
        if (!line.empty())
            lines.push_back(std::move(line));
        line.clear();
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == U' ') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && text[j] != U' ')
            ++j;
        std::u32string word = text.substr(i, j - i);
        i = j;
        // The 1 is the space between the words, so a line may be exactly full.
        if (!line.empty() && line.size() + 1 + word.size() <= line_width) {
            line += U' ';
            line += word;
            continue;
        }
        close();
        // A word longer than a line is cut into full lines, and its rest starts a line that later
        // words can join: 70 characters give 32, 32 and 6.
        while (word.size() > line_width) {
            lines.push_back(word.substr(0, line_width));
            word.erase(0, line_width);
        }
        line = std::move(word);
    }
    close();
    return lines;
}

// Builds the load sequence: mode and erase commands, then position and characters for each line.
// Showing the page is left to pages, which adds eoc at the right frame.
std::vector<CaptionPair> page_pairs(const std::vector<std::u32string>& lines) {
    std::vector<CaptionPair> out{rcl, rcl, enm, enm};
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const auto& line = lines[l];
        // The bottom rows: 14 then 15, or 15 alone.
        const std::uint8_t base = (lines.size() == 2 && l == 0) ? 0x50 : 0x70;
        // Centres the line. The min keeps the unsigned subtraction from wrapping on a line over 32
        // characters.
        const std::size_t column = (line_width - std::min(line.size(), line_width)) / 2;
        // The position code moves in steps of four columns and a tab code adds the other one to
        // three. A line of 21 characters starts at column 5: 0x70 + 2 * 1 = 0x72, then tab 0x21.
        const CaptionPair pac{0x14, static_cast<std::uint8_t>(base + 2 * (column / 4))};
        out.insert(out.end(), {pac, pac});
        if (column % 4 != 0) {
            const CaptionPair tab{0x17, static_cast<std::uint8_t>(0x20 + column % 4)};
            out.insert(out.end(), {tab, tab});
        }
        // The basic byte waiting for a second one; -1 when none.
        int pending = -1;
        const auto take = [&] {
            const auto b = static_cast<std::uint8_t>(pending);
            pending = -1;
            return b;
        };
        for (char32_t c : line) {
            const auto g = glyph(c);
            if (!g)
                continue;
            switch (g->kind) {
            case GlyphKind::basic:
                if (pending >= 0)
                    out.push_back({take(), g->code[0]});
                else
                    pending = g->code[0];
                break;
            case GlyphKind::special:
                // A two-byte code needs a pair of its own, so a waiting basic byte goes out first
                // with an empty second half.
                if (pending >= 0)
                    out.push_back({take(), 0x00});
                out.insert(out.end(), {g->code, g->code});
                break;
            case GlyphKind::extended:
                // The fallback goes first because the extended code that follows replaces the
                // character before it. A waiting byte shares its pair: "aÀ" gives {a, A}, then the
                // code for À twice.
                out.push_back(pending >= 0 ? CaptionPair{take(), g->fallback}
                                           : CaptionPair{g->fallback, 0x00});
                out.insert(out.end(), {g->code, g->code});
                break;
            }
        }
        // An odd number of basic bytes leaves one over; without this the line's last character
        // would be lost.
        if (pending >= 0)
            out.push_back({take(), 0x00});
    }
    return out;
}

std::vector<CaptionPage> caption_pages(const std::vector<LiveCue>& cues, std::uint32_t fps) {
    const double rate = std::max<std::uint32_t>(fps, 1);
    std::vector<const LiveCue*> kept;
    // Not-a-number times would break the ordering that the sort needs, and a cue without a
    // positive length has no time to share out.
    for (const auto& c : cues)
        if (std::isfinite(c.start) && std::isfinite(c.end) && c.start < c.end)
            kept.push_back(&c);
    // The pointers refer to the caller's cues, which outlive this call; stable sorting keeps cues
    // with the same start in the order given.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const LiveCue* a, const LiveCue* b) { return a->start < b->start; });

    std::vector<CaptionPage> out;
    for (const LiveCue* cue : kept) {
        const auto text = prepare_caption_text(cue->text);
        if (!text)
            continue;
        const auto lines = caption_lines(*text);
        std::size_t total = 0;
        for (const auto& l : lines)
            total += l.size();
        total = std::max<std::size_t>(total, 1);
        std::size_t before = 0;
        for (std::size_t i = 0; i < lines.size(); i += 2) {
            std::vector<std::u32string> page(lines.begin() + static_cast<std::ptrdiff_t>(i),
                                             lines.begin() + static_cast<std::ptrdiff_t>(
                                                                 std::min(i + 2, lines.size())));
            std::size_t chars = 0;
            for (const auto& l : page)
                chars += l.size();
            const double span = cue->end - cue->start;
            // Time at which n of the cue's characters have passed. A cue from 10 to 14 s with
            // lines of 30, 30 and 20 characters gives pages from 10 to 13 s and 13 to 14 s, frames
            // 300 to 390 and 390 to 420 at 30 fps. Starts before zero are clamped, since a
            // negative value can't become a frame number.
            const auto frame = [&](std::size_t n) {
                const double t = std::max(0.0, cue->start + span * double(n) / double(total));
                return static_cast<std::uint64_t>(t * rate);
            };
            out.push_back(CaptionPage{page_pairs(page), frame(before), frame(before + chars)});
            before += chars;
        }
    }
    return out;
}

CaptionSchedule pages(const std::vector<LiveCue>& cues, std::uint32_t fps) {
    const std::uint64_t rate = std::max<std::uint32_t>(fps, 1);
    CaptionSchedule schedule;
    Placer at{schedule};
    std::uint64_t cursor = 0;
    std::optional<std::uint64_t> shown_until;
    for (const auto& page : caption_pages(cues, fps)) {
        const std::uint64_t s = page.start;
        // Erases the screen only if the gap to the next page is over a fifth of a second. At 30
        // fps that is 6 frames: a page ending at 390 is erased for a start at 420 but stays up for
        // one at 395, where the swap replaces it without a flicker.
        if (shown_until && *shown_until + rate / 5 < s) {
            const auto first = at.put(std::max(cursor, *shown_until), edm);
            at.put(first + 1, edm);
        }
        const std::uint64_t n = page.pairs.size();
        // Starts early enough for n pairs plus two frames that an erase may take in between. With
        // s = 420 and n = 20, loading starts at 398 and ends at 417, or at 419 around an erase,
        // still before 420. The test stops the subtraction from wrapping near frame 0, and cursor
        // keeps the load behind the previous swap.
        std::uint64_t frame = std::max<std::uint64_t>(s < n + 2 ? 0 : s - (n + 2), cursor);
        std::uint64_t last = 0;
        for (const auto& pair : page.pairs) {
            last = at.put(frame, pair);
            frame = last + 1;
        }
        // Never before the load is complete, so a late load delays the page rather than showing
        // half of it.
        const auto first_eoc = at.put(std::max(s, last + 1), eoc);
        const auto second_eoc = at.put(first_eoc + 1, eoc);
        cursor = second_eoc + 1;
        shown_until = page.end;
    }
    if (shown_until) {
        // No later page replaces the last one, so it is erased here; cursor keeps the erase after
        // its swap if it was shown late.
        const auto first = at.put(std::max(cursor, *shown_until), edm);
        at.put(first + 1, edm);
    }
    return schedule;
}

} // namespace velmora::live
