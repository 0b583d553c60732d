/*
 * Appends a name and the wall-clock time in milliseconds to the file named by FW_START_TRACE, and
 * does nothing when that is unset or empty.
 */
#include "fw/start_trace.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace fw {

void start_mark(std::string_view name) {
    // Read once, at the first mark; later changes to the variable have no effect.
    static const char* const file = std::getenv("FW_START_TRACE");
    if (!file || !*file)
        return;
    static std::mutex mutex;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const double ms = std::chrono::duration<double, std::milli>(now).count();
    std::lock_guard lock(mutex);
    // Closing after each mark writes the line out at once.
    if (std::FILE* out = std::fopen(file, "a")) {
        std::fprintf(out, "%.*s %.3f\n", static_cast<int>(name.size()), name.data(), ms);
        std::fclose(out);
    }
}

} // namespace fw
