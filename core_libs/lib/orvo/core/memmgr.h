// The firmware heap: first fit with coalescing over one arena. Never returns NULL; memory handed out
// is zero-filled and memory given back is zeroed. Third-party libraries keep the system allocator;
// the firmware's own code allocates here (orvo_malloc family, orvo::Allocator, orvo_pmr_resource).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The chip's heap region is 2,251,264 bytes. Firmware structures hold 64-bit pointers on the host,
 * so the arena is that size scaled by 2. */
#define ORVO_HEAP_REGION_SIZE_CHIP 2251264U
#define ORVO_HEAP_POINTER_SCALE 2U
#define ORVO_HEAP_REGION_SIZE (ORVO_HEAP_REGION_SIZE_CHIP * ORVO_HEAP_POINTER_SCALE)

/** Bytes in front of every block: next-free link and size (both 32-bit: the link is stored as an
 * offset from the arena start, so the header keeps its 8-byte size on the host). */
#define ORVO_HEAP_BLOCK_HEADER_SIZE 8U

void* orvo_malloc(size_t size);
void orvo_free(void* ptr);
void* orvo_calloc(size_t count, size_t size);
void* orvo_realloc(void* ptr, size_t size);
char* orvo_strdup(const char* s);

/** The kernel's names for the same allocator. */
void* pvPortMalloc(size_t size);
void vPortFree(void* ptr);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetTotalHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

size_t memmgr_get_free_heap(void);
size_t memmgr_get_total_heap(void);
size_t memmgr_get_minimum_free_heap(void);

/** Memory that is never freed: the hardware layer's pool (none on this board), else the heap. */
void* memmgr_alloc_from_pool(size_t size);
size_t memmgr_pool_get_free(void);
size_t memmgr_pool_get_max_block(void);

/** Usable bytes of an allocated block (block size minus the header). */
size_t memmgr_heap_get_usable_size(const void* ptr);

#ifdef __cplusplus
}

#include <memory_resource>

/** Memory resource over the firmware heap, for the firmware's own std::pmr containers. */
std::pmr::memory_resource* orvo_pmr_resource();

namespace orvo {

/** Standard allocator over the firmware heap, for the firmware's own std containers. */
template <typename T>
struct Allocator {
    using value_type = T;
    Allocator() noexcept = default;
    template <typename U>
    Allocator(const Allocator<U>&) noexcept {}
    T* allocate(size_t n) {
        static_assert(alignof(T) <= 8, "the firmware heap aligns to 8 bytes");
        return static_cast<T*>(orvo_malloc(n * sizeof(T)));
    }
    void deallocate(T* p, size_t) noexcept {
        orvo_free(p);
    }
    template <typename U>
    bool operator==(const Allocator<U>&) const noexcept {
        return true;
    }
};

} // namespace orvo
#endif
