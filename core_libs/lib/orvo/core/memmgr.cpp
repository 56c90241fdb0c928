// First-fit heap with immediate coalescing over one arena.
#include "memmgr.h"

#include "check.h"
#include "kernel.h"
#include "memmgr_internal.h"
#include "thread.h"

#include <atomic>
#include <cstring>
#include <new>

namespace orvo::heap {

namespace {

// One extra header in front so that no block sits at offset 0 (the NULL link).
alignas(8) uint8_t g_arena[ORVO_HEAP_REGION_SIZE + kHeaderSize];

// Copies of the heap's counters for readers that do not take h.lock; writers store them while
// holding it. They read 0 until the first allocation sets up the arena.
std::atomic<size_t> g_total{0};
std::atomic<size_t> g_free{0};
std::atomic<size_t> g_min_free{0};

} // namespace

// Created on first use and never deleted, so frees made by static destructors at exit still find
// it.
Heap& heap() {
    static Heap* h = new Heap();
    return *h;
}

size_t total_size() {
    return g_total.load(std::memory_order_relaxed);
}
size_t free_bytes() {
    return g_free.load(std::memory_order_relaxed);
}
size_t minimum_free_bytes() {
    return g_min_free.load(std::memory_order_relaxed);
}

// Lays out one free block followed by an end marker of size 0 in the last 8 bytes. For the aligned
// region of 4,502,528 bytes the first block gets 4,502,520. Its offset is 8, because offsets count
// from h.arena, one header before the region; that leaves 0 free to mean "no link".
void init_region(Heap& h, uint8_t* region, size_t size) {
    h.arena = region - kHeaderSize;
    uintptr_t start = (uintptr_t)region;
    // start rounded up, end rounded down to multiples of 8
    uintptr_t aligned = (start + 7) & ~(uintptr_t)7;
    size -= (size_t)(aligned - start);
    uintptr_t end = (aligned + size) & ~(uintptr_t)7;
    h.region_start = reinterpret_cast<uint8_t*>(aligned);
    h.region_size = (size_t)(end - aligned);

    h.end = reinterpret_cast<BlockLink*>(end - kHeaderSize);
    h.end->block_size = 0;
    h.end->next_free = 0;

    BlockLink* first = reinterpret_cast<BlockLink*>(aligned);
    first->block_size = (uint32_t)(reinterpret_cast<uint8_t*>(h.end) - reinterpret_cast<uint8_t*>(first));
    first->next_free = offset_of(h, h.end);

    h.start.next_free = offset_of(h, first);
    h.start.block_size = 0;

    h.free_remaining = first->block_size;
    h.minimum_ever_free = first->block_size;
    h.initialised = true;
}

void ensure_initialised(Heap& h) {
    if(h.initialised) return;
    init_region(h, g_arena + kHeaderSize, ORVO_HEAP_REGION_SIZE);
    g_total.store(h.region_size);
    g_free.store(h.free_remaining);
    g_min_free.store(h.minimum_ever_free);
}

namespace {

// Keeps the free list in address order with no two touching free blocks. Example: offsets 8 (size
// 32) and 72 (size 64) are free and the block at 40 (size 32) comes back. 8 + 32 = 40 joins it to
// the first, then 8 + 64 = 72 takes in the second, leaving 128 bytes at offset 8. The end marker
// is never merged, since it must stay the last link.
void insert_free_block(Heap& h, BlockLink* block) {
    // find the free block after which this one belongs (address order)
    BlockLink* iterator = &h.start;
    while(true) {
        BlockLink* next = link_at(h, iterator->next_free);
        if(!next || next >= block) break;
        iterator = next;
    }
    // merge with the preceding block when they touch
    if(iterator != &h.start &&
       reinterpret_cast<uint8_t*>(iterator) + iterator->block_size == reinterpret_cast<uint8_t*>(block)) {
        iterator->block_size += block->block_size;
        block = iterator;
    }
    // merge with the following block when they touch and it is not the end marker
    BlockLink* next = link_at(h, iterator->next_free);
    if(next && reinterpret_cast<uint8_t*>(block) + block->block_size == reinterpret_cast<uint8_t*>(next)) {
        if(next != h.end) {
            block->block_size += next->block_size;
            block->next_free = next->next_free;
        } else {
            block->next_free = offset_of(h, h.end);
        }
    } else {
        block->next_free = iterator->next_free;
    }
    // After a merge with the preceding block both names mean the same block, and linking would
    // make it point at itself.
    if(iterator != block) iterator->next_free = offset_of(h, block);
}

// Records only for threads that have an entry in thread_dict, and under the thread making the
// call. Nested calls return at once while trace_depth is nonzero.
void trace_record(Heap& h, OrvoThreadId id, void* address, size_t size, bool allocate) {
    if(!id || h.trace_depth != 0) return;
    h.trace_depth++;
    auto it = h.thread_dict.find(id);
    if(it != h.thread_dict.end()) {
        if(allocate) {
            it->second[address] = size;
        } else {
            it->second.erase(address);
        }
    }
    h.trace_depth--;
}

} // namespace

} // namespace orvo::heap

