/*
 * Picks the Whisper model that fits a language tag, makes sure its file is in a folder, and turns
 * tags and processor counts into values for whisper.cpp. ensure_model answers at once when the
 * file exists; otherwise it takes a lock for that file, looks again and calls download, which goes
 * through the service host and then the hub. One Download object carries out one curl transfer
 * into a ".part" file, and only a body whose digest matches the model row is saved and renamed to
 * the final name. A source that fails before its body begins gives way to the next; a later
 * failure ends the attempt.
 */
#include "model_store.hpp"

#include "fw/log.hpp"
#include "model_file.hpp"

#include <curl/curl.h>
#include <sched.h>
#include <whisper.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace plugins::speech {
namespace {

// The published files at this revision of the model repository.
constexpr const char* repository =
    "ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1";
constexpr std::size_t block_size = 262144;
// Bytes between two progress calls, 2 MiB. The last byte is reported too, so 147964211 bytes give
// at most 71 calls.
constexpr std::uint64_t progress_step = 2097152;

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which bytes
// outside ASCII can be.
std::string lower(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One lock per model file: a live start and a transcription must not write one ".part" together.
std::timed_mutex& download_lock(const std::filesystem::path& file) {
    // Protects the map alone. It is released on return, so waiting for one model's lock doesn't
    // hold up a lookup for another.
    static std::mutex guard;
    // Entries are never erased, which keeps the returned reference valid. The key is the path as
    // spelled, so callers share a lock only if they name the folder the same way.
    static std::map<std::filesystem::path, std::unique_ptr<std::timed_mutex>> locks;
    std::lock_guard lock(guard);
    auto& slot = locks[file];
    if (!slot)
        slot = std::make_unique<std::timed_mutex>();
    return *slot;
}

// A null flag means the work can't be cancelled.
bool cancelled(const std::shared_ptr<std::atomic<bool>>& flag) {
    return flag && flag->load();
}

// A content-length worth believing: visible characters only, an optional "+", digits, no overflow.
std::optional<std::uint64_t> plain_length(std::string_view v) {
    if (!v.empty() && v.front() == '+')
        v.remove_prefix(1);
    if (v.empty())
        return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned overflow would wrap silently. With n =
        // 1844674407370955161 a digit 5 still fits, giving exactly UINT64_MAX, while a 6 is
        // refused.
        if (n > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

// Plain http only to this computer; everywhere else https.
bool loopback_http(const std::string& url) {
    // Parsed by curl rather than compared as a prefix: a URL can begin with the loopback address
    // as its user part and still name another host. That is also why a user part is refused below.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    // These start as null because the results of curl_url_get aren't checked: a part the URL lacks
    // stays null. Those that are set belong to us and go back through curl_free.
    char *scheme = nullptr, *host = nullptr, *user = nullptr;
    curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
    curl_url_get(u.get(), CURLUPART_USER, &user, 0);
    const bool ok = scheme && host && !user && std::strcmp(scheme, "http") == 0 &&
                    std::strcmp(host, "127.0.0.1") == 0;
    curl_free(scheme);
    curl_free(host);
    curl_free(user);
    return ok;
}

// done means the ".part" file is verified and flushed but not yet renamed. source_failed means no
// body was begun, so another source may be tried; failed ends the whole download.
enum class Outcome { done, source_failed, failed };

// One request to one source, writing the body into the ".part" file as it arrives.
class Download {
  public:
    Download(const std::filesystem::path& part, const ModelRow& model,
             const std::shared_ptr<std::atomic<bool>>& cancel, const ModelProgress& progress)
        : part_(part), model_(model), cancel_(cancel), progress_(progress) {}

    // Good for one call per object, since opened_, written_ and error_ are never reset.
    // stall_limit bounds the connecting and, separately, a stretch without data; the total time
    // has no limit, so a slow transfer that keeps moving goes on.
    Outcome run(const std::string& url, std::chrono::seconds stall_limit) {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(),
                                                                  curl_easy_cleanup);
        std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                                     curl_multi_cleanup);
        if (!easy || !multi)
            return fail_source("couldn't start a download");
        // curl keeps only a pointer to this list, so it has to outlive the transfer.
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
            curl_slist_append(nullptr, "X-Velmora-Client: app"), curl_slist_free_all);
        CURL* c = easy.get();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, loopback_http(url) ? "http" : "https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        // Redirects may lead only to https, even when the first request was plain http to this
        // computer.
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        // Turns an HTTP status of 400 or above into an error without passing on its body.
        // Otherwise an error page would reach on_body, open the ".part" file and keep the next
        // source from being tried.
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
        // Keeps curl from using signals for its timeouts, which would disturb a program with
        // several threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(stall_limit.count()) * 1000L);
        // Together with the next option: an average below 1 byte per second for stall_limit
        // seconds ends the transfer.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(stall_limit.count()));
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, long(block_size));
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Download::on_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Download::on_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
        curl_multi_add_handle(multi.get(), c);

        // The multi loop wakes at least every 50 ms, so a cancel ends even a silent transfer.
        int running = 1;
        // Leaving the loop before the transfer ends yields no message, so this stays CURLE_OK; the
        // test further down therefore looks at running as well.
        CURLcode result = CURLE_OK;
        while (running) {
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
                break;
            if (cancelled(cancel_) || stop_)
                break;
            if (running)
                curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
        }
        int left = 0;
        // Read before the handle is removed, because a message doesn't survive
        // curl_multi_remove_handle.
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
            if (msg->msg == CURLMSG_DONE)
                result = msg->data.result;
        curl_multi_remove_handle(multi.get(), c);

        // Looked at first: on_body answers a cancel with a write error, which would otherwise be
        // reported as a broken transfer.
        if (cancelled(cancel_)) {
            discard();
            error_ = download_cancelled;
            return Outcome::failed;
        }
        // Set by on_body or open, and more exact than curl's own "write error", so it wins over
        // result.
        if (!error_.empty())
            return Outcome::failed;
        if (running || result != CURLE_OK) {
            const std::string why = result != CURLE_OK ? curl_easy_strerror(result) : "interrupted";
            long status = 0;
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
            const std::string cause =
                result == CURLE_HTTP_RETURNED_ERROR ? "the server answered " + std::to_string(status)
                                                    : why;
            // No body byte arrived, so this try created no file and download can move on to the
            // next source.
            if (!opened_)
                return fail_source(cause);
            // The body broke off: what arrived is no model.
            discard();
            error_ = "Couldn't download the speech model: " + cause;
            return Outcome::failed;
        }
        // A successful but empty body never calls on_body. The file is opened here so that finish
        // has one to digest, and the mismatch is then reported as corruption.
        if (!opened_ && !open())
            return Outcome::failed;
        return finish();
    }

