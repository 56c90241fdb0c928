// Private to the heap: figures readable from the crash path without taking the heap lock, and the
// structures shared by the allocator and its introspection.
#pragma once

#include "base.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace orvo::heap {

size_t total_size(); // 0 before the heap is initialised
size_t free_bytes();
size_t minimum_free_bytes();

/** Block header, 8 bytes. The next-free link is stored as a 32-bit offset from the arena base
 * (0 = NULL), so the header keeps the chip's size with 64-bit pointers. */
struct BlockLink {
    uint32_t next_free; // offset of the next free block, 0 while allocated
    uint32_t block_size; // bytes including the header; bit 31 set while allocated
};

constexpr uint32_t kAllocatedBit = 0x80000000U;
constexpr size_t kHeaderSize = 8;
constexpr size_t kMinimumBlockSize = kHeaderSize * 2;
static_assert(sizeof(BlockLink) == kHeaderSize, "the block header is 8 bytes");

struct Heap {
    std::mutex lock; // stands for the suspended scheduler
    uint8_t* arena = nullptr; // base of the offsets
    uint8_t* region_start = nullptr;
    size_t region_size = 0;
    BlockLink start{}; // xStart
    BlockLink* end = nullptr; // pxEnd
    size_t free_remaining = 0; // xFreeBytesRemaining
    size_t minimum_ever_free = 0; // xMinimumEverFreeBytesRemaining
    bool initialised = false;
    // per-thread accounting: thread id -> (block address -> block size)
    std::unordered_map<OrvoThreadId, std::unordered_map<void*, size_t>> thread_dict;
    uint32_t trace_depth = 0;
};

Heap& heap();
/** Initialises the firmware heap on first use (lock held). */
void ensure_initialised(Heap& h);

/** Sets up a heap over `size` bytes at `region` (one header in front of `region` must belong to the
 * same buffer: offsets count from there). */
void init_region(Heap& h, uint8_t* region, size_t size);
/** First fit; nullptr on failure (lock held by the caller). */
void* allocate(Heap& h, size_t size, OrvoThreadId id);
/** Gives a block back (lock held); false when the header is not that of an allocated block. */
bool release(Heap& h, void* ptr, OrvoThreadId id);
inline BlockLink* link_at(Heap& h, uint32_t offset) {
    return offset ? reinterpret_cast<BlockLink*>(h.arena + offset) : nullptr;
}
inline uint32_t offset_of(Heap& h, const BlockLink* block) {
    return block ? (uint32_t)(reinterpret_cast<const uint8_t*>(block) - h.arena) : 0;
}

/** Free blocks in address order as (address, size) (lock held). */
template <typename F>
void for_each_free_block(Heap& h, F f) {
    for(BlockLink* block = link_at(h, h.start.next_free); block && block != h.end; block = link_at(h, block->next_free)) {
        f(static_cast<void*>(block), (size_t)block->block_size);
    }
}

} // namespace orvo::heap
