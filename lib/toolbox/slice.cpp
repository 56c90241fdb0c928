/*
 * Makes borrowed views of a string by pointer and length, and copies a view out when the text must
 * outlive its source or needs a terminator.
 */
#include "slice.h"

#include <core/check.h>
#include <core/memmgr.h>

#include <cstring>

void string_slice_reset(StringSlice* slice) {
    orvo_check(slice);
    slice->first_char = "";
    slice->length = 0;
}

// With source "hello", offsets 1 to 3 give "el". The caller must keep end within the source, whose
// length is not measured here.
void string_slice_from_offset(StringSlice* slice, StringSliceOffset offset, const char* source) {
    orvo_check(slice);
    orvo_check(source);
    orvo_check(offset.start <= offset.end);
    slice->first_char = source + offset.start;
    slice->length = offset.end - offset.start;
}

char* string_slice_to_owned_cstr(const StringSlice* slice) {
    orvo_check(slice);
    orvo_check(slice->first_char);
    char* copy = static_cast<char*>(orvo_malloc(slice->length + 1));
    std::memcpy(copy, slice->first_char, slice->length);
    copy[slice->length] = '\0';
    return copy;
}
