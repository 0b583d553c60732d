/*
 * Reads the page's start arguments into StartArgs, writes them back as the request the recorder
 * gets, and describes what the platform can do. The small readers return nothing on success or a
 * reason on failure; read_start_args stops at the first reason and wraps it. Types are checked
 * while reading, but the region's range is left to Region::inside, which the caller applies.
 */
#include "records.hpp"

#include <cmath>

namespace plugins::screen {
namespace {

using fw::json;

// Reading fails with a reason; the caller wraps it in the framework's argument error.
struct Reader {
    // A reference, so the JSON must outlive the Reader. It must be an object; each place that
    // makes a Reader checks that first.
    const json& object;
    std::string where; // "" at the top, "region." inside

    // Null means the key is absent. A key holding JSON null gives a valid pointer, so callers that
    // accept null test for it themselves.
    const json* find(const char* key) const {
        auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }
    // Optional so that readers can return it directly as their failure.
    std::optional<std::string> missing(const char* key) const {
        return "missing field `" + where + key + "`";
    }
    std::string type(const char* key, const char* expected) const {
        return "invalid type for `" + where + key + "`: expected " + expected;
    }
};

// On failure `out` is left untouched.
std::optional<std::string> read_string(const Reader& r, const char* key, std::string& out) {
    const json* v = r.find(key);
    if (!v)
        return r.missing(key);
    if (!v->is_string())
        return r.type(key, "a string");
    out = v->get<std::string>();
    return std::nullopt;
}

std::optional<std::string> read_bool(const Reader& r, const char* key, bool& out) {
    const json* v = r.find(key);
    if (!v)
        return std::nullopt; // a missing bool is false
    // Only a missing key defaults; an explicit null is a type error.
    if (!v->is_boolean())
        return r.type(key, "a boolean");
    out = v->get<bool>();
    return std::nullopt;
}

std::optional<std::string> read_number(const Reader& r, const char* key, double& out) {
    const json* v = r.find(key);
    if (!v)
        return r.missing(key);
    // Integers are accepted too and become doubles.
    if (!v->is_number())
        return r.type(key, "a number");
    out = v->get<double>();
    return std::nullopt;
}

std::optional<std::string> read_region(const Reader& r, std::optional<Region>& out) {
    const json* v = r.find("region");
    // Absent and null both mean no region, leaving `out` empty.
    if (!v || v->is_null())
        return std::nullopt;
    if (!v->is_object())
        return r.type("region", "a region or null");
    Reader inner{*v, "region."};
    Region region;
    // All four are required, and `out` is set only once all are read. A missing one is reported
    // with its prefix, as in "missing field `region.width`".
    for (auto [key, field] : {std::pair{"x", &region.x}, {"y", &region.y},
                              {"width", &region.width}, {"height", &region.height}})
        if (auto e = read_number(inner, key, *field))
            return e;
    out = region;
    return std::nullopt;
}

std::optional<std::string> read_camera(const Reader& r, std::optional<CameraArgs>& out) {
    const json* v = r.find("camera");
    if (!v || v->is_null())
        return std::nullopt;
    if (!v->is_object())
        return r.type("camera", "camera arguments or null");
    Reader inner{*v, "camera."};
    CameraArgs camera;
    if (auto e = read_string(inner, "outputPath", camera.output_path))
        return e;
    if (auto e = read_string(inner, "facing", camera.facing))
        return e;
    // read_bool would take a missing bubble as false, but inside a camera it is mandatory, hence
    // the separate check.
    if (!inner.find("bubble"))
        return inner.missing("bubble");
    if (auto e = read_bool(inner, "bubble", camera.bubble))
        return e;
    out = std::move(camera);
    return std::nullopt;
}

} // namespace

bool Region::inside() const {
    // Fractions of the screen can add up to slightly more than 1 through rounding: 0.7 + 0.3000005
    // still passes, 0.7 + 0.31 doesn't. The origin itself gets no slack.
    constexpr double slack = 1.000001;
    return x >= 0 && x <= 1 && y >= 0 && y <= 1 && width > 0 && height > 0 &&
           x + width <= slack && y + height <= slack;
}

fw::Result<StartArgs> read_start_args(const json& body, const std::string& command) {
    auto failure = [&](const std::string& why) {
        return fw::fail("invalid args `args` for command `" + command + "`: " + why);
    };
    // The arguments sit one level down, under "args", so both levels must be checked before a
    // Reader is made.
    if (!body.is_object() || !body.contains("args"))
        return failure("command " + command + " missing required key args");
    const json& args = body.at("args");
    if (!args.is_object())
        return failure("invalid type: expected start arguments");
    Reader r{args, ""};
    StartArgs out;
    std::optional<std::string> e;
    // Each reader runs only if the ones before it succeeded, so with several bad fields the first
    // in this order is the one reported.
    if ((e = read_string(r, "outputPath", out.output_path)) || (e = read_region(r, out.region)) ||
        (e = read_bool(r, "microphone", out.microphone)) ||
        (e = read_bool(r, "systemAudio", out.system_audio)) ||
        (e = read_camera(r, out.camera)) || (e = read_bool(r, "live", out.live)))
        return failure(*e);
    // Absent or null leaves the device unset, and native_start_args then omits the key.
    if (const json* device = r.find("microphoneDevice"); device && !device->is_null()) {
        if (!device->is_string())
            return failure(r.type("microphoneDevice", "a string or null"));
        out.microphone_device = device->get<std::string>();
    }
    return out;
}

json native_start_args(const StartArgs& args, const std::string& output,
                       const std::optional<std::string>& camera_output) {
    // The region key is always present, null when none was chosen. The microphone device, camera
    // and live keys appear only when they are set.
    json out = json::object();
    out["outputPath"] = output;
    if (args.region)
        out["region"] = json{{"x", args.region->x},
                             {"y", args.region->y},
                             {"width", args.region->width},
                             {"height", args.region->height}};
    else
        out["region"] = nullptr;
    out["microphone"] = args.microphone;
    if (args.microphone_device)
        out["microphoneDevice"] = *args.microphone_device;
    out["systemAudio"] = args.system_audio;
    // Uses the resolved camera path, not the library path from the arguments; without one the
    // camera is left out even if it was asked for.
    if (args.camera && camera_output)
        out["camera"] = json{{"outputPath", *camera_output},
                             {"facing", args.camera->facing},
                             {"bubble", args.camera->bubble}};
    if (args.live)
        out["live"] = true;
    return out;
}

// The `native` flag drives the capture abilities together, so they can't disagree; the remaining
// values are the same either way. The two reason keys exist only when it is false.
json availability(bool native) {
    json a = json::object();
    a["native"] = native;
    a["webview"] = false;
    a["backend"] = native ? "x11" : "none";
    a["canPickWindow"] = native;
    a["canSelectRegion"] = native;
    a["canCaptureSystemAudio"] = native;
    a["recordsCamera"] = false;
    a["liveFeed"] = native;
    if (!native)
        a["liveFeedReason"] = "it needs an X11 session";
    a["systemStarts"] = false;
    a["cameraBeside"] = true;
    a["extension"] = "mp4";
    if (!native)
        a["reason"] = "Screen recording needs an X11 session.";
    return a;
}

} // namespace plugins::screen