    const std::string& error() const { return error_; }

  private:
    Outcome fail_source(std::string cause) {
        error_ = std::move(cause);
        return Outcome::source_failed;
    }

    // Called by curl once per header line, for redirect answers too. The data has no terminating
    // zero, hence the string_view with an explicit length; returning anything but size * n would
    // abort the transfer.
    static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* p) {
        auto* d = static_cast<Download*>(p);
        std::string_view line(data, size * n);
        if (line.starts_with("HTTP/"))
            d->length_header_.reset(); // a redirect's answer says nothing of the final body
        const auto colon = line.find(':');
        // Header names ignore case, so "Content-Length: 147951465" and its lower-case form both
        // leave "147951465" after the trimming.
        if (colon != std::string_view::npos && lower(std::string(line.substr(0, colon))) ==
                                                   "content-length") {
            auto value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                                      value.back() == ' ' || value.back() == '\t'))
                value.remove_suffix(1);
            d->length_header_ = std::string(value);
        }
        return size * n;
    }

    // Opens the file on the first body bytes, not earlier, so a source that answers with an error
    // leaves nothing behind. CURL_WRITEFUNC_ERROR makes curl end the transfer; where the cause is
    // our own, error_ already holds the message run will return.
    static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* p) {
        auto* d = static_cast<Download*>(p);
        const std::size_t bytes = size * n;
        if (!d->opened_ && !d->open())
            return CURL_WRITEFUNC_ERROR;
        // No discard here: run sees the same flag after the loop and cleans up.
        if (cancelled(d->cancel_))
            return CURL_WRITEFUNC_ERROR;
        // More than the whole model: stop before the disk fills with it.
        if (d->written_ + bytes > d->total_) {
            d->discard();
            d->error_ = download_corrupted;
            d->stop_ = true;
            return CURL_WRITEFUNC_ERROR;
        }
        if (auto wrote = d->file_->write(data, bytes); !wrote) {
            // A partial model is of no use, and the disk may well be full.
            d->discard();
            d->error_ = "Couldn't write the speech model: " + wrote.error().text();
            d->stop_ = true;
            return CURL_WRITEFUNC_ERROR;
        }
        d->written_ += bytes;
        // After a report at 2097152 bytes the next comes at 4194304 or later, or at the very end.
        // An empty progress function is allowed.
        if (d->progress_ && (d->written_ == d->total_ || d->written_ - d->reported_ >= progress_step)) {
            d->reported_ = d->written_;
            d->progress_(d->written_, d->total_);
        }
        return bytes;
    }

    // Fixes total_, which is both the cap on_body enforces and the total shown to the caller.
    // Without a usable content-length the size in the model row stands in.
    bool open() {
        const auto length = length_header_ ? plain_length(*length_header_) : std::nullopt;
        total_ = length.value_or(model_.size);
        auto file = ModelFile::create(part_);
        if (!file) {
            // A local failure, not the source's: error_ is set, so run returns failed and the hub
            // isn't tried.
            error_ = file.error().text();
            stop_ = true;
            return false;
        }
        file_ = std::move(*file);
        opened_ = true;
        return true;
    }

    // May run twice for one download, as when on_body has discarded and run then sees a cancel.
    // The second call finds no file_ and just removes the path, ignoring an error such as a file
    // already gone.
    void discard() {
        if (file_) {
            file_->discard();
            file_.reset();
        } else {
            std::error_code ec;
            std::filesystem::remove(part_, ec);
        }
    }

    // Needs file_ to be open. The digest is compared as text, so the model row must hold it in
    // lower case.
    Outcome finish() {
        auto digest = file_->digest();
        if (!digest || *digest != model_.sha256) {
            discard();
            error_ = digest ? download_corrupted
                            : "Couldn't read back the speech model: " + digest.error().text();
            return Outcome::failed;
        }
        // Flushed before the rename installs it: a file that is present is trusted for good.
        if (auto saved = file_->save(); !saved) {
            discard();
            error_ = "Couldn't save the speech model: " + saved.error().text();
            return Outcome::failed;
        }
        // Lets go of the ModelFile before download renames the path.
        file_.reset();
        return Outcome::done;
    }

    std::filesystem::path part_;
    // Held by reference, like progress_, so both must outlive this object.
    const ModelRow& model_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    const ModelProgress& progress_;
    // The last content-length seen since the latest status line, unparsed; unset when there was
    // none.
    std::optional<std::string> length_header_;
    std::unique_ptr<ModelFile> file_;
    // opened_ stays true after discard has dropped file_, so run can still tell that a body had
    // begun. stop_ ends the loop in run once error_ is set.
    bool opened_ = false, stop_ = false;
    std::uint64_t total_ = 0, written_ = 0, reported_ = 0;
    std::string error_;
};

