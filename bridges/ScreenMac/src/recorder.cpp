/*
 * Takes a recording from the user's choice through start to stop, and makes single snapshots of
 * the chosen target. A pick fills picked_, start builds the writer and sound on a worker thread
 * and then the capture on the main loop, and stop takes them down on another worker. The workers
 * leave recording_ and busy_ to jobs posted back to the main loop, so these need no lock. While
 * busy_ is set a start or stop is under way, and new picks, starts and stops are refused.
 */
#include "recorder.hpp"

#include "capture.hpp"
#include "live_encoder.hpp"
#include "main_queue.hpp"
#include "mp4_writer.hpp"
#include "picker.hpp"
#include "snapshot.hpp"
#include "sound.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <glib.h>
#include <thread>
#include <unistd.h>

namespace screenmac {

using json = nlohmann::ordered_json;

namespace {

constexpr guint pick_wait_s = 600; // nobody awaits a pick after this

// The lower-case word used in the reply's JSON, from which the display name is made too.
const char* kind_name(x11::Target::Kind kind) {
    switch (kind) {
    case x11::Target::Kind::display:
        return "display";
    case x11::Target::Kind::window:
        return "window";
    case x11::Target::Kind::application:
        return "application";
    }
    return "display";
}

// Shifts the first letter by the distance between the ASCII cases, turning "display" into
// "Display". It expects a letter from a to z there, as kind_name gives.
std::string capitalised(std::string text) {
    if (!text.empty())
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

} // namespace

std::string existing_file_message(const std::string& path) {
    // Names the file without its folder: for /tmp/a.mp4 the message says a.mp4.
    return "There's already a file at " + std::filesystem::path(path).filename().string() + ".";
}

// Everything one recording owns. It is shared because the worker threads and the jobs they post
// hold on to it after recording_ has been cleared.
struct Recorder::Recording {
    std::uint64_t id = 0;
    std::string path;
    // Where the file's timeline begins: the encoders and the sound server are started before the
    // first picture is taken, and the file covers that time too.
    std::int64_t origin_us = 0;
    std::shared_ptr<Mp4Writer> writer;
    std::unique_ptr<SoundCapture> sound;
    std::unique_ptr<Capture> capture;
    std::shared_ptr<LiveEncoder> live; // while the recording also feeds a broadcast
    std::optional<std::string> error;  // main thread
};

namespace {

// Ends a recording's broadcast encoder, unless a newer recording has replaced it already.
void end_live(const std::shared_ptr<LiveEncoder>& live) {
    if (!live)
        return;
    // Taking empties the slot whichever encoder is in it, so one that belongs to a newer recording
    // is put back. The recording's own encoder is stopped in either case.
    auto running = LiveEncoder::take();
    if (running && running != live)
        LiveEncoder::install(std::move(running));
    live->stop();
}

} // namespace

Recorder& Recorder::shared() {
    static Recorder recorder;
    return recorder;
}

void Recorder::pick(const std::string& mode, Reply reply) {
    if (recording_ || busy_)
        return reply(false, "Stop the current recording first.");
    auto c = x11::Connection::open();
    if (!c)
        return reply(false, "Couldn't reach the X11 display.");
    std::vector<x11::Target> targets;
    auto add = [&](std::vector<x11::Target> more) {
        targets.insert(targets.end(), std::make_move_iterator(more.begin()),
                       std::make_move_iterator(more.end()));
    };
    if (mode == "display") {
        add(x11::displays(*c));
    } else if (mode == "window") {
        add(x11::windows(*c));
    } else {
        // Any other mode offers all three kinds, windows first, so a window is the row selected at
        // the start if there is one.
        add(x11::windows(*c));
        add(x11::applications(*c));
        add(x11::displays(*c));
    }
    // The number tells this pick from later ones when its timer fires.
    const auto pick_id = ++picks_;
    Picker::show(std::move(targets), [this, reply](std::optional<x11::Target> chosen) {
        if (!chosen)
            return reply(true, "null"); // a cancel keeps the earlier pick
        // The size told is the one a recording of the whole target would have, not the target's
        // raw size.
        const Size size = recording_size(chosen->area.width, chosen->area.height, std::nullopt);
        json selection = {{"kind", kind_name(chosen->kind)},
                          {"name", capitalised(kind_name(chosen->kind))},
                          {"width", size.width},
                          {"height", size.height}};
        picked_ = std::move(chosen);
        reply(true, selection.dump());
    });
    // A picker left open after its caller gave up is closed as cancelled.
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, pick_wait_s,
        +[](gpointer data) -> gboolean {
            // The id travels inside the pointer itself, so there is nothing to allocate or free.
            const auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
            // A newer pick has raised the count, so an old timer leaves its picker alone.
            if (Recorder::shared().picks_ == id && Picker::open())
                Picker::cancel();
            return G_SOURCE_REMOVE;
        },
        reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(pick_id)), nullptr);
}

