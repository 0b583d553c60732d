/* The screen bridge: the recorder behind three C functions.
 *
 * Requests and answers are compact NUL-terminated UTF-8 JSON. vx_screen_call returns at once; the
 * recorder works on the main loop and answers through the reply callback exactly once per call,
 * passing back the call number it was given, so a caller that gave up on a call can tell a late
 * answer from the one it waits for. The message is valid only during the callback.
 *
 *   op 1 pick      {"mode": ...}         -> Selection JSON, or "null" when cancelled
 *   op 2 snapshot  "null"                -> {"dataUrl": ...}
 *   op 3 start     NativeStartArgs JSON  -> "null"
 *   op 4 stop      "null"                -> {"durationMs": n}
 *
 * While a live recording runs, encoded video and sound reach the two feed callbacks installed with
 * vx_screen_set_feed (null clears one). None of the callbacks may unwind into the bridge.
 */
#ifndef VX_SCREEN_BRIDGE_H
#define VX_SCREEN_BRIDGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*vx_screen_reply)(uint64_t call, int32_t ok, const char* message);

typedef void (*vx_screen_video)(const uint8_t* data, size_t length, int64_t pts_us,
                                int32_t keyframe, int32_t width, int32_t height,
                                const uint8_t* sps, size_t sps_length, const uint8_t* pps,
                                size_t pps_length);

typedef void (*vx_screen_audio)(const float* samples, size_t frame_count, int32_t channels,
                                double sample_rate, int64_t pts_us, int32_t source);

/* 1 when this session can record the screen (an X11 display with shared-memory images), else 0. */
int32_t vx_screen_available(void);

void vx_screen_call(int32_t op, uint64_t call, const char* request, vx_screen_reply reply);

void vx_screen_set_feed(vx_screen_video video, vx_screen_audio audio);

#ifdef __cplusplus
}
#endif

#endif