// The caller must hold the model's download lock, since both sources write the same ".part" path.
fw::Result<std::filesystem::path> download(const std::filesystem::path& folder,
                                           const ModelRow& model, const ModelSources& sources,
                                           const std::shared_ptr<std::atomic<bool>>& cancel,
                                           const ModelProgress& progress) {
    const auto file = folder / model.file;
    // In the same folder as the final file, so the rename stays within one directory and the final
    // name never shows a half-written model.
    const auto part = folder / (model.file + ".part");
    const std::string tail = std::string(repository) + "/" + model.file;
    // A source that isn't set gets an empty URL and the reason to report for skipping it.
    const std::pair<std::string, std::string> tries[] = {
        {sources.host.empty() ? "" : sources.host + "/models/" + tail, "no service host is set"},
        {sources.hub.empty() ? "" : sources.hub + "/" + tail, "no model hub is set"},
    };
    std::string last_error;
    for (const auto& [url, missing] : tries) {
        if (cancelled(cancel))
            return fw::fail(download_cancelled);
        if (url.empty()) {
            last_error = missing;
            continue;
        }
        Download d(part, model, cancel, progress);
        switch (d.run(url, sources.stall_limit)) {
        case Outcome::done: {
            std::error_code ec;
            std::filesystem::rename(part, file, ec);
            if (ec)
                return fw::fail("Couldn't save the speech model: " + ec.message());
            return file;
        }
        case Outcome::failed:
            return fw::fail(d.error());
        case Outcome::source_failed:
            fw::log::warn("speech model from " + url + ": " + d.error());
            // Only the latest cause reaches the caller; with neither source set the message ends
            // in "no model hub is set".
            last_error = d.error();
        }
    }
    return fw::fail("Couldn't download the speech model: " + last_error);
}

} // namespace

