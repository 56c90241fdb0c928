/*
 * Converts text to integers with an explicit error code. One internal parser skips white space,
 * reads a sign and an optional base prefix, and accumulates a magnitude in uint64_t under a given
 * limit; the public functions choose the limits and apply the sign. The caller's outputs, end
 * included, are written only on success.
 */
#include "strint.h"

#include <core/check.h>

#include <stdbool.h>

namespace {

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int digit_value(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if(c >= 'a' && c <= 'z') return c - 'a' + 10;
    // Above the largest base of 36, so any other character, the terminator included, ends the
    // digit loop.
    return 99;
}

// Parses a magnitude and sign; `positive_limit` and `negative_limit` are the
// largest magnitudes allowed (negative_limit 0: no negative values).
StrintParseError strint_to_uint64_internal(const char* str, char** end, uint64_t* abs_out, bool* negative_out,
                                           uint8_t base, uint64_t positive_limit, uint64_t negative_limit,
                                           bool allow_negative) {
    orvo_check(str);
    const char* p = str;
    while(is_space(*p)) p++;

    bool negative = false;
    if(*p == '-' || *p == '+') {
        negative = *p == '-';
        p++;
        if(*p == '-' || *p == '+') return StrintParseSignError;
        if(negative && !allow_negative) return StrintParseSignError;
    }

    uint8_t inferred = 10;
    bool lone_zero_ok = false;
    // A prefix counts only if base is 0 or agrees with it. With base 0, 0x1F is 31 and 017 is 15;
    // with base 10, 0x1F stops at the x and gives 0, and 017 is 17.
    if(p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && (base == 0 || base == 16)) {
        inferred = 16;
        p += 2;
    } else if(p[0] == '0' && (p[1] == 'b' || p[1] == 'B') && (base == 0 || base == 2)) {
        inferred = 2;
        p += 2;
    } else if(p[0] == '0') {
        inferred = 8;
        p++;
        // The skipped zero is itself a number, so a lone 0 is valid, while 0x without digits is
        // reported as absent.
        lone_zero_ok = true;
    }
    if(base == 0) base = inferred;
    orvo_check(base >= 2 && base <= 36);

    const uint64_t limit = negative ? negative_limit : positive_limit;
    uint64_t value = 0;
    bool any = false;
    for(;; p++) {
        int d = digit_value(*p);
        if(d >= base) break;
        // Tested before multiplying, so value never passes limit. With UINT32_MAX in base 10,
        // 429496729 followed by 5 is accepted, but followed by 6 it is an overflow.
        if(value > (limit - static_cast<uint64_t>(d)) / base) return StrintParseOverflowError;
        value = value * base + static_cast<uint64_t>(d);
        any = true;
    }
    if(!any && !lone_zero_ok) return StrintParseAbsentError;

    if(end) *end = const_cast<char*>(p);
    *abs_out = value;
    *negative_out = negative;
    return StrintParseNoError;
}

} // namespace

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
    uint64_t value;
    bool negative;
    // The negative limit is one larger, so -2147483648 parses; its magnitude is negated in
    // int64_t, where it fits.
    StrintParseError err =
        strint_to_uint64_internal(str, end, &value, &negative, base, INT32_MAX, uint64_t{INT32_MAX} + 1, true);
    if(err == StrintParseNoError && out) {
        *out = negative ? static_cast<int32_t>(-static_cast<int64_t>(value)) : static_cast<int32_t>(value);
    }
    return err;
}

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    uint64_t value;
    bool negative;
    StrintParseError err = strint_to_uint64_internal(str, end, &value, &negative, base, UINT32_MAX, 0, false);
    if(err == StrintParseNoError && out) *out = static_cast<uint32_t>(value);
    return err;
}

StrintParseError strint_to_int64(const char* str, char** end, int64_t* out, uint8_t base) {
    uint64_t value;
    bool negative;
    StrintParseError err =
        strint_to_uint64_internal(str, end, &value, &negative, base, INT64_MAX, uint64_t{INT64_MAX} + 1, true);
    // The negation is done in unsigned arithmetic, because the magnitude of INT64_MIN has no
    // positive int64_t form.
    if(err == StrintParseNoError && out) {
        *out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
    }
    return err;
}
