/*
 * Downloads a file with curl into a hidden temporary file beside its destination, hashing the
 * bytes as they are written. fetch_into sets everything up and then blocks in curl, which calls
 * take for each piece of the body and watch for progress and cancelling. Both leave what they
 * learn in structs on fetch_into's stack, and it turns that into one failure kind afterwards. Only
 * a file whose hash matches is kept, under its final name if the caller asked for that.
 */
#include "file_download/file_download.hpp"

#include "fw/no_follow.hpp"
#include "part_upload/part_upload.hpp"

#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::file_download {
namespace {

// Larger pieces from curl mean fewer writes and digest updates per megabyte.
constexpr long receive_buffer = 512 * 1024;
// Keeps the callback to about four calls a second, however often curl calls watch.
constexpr auto progress_every = std::chrono::milliseconds(250);

// Builds the error record the caller tells failures apart by; status is left out when it is zero.
fw::Error failure(const char* kind, std::string message, long status = 0) {
    nlohmann::json record = {{"kind", kind}, {"message", std::move(message)}};
    if (status != 0)
        record["status"] = status;
    return fw::Error{std::move(record)};
}

// curl's global setup must run once before any handle is used, and downloads may start on several
// threads.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Easy {
    CURL* handle = curl_easy_init();
    ~Easy() {
        if (handle)
            curl_easy_cleanup(handle);
    }
};

using Digest = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// What take needs and what it found out. The curl handle, descriptor and digest are borrowed from
// fetch_into, which keeps them alive until curl is done.
struct Sink {
    CURL* curl;
    int fd;
    EVP_MD_CTX* digest;
    std::uint64_t written = 0;
    bool status_checked = false;
    long refused_status = 0;
    int write_errno = 0;
};

bool success(long status) {
    return status >= 200 && status <= 299;
}

// curl's write callback. Any answer other than length makes curl stop with a write error, so
// before returning 0 it records the real reason in the sink.
size_t take(char* data, size_t size, size_t count, void* user) {
    auto& sink = *static_cast<Sink*>(user);
    const std::size_t length = size * count;
    if (!sink.status_checked) {
        // An error page is never written where the file goes.
        long status = 0;
        // The status is already known here, because the headers come before the first byte of the
        // body.
        curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &status);
        sink.status_checked = true;
        if (!success(status)) {
            sink.refused_status = status;
            return 0;
        }
    }
    for (std::size_t done = 0; done < length;) {
        const ssize_t put = ::write(sink.fd, data + done, length - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // A write that takes nothing sets no errno, so it is recorded as a full disk;
            // write_errno must not stay 0 after a failure.
            sink.write_errno = put < 0 ? errno : ENOSPC;
            return 0;
        }
        done += static_cast<std::size_t>(put);
    }
    // Reached once the whole piece is on disk, so the hash and the byte count cover the same
    // bytes.
    EVP_DigestUpdate(sink.digest, data, length);
    sink.written += length;
    return length;
}

// Borrows the caller's cancel flag and callback. told starts at the clock's zero, so the first
// progress normally goes out at once.
struct Watch {
    const std::atomic<bool>* cancelled;
    const Progress* progress;
    std::chrono::steady_clock::time_point told{};
};

int watch(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto& w = *static_cast<Watch*>(user);
    // A nonzero answer makes curl abort the transfer, which is how cancelling ends a running
    // download.
    if (w.cancelled->load())
        return 1;
    // Progress may be empty and is then skipped. total is 0 while the server hasn't given a
    // length.
    if (*w.progress && now > 0) {
        const auto at = std::chrono::steady_clock::now();
        if (at - w.told >= progress_every) {
            w.told = at;
            (*w.progress)(static_cast<std::uint64_t>(now), static_cast<std::uint64_t>(total));
        }
    }
    return 0;
}

