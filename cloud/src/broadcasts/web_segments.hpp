#pragma once
// A browser's broadcast arrives as the chunks of its media recorder: WebM whose first chunk holds
// the header and whose others are cut anywhere. HLS players and the relays take MPEG-TS, so one
// ffmpeg per broadcast is fed the chunks in order on its standard input and cuts its output into
// segments of about two seconds (H.264 copied for "web-h264", encoded for "web"; sound as AAC).
// A segment is put in place and recorded only once ffmpeg has closed it, so nothing half-written
// is ever listed. After a restart the conversion starts again from the first chunk kept (the
// header is only there), and the segments it makes again are dropped: their numbers are the
// same, as the same chunks are cut at the same times.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace cloud {

class Service;

// Where a browser broadcast's segment `seq` is kept once whole.
std::string web_segment_path(Service& s, const std::string& id, std::int64_t seq);

// ffmpeg's arguments for a broadcast of `input` ("web-h264" or "web"): WebM on the standard
// input, segments written as "{folder}/{n}.ts" and listed on the standard output as each closes.
std::vector<std::string> web_segment_args(const std::string& input, const std::string& folder);

// The segment number of a line of ffmpeg's list ("3.ts,6.000000,8.000000"), or -1.
std::int64_t listed_segment(const std::string& line);

// Turns broadcast `id`'s chunks into segments until they all went through (or the conversion
// gave up, its reason in the broadcast's record), or until `stopping`.
void convert_web_broadcast(Service& s, const std::string& ffmpeg, const std::string& id,
                           const std::atomic<bool>& stopping);

} // namespace cloud