using namespace orvo::heap;

namespace {

void publish(Heap& h) {
    g_free.store(h.free_remaining, std::memory_order_relaxed);
    g_min_free.store(h.minimum_ever_free, std::memory_order_relaxed);
}

} // namespace

namespace orvo::heap {

// First fit; the caller holds h.lock. The request grows by the header and is rounded up to 8: 20
// bytes give (20 + 8 + 7) & ~7 = 32. Enough free bytes in total do not ensure success: if no
// single block fits, the walk ends at the end marker and the result is null.
void* allocate(Heap& h, size_t size, OrvoThreadId id) {
    // a size with bit 31 (or above) set fails, and so does 0
    if(size == 0 || size >= 0x80000000U - 16U) return nullptr;
    size_t wanted = (size + kHeaderSize + 7) & ~(size_t)7;
    if(wanted > h.free_remaining) return nullptr;
    BlockLink* previous = &h.start;
    BlockLink* block = link_at(h, h.start.next_free);
    while(block->block_size < wanted && block->next_free != 0) {
        previous = block;
        block = link_at(h, block->next_free);
    }
    if(block == h.end) return nullptr;
    void* result = reinterpret_cast<uint8_t*>(block) + kHeaderSize;
    previous->next_free = block->next_free;
    // split only when more than the minimum block would remain; a remainder of 16 bytes or less
    // stays with the allocation
    if(block->block_size - wanted > kMinimumBlockSize) {
        BlockLink* rest = reinterpret_cast<BlockLink*>(reinterpret_cast<uint8_t*>(block) + wanted);
        orvo_kernel_assert(((uintptr_t)rest & 7) == 0);
        // The block is already off the list at this point. Taking 32 from a 64-byte block leaves
        // 32, which is split off; taking 32 from a 48-byte block leaves 16, so the whole block is
        // handed out.
        rest->block_size = (uint32_t)(block->block_size - wanted);
        block->block_size = (uint32_t)wanted;
        insert_free_block(h, rest);
    }
    h.free_remaining -= block->block_size;
    if(h.free_remaining < h.minimum_ever_free) h.minimum_ever_free = h.free_remaining;
    // Traced before the allocated bit is set, since that bit shares a field with the size.
    trace_record(h, id, result, block->block_size, true);
    block->block_size |= kAllocatedBit;
    block->next_free = 0;
    return result;
}

// Refuses a block whose allocated bit is clear or whose link is not 0, so a block that is already
// on the free list gives false.
bool release(Heap& h, void* ptr, OrvoThreadId id) {
    uint8_t* p = static_cast<uint8_t*>(ptr);
    BlockLink* block = reinterpret_cast<BlockLink*>(p - kHeaderSize);
    if(!(block->block_size & kAllocatedBit) || block->next_free != 0) return false;
    block->block_size &= ~kAllocatedBit;
    orvo_assert(block->block_size > 7 && block->block_size < h.region_size);
    orvo_assert(reinterpret_cast<uint8_t*>(block) + block->block_size <= reinterpret_cast<uint8_t*>(h.end));
    // Counting, tracing and zeroing come before insert_free_block, because a merge there can raise
    // this block_size to include the next block.
    h.free_remaining += block->block_size;
    trace_record(h, id, ptr, block->block_size, false);
    memset(p, 0, block->block_size - kHeaderSize);
    insert_free_block(h, block);
    return true;
}

} // namespace orvo::heap

void* pvPortMalloc(size_t size) {
    if(orvo_kernel_is_isr()) orvo_crash("memmgt in ISR");
    OrvoThreadId id = orvo_thread_get_current_id();
    Heap& h = heap();
    void* result;
    {
        std::lock_guard<std::mutex> guard(h.lock);
        ensure_initialised(h);
        result = allocate(h, size, id);
        publish(h);
    }
    // The crash comes after the lock is released. allocate returns null both for size 0 and for
    // lack of room, so the size tells the two apart.
    if(!result) {
        if(size == 0) orvo_crash("malloc(0)");
        orvo_crash("out of memory");
    }
    orvo_kernel_assert(((uintptr_t)result & 7) == 0);
    memset(result, 0, size);
    return result;
}

