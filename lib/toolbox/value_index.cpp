#include "value_index.h"

#include <core/check.h>

#include <cstring>

size_t value_index_string(const char* value, const char* const values[], size_t values_count) {
    orvo_check(value);
    orvo_check(values || values_count == 0);
    for(size_t i = 0; i < values_count; i++) {
        if(values[i] && std::strcmp(values[i], value) == 0) return i;
    }
    return values_count;
}

const char* value_index_map_string(const char* const src_array[], const char* const dst_array[], size_t count,
                                   const char* input) {
    orvo_check(input);
    orvo_check((src_array && dst_array) || count == 0);
    size_t index = value_index_string(input, src_array, count);
    return index < count ? dst_array[index] : nullptr;
}
