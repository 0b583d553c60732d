/*
 * Turns the text of the places file into a map of places by label, and such a map back into text.
 * Reading is all or nothing: the depth check, the parser, the watch for repeated keys and the type
 * and range checks of each field each can reject the whole text. Writing builds the JSON field by
 * field, so the order of the assignments is the order in the file.
 */
#include "window_places/place.hpp"

#include "fw/json_depth.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace velmora::window_places {
namespace {

using json = nlohmann::json;

// A number that is a whole number in [min, max]; floats never are.
template <typename T> bool read_int(const json& v, std::optional<T>& out) {
    // Null clears the field and counts as success, which is why "width": null is valid.
    if (v.is_null()) {
        out.reset();
        return true;
    }
    // The parser stores 800.0 and 1e3 as floats, so both stop here although their values are
    // whole.
    if (!v.is_number_integer())
        return false;
    // The parser keeps non-negative integers as unsigned. Comparing them as 64-bit unsigned values
    // stops 4294967296 before the cast could turn it into a width of 0.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return false;
        out = static_cast<T>(u);
        return true;
    }
    // Parsed negative numbers arrive here. For an unsigned field the minimum is 0, so a width of
    // -1 is refused instead of wrapping round.
    const auto i = v.get<std::int64_t>();
    if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return false;
    out = static_cast<T>(i);
    return true;
}

// On failure the fields read so far stay set in `place`, so a caller has to discard it. A key that
// matches no branch leaves `ok` true and is skipped.
bool read_place(const json& v, Place& place) {
    if (!v.is_object())
        return false;
    for (const auto& [key, value] : v.items()) {
        bool ok = true;
        if (key == "width")
            ok = read_int(value, place.width);
        else if (key == "height")
            ok = read_int(value, place.height);
        else if (key == "x")
            ok = read_int(value, place.x);
        else if (key == "y")
            ok = read_int(value, place.y);
        else if (key == "kwinX")
            ok = read_int(value, place.kwin_x);
        else if (key == "kwinY")
            ok = read_int(value, place.kwin_y);
        else if (key == "maximized") {
            // Null is not a boolean, so unlike the number fields this one refuses it.
            ok = value.is_boolean();
            if (ok)
                place.maximized = value.get<bool>();
        }
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

std::optional<Places> parse_places(std::string_view text) {
    // The reader keeps the last of two equal keys; within a place that makes the file invalid,
    // so the keys of every object are watched as they are read.
    std::vector<std::set<std::string>> open_objects;
    // The callback only records the repeat and lets parsing run on; the result is rejected
    // afterwards. In {"main":{"width":800,"width":800}} two objects are open at the second
    // "width", and its insert fails.
    bool repeated = false;
    const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case json::parse_event_t::object_end:
            if (!open_objects.empty())
                open_objects.pop_back();
            break;
        case json::parse_event_t::key:
            // Depth two: a key of one window's place. Keys of the labels' object and of
            // unknown values inside a place are not checked.
            if (open_objects.size() == 2 &&
                !open_objects.back().insert(parsed.get<std::string>()).second)
                repeated = true;
            break;
        default:
            break;
        }
        return true;
    };
    if (!fw::json_depth_within(text))
        return std::nullopt;
    // Without exceptions, a syntax error or text after the root value yields a discarded value,
    // which the next check turns into no result.
    json root = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    if (root.is_discarded() || repeated || !root.is_object())
        return std::nullopt;
    Places places;
    for (const auto& [label, value] : root.items()) {
        Place place;
        if (!read_place(value, place))
            return std::nullopt;
        places[label] = place;
    }
    return places;
}

std::string places_text(const Places& places) {
    // The ordered type keeps members as they were added, where plain `json` would sort them by
    // name and put height before width. Starting from an object makes an empty map come out as
    // "{}" and not as null.
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    for (const auto& [label, p] : places) {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        if (p.width)
            o["width"] = *p.width;
        if (p.height)
            o["height"] = *p.height;
        if (p.x)
            o["x"] = *p.x;
        if (p.y)
            o["y"] = *p.y;
        if (p.maximized)
            o["maximized"] = true;
        if (p.kwin_x)
            o["kwinX"] = *p.kwin_x;
        if (p.kwin_y)
            o["kwinY"] = *p.kwin_y;
        root[label] = std::move(o);
    }
    // Bytes in a label that are not valid UTF-8 are replaced; the default handler would throw.
    return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace velmora::window_places
