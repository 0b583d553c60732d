/*
 * Works through a queue of library items, one at a time on a background thread, re-encoding each
 * recording with ffmpeg. The thread polls the database, claims a row of `library_items` by writing
 * a time into it, then converts that item. Conversion finds the synced file, runs ffmpeg as a
 * child process, stores the result and a JSON manifest as objects, creates a link to the manifest,
 * and only then clears `preparing`. Failures it handles itself are written to `prepare_failure`,
 * which takes the item out of the queue. Processes coordinate through the claim in the row; inside
 * one process, an atomic flag asks the thread to stop.
 */
#include "library_web_copies.hpp"

#include "crypto.hpp"
#include "http/api.hpp"
#include "library_store.hpp"
#include "links_store.hpp"
#include "objects.hpp"
#include "objects_store.hpp"
#include "service.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves declaring this to the program. It is passed on so ffmpeg runs with the service's
// own environment.
extern char** environ;

namespace cloud {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 16 MiB, or 16,777,216 bytes. A transcript of exactly this size is still indexed; a larger one is
// skipped and the item is published all the same.
constexpr std::int64_t transcript_most = 16 * 1024 * 1024;

// Stored in `prepare_failure` when ffmpeg can't start, when it fails, or when its result can't be
// stored. The technical cause goes to stderr instead.
const char* const failed_copy =
    "Velmora couldn't make a copy of this recording that plays on the web. Export it as an MP4 in "
    "Velmora, let it sync, then publish the MP4.";
const char* const gone =
    "The synced recording was deleted before it was ready. Publish it again once it's synced.";

// One ffmpeg run; killed and reaped if it is dropped while running.
class Run {
  public:
    // Doesn't throw when the program can't be started: the error number is kept for `spawn_error`,
    // which the caller checks before waiting.
    Run(const std::string& program, const std::vector<std::string>& args, const std::string& log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // ffmpeg's messages go to the log, emptied first and readable by the service's user alone,
        // so `last_lines` can quote them after a failure.
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // The array must end in a null pointer. The other entries point into `program` and `args`,
        // which outlive the spawn call.
        argv.push_back(nullptr);
        error_ = ::posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // After a failed spawn the pid's value is unspecified, so it is reset; otherwise the
        // destructor might signal an unrelated process.
        if (error_ != 0)
            pid_ = -1;
    }
    ~Run() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            // Waits until the killed child is really gone, repeating when a signal interrupts the
            // wait. Without this it would stay behind as a zombie.
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    // A copy would kill and reap the same pid a second time.
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    int spawn_error() const { return error_; }
    // The exit status once it ended; none while it runs.
    std::optional<int> finished() {
        // Covers both a child that never started and one whose status was already collected;
        // neither can be waited for.
        if (pid_ <= 0)
            return -1;
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        // Zero means the child is still running. An interrupted call tells nothing either way, so
        // the caller simply asks again.
        if (done == 0 || (done < 0 && errno == EINTR))
            return std::nullopt;
        // Once reaped, the pid may be given to another process, so it is forgotten before the
        // destructor could signal it.
        pid_ = -1;
        // A child ended by a signal has no exit status and is reported as -1, which callers treat
        // as failure like any other nonzero value.
        return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    // Above zero only while there is a child left to reap.
    pid_t pid_ = -1;
    int error_ = 0;
};

// The last three non-empty lines of a log, joined for a single log message. A file that can't be
// opened gives an empty string.
std::string last_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    std::string out;
    // With five lines the index starts at 5 - 3 = 2 and takes the last three; with three or fewer
    // it starts at 0, which also keeps the unsigned subtraction from wrapping.
    for (std::size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i)
        out += (out.empty() ? "" : " / ") + lines[i];
    return out;
}

// The words of a transcript side file: its segments' texts, in order.
std::string said_in(const std::string& text) {
    // Anything without a `segments` array gives an empty string, and segments without a string
    // `text` are passed over: texts "Hi", none and "all" become "Hi all".
    json t = parse_json(text);
    std::string out;
    if (!t.is_object() || !t.contains("segments") || !t["segments"].is_array())
        return out;
    for (const auto& segment : t["segments"])
        if (segment.is_object() && segment.contains("text") && segment["text"].is_string())
            out += (out.empty() ? "" : " ") + segment["text"].get<std::string>();
    return out;
}

} // namespace

// `service` is kept by reference and used from the thread, so it must outlive this object. A
// program name without a slash is looked up on PATH.
LibraryWebCopies::LibraryWebCopies(Service& service, std::string ffmpeg)
    : service_(service), ffmpeg_(std::move(ffmpeg)) {}

// The flag has to be set before joining, or the loop would never end. Both the idle wait and the
// wait for ffmpeg look at it every 100 ms. A thread that was never started isn't joinable and is
// skipped.
LibraryWebCopies::~LibraryWebCopies() {
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
}

