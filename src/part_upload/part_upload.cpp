/*
 * Sends one byte range of a file by HTTP PUT through libcurl and keeps the flags that can stop a
 * send. send_part checks range, address and file before it connects, then blocks in
 * curl_easy_perform while curl calls back: read_slice feeds it the file, take_header picks out the
 * ETag and check_cancelled reads the flag. Sends hands out such flags by id under its mutex: begin
 * makes one, cancel sets it, possibly from another thread, and finish forgets it.
 */
#include "part_upload/part_upload.hpp"

#include "fw/no_follow.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::part_upload {
namespace {

// How much curl reads from the file at a time: large slices keep a fast link busy.
constexpr long upload_buffer = 1 << 20;
// A connection that moves less than a byte a second for this long has stalled.
constexpr long stall_seconds = 60;
// Limits connecting only. The whole transfer has no limit, so a slow send that keeps moving goes
// on.
constexpr long connect_seconds = 30;
// Ids of early cancels kept, so a cancel that overtakes its send still stops it.
constexpr std::size_t early_cancels_kept = 64;

// curl_global_init has to come before other curl use; threads that arrive together wait for the
// first.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// `offset + left` stays equal to the part's end. The descriptor is borrowed from send_part, which
// closes it.
struct Reading {
    int fd;
    std::uint64_t offset;
    std::uint64_t left;
    bool failed = false;
};

size_t read_slice(char* into, size_t size, size_t count, void* user) {
    auto& r = *static_cast<Reading*>(user);
    // Never reads past the part's end: with 10 bytes left and room for 1048576 it asks for 10, and
    // the next call returns 0, which tells curl the body is complete.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(r.left, size * count));
    if (want == 0)
        return 0;
    for (;;) {
        ssize_t got = ::pread(r.fd, into, want, static_cast<off_t>(r.offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // The file shrank or failed under us: stop rather than send a short part.
            r.failed = true;
            return CURL_READFUNC_ABORT;
        }
        r.offset += static_cast<std::uint64_t>(got);
        r.left -= static_cast<std::uint64_t>(got);
        return static_cast<size_t>(got);
    }
}

// curl takes any return but the full size as an error, so lines of no interest return it too.
size_t take_header(char* line, size_t size, size_t count, void* user) {
    auto& etag = *static_cast<std::optional<std::string>*>(user);
    std::string text(line, size * count);
    // A new status line (after "100 Continue", say) starts a new set of headers.
    if (text.starts_with("HTTP/"))
        etag.reset();
    if (auto colon = text.find(':');
        colon != std::string::npos && lower(text.substr(0, colon)) == "etag") {
        std::string value = text.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        // The tag keeps its quotes. For a blank value find_last_not_of gives npos, npos + 1 is 0
        // and everything is erased, so no tag is stored.
        value.erase(value.find_last_not_of(" \t\r\n") + 1);
        if (!value.empty())
            etag = value;
    }
    return size * count;
}

int check_cancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

struct Easy {
    CURL* handle = curl_easy_init();
    ~Easy() {
        if (handle)
            curl_easy_cleanup(handle);
    }
};

struct Headers {
    curl_slist* list = nullptr;
    ~Headers() { curl_slist_free_all(list); }
};

struct Url {
    CURLU* handle = curl_url();
    ~Url() {
        if (handle)
            curl_url_cleanup(handle);
    }
    // Nullopt also means the part is absent, which address_allowed relies on for the user name.
    // curl allocates the text, so it is copied and then freed with curl_free.
    std::optional<std::string> part(CURLUPart which) const {
        char* value = nullptr;
        if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || !value)
            return std::nullopt;
        std::string text(value);
        curl_free(value);
        return text;
    }
};

} // namespace

