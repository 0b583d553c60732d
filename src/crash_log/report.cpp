#include "crash_log/report.hpp"

#include <ctime>
#include <nlohmann/json.hpp>

namespace velmora::crash_log {

std::int64_t now_ms() {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0)
        return 0;
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

std::string report_name(std::int64_t at_ms) {
    return std::to_string(at_ms) + "-panic.json";
}

namespace {
// The build records source paths from the top of the sources; compiled through ccache with a base
// folder, they arrive relative to the build folder instead ("../../../framework/x.cpp"). Either
// way the report carries the path from the top of the sources.
std::string_view from_sources_top(std::string_view file) {
    while (file.starts_with("../") || file.starts_with("./"))
        file.remove_prefix(file.starts_with("./") ? 2 : 3);
    return file;
}
} // namespace

std::string report_text(std::int64_t at_ms, const Location& where, std::string_view message,
                        std::string_view version) {
    nlohmann::ordered_json frame;
    frame["col"] = where.column;
    frame["file"] = std::string(from_sources_top(where.file));
    frame["fn"] = "";
    frame["line"] = where.line;
    nlohmann::ordered_json report;
    report["at"] = at_ms;
    report["frames"] = nlohmann::ordered_json::array({frame});
    report["kind"] = "panic";
    report["message"] = std::string(message);
    report["type"] = "panic";
    report["version"] = std::string(version);
    return report.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool is_report_name(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    return name.substr(dot + 1) == "json";
}

} // namespace velmora::crash_log
