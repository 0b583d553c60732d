/*
 * Turns captured pictures and sound into a fragmented MP4 on a thread of its own. The open call
 * builds the encoders and writes the file's header before that thread starts; from then on the
 * pushes just queue pictures or add sound to the mix, and run takes both out, encodes them and
 * writes the packets through a plain file descriptor. The mutex guards the picture queue and the
 * end time, while the encoders belong to the writer thread once it runs. Calling finish sets the
 * end time and joins the thread, after which the error text can be read without a lock.
 */
#include "mp4_writer.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace screenmac {
namespace {

// At 30 pictures a second six waiting frames are about a fifth of a second, which bounds the
// memory held when encoding falls behind.
constexpr std::size_t waiting_frames = 6;
constexpr std::int64_t keyframe_every_us = 2000000;
constexpr std::int64_t sound_behind_us = 300000; // sound still arriving for this long
constexpr int aac_frame = 1024;

std::string av_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// The muxer's output callback. A write may take just part of the data, so it goes on from where
// the last one ended; a call interrupted by a signal is repeated, and another failure goes back as
// a negative FFmpeg code.
int write_fd(void* opaque, std::uint8_t* data, int size) {
    const int fd = *static_cast<int*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return AVERROR(errno);
        }
        done += static_cast<int>(n);
    }
    return size;
}

std::int64_t seek_fd(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    // FFmpeg asks for the file's size through the seek callback. The size is found by going to the
    // end, so the old position has to be put back or the next write would land in the wrong place.
    if (whence == AVSEEK_SIZE) {
        const off_t here = lseek(fd, 0, SEEK_CUR), end = lseek(fd, 0, SEEK_END);
        lseek(fd, here, SEEK_SET);
        return end;
    }
    // AVSEEK_FORCE is an FFmpeg flag that lseek doesn't know, so it is masked out of whence.
    const off_t at = lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

} // namespace

// Owns everything the file needs. The pointers stay null until open fills them, so the destructor
// can also clean up after an open that failed halfway.
struct Mp4Writer::Encoders {
    int fd = -1;
    Size size;
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* video_stream = nullptr;
    AVStream* audio_stream = nullptr;
    AVFrame* picture = nullptr;
    AVFrame* sound = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scale = nullptr;
    int scale_w = 0, scale_h = 0;
    // The start values make the first picture special: -1 means none was encoded yet, and a last
    // keyframe two seconds before zero makes the picture at time 0 a keyframe.
    std::int64_t last_pts = -1, last_key_pts = -keyframe_every_us;
    // Counted in samples, not microseconds, so it matches the audio encoder's time base.
    std::int64_t sound_pts = 0;
    bool header_written = false;

    ~Encoders() {
        sws_freeContext(scale);
        av_packet_free(&packet);
        av_frame_free(&picture);
        av_frame_free(&sound);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (format)
            avformat_free_context(format);
        // Freeing the format context leaves custom I/O alone, so it is freed here. The buffer is
        // taken from io, not from the pointer first allocated, because FFmpeg may have replaced
        // it.
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (fd >= 0)
            ::close(fd);
    }

    // Hands every packet the encoder has ready to the file.
    int drain(AVCodecContext* codec, AVStream* stream) {
        for (;;) {
            int r = avcodec_receive_packet(codec, packet);
            // EAGAIN means the encoder wants more input first, and EOF that it has been flushed;
            // both are normal ends of the loop.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return 0;
            if (r < 0)
                return r;
            // Encoder times become the stream's: a picture at 500000 microseconds is 45000 in
            // units of 1/90000. The stream's base is read each time because writing the header may
            // change it.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // The muxer takes over the packet's data and leaves the packet blank, so the same one
            // can be filled again.
            r = av_interleaved_write_frame(format, packet);
            if (r < 0)
                return r;
            avio_flush(format->pb); // a finished fragment goes to disk at once
        }
    }