// Call it once: assigning over a thread that is still joinable terminates the program.
void LibraryWebCopies::start() {
    thread_ = std::thread([this] {
        while (!stopping_) {
            bool worked = false;
            // An exception leaving the thread's function would terminate the whole service. Here
            // it is logged and the loop goes on after the idle wait.
            try {
                worked = prepare_next();
            } catch (const std::exception& e) {
                std::cerr << "velmora-cloud: library web copies: " << e.what() << "\n";
            }
            // After an item the next is looked for at once. With nothing done it waits a second,
            // in ten short sleeps so that stopping isn't held up.
            if (!worked)
                for (int i = 0; i < 10 && !stopping_; ++i)
                    std::this_thread::sleep_for(100ms);
        }
    });
}

// True means an item was taken, even if preparing it failed. Up to five candidates are tried, so
// losing one to another process doesn't end the search.
bool LibraryWebCopies::prepare_next() {
    auto& db = service_.database();
    const std::int64_t now = service_.now();
    // Used in both the search and the claim, so `$1` must be the same cutoff in each. With `now`
    // at 1000 the cutoff is 940: a claim from 939 may be taken over, one from 940 still holds.
    const std::string waiting = "preparing = 1 AND file_id IS NOT NULL AND prepare_failure IS NULL "
                                "AND (prepare_claimed_at IS NULL OR prepare_claimed_at < $1)";
    for (const auto& r : db.query("SELECT id FROM library_items WHERE " + waiting +
                                      " ORDER BY published_at, id LIMIT 5",
                                  {now - web_copy_claim_seconds})) {
        // Taken in one statement, so of several processes one claims it.
        auto claimed = db.query("UPDATE library_items SET prepare_claimed_at = $2 WHERE id = $3 AND " +
                                    waiting + " RETURNING id",
                                {now - web_copy_claim_seconds, now, r.text("id")});
        // Another process claimed the item between the search and this update, so the next
        // candidate is tried.
        if (claimed.empty())
            continue;
        prepare(r.text("id"));
        return true;
    }
    return false;
}

