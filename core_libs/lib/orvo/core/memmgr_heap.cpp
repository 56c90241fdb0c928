// Heap introspection and per-thread accounting.
#include "memmgr_heap.h"

#include "check.h"
#include "memmgr_internal.h"
#include "thread.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

using namespace orvo::heap;

void memmgr_heap_enable_thread_trace(OrvoThreadId thread_id) {
    Heap& h = heap();
    std::lock_guard<std::mutex> guard(h.lock);
    ensure_initialised(h);
    h.trace_depth++;
    bool inserted = h.thread_dict.emplace(thread_id, std::unordered_map<void*, size_t>{}).second;
    h.trace_depth--;
    orvo_check(inserted);
}

void memmgr_heap_disable_thread_trace(OrvoThreadId thread_id) {
    Heap& h = heap();
    std::lock_guard<std::mutex> guard(h.lock);
    h.trace_depth++;
    size_t erased = h.thread_dict.erase(thread_id);
    h.trace_depth--;
    orvo_check(erased == 1);
}

size_t memmgr_heap_get_thread_memory(OrvoThreadId thread_id) {
    Heap& h = heap();
    std::lock_guard<std::mutex> guard(h.lock);
    auto it = h.thread_dict.find(thread_id);
    if(it == h.thread_dict.end()) return MEMMGR_HEAP_UNKNOWN;
    size_t total = 0;
    for(const auto& [address, size] : it->second) {
        const BlockLink* block = reinterpret_cast<const BlockLink*>(static_cast<const uint8_t*>(address) - kHeaderSize);
        if((block->block_size & kAllocatedBit) && block->next_free == 0) total += size;
    }
    return total;
}

size_t memmgr_heap_get_max_free_block(void) {
    Heap& h = heap();
    std::lock_guard<std::mutex> guard(h.lock);
    ensure_initialised(h);
    size_t largest = 0;
    for_each_free_block(h, [&](void*, size_t size) {
        if(size > largest) largest = size;
    });
    return largest;
}

void memmgr_heap_printf_free_blocks(void) {
    std::vector<std::pair<void*, size_t>> blocks;
    {
        Heap& h = heap();
        std::lock_guard<std::mutex> guard(h.lock);
        ensure_initialised(h);
        for_each_free_block(h, [&](void* address, size_t size) { blocks.emplace_back(address, size); });
    }
    for(const auto& [address, size] : blocks) {
        char line[64];
        int n = snprintf(line, sizeof(line), "A %p S %lu\r\n", address, (unsigned long)size);
        if(n > 0) orvo_thread_stdout_write(line, (size_t)n);
    }
}
