/* The speech bridge: the system recogniser behind five C functions and one callback.
 *
 * Every string is NUL-terminated UTF-8 and every function returns nothing; answers come through
 * the callback as a code and a text (or null), and the text is valid only during the call.
 *
 *   vx_speech_availability  codes 20 or 21, once, on the calling thread, before it returns
 *   vx_speech_input_devices code 30 per input device ("id<TAB>name"), on the calling thread
 *   vx_speech_start         returns at once; later, on the main thread, code 10 or 11 once, then
 *                           codes 1 to 4 while the session runs
 *   vx_speech_set_hints     phrases separated by line feeds, used from the next utterance on
 *   vx_speech_stop          returns at once; later, on the main thread, stops the session (its
 *                           pending utterance first arrives as code 2) and calls done
 */
#ifndef VX_SPEECH_BRIDGE_H
#define VX_SPEECH_BRIDGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*vx_speech_callback)(int32_t code, const char* text);
typedef void (*vx_speech_done)(void);

void vx_speech_availability(const char* language, vx_speech_callback callback);
void vx_speech_input_devices(vx_speech_callback callback);
void vx_speech_start(const char* language, const char* device, vx_speech_callback callback);
void vx_speech_set_hints(const char* phrases);
void vx_speech_stop(vx_speech_done done);

#ifdef __cplusplus
}
#endif

#endif
