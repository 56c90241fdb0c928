/*
 * Builds a key and a value in the caller's two work strings from one variadic list, then hands
 * both to the caller's callback.
 */
#include "property.h"

#include <core/check.h>

#include <cstdarg>

void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned int nparts, ...) {
    orvo_check(ctx);
    orvo_check(ctx->key);
    orvo_check(ctx->value);
    orvo_check(ctx->out);

    va_list args;
    va_start(args, nparts);
    orvo_string_reset(ctx->key);
    for(unsigned int i = 0; i < nparts; i++) {
        const char* part = va_arg(args, const char*);
        orvo_check(part);
        if(i > 0) orvo_string_push_back(ctx->key, ctx->sep);
        orvo_string_cat_str(ctx->key, part);
    }
    // Key parts and value share one va_list, so the parts must be consumed first; what remains
    // starts at the value's arguments.
    if(fmt) {
        orvo_string_vprintf(ctx->value, fmt, args);
    } else {
        const char* value = va_arg(args, const char*);
        orvo_check(value);
        orvo_string_set_str(ctx->value, value);
    }
    va_end(args);

    ctx->out(orvo_string_get_cstr(ctx->key), orvo_string_get_cstr(ctx->value), ctx->last, ctx->context);
}
