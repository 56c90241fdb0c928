// Interactive line reader on the calling thread's standard input, echoing to its output.
#pragma once

#include <core/string.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    GetLineErrorNone = 0,
    GetLineErrorTooLong = 1,
    GetLineErrorInterrupt = 2,
    GetLineErrorEOF = 3,
} GetLineError;

typedef struct {
    GetLineError error;
    OrvoString* line; /* owned by the caller; NULL on any error */
} GetLineResult;

/** Reads up to a carriage return; the line holds at most max_length - 1 typed characters. */
GetLineResult get_line(size_t max_length);

#ifdef __cplusplus
}
#endif
