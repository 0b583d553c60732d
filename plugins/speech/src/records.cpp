/*
 * Builds the JSON that the pages receive and reads the one argument they send as `hints`. The
 * event builders mark their messages with a "type" key, by which a channel's reader tells them
 * apart, and the to_json methods add optional keys only when they are set. parse_hints goes the
 * other way and returns either the phrases or an error naming the command.
 */
#include "records.hpp"

namespace plugins::speech {

namespace speech_event {
json state(const char* state) {
    return {{"type", "state"}, {"state", state}};
}
json partial(std::string text) {
    return {{"type", "partial"}, {"text", std::move(text)}};
}
json final_text(std::string text) {
    return {{"type", "final"}, {"text", std::move(text)}};
}
json error(std::string message) {
    return {{"type", "error"}, {"message", std::move(message)}};
}
json model_progress(std::uint64_t downloaded, std::uint64_t total) {
    return {{"type", "modelProgress"}, {"downloadedBytes", downloaded}, {"totalBytes", total}};
}
} // namespace speech_event

namespace transcribe_event {
json progress(std::int32_t percent) {
    return {{"type", "progress"}, {"percent", percent}};
}
// Same shape as the speech_event message, so one reader can handle both channels.
json model_progress(std::uint64_t downloaded, std::uint64_t total) {
    return {{"type", "modelProgress"}, {"downloadedBytes", downloaded}, {"totalBytes", total}};
}
} // namespace transcribe_event

json InputDevice::to_json() const {
    json j = {{"id", id}, {"name", name}};
    if (kind)
        j["kind"] = *kind;
    if (note)
        j["note"] = *note;
    return j;
}

json Availability::to_json() const {
    json j = {{"available", available}, {"backend", backend}};
    if (reason)
        j["reason"] = *reason;
    return j;
}

json SpeechEngineInfo::to_json() const {
    json j = {{"id", id}, {"name", name}};
    // Written only when true; a missing key means false.
    if (default_mic_only)
        j["defaultMicOnly"] = true;
    return j;
}

json Transcript::to_json() const {
    // Starts as an explicit array, because a default json value is null and a transcript without
    // segments would then be written as null instead of []. The same goes for words below.
    json segs = json::array();
    for (const auto& s : segments) {
        json words = json::array();
        for (const auto& w : s.words)
            words.push_back({{"start", w.start},
                             {"end", w.end},
                             {"text", w.text},
                             {"probability", w.probability}});
        segs.push_back({{"start", s.start}, {"end", s.end}, {"text", s.text}, {"words", words}});
    }
    json j = {{"language", language}, {"duration", duration}, {"segments", std::move(segs)}};
    if (timing)
        j["timing"] = *timing;
    return j;
}

// Accepts {"phrases": ["a"]} and [["a"]]. A bare ["a"] is refused because its single element is a
// string, not an array. An empty phrase list is fine, but one element that isn't a string refuses
// the whole value.
fw::Result<std::vector<std::string>> parse_hints(const json& value, const std::string& command) {
    auto refuse = [&](const std::string& why) {
        return fw::fail("invalid args `hints` for command `" + command + "`: " + why);
    };
    const json* phrases = nullptr;
    if (value.is_object()) {
        // Checked first, since operator[] on a const object must not be given a missing key.
        if (!value.contains("phrases"))
            return refuse("missing field `phrases`");
        phrases = &value["phrases"];
    } else if (value.is_array() && value.size() == 1) {
        phrases = &value[0];
    } else {
        return refuse("expected a record with `phrases`");
    }
    if (!phrases->is_array())
        return refuse("`phrases` must be an array of strings");
    std::vector<std::string> out;
    for (const auto& p : *phrases) {
        if (!p.is_string())
            return refuse("`phrases` must be an array of strings");
        out.push_back(p.get<std::string>());
    }
    return out;
}

} // namespace plugins::speech
