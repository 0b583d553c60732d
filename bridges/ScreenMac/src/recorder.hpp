// The one recorder: what was picked, and the recording that runs. Every operation runs on the main
// loop and answers through its reply, exactly once.
#pragma once

#include "sizes.hpp"
#include "x11.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace screenmac {

struct StartArgs {
    std::string output_path;
    std::optional<Region> region;
    bool microphone = false;
    bool system_audio = false;
    bool live = false;
};

// ok, and the answer's JSON text or the failure's sentence.
using Reply = std::function<void(bool ok, std::string text)>;

class Recorder {
  public:
    static Recorder& shared();

    void pick(const std::string& mode, Reply reply);
    void snapshot(Reply reply);
    void start(StartArgs args, Reply reply);
    void stop(Reply reply);

    struct Recording;

  private:
    Recorder() = default;
    std::optional<x11::Target> picked_;
    std::shared_ptr<Recording> recording_;
    bool busy_ = false; // a start or stop is finishing on a helper thread
    std::uint64_t picks_ = 0;
    std::uint64_t recordings_ = 0;
};

// The recording's file is refused when something is already there.
std::string existing_file_message(const std::string& path);

} // namespace screenmac
