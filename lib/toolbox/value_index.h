// String-to-index lookup.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Index of the first non-NULL entry equal to `value`, or `values_count` when none. */
size_t value_index_string(const char* value, const char* const values[], size_t values_count);

/** dst_array[index of input in src_array], or NULL. */
const char* value_index_map_string(const char* const src_array[], const char* const dst_array[], size_t count,
                                   const char* input);

#ifdef __cplusplus
}
#endif
