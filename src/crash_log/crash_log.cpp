/*
 * Catches the ways the program can fail and later hands the reports back. A panic and an uncaught
 * exception both go through write_report; fatal signals go to handlers of their own, prepared
 * during install. install stores the folder and version before it sets the first hook, so a hook
 * that fires finds them. take reads the same folder and empties it of reports.
 */
#include "crash_log/crash_log.hpp"

#include "crash_log/fatal_signals.hpp"
#include "crash_log/report.hpp"
#include "crash_log/report_file.hpp"
#include "fw/panic.hpp"
#include "immortal.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <glib.h>
#include <iterator>
#include <memory>
#include <mutex>

namespace velmora::crash_log {
namespace {

// Set once by the first install and only read afterwards, from whichever thread fails.
struct Dir {
    std::string folder;
    std::string version;
};
std::once_flag installed;
// Null until install stores the one Dir; write_report and take test it to learn whether anything
// is installed.
std::atomic<const Dir*> dir{nullptr};

std::terminate_handler previous_terminate = nullptr;

void write_report(const Location& where, std::string_view message) {
    const Dir* d = dir.load();
    if (!d)
        return;
    const std::int64_t at = now_ms();
    const std::string text = report_text(at, where, message, d->version);
    (void)write_report_file(d->folder.c_str(), at, text.data(), text.size());
}

// An exception nobody caught ends the program here; its text is the report's message.
[[noreturn]] void on_terminate() {
    // Stays empty when the exception isn't a std::exception, or when terminate was called with no
    // exception at all.
    std::string message;
    if (auto e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            message = x.what();
        } catch (...) {
        }
    }
    write_report(Location{}, message);
    // The abort that follows is this same failure, already reported.
    forget_fatal_signal(SIGABRT);
    // The abort below is reached when there was no earlier handler, or when that handler returned.
    if (previous_terminate)
        previous_terminate();
    std::abort();
}

} // namespace

void install(const std::filesystem::path& folder, const std::string& version) {
    std::call_once(installed, [&] {
        // Never destroyed: a hook may run while the process ends.
        static Immortal<Dir> d(Dir{folder.string(), version});
        dir.store(&d.get());
        // The new hook must exist before set_panic_hook can hand back the one it replaces, so the
        // hook shares a slot that is filled by that same call's result.
        auto previous = std::make_shared<fw::PanicHook>();
        *previous = fw::set_panic_hook([previous](const fw::PanicInfo& info) {
            write_report(
                Location{info.location.file_name(), info.location.line(), info.location.column()},
                info.message);
            if (*previous)
                (*previous)(info);
        });
        previous_terminate = std::set_terminate(on_terminate);
        report_fatal_signals(d.get().folder, d.get().version);
    });
}

std::vector<std::string> take_from(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> reports;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return {};
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (is_report_name(it->path().filename().string()))
            reports.push_back(it->path());
    }
    // Names begin with the millisecond time, so text order is time order while the times have
    // equally many digits: 1700000000000 sorts before 1700000000001.
    std::sort(reports.begin(), reports.end(),
              [](const auto& a, const auto& b) { return a.native() < b.native(); });
    std::vector<std::string> texts;
    for (const auto& path : reports) {
        // A report that can't be read, or isn't text, is removed without being answered.
        if (std::filesystem::is_regular_file(path, ec)) {
            std::ifstream in(path, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            // A file that didn't open leaves the stream failed. The length-taking check also
            // refuses text with a zero byte in it.
            if (in && !in.bad() && g_utf8_validate_len(text.data(), text.size(), nullptr))
                texts.push_back(std::move(text));
        }
        // A failed removal only sets ec, and the loop goes on to the next report.
        std::filesystem::remove(path, ec);
    }
    return texts;
}

std::vector<std::string> take() {
    const Dir* d = dir.load();
    if (!d)
        return {};
    return take_from(d->folder);
}

} // namespace velmora::crash_log
