#include "live_encoder.hpp"

#include "feed_callbacks.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <pthread.h>
#include <tuple>
#include <utility>

namespace screenmac {
namespace {

constexpr int max_in_flight = 3;
constexpr std::int64_t keyframe_every_us = 2000000;
constexpr std::int64_t tick_every_us = 250000;
constexpr std::int64_t repeat_after_us = 500000;
constexpr std::int64_t min_step_us = 1000;

std::mutex running_lock;
std::shared_ptr<LiveEncoder> running; // guarded by running_lock

} // namespace

std::int64_t live_bit_rate(int width, int height) {
    const std::int64_t bits = static_cast<std::int64_t>(width) * height * 3;
    return std::clamp<std::int64_t>(bits, 2000000, 12000000);
}

AccessUnit length_prefixed(std::span<const std::uint8_t> in) {
    AccessUnit unit;
    // Start of the payload after the start code at or after `from`, or the end.
    auto next_start = [&](std::size_t from) -> std::pair<std::size_t, std::size_t> {
        for (std::size_t i = from; i + 3 <= in.size(); ++i)
            if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1)
                return {i, i + 3};
        return {in.size(), in.size()};
    };
    auto [code, at] = next_start(0);
    while (at < in.size()) {
        auto [next_code, next_at] = next_start(at);
        std::size_t end = next_code;
        while (end > at && in[end - 1] == 0) // the zero of a 4-byte start code, trailing zeros
            --end;
        if (end > at) {
            const auto nal = in.subspan(at, end - at);
            switch (nal[0] & 0x1f) {
            case 7:
                unit.sps.assign(nal.begin(), nal.end());
                break;
            case 8:
                unit.pps.assign(nal.begin(), nal.end());
                break;
            case 9: // access unit delimiter: the length prefix already delimits
                break;
            default: {
                const auto n = static_cast<std::uint32_t>(nal.size());
                unit.data.insert(unit.data.end(),
                                 {static_cast<std::uint8_t>(n >> 24),
                                  static_cast<std::uint8_t>(n >> 16),
                                  static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
                unit.data.insert(unit.data.end(), nal.begin(), nal.end());
            }
            }
        }
        code = next_code;
        at = next_at;
    }
    return unit;
}

// The H.264 encoder and its picture conversion; made at the first frame and kept at that size.
struct LiveEncoder::Session {
    AVCodecContext* codec = nullptr;
    SwsContext* scale = nullptr;
    int scale_w = 0, scale_h = 0;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    std::int64_t last_key_us = 0;
    bool any_key = false;
    std::vector<std::uint8_t> sps, pps; // the latest, for a keyframe that doesn't repeat them

    ~Session() {
        sws_freeContext(scale);
        av_packet_free(&packet);
        av_frame_free(&picture);
        avcodec_free_context(&codec);
    }

    static std::unique_ptr<Session> open(Size size) {
        av_log_set_level(AV_LOG_ERROR); // the encoder's chatter isn't the program's
        const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
        if (!h264)
            return nullptr;
        auto s = std::make_unique<Session>();
        s->codec = avcodec_alloc_context3(h264);
        if (!s->codec)
            return nullptr;
        AVCodecContext* c = s->codec;
        c->width = static_cast<int>(size.width);
        c->height = static_cast<int>(size.height);
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = AVRational{1, 1000000};
        c->framerate = AVRational{30, 1};
        c->gop_size = 60;
        c->max_b_frames = 0;
        c->bit_rate = live_bit_rate(c->width, c->height);
        c->thread_count = 0;
        av_opt_set(c->priv_data, "preset", "superfast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        av_opt_set(c->priv_data, "profile", "high", 0);
        av_opt_set(c->priv_data, "forced-idr", "1", 0); // a forced keyframe is one to join at
        if (avcodec_open2(c, h264, nullptr) < 0)
            return nullptr;
        s->picture = av_frame_alloc();
        s->packet = av_packet_alloc();
        if (!s->picture || !s->packet)
            return nullptr;
        s->picture->format = AV_PIX_FMT_YUV420P;
        s->picture->width = c->width;
        s->picture->height = c->height;
        if (av_frame_get_buffer(s->picture, 0) < 0)
            return nullptr;
        return s;
    }

    // Converts and encodes one frame; every packet the encoder has ready goes to the feed.
    void encode(const Frame& frame, std::int64_t time_us) {
        const auto& img = frame.image;
        if (img.width <= 0 || img.height <= 0)
            return;
        if (!scale || scale_w != img.width || scale_h != img.height) {
            sws_freeContext(scale);
            scale =
                sws_getContext(img.width, img.height, AV_PIX_FMT_BGR0, codec->width, codec->height,
                               AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
            scale_w = img.width;
            scale_h = img.height;
        }
        if (!scale || av_frame_make_writable(picture) < 0)
            return;
        const std::uint8_t* src[1] = {img.pixels.data()};
        const int stride[1] = {img.width * 4};
        sws_scale(scale, src, stride, 0, img.height, picture->data, picture->linesize);
        picture->pts = time_us;
        picture->pict_type = AV_PICTURE_TYPE_NONE;
        if (!any_key || time_us - last_key_us >= keyframe_every_us) {
            picture->pict_type = AV_PICTURE_TYPE_I;
            last_key_us = time_us;
            any_key = true;
        }
        if (avcodec_send_frame(codec, picture) >= 0)
            drain();
    }

    void finish() {
        if (avcodec_send_frame(codec, nullptr) >= 0)
            drain();
    }

    void drain() {
        while (avcodec_receive_packet(codec, packet) >= 0) {
            const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            if (key)
                last_key_us = std::max(last_key_us, packet->pts);
            deliver(
                std::span<const std::uint8_t>(packet->data, static_cast<std::size_t>(packet->size)),
                packet->pts, key);
            av_packet_unref(packet);
        }
    }

    void deliver(std::span<const std::uint8_t> bytes, std::int64_t pts_us, bool key) {
        AccessUnit unit = length_prefixed(bytes);
        if (!unit.sps.empty())
            sps = unit.sps;
        if (!unit.pps.empty())
            pps = unit.pps;
        auto& callbacks = FeedCallbacks::shared();
        // Held during the call, so that once the feed is cleared nothing calls in any more.
        std::lock_guard lock(callbacks.lock);
        if (!callbacks.video || unit.data.empty())
            return;
        const std::vector<std::uint8_t> none;
        const auto& s = key ? sps : none;
        const auto& p = key ? pps : none;
        callbacks.video(unit.data.data(), unit.data.size(), pts_us, key ? 1 : 0, codec->width,
                        codec->height, s.empty() ? nullptr : s.data(), s.size(),
                        p.empty() ? nullptr : p.data(), p.size());
    }
};

LiveEncoder::LiveEncoder(Size size) : size_(size), made_us_(monotonic_us()) {
    thread_ = std::thread([this] { run(); });
}

LiveEncoder::~LiveEncoder() {
    stop();
}

void LiveEncoder::install(std::shared_ptr<LiveEncoder> encoder) {
    std::shared_ptr<LiveEncoder> old;
    {
        std::lock_guard lock(running_lock);
        old = std::exchange(running, std::move(encoder));
    }
    if (old)
        old->stop();
}

std::shared_ptr<LiveEncoder> LiveEncoder::take() {
    std::lock_guard lock(running_lock);
    return std::exchange(running, nullptr);
}

void LiveEncoder::frame(const std::shared_ptr<const Frame>& frame) {
    std::shared_ptr<LiveEncoder> encoder;
    {
        std::lock_guard lock(running_lock);
        encoder = running;
    }
    if (!encoder || !frame)
        return;
    encoder->last_frame_ = frame;
    encoder->send(frame, frame->time_us);
}

void LiveEncoder::tick(std::int64_t now_us) {
    std::shared_ptr<LiveEncoder> encoder;
    {
        std::lock_guard lock(running_lock);
        encoder = running;
    }
    if (encoder)
        encoder->idle(now_us);
}

void LiveEncoder::sound(const SoundChunk& chunk) {
    auto& callbacks = FeedCallbacks::shared();
    std::lock_guard lock(callbacks.lock);
    if (!callbacks.audio || chunk.samples.empty())
        return;
    callbacks.audio(chunk.samples.data(), chunk.samples.size() / 2, 2, sound_rate, chunk.time_us,
                    chunk.source);
}

void LiveEncoder::send(std::shared_ptr<const Frame> frame, std::int64_t time_us) {
    // Times only move forward, by at least the broadcast's resolution of a millisecond: two
    // frames in one millisecond would share a time in the stream (a repeated still frame and a
    // new capture can come that close).
    if (last_pts_ && time_us < *last_pts_ + min_step_us)
        return;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || in_flight_ >= max_in_flight)
            return; // a slow encoder drops frames rather than building up delay
        ++in_flight_;
        last_pts_ = time_us;
        queue_.emplace_back(std::move(frame), time_us);
    }
    wake_.notify_one();
}

void LiveEncoder::idle(std::int64_t now_us) {
    // The timer's beat: first a quarter second after the encoder was made, then every quarter.
    const std::int64_t since = last_tick_.value_or(made_us_);
    if (now_us - since < tick_every_us)
        return;
    last_tick_ = now_us;
    if (last_frame_ && last_pts_ && now_us - *last_pts_ >= repeat_after_us)
        send(last_frame_, now_us);
}

int LiveEncoder::in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
}

void LiveEncoder::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void LiveEncoder::run() {
    pthread_setname_np(pthread_self(), "screen-live");
    // Opened before the first frame comes, so that the broadcast doesn't start with a gap.
    std::unique_ptr<Session> session = Session::open(size_);
    for (;;) {
        std::shared_ptr<const Frame> frame;
        std::int64_t time_us = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
            if (queue_.empty())
                break; // stopping, and everything sent was encoded
            std::tie(frame, time_us) = std::move(queue_.front());
            queue_.pop_front();
        }
        if (!session)
            session = Session::open(size_); // a failure drops this frame; the next tries again
        if (session)
            session->encode(*frame, time_us);
        frame.reset();
        std::lock_guard lock(mutex_);
        in_flight_ = std::max(in_flight_ - 1, 0);
    }
    if (session)
        session->finish();
}

} // namespace screenmac