// Grabs the picked target once, right here, and leaves the pick in place, so it can be used before
// a recording as well as during one.
void Recorder::snapshot(Reply reply) {
    if (!picked_)
        return reply(false, "Choose a screen or window first.");
    auto c = x11::Connection::open();
    if (!c)
        return reply(false, "Couldn't reach the X11 display.");
    x11::Grabber grabber(*c, *picked_, std::nullopt, false);
    x11::Image image;
    switch (grabber.grab(image)) {
    case x11::Grabber::Result::gone:
        return reply(false, "The chosen window was closed.");
    case x11::Grabber::Result::skipped:
        return reply(false, "Couldn't capture the chosen picture.");
    case x11::Grabber::Result::ok:
        break;
    }
    const Size size = snapshot_size(picked_->area.width, picked_->area.height);
    auto url = jpeg_data_url(image, size);
    if (!url)
        return reply(false, "Couldn't encode the snapshot.");
    reply(true, json{{"dataUrl", *url}}.dump());
}

void Recorder::start(StartArgs args, Reply reply) {
    if (recording_ || busy_)
        return reply(false, "Already recording.");
    if (!picked_)
        return reply(false, "Choose a screen or window first.");
    // Never write over a file: the new recording's file is made here, and only it is removed
    // when the start fails.
    const int fd = ::open(args.output_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        // O_EXCL makes the check and the creation one step, so a file that appears in between
        // isn't overwritten either.
        if (errno == EEXIST)
            return reply(false, existing_file_message(args.output_path));
        return reply(false,
                     std::string("Couldn't make the recording's file: ") + std::strerror(errno));
    }
    // Stays set across the worker thread until the job it posts clears it.
    busy_ = true;
    // A copy, as picked_ stays set for snapshots until the recording is stopped.
    auto target = *picked_;
    // Encoders and the sound server may take a moment (the server up to 2 s): off the main loop.
    std::thread([this, fd, target = std::move(target), args = std::move(args), reply]() mutable {
        auto recording = std::make_unique<Recording>();
        recording->id = 0;
        recording->path = args.output_path;
        const Size size = recording_size(target.area.width, target.area.height, args.region);
        const bool sound = args.microphone || args.system_audio;
        // Taken before the encoders are opened, so their starting time is part of the file's
        // timeline.
        const std::int64_t origin = monotonic_us();
        recording->origin_us = origin;
        std::string error;
        // The writer owns the descriptor from here, even when opening fails, so it isn't closed in
        // this function. It is shared because the sound and capture callbacks each hold it beside
        // the recording.
        auto writer = std::shared_ptr<Mp4Writer>(Mp4Writer::open(fd, size, sound, origin, error));
        if (writer && sound) {
            recording->sound = SoundCapture::start(
                args.system_audio, args.microphone,
                [writer, live = args.live](SoundChunk&& chunk) {
                    writer->push(chunk);
                    if (live)
                        LiveEncoder::sound(chunk);
                },
                error);
            // The writer's thread is already running, so it is finished before the file is
            // removed. The end is set to the origin, which leaves the file without length.
            if (!recording->sound) {
                writer->finish(origin);
                writer.reset();
            }
        }
        if (!writer) {
            if (error.empty())
                error = "Couldn't start the recording.";
            ::unlink(args.output_path.c_str());
            post_main([this, reply, error] {
                busy_ = false;
                reply(false, error);
            });
            return;
        }
        recording->writer = writer;
        // The jobs are std::function objects, which must be copyable, so the recording goes from a
        // unique_ptr into a shared_ptr to be captured.
        post_main([this, reply, target = std::move(target), args = std::move(args),
                   recording = std::shared_ptr<Recording>(std::move(recording))]() mutable {
            busy_ = false;
            // The id is given on the main loop, so the counter needs no lock; it lets a late
            // message from the capture be matched to its recording.
            const auto id = ++recordings_;
            recording->id = id;
            auto writer = recording->writer;
            if (args.live) {
                recording->live = std::make_shared<LiveEncoder>(
                    recording_size(target.area.width, target.area.height, args.region));
                // Installed before the capture starts, so the first frame already finds its
                // encoder.
                LiveEncoder::install(recording->live);
            }
            const bool live = args.live;
            recording->capture = Capture::start(
                std::move(target), args.region,
                [writer, live](std::shared_ptr<const Frame> frame) {
                    // The live side gets the frame first because the next call moves the pointer
                    // away. Both share the same picture, so no pixels are copied.
                    if (live)
                        LiveEncoder::frame(frame);
                    writer->push(std::move(frame));
                },
                [this, id] {
                    // This comes from the capture, so it is passed to the main loop, where it runs
                    // after the present job has set recording_. The id check drops it if that
                    // recording has ended since; otherwise stop reports the text.
                    post_main([this, id] {
                        if (recording_ && recording_->id == id)
                            recording_->error = "The window being recorded was closed.";
                    });
                },
                [live](std::int64_t now_us) {
                    if (live)
                        LiveEncoder::tick(now_us);
                });
            if (!recording->capture) {
                // The sources and the live encoder go before the writer is finished, and the file
                // is removed after that.
                end_live(recording->live);
                recording->sound.reset();
                recording->writer->finish(monotonic_us());
                ::unlink(recording->path.c_str());
                return reply(false, "Couldn't reach the X11 display.");
            }
            // Set once the capture runs, so stop can count on a complete recording.
            recording_ = recording;
            reply(true, "null");
        });
    }).detach();
}