// Expects the item to be claimed already. An exception from the steps outside the storing block
// passes to the caller with the claim left in place, so the item is tried again once that runs
// out.
void LibraryWebCopies::prepare(const std::string& item_id) {
    auto& db = service_.database();
    // Giving up the claim doesn't requeue the item: the search skips rows that have a
    // `prepare_failure`.
    auto fail = [&](const std::string& why) {
        db.query("UPDATE library_items SET prepare_failure = $2, prepare_claimed_at = NULL WHERE "
                 "id = $1",
                 {item_id, why});
    };
    auto items = db.query("SELECT * FROM library_items WHERE id = $1", {item_id});
    if (items.empty())
        return;
    const db::Row& item = items.front();
    const std::string org_id = item.text("org_id"), user_id = item.text("user_id");
    auto files = db.query("SELECT owner, path, content_type, object_id FROM sync_files WHERE id = "
                          "$1 AND deleted IS NULL",
                          {item.text("file_id")});
    auto source = files.empty() ? std::nullopt
                                : service_.objects().path_of(files.front().text("object_id"));
    // The file may have been deleted since publishing, or its object may no longer be on disk.
    if (!source || !fs::exists(*source))
        return fail(gone);
    const std::string owner = files.front().text("owner"), path = files.front().text("path");
    const bool sound = files.front().text("content_type").starts_with("audio/");

    std::error_code ignored;
    fs::path work = service_.config().data_dir.empty() ? fs::temp_directory_path()
                                                       : fs::path(service_.config().data_dir);
    work /= "library-work";
    fs::create_directories(work, ignored);
    // The random part keeps two processes apart if a claim ran out and both work on the same item.
    const std::string stem = (work / (item_id + "-" + crypto::random_id())).string();
    const std::string out = stem + (sound ? ".m4a" : ".mp4"), log = stem + ".log";
    // Declared before the ffmpeg run, so on every return the child is dead before its files are
    // removed. The error codes keep the destructor from throwing.
    struct Cleanup {
        std::string out, log;
        ~Cleanup() {
            std::error_code e;
            fs::remove(out, e);
            fs::remove(log, e);
        }
    } cleanup{out, log};

    std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                     "-i", *source};
    // Video is scaled down only, with both sides cut to even numbers: 3840x2160 becomes 1920x1080,
    // and 1279x721 becomes 1278x720. The `?` in the second map lets a recording without sound
    // through.
    if (sound)
        args.insert(args.end(), {"-map", "0:a:0", "-vn", "-c:a", "aac", "-b:a", "128k"});
    else
        // Even sizes for H.264, at most 1080 lines; the sound when there is one.
        args.insert(args.end(),
                    {"-map", "0:v:0", "-map", "0:a:0?", "-vf",
                     "scale=w='trunc(min(iw,iw*1080/ih)/2)*2':h='trunc(min(ih,1080)/2)*2'",
                     "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt",
                     "yuv420p", "-c:a", "aac", "-b:a", "128k"});
    // `+faststart` moves the index to the front of the file, so playback can begin before the
    // whole file has arrived.
    args.insert(args.end(), {"-movflags", "+faststart", "-f", "mp4", out});
    {
        Run run(ffmpeg_, args, log);
        if (run.spawn_error() != 0) {
            std::cerr << "velmora-cloud: couldn't start " << ffmpeg_ << ": "
                      << std::strerror(run.spawn_error()) << "\n";
            return fail(failed_copy);
        }
        auto renewed = std::chrono::steady_clock::now();
        std::optional<int> status;
        while (!(status = run.finished())) {
            // Returning destroys `run`, which kills ffmpeg, and nothing is recorded as a failure.
            if (stopping_)
                return; // the claim runs out and another process starts over
            std::this_thread::sleep_for(100ms);
            // Renewing about every 5 seconds against a 60-second limit leaves room for slow
            // queries before another process may take the item.
            if (std::chrono::steady_clock::now() - renewed > 5s) {
                renewed = std::chrono::steady_clock::now();
                db.query("UPDATE library_items SET prepare_claimed_at = $2 WHERE id = $1",
                         {item_id, service_.now()});
            }
        }
        // The order matters: `file_size` sets `ignored` when the output is missing, and its return
        // value is then not zero, so the error is tested after it.
        if (*status != 0 || fs::file_size(out, ignored) == 0 || ignored) {
            std::cerr << "velmora-cloud: the web copy of library item " << item_id
                      << " failed: " << last_lines(log) << "\n";
            return fail(failed_copy);
        }
    }

    // The copy and its manifest go into the organization's storage, under the publisher.
    ObjectsStore objects(db, service_.objects());
    // Ids of the objects recorded so far, so that a later failure or a removed item can take them
    // back out.
    std::vector<std::string> made;
    auto store = [&](const std::string& id, const std::string& key, std::int64_t size,
                     const std::string& type) {
        StoredObject o{id, user_id, org_id, key, size, type, "", service_.now()};
        objects.add_object(o);
        made.push_back(id);
        return o;
    };
    try {
        // The copy is written to object storage first; `commit` gives the id under which `store`
        // records it.
        Objects::Writer writer(service_.objects());
        writer.append_file(out);
        const std::int64_t size = static_cast<std::int64_t>(fs::file_size(out));
        const std::string type = sound ? "audio/mp4" : "video/mp4";
        StoredObject copy = store(writer.commit(), "library/" + item_id + "/web" +
                                                       (sound ? ".m4a" : ".mp4"),
                                  size, type);
        json video = {{"key", copy.key}, {"contentType", type}, {"size", size}};
        // The size is written only when both sides are known, and it is the item's recorded size,
        // not measured from the scaled copy.
        if (!item.null("width") && !item.null("height")) {
            video["width"] = item.integer("width");
            video["height"] = item.integer("height");
        }
        // A sound also gets the kind "video"; its `contentType` of audio/mp4 is what tells it
        // apart.
        json manifest = {{"version", 1},
                         {"kind", "video"},
                         {"title", item.text("title")},
                         {"media", json::array({copy.key})},
                         {"video", video}};
        std::string text = manifest.dump();
        StoredObject stored = store(service_.objects().put(text),
                                    "library/" + item_id + "/manifest.json",
                                    static_cast<std::int64_t>(text.size()), "application/json");
        Link link;
        link.token = crypto::random_token(24);
        link.user_id = user_id;
        link.org_id = org_id;
        link.manifest_object_id = stored.id;
        link.title = item.text("title");
        // Links count in milliseconds while the service clock counts seconds: 1700000000 becomes
        // 1700000000000.
        link.created_at = service_.now() * 1000;
        LinksStore links(db);
        links.create(link);
        // Comes after the link exists, so an item doesn't stop `preparing` before there is
        // something to play. The returned row shows whether the item was still there.
        auto done = db.query("UPDATE library_items SET preparing = 0, link_token = $2, "
                             "prepare_claimed_at = NULL WHERE id = $1 RETURNING id",
                             {item_id, link.token});
        if (done.empty()) {
            // Removed from the Library while its copy was made: nothing of it stays.
            links.revoke(link.token, service_.now() * 1000);
            for (const auto& id : made)
                objects.delete_object(id);
            return;
        }
    } catch (const std::exception& e) {
        for (const auto& id : made)
            objects.delete_object(id);
        std::cerr << "velmora-cloud: the web copy of library item " << item_id
                  << " couldn't be stored: " << e.what() << "\n";
        return fail(failed_copy);
    }

    // What is said in it, from the transcript synced beside it, for search.
    auto transcript = db.query("SELECT object_id, size FROM sync_files WHERE owner = $1 AND path "
                               "= $2 AND deleted IS NULL",
                               {owner, path + ".transcript.json"});
    // The transcript's path is the recording's plus a suffix, as in "a.mp4.transcript.json". By
    // now the item is already published, so a missing transcript only leaves its words out of
    // search.
    if (!transcript.empty() && transcript.front().integer("size") <= transcript_most)
        if (auto text = service_.objects().get(transcript.front().text("object_id")))
            LibraryStore(db).index_said(item_id, said_in(*text));
}

} // namespace cloud
