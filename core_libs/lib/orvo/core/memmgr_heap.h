// Heap introspection and per-thread accounting.
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Result of a memory query for a thread that is not traced. */
#define MEMMGR_HEAP_UNKNOWN 0xFFFFFFFFU

void memmgr_heap_enable_thread_trace(OrvoThreadId thread_id);
void memmgr_heap_disable_thread_trace(OrvoThreadId thread_id);
/** Bytes (headers included) of the thread's recorded blocks still allocated; MEMMGR_HEAP_UNKNOWN when
 * the thread is not traced. */
size_t memmgr_heap_get_thread_memory(OrvoThreadId thread_id);
/** Largest free block (header included). */
size_t memmgr_heap_get_max_free_block(void);
/** Prints "A %p S %lu\r\n" per free block to the caller's stdout. */
void memmgr_heap_printf_free_blocks(void);

#ifdef __cplusplus
}
#endif
