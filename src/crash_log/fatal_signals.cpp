#include "crash_log/fatal_signals.hpp"

#include "crash_log/report.hpp"
#include "crash_log/report_file.hpp"

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace velmora::crash_log {
namespace {

struct Fatal {
    int signal;
    const char* name;
};
constexpr std::array<Fatal, 6> fatal_signals = {{{SIGSEGV, "SIGSEGV"},
                                                 {SIGBUS, "SIGBUS"},
                                                 {SIGFPE, "SIGFPE"},
                                                 {SIGILL, "SIGILL"},
                                                 {SIGABRT, "SIGABRT"},
                                                 {SIGTRAP, "SIGTRAP"}}};

// Everything a handler needs, made before any signal can arrive: the folder and, per signal, the
// report text after its `at` value, so that the handler only copies bytes. Plain arrays, never
// destroyed, so that a signal during the process's end still finds them.
struct Text {
    std::array<char, 1024> bytes;
    std::size_t length;
};
struct Prepared {
    bool ready;
    std::array<char, PATH_MAX> folder;
    std::array<Text, fatal_signals.size()> after_at;
    std::array<struct sigaction, fatal_signals.size()> previous;
};
Prepared prepared{};

// The report text for `at` = 0 is `{"at":0,...`: what follows the zero is the same for any time.
std::string text_after_at(const char* name, const std::string& version) {
    std::string zero = report_text(0, Location{}, std::string("fatal signal ") + name, version);
    constexpr std::string_view head = "{\"at\":0";
    return zero.substr(head.size());
}

int index_of(int signal) {
    for (std::size_t i = 0; i < fatal_signals.size(); ++i)
        if (fatal_signals[i].signal == signal)
            return static_cast<int>(i);
    return -1;
}

void on_fatal_signal(int signal, siginfo_t*, void*) {
    const int i = index_of(signal);
    if (i < 0)
        return;
    const std::int64_t at = now_ms();
    char text[1024 + 32];
    constexpr char head[] = "{\"at\":";
    std::size_t n = sizeof head - 1;
    std::memcpy(text, head, n);
    char digits[24];
    std::size_t d = 0;
    std::int64_t v = at;
    do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (d > 0)
        text[n++] = digits[--d];
    const Text& rest = prepared.after_at[i];
    if (n + rest.length <= sizeof text) {
        std::memcpy(text + n, rest.bytes.data(), rest.length);
        (void)write_report_file(prepared.folder.data(), at, text, n + rest.length);
    }
    // The earlier handler (or the default action) gets the signal once this handler returns.
    sigaction(signal, &prepared.previous[i], nullptr);
    raise(signal);
}

// A stack of its own, so that a stack overflow can still be reported.
void use_signal_stack() {
    static std::array<char, 64 * 1024> stack;
    stack_t s{};
    s.ss_sp = stack.data();
    s.ss_size = stack.size();
    sigaltstack(&s, nullptr);
}

} // namespace

void report_fatal_signals(const std::string& folder, const std::string& version) {
    if (folder.size() >= prepared.folder.size())
        return;
    std::memcpy(prepared.folder.data(), folder.c_str(), folder.size() + 1);
    for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
        const std::string rest = text_after_at(fatal_signals[i].name, version);
        if (rest.size() > prepared.after_at[i].bytes.size())
            return; // a version too long for a report: no signal reports at all
        std::memcpy(prepared.after_at[i].bytes.data(), rest.data(), rest.size());
        prepared.after_at[i].length = rest.size();
    }
    prepared.ready = true;
    use_signal_stack();
    for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
        struct sigaction action {};
        action.sa_sigaction = on_fatal_signal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(fatal_signals[i].signal, &action, &prepared.previous[i]);
    }
}

void forget_fatal_signal(int signal) {
    if (const int i = index_of(signal); i >= 0 && prepared.ready)
        sigaction(signal, &prepared.previous[i], nullptr);
}

} // namespace velmora::crash_log