void vPortFree(void* ptr) {
    if(orvo_kernel_is_isr()) orvo_crash("memmgt in ISR");
    if(!ptr) return;
    Heap& h = heap();
    uint8_t* p = static_cast<uint8_t*>(ptr);
    // a pointer outside the arena has no header to read
    orvo_assert(h.initialised && p >= h.region_start + kHeaderSize && p < h.region_start + h.region_size);
    OrvoThreadId id = orvo_thread_get_current_id();
    bool released;
    {
        std::lock_guard<std::mutex> guard(h.lock);
        released = release(h, ptr, id);
        publish(h);
    }
    orvo_kernel_assert(released);
}

size_t xPortGetFreeHeapSize(void) {
    return free_bytes();
}

size_t xPortGetTotalHeapSize(void) {
    // The total is known only after the first allocation has laid out the arena, so an earlier
    // call stops here instead of returning 0.
    orvo_assert(heap().initialised);
    return total_size();
}

size_t xPortGetMinimumEverFreeHeapSize(void) {
    return minimum_free_bytes();
}

size_t memmgr_get_free_heap(void) {
    return xPortGetFreeHeapSize();
}

size_t memmgr_get_total_heap(void) {
    return xPortGetTotalHeapSize();
}

size_t memmgr_get_minimum_free_heap(void) {
    return xPortGetMinimumEverFreeHeapSize();
}

void* orvo_malloc(size_t size) {
    return pvPortMalloc(size);
}

void orvo_free(void* ptr) {
    vPortFree(ptr);
}

void* orvo_calloc(size_t count, size_t size) {
    // zero-filled already; an overflowing product fails like any oversized request
    size_t total = 0;
    if(__builtin_mul_overflow(count, size, &total)) orvo_crash("out of memory");
    return pvPortMalloc(total);
}

// The result can exceed the request: 20 bytes occupy a 32-byte block, so 24 are usable.
size_t memmgr_heap_get_usable_size(const void* ptr) {
    orvo_check(ptr);
    const BlockLink* block = reinterpret_cast<const BlockLink*>(static_cast<const uint8_t*>(ptr) - kHeaderSize);
    return (block->block_size & ~kAllocatedBit) - kHeaderSize;
}

// A nonzero size always moves the data: the new block is taken while the old one still exists, so
// both must fit at once. The smaller of old usable size and new size is copied, and a null ptr
// acts as a plain allocation.
void* orvo_realloc(void* ptr, size_t size) {
    if(size == 0) {
        vPortFree(ptr);
        return nullptr;
    }
    void* fresh = pvPortMalloc(size);
    if(ptr) {
        size_t old = memmgr_heap_get_usable_size(ptr);
        memcpy(fresh, ptr, old < size ? old : size);
        vPortFree(ptr);
    }
    return fresh;
}

char* orvo_strdup(const char* s) {
    orvo_check(s);
    size_t n = strlen(s) + 1;
    char* copy = static_cast<char*>(pvPortMalloc(n));
    memcpy(copy, s, n);
    return copy;
}

void* memmgr_alloc_from_pool(size_t size) {
    // this board has no separate pool
    return pvPortMalloc(size);
}

size_t memmgr_pool_get_free(void) {
    return 0;
}

size_t memmgr_pool_get_max_block(void) {
    return 0;
}

namespace {

class HeapResource final : public std::pmr::memory_resource {
    void* do_allocate(size_t bytes, size_t alignment) override {
        // pvPortMalloc crashes on 0, yet a memory resource may be asked for zero bytes.
        if(bytes == 0) bytes = 1;
        if(alignment <= 8) return pvPortMalloc(bytes);
        // over-aligned: keep the block address in front of the aligned one
        uint8_t* raw = static_cast<uint8_t*>(pvPortMalloc(bytes + alignment + sizeof(void*)));
        // With alignment 16 and raw at 0x1010, 0x1018 + 15 rounds down to 0x1020 and raw is kept
        // at 0x1018. The extra alignment and pointer bytes in the request make room for this
        // shift.
        uintptr_t aligned = ((uintptr_t)(raw + sizeof(void*)) + alignment - 1) & ~(uintptr_t)(alignment - 1);
        reinterpret_cast<void**>(aligned)[-1] = raw;
        return reinterpret_cast<void*>(aligned);
    }
    void do_deallocate(void* p, size_t, size_t alignment) override {
        // The alignment must be the one given at allocation: it alone decides whether p is the
        // heap block itself or has the block's address stored in front of it.
        if(alignment <= 8) {
            vPortFree(p);
        } else {
            vPortFree(static_cast<void**>(p)[-1]);
        }
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }
};

} // namespace

std::pmr::memory_resource* orvo_pmr_resource() {
    static HeapResource* resource = new HeapResource();
    return resource;
}