    // `at_us` places the picture at another time than it was taken (the last one, held to the end).
    int encode_picture(const Frame& frame, std::int64_t origin_us, std::int64_t at_us = -1) {
        std::int64_t pts = (at_us >= 0 ? at_us : frame.time_us) - origin_us;
        // The first picture opens the file at the start, however late the capture gave it
        // (a busy computer): a file that began later would be short of the length told, and
        // its sound, which starts at the start, would run ahead of it.
        if (last_pts < 0)
            pts = 0;
        if (pts <= last_pts)
            return 0; // times only move forward
        const auto& img = frame.image;
        // The drawn size depends on the source size and the fixed output size alone, so the scaler
        // can be kept until the source size changes.
        if (!scale || scale_w != img.width || scale_h != img.height) {
            sws_freeContext(scale);
            scale = nullptr;
            scale_w = img.width;
            scale_h = img.height;
        }
        // The picture keeps its shape: a window that changed size is letterboxed.
        const int W = static_cast<int>(size.width), H = static_cast<int>(size.height);
        int dw = W, dh = H;
        const double src_aspect = static_cast<double>(img.width) / img.height;
        const double out_aspect = static_cast<double>(W) / H;
        // A difference in shape up to 1% is stretched away. Beyond it, an 800x800 source in a
        // 1280x720 file gets s = min(1.6, 0.9) = 0.9, so it is drawn at 720x720 with ox = 280 and
        // oy = 0.
        if (std::abs(src_aspect / out_aspect - 1) > 0.01) {
            const double s = std::min(static_cast<double>(W) / img.width,
                                      static_cast<double>(H) / img.height);
            // Sizes and offsets are kept even because the colour planes have half the resolution:
            // an odd offset would put colour and brightness out of step.
            dw = std::max(2, static_cast<int>(img.width * s) & ~1);
            dh = std::max(2, static_cast<int>(img.height * s) & ~1);
        }
        const int ox = ((W - dw) / 2) & ~1, oy = ((H - dh) / 2) & ~1;
        if (!scale)
            scale = sws_getContext(img.width, img.height, AV_PIX_FMT_BGR0, dw, dh,
                                   AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scale)
            return AVERROR(ENOMEM);
        // The encoder may still hold the buffer of the picture sent before; this gives the frame a
        // new one in that case, so those pixels aren't overwritten.
        int r = av_frame_make_writable(picture);
        if (r < 0)
            return r;
        // Luma 16 with chroma 128 is black. The bars are painted for each letterboxed picture
        // because the scaler writes just the inner part and the buffer may still show an earlier
        // picture.
        if (dw != W || dh != H) {
            std::memset(picture->data[0], 16, picture->linesize[0] * H);
            std::memset(picture->data[1], 128, picture->linesize[1] * (H / 2));
            std::memset(picture->data[2], 128, picture->linesize[2] * (H / 2));
        }
        const std::uint8_t* src[1] = {img.pixels.data()};
        const int src_stride[1] = {img.width * 4};
        std::uint8_t* dst[3] = {picture->data[0] + oy * picture->linesize[0] + ox,
                                picture->data[1] + (oy / 2) * picture->linesize[1] + ox / 2,
                                picture->data[2] + (oy / 2) * picture->linesize[2] + ox / 2};
        sws_scale(scale, src, src_stride, 0, img.height, dst, picture->linesize);
        picture->pts = pts;
        // The frame is reused, so a keyframe request from an earlier picture has to be cleared.
        picture->pict_type = AV_PICTURE_TYPE_NONE;
        // The encoder's own limit of 60 counts pictures, which at 5 a second would be 12 seconds;
        // this one goes by time, so slow captures get regular keyframes and fragments too.
        if (pts - last_key_pts >= keyframe_every_us) {
            picture->pict_type = AV_PICTURE_TYPE_I;
            last_key_pts = pts;
        }
        last_pts = pts;
        r = avcodec_send_frame(video, picture);
        return r < 0 ? r : drain(video, video_stream);
    }

