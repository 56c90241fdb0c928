// String slices: views into another string, not terminated.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const char* first_char;
    size_t length;
} StringSlice;

typedef struct {
    size_t start;
    size_t end;
} StringSliceOffset;

/** Points the slice at an empty constant string, length 0. */
void string_slice_reset(StringSlice* slice);

/** slice = source + start, length end - start; stops the system when start > end. */
void string_slice_from_offset(StringSlice* slice, StringSliceOffset offset, const char* source);

/** New heap copy with a terminator (free with orvo_free). */
char* string_slice_to_owned_cstr(const StringSlice* slice);

#ifdef __cplusplus
}
#endif
