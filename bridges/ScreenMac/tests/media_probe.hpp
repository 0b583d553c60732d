// What the tests read of a command's output and of a media file, through the program's FFmpeg.
#pragma once

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

namespace screen_tests {

inline std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The length of a media file as FFmpeg reads it, in milliseconds (-1 when it can't).
inline double media_ms(const std::filesystem::path& file) {
    auto info = output_of(std::string(VELMORA_FFMPEG) + " -hide_banner -i '" + file.string() +
                          "' 2>&1");
    std::smatch m;
    if (!std::regex_search(info, m, std::regex(R"(Duration: (\d+):(\d+):(\d+(?:\.\d+)?))")))
        return -1;
    return (std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3])) * 1000;
}

} // namespace screen_tests
