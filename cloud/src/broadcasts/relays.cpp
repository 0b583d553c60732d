#include "broadcasts/relays.hpp"

#include "broadcasts/broadcasts_store.hpp"
#include "broadcasts/ffmpeg_child.hpp"
#include "broadcasts/schedule.hpp"
#include "broadcasts/watch.hpp"
#include "broadcasts/web_segments.hpp"
#include "crypto.hpp"
#include "objects.hpp"
#include "service.hpp"

namespace cloud {

std::mutex& broadcast_record_mutex() {
    static std::mutex lock;
    return lock;
}

namespace {

using namespace std::chrono_literals;

constexpr auto tick_every = 500ms;
constexpr auto piece_poll = 250ms;
constexpr std::int64_t lease_seconds = 10;
constexpr unsigned attempts_before_first_connection = 3;

std::chrono::seconds back_off(unsigned failed) {
    return std::chrono::seconds(std::min(1u << std::min(failed, 4u), 15u));
}


std::string masked(std::string text, const std::string& key) {
    if (key.empty())
        return text;
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at))
        text.replace(at, key.size(), "****");
    return text;
}

} // namespace

struct BroadcastRelays::Relay {
    std::thread thread;
    std::atomic<bool> done{false};
};

namespace {

// Runs the relay of destination `index` of broadcast `id` until the broadcast is over and every
// piece went out, the destination fails for good, or the service stops.
void relay_destination(Service& s, const std::string& ffmpeg, const std::string& id,
                       std::size_t index, const std::atomic<bool>& stopping) {
    BroadcastsStore store(s.database());
    auto change = [&](auto&& edit) {
        std::lock_guard lock(broadcast_record_mutex());
        auto b = store.find(id);
        if (!b)
            return;
        json list = json::parse(b->destinations);
        if (index >= list.size())
            return;
        edit(list[index]);
        b->destinations = list.dump();
        store.save(*b);
    };
    // The last relay to finish ends a broadcast whose input is complete.
    auto finish_broadcast = [&] {
        std::lock_guard lock(broadcast_record_mutex());
        if (auto b = store.find(id))
            end_if_complete(store, *b, s.now() * 1000);
    };
    auto b = store.find(id);
    if (!b)
        return;
    const json dest = json::parse(b->destinations).at(index);
    const std::string key =
        dest.value("key", "").empty()
            ? ""
            : crypto::open(s.secret_key(), dest.value("key", "")).value_or("");
    std::string url = dest.value("url", "");
    if (!key.empty())
        url = url.substr(0, url.find_last_not_of('/') + 1) + "/" + key;
    // The pieces are the service's own files, read as MPEG-TS only; the relay opens nothing else.
    const std::vector<std::string> args = {
        "-hide_banner", "-loglevel", "warning", "-nostats", "-progress", "pipe:2",
        "-protocol_whitelist", "pipe,file", "-re", "-f", "mpegts", "-i",
        "pipe:0", "-map", "0", "-c", "copy", "-f", "flv", "-flvflags", "no_duration_filesize",
        "-rw_timeout", "15000000", url};
    std::int64_t next = dest.value("sent", std::int64_t{-1}) + 1;
    unsigned failed = 0;
    bool was_live = false;
    // A browser's chunks aren't MPEG-TS: its relays send the segments they are turned into, which
    // come as the conversion makes them whole, and are all there once it is done.
    const bool web = b->input != "ts";
    auto arrived_at = [&](std::int64_t seq) {
        return web ? store.segment_arrived(id, seq) : store.piece_arrived(id, seq);
    };
    auto path_of = [&](std::int64_t seq) {
        return web ? web_segment_path(s, id, seq) : broadcast_piece_path(s, id, seq);
    };

    for (;;) {
        FfmpegChild child;
        const bool started = child.start(ffmpeg, args);
        // Pieces written to a relay that never reached its server are sent again by the next.
        const std::int64_t first_of_attempt = next;
        bool over = false;
        while (started && !stopping) {
            if (child.connected && (failed != 0 || !was_live)) {
                change([](json& d) {
                    d["state"] = "live";
                    d["error"] = nullptr;
                });
                failed = 0;
                was_live = true;
            }
            auto now = store.find(id);
            if (!now) {
                over = true;
                break;
            }
            auto arrived = arrived_at(next);
            const bool input_over =
                web ? store.conversion(id).done
                    : !now->active() || (now->last_seq && next > *now->last_seq);
            if (!arrived && input_over) {
                // Over: what is missing will not come; go on with any later piece, else end.
                if (auto later = web ? store.segment_after(id, next) : store.piece_after(id, next)) {
                    next = *later;
                    continue;
                }
                over = true;
                break;
            }
            if (arrived && *arrived + now->delay_minutes * 60 <= s.now()) {
                if (!child.send_file(path_of(next)))
                    break;
                change([&](json& d) { d["sent"] = next; });
                ++next;
                continue;
            }
            std::this_thread::sleep_for(piece_poll);
        }
        if (over || stopping) {
            child.finish(false, 10s);
        }
        // A browser's broadcast whose conversion gave up has nothing more to send: its reason is
        // already this destination's error.
        const bool nothing_came = web && over && !store.conversion(id).error.empty();
        if (stopping || (over && (child.exited_cleanly || child.connected || nothing_came))) {
            change([](json& d) {
                if (d.value("state", "") != "failed")
                    d["state"] = "ended";
            });
            finish_broadcast();
            return;
        }
        child.finish(true);
        if (!child.connected)
            next = first_of_attempt;
        const std::string error = masked(child.last_lines(), key);
        if (failed + 1 >= attempts_before_first_connection && !was_live) {
            change([&](json& d) {
                d["state"] = "failed";
                d["error"] = error;
            });
            finish_broadcast();
            return;
        }
        change([&](json& d) {
            d["state"] = "retrying";
            d["error"] = error;
        });
        const auto until = std::chrono::steady_clock::now() + back_off(failed);
        while (!stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(100ms);
        ++failed;
    }
}

} // namespace

BroadcastRelays::BroadcastRelays(Service& service, std::string ffmpeg)
    : service_(service), ffmpeg_(std::move(ffmpeg)), holder_(crypto::random_id()) {}

BroadcastRelays::~BroadcastRelays() {
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    for (auto& [name, relay] : running_)
        if (relay->thread.joinable())
            relay->thread.join();
}

void BroadcastRelays::start() {
    thread_ = std::thread([this] { run(); });
}

void BroadcastRelays::run() {
    while (!stopping_) {
        try {
            tick();
        } catch (const std::exception&) {
            // The store may be away for a moment; the next tick tries again.
        }
        std::this_thread::sleep_for(tick_every);
    }
}

void BroadcastRelays::tick() {
    BroadcastsStore store(service_.database());
    std::lock_guard lock(mutex_);
    for (auto it = running_.begin(); it != running_.end();) {
        if (it->second->done) {
            it->second->thread.join();
            it = running_.erase(it);
        } else {
            ++it;
        }
    }
    run_schedule(service_);
    const std::int64_t now = service_.now();
    // A browser's broadcast is converted by the holder of its lease, which also runs its relays;
    // an ended one keeps its lease until its last chunks went through.
    for (const auto& id : store.to_convert()) {
        const std::string name = id + "/convert";
        if (!store.lease(id, holder_, now, now + lease_seconds) || running_.contains(name))
            continue;
        auto conversion = std::make_shared<Relay>();
        conversion->thread = std::thread([this, id, conversion] {
            try {
                convert_web_broadcast(service_, ffmpeg_, id, stopping_);
            } catch (const std::exception&) {
                // The store was away: the next tick starts it again.
            }
            conversion->done = true;
        });
        running_.emplace(name, conversion);
    }
    for (const auto& id : store.active_with_destinations()) {
        auto b = store.find(id);
        if (!b || !store.lease(id, holder_, now, now + lease_seconds))
            continue;
        if (end_if_idle(store, *b, now, service_.config().broadcasts.idle_seconds))
            continue;
        // A scheduled video goes out at its time (the schedule makes it live then).
        if (b->kind == "video" && b->state == "waiting")
            continue;
        const std::size_t count = json::parse(b->destinations).size();
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = id + "/" + std::to_string(i);
            if (running_.contains(name))
                continue;
            const std::string state = json::parse(b->destinations)[i].value("state", "");
            if (state == "failed" || state == "ended")
                continue;
            auto relay = std::make_shared<Relay>();
            relay->thread = std::thread([this, id, i, relay] {
                try {
                    relay_destination(service_, ffmpeg_, id, i, stopping_);
                } catch (const std::exception&) {
                }
                relay->done = true;
            });
            running_.emplace(name, relay);
        }
    }
}

} // namespace cloud
