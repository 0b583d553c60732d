/*
 * Serves local files over HTTP on the loopback address, so that a page can load and seek in media.
 * AssetServer::start makes a random token and a listening socket; one thread accepts connections
 * and gives each a detached thread running serve. Serve answers requests in turn until the
 * connection ends, checking host, method, token and path before it opens a file. The threads share
 * the connection count, the stop flag and the list of connections waiting for a request head,
 * which lets the accepting thread make room when all places are taken.
 */
#include "fw/asset_server.hpp"

#include "fw/byte_range.hpp"
#include "fw/no_follow.hpp"
#include "fw/percent.hpp"
#include "fw/unique_fd.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <openssl/rand.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {
namespace {

// Tested before each read of up to 4096 bytes, so the buffer can reach 16384 + 4096 = 20480 bytes
// at most.
constexpr std::size_t max_head = 16 * 1024;
// Each connection costs a thread, so this bounds the threads as well.
constexpr int max_connections = 64;
// How long a request head may take to arrive whole, counted from its first moment of waiting.
constexpr std::chrono::seconds head_deadline{5};

std::string lower(std::string s) {
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Goes by the extension alone, in either case: "Clip.MP4" gives ".mp4" and so video/mp4.
const char* content_type(const std::filesystem::path& p) {
    static const std::map<std::string, const char*> types = {
        {".mp4", "video/mp4"},   {".m4v", "video/mp4"},         {".mov", "video/quicktime"},
        {".webm", "video/webm"}, {".mkv", "video/x-matroska"},  {".m4a", "audio/mp4"},
        {".mp3", "audio/mpeg"},  {".wav", "audio/wav"},         {".aac", "audio/aac"},
        {".ogg", "audio/ogg"},   {".oga", "audio/ogg"},         {".opus", "audio/ogg"},
        {".flac", "audio/flac"}, {".png", "image/png"},         {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"}, {".gif", "image/gif"},         {".webp", "image/webp"},
        {".avif", "image/avif"}, {".bmp", "image/bmp"},         {".tif", "image/tiff"},
        {".tiff", "image/tiff"}, {".svg", "image/svg+xml"},     {".vtt", "text/vtt"},
        {".srt", "text/plain"},  {".json", "application/json"}, {".txt", "text/plain"},
        {".md", "text/markdown"}};
    auto it = types.find(lower(p.extension().string()));
    return it == types.end() ? "application/octet-stream" : it->second;
}

} // namespace

Result<std::unique_ptr<AssetServer>> AssetServer::start(Allowed allowed, std::string origin) {
    unsigned char raw[16];
    if (RAND_bytes(raw, sizeof raw) != 1)
        return fail("couldn't make the media address's token");
    static const char* hex = "0123456789abcdef";
    std::string token;
    // Each byte gives two digits, high half first: 0xa7 becomes "a7", and 16 bytes make 32
    // characters.
    for (unsigned char b : raw) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(std::string("couldn't make the media server's socket: ") +
                    std::strerror(errno));
    // The port stays 0, so the system picks a free one, and getsockname reads it back into addr
    // for the base URL.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Saved before close, which may set errno itself.
        int e = errno;
        ::close(fd);
        return fail(std::string("couldn't start the media server: ") + std::strerror(e));
    }
    return std::make_unique<AssetServer>(Key{}, fd, ntohs(addr.sin_port), std::move(token),
                                         std::move(allowed), std::move(origin));
}

AssetServer::AssetServer(Key, int fd, int port, std::string token, Allowed allowed,
                         std::string origin)
    : fd_(fd), port_(port), token_(std::move(token)), allowed_(std::move(allowed)),
      origin_(std::move(origin)) {
    // Started in the body, when the members the thread uses have been initialized.
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The stop flag is set first, so that a thread woken by a shutdown sees it. Shutting down the
// waiting sockets ends their polls, and shutting down the listening socket ends accept4. The wait
// for the remaining connections lasts at most 200 times 10 ms, two seconds.
AssetServer::~AssetServer() {
    stopping_ = true;
    {
        std::lock_guard lock(waiting_mutex_);
        for (const auto& [fd, since] : waiting_)
            ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (acceptor_.joinable())
        acceptor_.join();
    // Connections still being served end on their own; they hold nothing of ours but `this`,
    // so wait for them briefly.
    for (int i = 0; i < 200 && connections_ > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The absolute file path follows the last slash, percent-encoded: "%2Fhome%2Fa.mp4" after it is
// decoded by serve to "/home/a.mp4".
std::string AssetServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + token_ + "/";
}

void AssetServer::accept_loop() {
    while (!stopping_) {
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // An interrupted call, or a client that left before it was accepted, is no reason to
            // stop. After the destructor's shutdown accept4 fails with another error, and the
            // thread returns.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        // At the limit a newcomer takes the place of the connection that has waited longest, and
        // is closed when none is waiting. The ended connection counts until its thread finishes,
        // so the count can briefly pass 64.
        if (connections_ >= max_connections && !end_longest_waiting()) {
            ::close(client);
            continue;
        }
        // Counted before the thread starts, so the next pass of this loop and the destructor
        // already see it.
        ++connections_;
        std::thread([this, client] {
            serve(client);
            --connections_;
        }).detach();
    }
}

// Adding a descriptor again restarts its time, so a kept-alive connection is ranked by its current
// wait and not by its age.
void AssetServer::waiting_for_head(int fd, bool waiting) {
    std::lock_guard lock(waiting_mutex_);
    if (waiting)
        waiting_[fd] = std::chrono::steady_clock::now();
    else
        waiting_.erase(fd);
}

// Answers false when every connection is busy with a request; those are left to finish.
bool AssetServer::end_longest_waiting() {
    std::lock_guard lock(waiting_mutex_);
    if (waiting_.empty())
        return false;
    auto oldest = waiting_.begin();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
        if (it->second < oldest->second)
            oldest = it;
    // Its thread sees the end of the stream and closes the descriptor itself; the entry goes now,
    // while the descriptor is still open, so the number can't be reused under us.
    ::shutdown(oldest->first, SHUT_RDWR);
    waiting_.erase(oldest);
    return true;
}

// Each return ends the connection: unlist takes it off the waiting list, then conn closes the
// descriptor. The `continue` after an answer goes on to the next request on the same connection.
void AssetServer::serve(int client) {
    UniqueFd conn(client);
    // Leaves the waiting list before the descriptor closes (members end in reverse order).
    struct Unlist {
        AssetServer* self;
        int fd;
        ~Unlist() { self->waiting_for_head(fd, false); }
    } unlist{this, client};
    // A client that stops reading can't hold the thread for good: a send that moves nothing for 30
    // seconds fails.
    timeval tv{30, 0};
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::string buffer;
    const std::string host = "127.0.0.1:" + std::to_string(port_);
    while (!stopping_) {
        // One request head at a time; bodies are never expected.
        waiting_for_head(client, true);
        // Fixed once per head, so bytes trickling in don't extend it. A kept-alive connection that
        // sends no new request is closed after the same five seconds.
        const auto deadline = std::chrono::steady_clock::now() + head_deadline;
        std::size_t end;
        // The buffer may already hold the next head, received together with the previous one; then
        // nothing is read.
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (buffer.size() > max_head)
                return;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return;
            pollfd p{client, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return;
            char chunk[4096];
            ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        waiting_for_head(client, false);
        const std::string head = buffer.substr(0, end);
        // The 4 is the blank line's "\r\n\r\n". Whatever follows it belongs to the next request
        // and stays in the buffer.
        buffer.erase(0, end + 4);

        std::map<std::string, std::string> headers;
        std::size_t line_end = head.find("\r\n");
        const std::string request_line = head.substr(0, line_end);
        // line_end stands at the break before the line being read, so the request line is skipped.
        // "Range: bytes=0-99" is stored as "range" with the value "bytes=0-99"; a line without a
        // colon is ignored, and a repeated name keeps its last value.
        while (line_end != std::string::npos) {
            std::size_t next = head.find("\r\n", line_end + 2);
            std::string line = head.substr(
                line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
            if (auto colon = line.find(':'); colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(" \t"));
                headers[lower(line.substr(0, colon))] = value;
            }
            line_end = next;
        }
        // Without any space sp1 is npos, and sp1 + 1 wraps to 0; the second search then fails too,
        // and the check below catches both.
        const auto sp1 = request_line.find(' ');
        const auto sp2 = request_line.find(' ', sp1 + 1);
        if (sp1 == std::string::npos || sp2 == std::string::npos)
            return;
        const std::string method = request_line.substr(0, sp1);
        std::string target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        // The query is dropped, so a "?" that belongs to a file name must arrive as "%3F".
        if (auto q = target.find('?'); q != std::string::npos)
            target.resize(q);
        // HTTP/1.1 keeps connections open by default; a missing header reads as empty here and
        // counts as that.
        const bool keep_alive = lower(headers["connection"]) != "close";

        std::string cors = "Access-Control-Allow-Origin: " + origin_ +
                           "\r\nAccess-Control-Expose-Headers: Content-Range, Content-Length, "
                           "Accept-Ranges\r\nVary: Origin\r\n";
        // False when the connection ends here: the peer is gone or asked to close.
        auto answer = [&](int status, const char* reason, const std::string& extra = "") {
            return send_all(client, "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" +
                                        cors + extra + "Content-Length: 0\r\n" +
                                        (keep_alive ? "" : "Connection: close\r\n") + "\r\n") &&
                   keep_alive;
        };
        // A name other than our own address would let a page elsewhere reach us by rebinding.
        if (headers["host"] != host) {
            // The comparison is exact, so a missing header or "localhost" with the right port is
            // refused as well.
            answer(421, "Misdirected Request");
            return;
        }
        // A browser's preflight for a Range request is answered before the token and path are
        // looked at.
        if (method == "OPTIONS") {
            if (!answer(204, "No Content",
                        "Access-Control-Allow-Methods: GET, HEAD\r\n"
                        "Access-Control-Allow-Headers: Range\r\n"))
                return;
            continue;
        }
        if (method != "GET" && method != "HEAD") {
            // The connection ends here because a body may follow, and it would otherwise be read
            // as the next head.
            answer(405, "Method Not Allowed", "Allow: GET, HEAD\r\n");
            return;
        }
        const std::string prefix = "/" + token_ + "/";
        std::optional<std::string> decoded;
        // The size test comes first so that the comparison stays within target. CRYPTO_memcmp
        // takes the same time wherever the first difference lies, so timing doesn't tell how much
        // of a token was right.
        if (target.size() > prefix.size() &&
            CRYPTO_memcmp(target.data(), prefix.data(), prefix.size()) == 0)
            decoded = percent_decode_strict(std::string_view(target).substr(prefix.size()));
        // A wrong token, a malformed escape and a relative path get the same answer.
        if (!decoded || decoded->empty() || (*decoded)[0] != '/') {
            if (!answer(404, "Not Found"))
                return;
            continue;
        }
        std::error_code ec;
        // Symlinks and ".." are resolved first, so allowed_ judges the place the path really leads
        // to. A server started without an allowed_ function refuses every file.
        const auto file = std::filesystem::weakly_canonical(*decoded, ec);
        if (ec || !allowed_ || !allowed_(file)) {
            if (!answer(403, "Forbidden"))
                return;
            continue;
        }
        UniqueFd in = open_no_follow(file, O_RDONLY);
        struct stat st {};
        // Type and size are read from the open descriptor, not the path, so they belong to the
        // very file that is sent. Folders and devices are answered as not found.
        if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            if (!answer(404, "Not Found"))
                return;
            continue;
        }
        const auto size = static_cast<std::uint64_t>(st.st_size);
        const ParsedRange asked = parse_range(headers["range"], size);
        if (asked.ask == RangeAsk::unsatisfiable) {
            if (!answer(416, "Range Not Satisfiable",
                        "Content-Range: bytes */" + std::to_string(size) + "\r\n"))
                return;
            continue;
        }
        // Both ends are inclusive: 1000 bytes give 0 to 999, and a part from 200 to 299 has length
        // 100. An empty file needs its own case, since 0 to 0 would count as one byte.
        const ByteRange r =
            asked.ask == RangeAsk::part ? asked.range : ByteRange{0, size ? size - 1 : 0};
        const std::uint64_t length = size ? r.end - r.start + 1 : 0;
        std::string out = asked.ask == RangeAsk::part ? "HTTP/1.1 206 Partial Content\r\n"
                                                      : "HTTP/1.1 200 OK\r\n";
        out += cors;
        out += "Content-Type: " + std::string(content_type(file)) + "\r\n";
        // HEAD gets this length too, though no body follows.
        out += "Content-Length: " + std::to_string(length) + "\r\n";
        out += "Accept-Ranges: bytes\r\nCache-Control: no-store\r\n";
        if (asked.ask == RangeAsk::part)
            out += "Content-Range: bytes " + std::to_string(r.start) + "-" + std::to_string(r.end) +
                   "/" + std::to_string(size) + "\r\n";
        if (!keep_alive)
            out += "Connection: close\r\n";
        out += "\r\n";
        if (!send_all(client, out))
            return;
        if (method == "GET") {
            off_t offset = static_cast<off_t>(r.start);
            std::uint64_t left = length;
            // sendfile moves offset on by itself and is asked for at most 1 MiB at a time. A
            // result of 0 means the file has become shorter since its size was read; the promised
            // length can't be met, so the connection has to end.
            while (left > 0) {
                ssize_t n =
                    ::sendfile(client, in.get(), &offset, std::min<std::uint64_t>(left, 1 << 20));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return;
                left -= static_cast<std::uint64_t>(n);
            }
        }
        if (!keep_alive)
            return;
    }
}

} // namespace fw