std::string hex(const unsigned char* bytes, unsigned int length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Removes the ".download" file when the download ends in any way but success.
struct Leftover {
    // Borrowed: the Leftover must be destroyed before the folder's descriptor closes, which its
    // later declaration in fetch_into ensures.
    int folder;
    std::string name;
    bool keep = false;
    ~Leftover() {
        if (!keep)
            ::unlinkat(folder, name.c_str(), 0);
    }
};

std::int64_t modified_ms(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

} // namespace

// "/a/song.wav" becomes "/a/.song.wav.download". Staying in the same folder lets a plain rename
// put the file in place.
std::filesystem::path temporary_of(const std::filesystem::path& file) {
    return file.parent_path() / ("." + file.filename().string() + ".download");
}

fw::Result<Fetched> fetch_into(const Fetch& fetch, const std::atomic<bool>& cancelled,
                               const Progress& progress) {
    if (!part_upload::address_allowed(fetch.url))
        return fw::fail("Files can only be downloaded from a secure address.");
    // The comparison at the end is exact and hex writes lower case, so upper-case digits are
    // refused here, before anything is fetched.
    if (fetch.sha256.size() != 64 ||
        fetch.sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
        return fw::fail("The download's SHA-256 is missing.");
    if (cancelled)
        return failure("cancelled", "Cancelled.");
    std::error_code ec;
    std::filesystem::create_directories(fetch.file.parent_path(), ec);
    if (ec)
        return failure("disk", "Couldn't make the download's folder: " + ec.message() + ".");
    const auto temporary = temporary_of(fetch.file);
    auto [folder, temporary_name] = fw::open_parent_no_follow(temporary);
    if (!folder.valid())
        return failure("disk", "Couldn't open the download's folder: " +
                                   std::string(std::strerror(errno)) + ".");
    // O_TRUNC starts over on what an earlier run may have left, and O_NOFOLLOW fails the open if
    // the name is a symbolic link.
    fw::UniqueFd out(::openat(folder.get(), temporary_name.c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.valid())
        return failure("disk", "Couldn't write the download: " + std::string(std::strerror(errno)) + ".");
    // Made only after the open succeeded; from here on every early return removes the temporary
    // file.
    Leftover leftover{folder.get(), temporary_name};

    Digest digest{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
        return failure("disk", "Couldn't check the download.");
    global_init();
    Easy easy;
    if (!easy.handle)
        return failure("unreachable", "Couldn't start the download.");
    CURL* c = easy.handle;
    Sink sink{c, out.get(), digest.get()};
    Watch watching{&cancelled, &progress};
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, fetch.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, take);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, receive_buffer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, watch);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watching);
    // Keeps curl from using signals for its timeouts, which doesn't work in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(fetch.stall.count()));
    // Less than one byte a second for the whole stall time ends the transfer with
    // CURLE_OPERATION_TIMEDOUT, as does a connection that takes that long. A slow download that
    // keeps moving has no time limit.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(fetch.stall.count()));
    // The loopback address is never reached through a proxy.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    const CURLcode result = curl_easy_perform(c);
    // The order of these checks matters: cancelling, a refused status and a failed write all reach
    // curl as an aborted transfer, so each is tested before the curl result, which would otherwise
    // report them as unreachable.
    if (cancelled)
        return failure("cancelled", "Cancelled.");
    long status = 0;
    // Stays 0 when no answer came, which leaves the case to the curl result. Redirects aren't
    // followed by default, so a 302 counts as refused too.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Any answer but success refuses, whether its body came whole or not.
    if (sink.refused_status != 0 || (status != 0 && !success(status)))
        return failure("refused", "Storage refused it (" + std::to_string(status) + ").", status);
    if (sink.write_errno != 0)
        return failure("disk", "Couldn't write the download: " +
                                   std::string(std::strerror(sink.write_errno)) + ".");
    if (result == CURLE_OPERATION_TIMEDOUT)
        return failure("stalled", "The download stalled.");
    if (result != CURLE_OK)
        return failure("unreachable", std::string("Storage couldn't be reached: ") +
                                          (error[0] ? error : curl_easy_strerror(result)));

    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest.get(), sum, &length);
    // Checked before the rename, so a wrong or short body never replaces the file at the
    // destination.
    if (hex(sum, length) != fetch.sha256)
        return failure("mismatch", "The downloaded file isn't the one in the cloud.");
    // Some file systems report a failed write only at close. release gives up ownership first, so
    // the descriptor isn't closed twice.
    if (::close(out.release()) != 0)
        return failure("disk", "Couldn't write the download: " + std::string(std::strerror(errno)) + ".");
    // Without place the file stays under its temporary name, and the caller finds it through
    // temporary_of.
    const std::string placed = fetch.place ? fetch.file.filename().string() : temporary_name;
    if (fetch.place &&
        ::renameat(folder.get(), temporary_name.c_str(), folder.get(), placed.c_str()) != 0)
        return failure("disk", "Couldn't put the download in place: " +
                                   std::string(std::strerror(errno)) + ".");
    // Set only once the rename is done or wasn't asked for, so a failed rename still removes the
    // temporary file.
    leftover.keep = true;
    struct stat st {};
    Fetched fetched{sink.written, 0};
    // The download has already succeeded, so a failed stat just leaves the modification time at 0.
    if (::fstatat(folder.get(), placed.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        fetched.modified_ms = modified_ms(st);
    return fetched;
}

} // namespace velmora::file_download
