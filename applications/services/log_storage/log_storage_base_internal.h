// The byte ring of one log and its snapshot of whole lines. Used only by the service thread.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef struct {
    uint8_t* buffer;
    size_t buffer_size;
    size_t head_idx; /**< next write position; may equal buffer_size (the end) */
    bool did_wrap; /**< the ring has been filled at least once */
} LogStorageBase;

/** Up to two pieces of the ring that together hold whole lines, oldest first; unused: length 0. */
typedef struct {
    struct {
        const uint8_t* data;
        size_t length;
    } chunks[2];
} LogStorageBaseSnapshot;

void log_storage_base_internal_init(LogStorageBase* base, size_t size);
void log_storage_base_internal_deinit(LogStorageBase* base);
/** Appends a piece; one longer than the whole ring is dropped. */
void log_storage_base_internal_capture(LogStorageBase* base, const uint8_t* data, size_t size);
void log_storage_base_internal_snapshot(const LogStorageBase* base, LogStorageBaseSnapshot* snapshot);
