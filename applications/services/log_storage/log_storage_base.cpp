// The log ring: writes wrap at the end; a snapshot leaves out the partial lines at both ends.
#include "log_storage_base_internal.h"

#include <core/check.h>

#include <algorithm>
#include <cstring>

void log_storage_base_internal_init(LogStorageBase* base, size_t size) {
    orvo_check(base && size > 0);
    base->buffer = new uint8_t[size]();
    base->buffer_size = size;
    base->head_idx = 0;
    base->did_wrap = false;
}

void log_storage_base_internal_deinit(LogStorageBase* base) {
    orvo_check(base);
    delete[] base->buffer;
    base->buffer = nullptr;
    base->buffer_size = 0;
}

void log_storage_base_internal_capture(LogStorageBase* base, const uint8_t* data, size_t size) {
    orvo_check(base && (data || size == 0));
    if(size > base->buffer_size) return;
    const size_t first = std::min(size, base->buffer_size - base->head_idx);
    std::memcpy(base->buffer + base->head_idx, data, first);
    const size_t rest = size - first;
    if(rest > 0) {
        std::memcpy(base->buffer, data + first, rest);
        base->head_idx = rest;
        base->did_wrap = true;
    } else {
        base->head_idx += first;
    }
}

namespace {

// The last newline in [from, to), or `to` when there is none.
size_t last_newline(const uint8_t* buffer, size_t from, size_t to) {
    for(size_t i = to; i > from; i--) {
        if(buffer[i - 1] == '\n') return i - 1;
    }
    return to;
}

// The first newline in [from, to), or `to` when there is none.
size_t first_newline(const uint8_t* buffer, size_t from, size_t to) {
    for(size_t i = from; i < to; i++) {
        if(buffer[i] == '\n') return i;
    }
    return to;
}

constexpr size_t kNone = SIZE_MAX;

} // namespace

void log_storage_base_internal_snapshot(const LogStorageBase* base, LogStorageBaseSnapshot* snapshot) {
    orvo_check(base && snapshot);
    *snapshot = LogStorageBaseSnapshot{};
    const uint8_t* b = base->buffer;
    const size_t size = base->buffer_size;
    const size_t head = base->head_idx;
    if(!base->did_wrap) {
        const size_t nl = last_newline(b, 0, head);
        if(nl == head) return;
        snapshot->chunks[0].data = b;
        snapshot->chunks[0].length = nl + 1;
        return;
    }
    // Oldest complete line: after the first newline at or after the write position
    size_t first = first_newline(b, head, size);
    if(first == size) {
        first = first_newline(b, 0, head);
        if(first == head) first = kNone;
    }
    // Newest complete line: up to the last newline before the write position, else after it
    size_t last = last_newline(b, 0, head);
    if(last == head) {
        last = last_newline(b, head, size);
        if(last == size) last = kNone;
    }
    if(first == kNone || last == kNone || first == last) return;
    const size_t start = (first + 1) % size;
    const size_t end = (last + 1) % size;
    if(start < end) {
        snapshot->chunks[0].data = b + start;
        snapshot->chunks[0].length = end - start;
    } else {
        snapshot->chunks[0].data = b + start;
        snapshot->chunks[0].length = size - start;
        snapshot->chunks[1].data = b;
        snapshot->chunks[1].length = end;
    }
}