bool address_allowed(const std::string& url) {
    global_init();
    Url parsed;
    // Without flags curl doesn't guess a missing scheme, so "example.com/a" is refused.
    if (!parsed.handle || curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    const auto scheme = parsed.part(CURLUPART_SCHEME);
    const auto host = parsed.part(CURLUPART_HOST);
    if (!scheme || !host || host->empty() || parsed.part(CURLUPART_USER))
        return false;
    if (*scheme == "https")
        return true;
    return *scheme == "http" && *host == "127.0.0.1";
}

fw::Result<PartAnswer> send_part(const PartSend& part, const std::atomic<bool>& cancelled) {
    // Keeps the unsigned `end - start` below from wrapping. Equal ends pass and send an empty
    // body.
    if (part.end < part.start)
        return fw::fail("That part of the file doesn't exist.");
    if (!address_allowed(part.url))
        return fw::fail("Files can only be sent to a secure address.");
    fw::UniqueFd file = fw::open_no_follow(part.file, O_RDONLY);
    if (!file.valid())
        return fw::fail("Couldn't open the file to send it: " + std::string(std::strerror(errno)));
    // Asked of the open descriptor, so it describes the file that will be read even if the path is
    // replaced meanwhile.
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fw::fail("Only a file can be sent.");
    if (part.end > static_cast<std::uint64_t>(st.st_size))
        return fw::fail("The file changed while it was being sent.");
    if (cancelled)
        return fw::fail("Cancelled.");

    global_init();
    Easy easy;
    if (!easy.handle)
        return fw::fail("Couldn't start sending the file.");
    CURL* c = easy.handle;
    Reading reading{file.get(), part.start, part.end - part.start};
    PartAnswer answer;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, part.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    // Sets the length curl announces; read_slice has to supply that many bytes or abort.
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(reading.left));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, read_slice);
    curl_easy_setopt(c, CURLOPT_READDATA, &reading);
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, upload_buffer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, take_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &answer.etag);
    // curl calls check_cancelled only when this is 0.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, check_cancelled);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &cancelled);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connect_seconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall_seconds);
    // The loopback address is never reached through a proxy.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    Headers headers;
    if (!part.content_type.empty()) {
        headers.list = curl_slist_append(nullptr, ("Content-Type: " + part.content_type).c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
    }
    const CURLcode result = curl_easy_perform(c);
    // A cancel and a failed read both come back as curl errors, so they are looked at first to get
    // their own sentences. A cancel that lands just as the transfer ends counts too.
    if (cancelled)
        return fw::fail("Cancelled.");
    if (reading.failed)
        return fw::fail("The file changed while it was being sent.");
    if (result != CURLE_OK)
        return fw::fail(std::string("Couldn't send the file: ") +
                        (error[0] ? error : curl_easy_strerror(result)));
    // An HTTP error such as 403 isn't a failure here: it goes back in `status`. Redirects aren't
    // followed, so a 3xx does too.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

std::shared_ptr<std::atomic<bool>> Sends::begin(const std::string& id) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    // The early entry is removed by the send it stops.
    if (auto early = std::find(cancelled_early_.begin(), cancelled_early_.end(), id);
        early != cancelled_early_.end()) {
        cancelled_early_.erase(early);
        *flag = true;
    }
    running_[id] = flag;
    return flag;
}

void Sends::finish(const std::string& id, const std::shared_ptr<std::atomic<bool>>& flag) {
    std::lock_guard lock(mutex_);
    // The flag is compared because a second begin with the same id replaces the entry: when the
    // first send finishes, the second has to stay cancellable.
    if (auto it = running_.find(id); it != running_.end() && it->second == flag)
        running_.erase(it);
}

void Sends::cancel(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (auto it = running_.find(id); it != running_.end()) {
        *it->second = true;
        return;
    }
    // The id isn't running, so it is kept for the next begin; past 64 entries the oldest is
    // dropped.
    cancelled_early_.push_back(id);
    if (cancelled_early_.size() > early_cancels_kept)
        cancelled_early_.pop_front();
}

} // namespace velmora::part_upload
