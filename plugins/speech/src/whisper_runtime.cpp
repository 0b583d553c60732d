/*
 * Loads a whisper model for the CPU and turns the library's log output into log lines and readable
 * failure messages. The log callback remembers the latest error line per thread, and
 * last_whisper_error hands it out once. A failure must therefore be asked about on the thread
 * where whisper logged it.
 */
#include "whisper_runtime.hpp"

#include "fw/log.hpp"

#include <whisper.h>

#include <mutex>
#include <string>

namespace plugins::speech {
namespace {

thread_local std::string last_error;

// Trailing line breaks are cut and empty lines dropped, so a bare newline can't erase a remembered
// error. Of several errors in a row the last one stays.
void forward(ggml_log_level level, const char* text, void*) {
    std::string line = text ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.empty())
        return;
    switch (level) {
    case GGML_LOG_LEVEL_ERROR:
        last_error = line;
        fw::log::write(fw::log::Level::error, "whisper: " + line);
        break;
    case GGML_LOG_LEVEL_WARN:
        fw::log::write(fw::log::Level::warn, "whisper: " + line);
        break;
    default:
        fw::log::write(fw::log::Level::debug, "whisper: " + line);
    }
}

void route_logs() {
    static std::once_flag once;
    // The callbacks are process-wide, so they are installed once, however many models are loaded.
    std::call_once(once, [] {
        whisper_log_set(forward, nullptr);
        ggml_log_set(forward, nullptr);
    });
}

} // namespace

std::string last_whisper_error(const char* otherwise) {
    // Only a first word directly followed by ": " is cut: "load: bad data" becomes "bad data",
    // while "can't read: bad data" stays whole.
    auto text = std::exchange(last_error, std::string());
    // whisper.cpp prefixes its function's name: "whisper_model_load: invalid model data"
    if (auto colon = text.find(": "); colon != std::string::npos && text.find(' ') > colon)
        text = text.substr(colon + 2);
    return text.empty() ? otherwise : text;
}

fw::Result<WhisperModel> load_whisper(const std::filesystem::path& file,
                                      std::optional<int> alignment_preset) {
    route_logs();
    // An error left from earlier work on this thread must not explain a failure of this load.
    last_error.clear();
    auto params = whisper_context_default_params();
    params.use_gpu = false;
    if (alignment_preset) {
        params.flash_attn = false; // alignment reads the attention weights flash attention never forms
        params.dtw_token_timestamps = true;
        params.dtw_aheads_preset = static_cast<whisper_alignment_heads_preset>(*alignment_preset);
        params.dtw_mem_size = 128u * 1024 * 1024;
    }
    WhisperModel m{{whisper_init_from_file_with_params_no_state(file.c_str(), params), whisper_free},
                   {nullptr, whisper_free_state}};
    if (!m.context)
        return fw::fail("Couldn't load the speech model: " +
                        last_whisper_error("the file is not a whisper model"));
    // The context was created without a state, so decoding needs this separate one; if it fails,
    // returning frees the context through m.
    m.state.reset(whisper_init_state(m.context.get()));
    if (!m.state)
        return fw::fail("Couldn't initialize Whisper: " +
                        last_whisper_error("out of memory"));
    return m;
}

} // namespace plugins::speech