    // Encodes whole AAC frames of `samples` (interleaved stereo); keeps the rest for next time.
    std::vector<float> pending;
    int encode_sound(const std::vector<float>& samples, bool last) {
        pending.insert(pending.end(), samples.begin(), samples.end());
        std::size_t at = 0;
        // Two floats make one stereo sample, so a full AAC frame takes 2048. With 5000 floats
        // pending, two frames go out and 904 floats stay; on the last call those 452 samples go
        // out too, filled up to 1024 with silence.
        while (pending.size() - at >= aac_frame * 2 || (last && pending.size() > at)) {
            const std::size_t frames = std::min<std::size_t>(aac_frame, (pending.size() - at) / 2);
            int r = av_frame_make_writable(sound);
            if (r < 0)
                return r;
            auto* left = reinterpret_cast<float*>(sound->data[0]);
            auto* right = reinterpret_cast<float*>(sound->data[1]);
            for (std::size_t i = 0; i < aac_frame; ++i) {
                const bool have = i < frames;
                // The interleaved samples are split into the separate left and right planes the
                // encoder takes, and values beyond full scale are clipped.
                left[i] = have ? std::clamp(pending[at + i * 2], -1.0f, 1.0f) : 0.0f;
                right[i] = have ? std::clamp(pending[at + i * 2 + 1], -1.0f, 1.0f) : 0.0f;
            }
            at += frames * 2;
            sound->pts = sound_pts;
            // Padding counts as well, so the sound's times follow each other without gaps.
            sound_pts += aac_frame;
            r = avcodec_send_frame(audio, sound);
            if (r < 0 || (r = drain(audio, audio_stream)) < 0)
                return r;
        }
        // What was used is removed once at the end, which avoids moving the rest of the buffer for
        // each AAC frame.
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
        return 0;
    }
};