void Recorder::stop(Reply reply) {
    if (!recording_ || busy_)
        return reply(false, "Not recording.");
    // Taken before the teardown, so the time that needs isn't counted. With an origin of 5000000
    // and a now of 12345678 the length told is 7345 ms, and the writer gets the same now as its
    // end.
    const std::int64_t now = monotonic_us();
    // The length told is the file's own: from its origin to where the writer ends it.
    const auto duration_ms =
        static_cast<std::uint64_t>(std::max<std::int64_t>(now - recording_->origin_us, 0) / 1000);
    // Leaves recording_ empty at once; busy_ then keeps a new start out until the file is done.
    auto recording = std::move(recording_);
    picked_.reset(); // every recording needs a new pick
    busy_ = true;
    // Finishing the file waits for the encoders: off the main loop.
    std::thread([this, recording, reply, now, duration_ms] {
        // The sources are let go before the encoders they feed, so the last frames and sound are
        // in before those are finished.
        recording->capture.reset();
        recording->sound.reset();
        end_live(recording->live); // the last pictures still reach the feed
        auto written = recording->writer->finish(now);
        post_main([this, recording, reply, written, duration_ms] {
            busy_ = false;
            // A window closed during the recording is reported as a failure, ahead of any writing
            // error, but the file has been finished by then and stays in place.
            if (recording->error)
                return reply(false, *recording->error);
            if (written)
                return reply(false, *written);
            reply(true, json{{"durationMs", duration_ms}}.dump());
        });
    }).detach();
}

} // namespace screenmac
