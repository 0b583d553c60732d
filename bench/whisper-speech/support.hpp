// Small helpers the whisper speech benchmark's parts share.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace whisper_bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A shell command's standard output (its exit status is not looked at: callers check results).
inline std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// A path quoted for the shell.
inline std::string quoted(const std::filesystem::path& p) {
    std::string out = "'";
    for (char c : p.string())
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// File transcription of espeak-ng speech against whisper-cli with the same settings; `model` is
// the base-sized (or, quick, narrow) scripted English model, already in `dir`/models.
void file_transcription(const std::filesystem::path& dir, const std::filesystem::path& model,
                        const std::string& whisper_cli, bool quick);

// Word accuracy with a real model named by the environment, or a line saying it was skipped.
void accuracy(const std::filesystem::path& dir, const std::filesystem::path& samples_folder);

} // namespace whisper_bench
