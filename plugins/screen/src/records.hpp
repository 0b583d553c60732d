// The records the screen commands read from the pages and send on to the recorder.
#pragma once

#include "fw/ipc.hpp"

#include <optional>
#include <string>

namespace plugins::screen {

struct Region {
    double x = 0, y = 0, width = 0, height = 0;
    // Inside the picture, with one millionth of slack at the far edges; NaN is never inside.
    bool inside() const;
};

struct CameraArgs {
    std::string output_path;
    std::string facing;
    bool bubble = false;
};

struct StartArgs {
    std::string output_path;
    std::optional<Region> region;
    bool microphone = false;
    std::optional<std::string> microphone_device;
    bool system_audio = false;
    std::optional<CameraArgs> camera;
    bool live = false;
};

// Reads `args` as StartArgs; the failure is the text of the framework's argument error.
fw::Result<StartArgs> read_start_args(const fw::json& args, const std::string& command);

// What the recorder is sent: absolute paths instead of library paths.
fw::json native_start_args(const StartArgs& args, const std::string& output,
                           const std::optional<std::string>& camera_output);

// The answer of is_available for a system that can or can't record natively.
fw::json availability(bool native);

} // namespace plugins::screen