const ModelRow& english_model() {
    // Name, digest and size describe one published file, so they must change together, and along
    // with the revision in repository.
    static const ModelRow row{"ggml-base.en.bin",
                              "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002",
                              147964211};
    return row;
}

const ModelRow& multilingual_model() {
    static const ModelRow row{"ggml-base.bin",
                              "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe",
                              147951465};
    return row;
}

std::string primary_subtag(const std::string& tag) {
    // "en-US" gives "en". Without a separator find_first_of returns npos and the whole tag comes
    // back; case is left as it is.
    return tag.substr(0, tag.find_first_of("-_"));
}

const ModelRow& model_for(const std::optional<std::string>& language) {
    const auto sub = language ? primary_subtag(*language) : std::string();
    // "EN_gb" picks the English model; "eng" or a missing tag picks the multilingual one.
    return sub.size() == 2 && lower(sub) == "en" ? english_model() : multilingual_model();
}

Availability model_availability(const std::filesystem::path& folder,
                                const std::optional<std::string>& language) {
    const auto& model = model_for(language);
    std::error_code ec;
    // A missing model doesn't make speech unavailable; it only adds a reason that names the
    // download size, rounded down: 147951465 bytes read as 147 MB.
    Availability a{.available = true, .backend = "whisper"};
    if (!std::filesystem::exists(folder / model.file, ec))
        a.reason = "Uses a local Whisper model; the first start downloads it (" +
                   std::to_string(model.size / 1000000) + " MB).";
    return a;
}

fw::Result<std::filesystem::path> ensure_model(const std::filesystem::path& folder,
                                               const ModelRow& model, const ModelSources& sources,
                                               const std::shared_ptr<std::atomic<bool>>& cancel,
                                               const ModelProgress& progress) {
    const auto file = folder / model.file;
    std::error_code ec;
    // Needs no lock, because download puts a file under this name only by renaming a finished one.
    if (std::filesystem::exists(file, ec))
        return file;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return fw::fail("Couldn't create " + folder.string() + ": " + ec.message());

    auto& lock = download_lock(file);
    // Waits in 50 ms slices so that a cancel is noticed while another caller is still downloading.
    while (!lock.try_lock_for(std::chrono::milliseconds(50)))
        if (cancelled(cancel))
            return fw::fail(download_cancelled);
    // Takes over the mutex already locked above, so each return below releases it.
    std::unique_lock held(lock, std::adopt_lock);
    if (std::filesystem::exists(file, ec)) // the caller before us fetched it
        return file;
    return download(folder, model, sources, cancel, progress);
}

// 0 gives 4, 1 to 5 give 2, and from 6 on it is half the processors up to 8: 6 gives 3, 12 gives
// 6, 64 gives 8.
int whisper_threads(unsigned p) {
    if (p == 0)
        return 4;
    if (p < 6)
        return 2;
    return static_cast<int>(std::min(8u, p / 2));
}

int whisper_threads() {
    // The affinity mask counts the processors this thread may run on, which can be fewer than the
    // machine has. If the call fails, hardware_concurrency steps in; its 0 for "unknown" leads to
    // 4 threads.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return whisper_threads(static_cast<unsigned>(CPU_COUNT(&set)));
    return whisper_threads(std::thread::hardware_concurrency());
}

// Maps the primary subtag to whisper's own spelling, then accepts it only if whisper lists it:
// "nb-NO" becomes "no", while an unlisted code or a missing tag becomes "auto".
std::string whisper_language(const std::optional<std::string>& language) {
    static const std::map<std::string, std::string> renamed = {
        {"yue", "zh"}, {"cmn", "zh"}, {"fil", "tl"}, {"nb", "no"},
        {"jv", "jw"},  {"iw", "he"},  {"in", "id"},  {"ji", "yi"},
    };
    auto code = lower(language ? primary_subtag(*language) : std::string());
    if (auto it = renamed.find(code); it != renamed.end())
        code = it->second;
    if (code.empty())
        return "auto";
    // whisper_lang_max_id is itself a valid id, hence the <=.
    for (int id = 0; id <= whisper_lang_max_id(); ++id)
        if (code == whisper_lang_str(id))
            return code;
    return "auto";
}

} // namespace plugins::speech