std::unique_ptr<Mp4Writer> Mp4Writer::open(int fd, Size size, bool with_sound,
                                           std::int64_t origin_us, std::string& error) {
    av_log_set_level(AV_LOG_ERROR); // the encoders' chatter isn't the program's
    auto e = std::make_unique<Encoders>();
    // From here the descriptor belongs to the Encoders, so a failing return closes it and frees
    // whatever was made so far.
    e->fd = fd;
    e->size = size;
    auto failed = [&](const std::string& what, int code) {
        error = what + (code ? ": " + av_text(code) : std::string());
        return nullptr;
    };
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264)
        return failed("The H.264 encoder (libx264) isn't available", 0);
    int r = avformat_alloc_output_context2(&e->format, nullptr, "mp4", nullptr);
    if (r < 0)
        return failed("Couldn't make the MP4 file", r);
    constexpr int io_size = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(io_size));
    // The I/O context keeps the address of e->fd, so the Encoders must stay where they were
    // allocated; handing over the unique_ptr doesn't move them.
    e->io = avio_alloc_context(buffer, io_size, 1, &e->fd, nullptr, write_fd, seek_fd);
    if (!e->io) {
        av_free(buffer);
        return failed("Couldn't make the MP4 file", AVERROR(ENOMEM));
    }
    e->format->pb = e->io;
    e->format->flags |= AVFMT_FLAG_CUSTOM_IO;

    e->video = avcodec_alloc_context3(h264);
    e->video->width = static_cast<int>(size.width);
    e->video->height = static_cast<int>(size.height);
    e->video->pix_fmt = AV_PIX_FMT_YUV420P;
    // With microsecond ticks the monotonic clock's differences can be used as picture times
    // unchanged. The 30 a second below is nominal: pictures may come at uneven times.
    e->video->time_base = AVRational{1, 1000000};
    e->video->framerate = AVRational{30, 1};
    e->video->gop_size = 60;
    // No pictures out of order: the file's fragments carry no edit list, so a reordering
    // encoder's delay would shift the pictures after the sound and stretch the file by the
    // gap before the second picture, which a busy computer can make long.
    e->video->max_b_frames = 0;
    e->video->thread_count = 0;
    // MP4 keeps the codec's parameter sets in its header instead of repeating them in the stream,
    // so the encoder has to be told before it is opened.
    if (e->format->oformat->flags & AVFMT_GLOBALHEADER)
        e->video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(e->video->priv_data, "preset", "veryfast", 0);
    av_opt_set(e->video->priv_data, "crf", "23", 0);
    // A short look-ahead: on a busy machine every frame held back is a long time of recording
    // that a crash would lose.
    av_opt_set(e->video->priv_data, "x264-params", "rc-lookahead=5:sync-lookahead=0", 0);
    if ((r = avcodec_open2(e->video, h264, nullptr)) < 0)
        return failed("Couldn't start the H.264 encoder", r);
    e->video_stream = avformat_new_stream(e->format, nullptr);
    e->video_stream->time_base = AVRational{1, 90000};
    // Copied after the encoder was opened, since the parameter sets the header needs don't exist
    // before.
    avcodec_parameters_from_context(e->video_stream->codecpar, e->video);

    if (with_sound) {
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!aac)
            return failed("The AAC encoder isn't available", 0);
        e->audio = avcodec_alloc_context3(aac);
        e->audio->sample_rate = sound_rate;
        e->audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&e->audio->ch_layout, 2);
        e->audio->bit_rate = 160000;
        e->audio->time_base = AVRational{1, sound_rate};
        if (e->format->oformat->flags & AVFMT_GLOBALHEADER)
            e->audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((r = avcodec_open2(e->audio, aac, nullptr)) < 0)
            return failed("Couldn't start the AAC encoder", r);
        e->audio_stream = avformat_new_stream(e->format, nullptr);
        e->audio_stream->time_base = AVRational{1, sound_rate};
        avcodec_parameters_from_context(e->audio_stream->codecpar, e->audio);
        e->sound = av_frame_alloc();
        e->sound->format = AV_SAMPLE_FMT_FLTP;
        // The sound frame is always full size, which is why encode_sound fills a short end with
        // silence.
        e->sound->nb_samples = aac_frame;
        e->sound->sample_rate = sound_rate;
        av_channel_layout_default(&e->sound->ch_layout, 2);
        if ((r = av_frame_get_buffer(e->sound, 0)) < 0)
            return failed("Couldn't start the AAC encoder", r);
    }

    e->picture = av_frame_alloc();
    e->picture->format = AV_PIX_FMT_YUV420P;
    e->picture->width = e->video->width;
    e->picture->height = e->video->height;
    if ((r = av_frame_get_buffer(e->picture, 0)) < 0)
        return failed("Couldn't start the H.264 encoder", r);
    e->packet = av_packet_alloc();

    AVDictionary* options = nullptr;
    // Fragments at every keyframe and at least every half second: what was recorded before a
    // crash stays playable up to shortly before it.
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set(&options, "frag_duration", "500000", 0);
    r = avformat_write_header(e->format, &options);
    av_dict_free(&options);
    if (r < 0)
        return failed("Couldn't write the MP4 file", r);
    // The header goes to disk right away, since fragments are of no use without it.
    avio_flush(e->format->pb);
    e->header_written = true;
    // The constructor is private, which make_unique can't reach.
    return std::unique_ptr<Mp4Writer>(new Mp4Writer(std::move(e), with_sound, origin_us));
}

Mp4Writer::Mp4Writer(std::unique_ptr<Encoders> encoders, bool sound, std::int64_t origin_us)
    : enc_(std::move(encoders)), origin_us_(origin_us) {
    if (sound)
        mix_.emplace(origin_us);
    // Started last, because run uses the encoders and the mix at once.
    thread_ = std::thread([this] { run(); });
}

// Destroying a joinable std::thread ends the program, so a writer nobody finished is finished
// here, at the present time.
Mp4Writer::~Mp4Writer() {
    if (thread_.joinable())
        finish(monotonic_us());
}

void Mp4Writer::push(std::shared_ptr<const Frame> frame) {
    {
        std::lock_guard lock(mutex_);
        // Refusing pictures once the end is set lets the queue run empty, which run waits for
        // before it closes the file.
        if (end_us_ || frames_.size() >= waiting_frames)
            return;
        frames_.push_back(std::move(frame));
    }
    wake_.notify_one();
}

