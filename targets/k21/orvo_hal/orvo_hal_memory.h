// Memory regions handed to the allocator; this board has no separate pool.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* start;
    size_t size_bytes;
} OrvoHalMemoryRegion;

typedef enum : uint8_t {
    OrvoHalMemoryHeapTrackModeNone = 0,
    OrvoHalMemoryHeapTrackModeMain = 1,
    OrvoHalMemoryHeapTrackModeTree = 2,
    OrvoHalMemoryHeapTrackModeAll = 3,
} OrvoHalMemoryHeapTrackMode;

/** Entry `index` of the region table (exactly one entry: the heap). */
const OrvoHalMemoryRegion* orvo_hal_memory_get_region(uint32_t index);

void* orvo_hal_memory_alloc(size_t size);
size_t orvo_hal_memory_get_free(void);
size_t orvo_hal_memory_max_pool_block(void);
OrvoHalMemoryHeapTrackMode orvo_hal_memory_get_heap_track_mode(void);

#ifdef __cplusplus
}
#endif
