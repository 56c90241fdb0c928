// Key/value property output: keys joined from parts, values formatted, handed to a sink.
#pragma once

#include <core/string.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Sink of key/value dumps. */
typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

typedef struct {
    OrvoString* key; /* work strings */
    OrvoString* value;
    PropertyValueCallback out;
    char sep; /* the key-part separator */
    bool last; /* passed through to the callback */
    void* context;
} PropertyValueContext;

/** The key is the first `nparts` string arguments joined by `ctx->sep`; the value is
 * formatted from `fmt` and the remaining arguments, or, when `fmt` is NULL, is the
 * next argument itself (a string). Then ctx->out(key, value, last, context). */
void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned int nparts, ...);

#ifdef __cplusplus
}
#endif
