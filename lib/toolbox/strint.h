// Strict integer parsing.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,
    StrintParseAbsentError = 2,
    StrintParseOverflowError = 3,
} StrintParseError;

/* `end` (optional) receives the position after the last digit, `out` (optional) the
 * value; neither is written on an error. `base` 0 infers it from the prefix:
 * "0x" 16, "0b" 2, a leading '0' 8, else 10. A "0x" prefix is skipped only for
 * bases 0 and 16 and a "0b" prefix only for bases 0 and 2. */
StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);
StrintParseError strint_to_int64(const char* str, char** end, int64_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif
