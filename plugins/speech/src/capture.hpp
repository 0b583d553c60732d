// The whisper engine's microphone: the sound server's inputs, the one a session records from, and
// the thread "speech-capture" that records it at the source's own format, mixes it to mono and
// hands 16 kHz samples to the recogniser through a shared buffer.
#pragma once

#include "engine.hpp"

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace plugins::speech {

struct SampleBuffer {
    std::mutex mutex;
    std::vector<float> samples; // 16 kHz mono, appended by capture, taken whole by the recogniser
};

// Input sources without the monitors of outputs, in the server's order.
std::vector<InputDevice> list_input_devices();
std::optional<InputDevice> input_device_named(const std::vector<InputDevice>& devices,
                                              const std::string& name);
std::optional<std::string> device_id(const InputDevice& device);
// The source to record from: VX_SPEECH_INPUT_DEVICE, else the requested one, else the default.
fw::Result<std::string> pick_device(const std::vector<InputDevice>& devices,
                                    const std::optional<std::string>& requested,
                                    const std::string& default_source);

// Starts "speech-capture"; `started` gets exactly one report unless the thread dies first.
std::thread spawn_capture(std::optional<std::string> device, std::shared_ptr<SampleBuffer> buffer,
                          Emitter emit, std::shared_ptr<std::atomic<bool>> stop,
                          std::promise<fw::Result<void>> started);

} // namespace plugins::speech
