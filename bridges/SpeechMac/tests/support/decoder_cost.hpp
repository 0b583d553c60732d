// What the recogniser costs, for the benchmarks: the CPU time of the "speech-capture" thread (load
// on the machine doesn't change it, unlike wall time) and the decoder's own CPU time per search
// pass, which it writes to its log at the end of every segment.
#pragma once

#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

extern "C" int err_set_logfile(const char* path);
extern "C" FILE* err_get_logfp(void);

namespace speech_test {

// CPU seconds used so far by this process's threads of that name.
inline double thread_cpu_seconds(const char* name) {
    long ticks = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string n;
        std::getline(comm, n);
        if (n != name)
            continue;
        std::ifstream stat(base + "/stat");
        const std::string s((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream fields(s.substr(s.rfind(')') + 2));
        std::string f;
        for (int i = 3; fields >> f; ++i) {
            if (i == 14 || i == 15) // user and system time
                ticks += std::stol(f);
            if (i == 15)
                break;
        }
    }
    closedir(tasks);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The decoder's log goes to a scratch file from construction on; `seconds` sums the CPU time it
// reports for each search pass ("fwdtree", "fwdflat", "bestpath").
class DecoderStages {
  public:
    DecoderStages() {
        char pattern[] = "/tmp/vx-decoder-log-XXXXXX";
        if (int fd = mkstemp(pattern); fd >= 0) {
            close(fd);
            path_ = pattern;
            err_set_logfile(path_.c_str());
        }
    }
    ~DecoderStages() {
        err_set_logfile("/dev/null");
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove(path_, ec);
    }
    DecoderStages(const DecoderStages&) = delete;
    DecoderStages& operator=(const DecoderStages&) = delete;

    std::map<std::string, double> seconds() const {
        std::map<std::string, double> out = {{"fwdtree", 0}, {"fwdflat", 0}, {"bestpath", 0}};
        if (FILE* log = err_get_logfp())
            std::fflush(log);
        std::ifstream in(path_);
        static const std::regex pass(R"(\): (fwdtree|fwdflat|bestpath) +([0-9.]+) CPU)");
        std::smatch m;
        for (std::string line; std::getline(in, line);)
            if (line.find("TOTAL") == std::string::npos && std::regex_search(line, m, pass))
                out[m[1]] += std::stod(m[2]);
        return out;
    }

  private:
    std::string path_;
};

} // namespace speech_test
