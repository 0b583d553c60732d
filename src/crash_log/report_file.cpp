/*
 * Puts one report on disk in three steps: make the folder, count the reports already there, then
 * write the new file. Paths and directory entries live in fixed stack buffers and numbers are
 * formatted by hand, because a signal may have interrupted malloc or stdio halfway. Anything added
 * here has to keep to async-signal-safe calls.
 */
#include "crash_log/report_file.hpp"

#include "crash_log/report.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora::crash_log {
namespace {

// Like `mkdir -p`; true when the folder exists afterwards.
bool make_folders(const char* folder) {
    char path[PATH_MAX];
    const std::size_t n = std::strlen(folder);
    if (n == 0 || n >= sizeof path)
        return false;
    std::memcpy(path, folder, n + 1);
    // Cuts the path at each slash in turn and makes that much of it: "/a/b" gives "/a", then
    // "/a/b". Starting at 1 keeps the leading slash from becoming an empty path.
    for (std::size_t i = 1; i <= n; ++i) {
        if (path[i] != '/' && path[i] != '\0')
            continue;
        const char saved = path[i];
        path[i] = '\0';
        if (mkdir(path, 0777) != 0 && errno != EEXIST)
            return false;
        path[i] = saved;
    }
    // EEXIST above may also mean a plain file of that name, so the last word is whether the path
    // is a folder.
    struct stat st {};
    return stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}

// The record layout the getdents64 system call fills in. It is called directly because opendir
// allocates memory.
struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// The reports in the folder, or -1 when it can't be listed.
long count_reports(const char* folder) {
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    alignas(LinuxDirent64) char buffer[4096];
    long count = 0;
    for (;;) {
        const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got < 0) {
            count = -1;
            break;
        }
        if (got == 0)
            break;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
            if (is_report_name(entry->d_name))
                ++count;
            // Records vary in length with their names, so each one tells where the next begins.
            at += entry->d_reclen;
        }
    }
    close(fd);
    return count;
}

// Decimal digits of a non-negative number; answers the length.
std::size_t put_decimal(char* out, std::int64_t value) {
    // The digits come out lowest first, 507 as 7, 0, 5, and are copied back reversed. The do loop
    // gives zero its one digit.
    char digits[24];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    return n;
}

} // namespace

bool write_report_file(const char* folder, std::int64_t at_ms, const char* text,
                       std::size_t length) {
    if (!make_folders(folder))
        return false;
    const long reports = count_reports(folder);
    // With nine reports a tenth is still written; with ten the new one is dropped. A failed count
    // is -1 and passes, so the write is still tried.
    if (reports > static_cast<long>(reports_before_full))
        return false;

    char path[PATH_MAX];
    const std::size_t folder_length = std::strlen(folder);
    constexpr char suffix[] = "-panic.json";
    // Room for the slash, up to 24 digits (an int64 has at most 19) and the suffix, whose size
    // includes the terminating zero that ends the path.
    if (folder_length + 1 + 24 + sizeof suffix > sizeof path)
        return false;
    std::memcpy(path, folder, folder_length);
    std::size_t n = folder_length;
    path[n++] = '/';
    n += put_decimal(path + n, at_ms < 0 ? 0 : at_ms);
    std::memcpy(path + n, suffix, sizeof suffix);

    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool complete = true;
    // write may take only part of the text, so the rest is offered again until all of it is out.
    for (std::size_t done = 0; done < length;) {
        const ssize_t wrote = write(fd, text + done, length - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            complete = false;
            break;
        }
        done += static_cast<std::size_t>(wrote);
    }
    close(fd);
    return complete;
}

} // namespace velmora::crash_log
