#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The media engine's one entry point. Runs one JSON request synchronously on the
// caller's thread and writes one JSON response, NUL-terminated, into `out`.
//
// `request` is NUL-terminated UTF-8 and may be null. `is_cancelled`, when given, is
// asked with `context` at the engine's cancellation points (on the caller's thread).
// Returns 0 when the response was written, 13 when the work succeeded but the
// response was not written (no buffer, or it did not fit), 99 when cancelled, and
// otherwise the code of the error that ended the operation (at least 1); failures
// also answer {"error": description} when it fits. Calls on several threads at once
// are independent.
int32_t velmox_media_execute(char const* request, void* context, bool (*is_cancelled)(void*), char* out, intptr_t capacity);

#ifdef __cplusplus
}
#endif