void Mp4Writer::push(const SoundChunk& chunk) {
    // The mix is made before the thread starts and stays in place, so testing for it needs no
    // lock.
    if (mix_)
        mix_->add(chunk);
}

void Mp4Writer::run() {
    pthread_setname_np(pthread_self(), "screen-writer");
    int r = 0;
    auto sound_to = [&](std::int64_t until_us, bool last) {
        if (!mix_ || r < 0)
            return;
        // The time becomes a count of samples since the origin: half a second after it is
        // sound_rate / 2.
        const std::int64_t position = (until_us - origin_us_) * sound_rate / 1000000;
        if (position > mix_->taken() || last)
            r = enc_->encode_sound(mix_->take(position), last);
    };
    // One picture's time at the encoder's 30 a second.
    constexpr std::int64_t frame_us = 1000000 / 30;
    std::shared_ptr<const Frame> last;
    for (;;) {
        std::shared_ptr<const Frame> frame;
        std::optional<std::int64_t> end;
        {
            std::unique_lock lock(mutex_);
            // The 100 ms limit keeps the sound moving while no picture comes.
            wake_.wait_for(lock, std::chrono::milliseconds(100),
                           [&] { return !frames_.empty() || end_us_; });
            if (!frames_.empty()) {
                frame = std::move(frames_.front());
                // The end is looked at when no picture is waiting, so those queued before finish
                // are still encoded. After an error the loop goes on taking pictures without
                // encoding them, until the end is set.
                frames_.pop_front();
            } else if (end_us_) {
                end = end_us_;
            }
        }
        if (frame && r >= 0) {
            r = enc_->encode_picture(*frame, origin_us_);
            if (r >= 0)
                ++frames_written_;
            last = std::move(frame);
        }
        if (end) {
            // The file covers the whole time recorded: a screen that gave no picture lately (a
            // busy computer, a capture that fell behind) shows its last picture up to the end.
            // It is repeated at the frame rate, as the capture would have given it: the file's
            // times follow the pictures' steps, so a lone late picture wouldn't stretch it.
            if (last)
                for (std::int64_t at = last->time_us + frame_us; r >= 0 && at <= *end - frame_us;
                     at += frame_us)
                    r = enc_->encode_picture(*last, origin_us_, at);
            sound_to(*end, true);
            break;
        }
        // Sound is encoded up to 0.3 s ago, so chunks that arrive a little late can still be mixed
        // in at their place.
        sound_to(monotonic_us() - sound_behind_us, false);
    }
    if (r >= 0) {
        // A null frame tells the encoder that no more will come, so that it gives out the pictures
        // its look-ahead still holds. The audio encoder is emptied in the same way before the
        // trailer.
        r = avcodec_send_frame(enc_->video, nullptr);
        if (r >= 0)
            r = enc_->drain(enc_->video, enc_->video_stream);
    }
    if (r >= 0 && enc_->audio) {
        r = avcodec_send_frame(enc_->audio, nullptr);
        if (r >= 0)
            r = enc_->drain(enc_->audio, enc_->audio_stream);
    }
    // The trailer is tried even after an error, but the first error is the one kept.
    const int t = av_write_trailer(enc_->format);
    if (r >= 0)
        r = t;
    avio_flush(enc_->format->pb);
    if (r >= 0 && ::fsync(enc_->fd) != 0)
        r = AVERROR(errno);
    if (r < 0)
        error_ = "Couldn't write the recording: " + av_text(r);
}

std::optional<std::string> Mp4Writer::finish(std::int64_t end_us) {
    {
        std::lock_guard lock(mutex_);
        // The first end time stands, so a second call just returns the same result.
        if (!end_us_)
            end_us_ = end_us;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
    // Written by the writer thread before it ended; the join makes it visible here.
    return error_;
}

} // namespace screenmac
