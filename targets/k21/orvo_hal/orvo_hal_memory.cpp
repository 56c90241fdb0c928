#include "orvo_hal_memory.h"

#include <core/check.h>
#include <core/memmgr.h>

namespace {

// The heap region: on the chip from the end of the zero-initialised data to 4 KiB below the end of
// SRAM. Here one static block of the arena size the kernel layer uses (scaled for host pointers).
alignas(16) uint8_t heap_region[ORVO_HEAP_REGION_SIZE];

const OrvoHalMemoryRegion memory_regions[] = {
    {heap_region, sizeof(heap_region)},
};

} // namespace

extern "C" const OrvoHalMemoryRegion* orvo_hal_memory_get_region(uint32_t index) {
    orvo_check(index == 0);
    return &memory_regions[index];
}

extern "C" void* orvo_hal_memory_alloc(size_t size) {
    (void)size;
    return nullptr;
}

extern "C" size_t orvo_hal_memory_get_free(void) {
    return 0;
}

extern "C" size_t orvo_hal_memory_max_pool_block(void) {
    return 0;
}

extern "C" OrvoHalMemoryHeapTrackMode orvo_hal_memory_get_heap_track_mode(void) {
    return OrvoHalMemoryHeapTrackModeNone;
}
