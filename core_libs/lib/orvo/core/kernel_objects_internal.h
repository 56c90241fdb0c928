// Private to the kernel layer: helpers shared by the kernel objects.
#pragma once

#include "event_loop_link.h"
#include "memmgr.h"

#include <new>
#include <utility>

namespace orvo::kernel {

/** Signals the object's link (outside the kernel lock). */
void link_signal(OrvoEventLoopLink* link, OrvoEventLoopEvent event);

/** Whether anything listens on the object's link (an event loop, or the test hook). Read it under
 * the kernel lock before waking the object's waiters: a woken waiter may free an object that no loop
 * waits on (a "done" semaphore given from another thread, say), so the object is touched after the
 * wake only when a loop holds it, and a loop keeps it from being freed. */
bool link_watched(const OrvoEventLoopLink* link);

/** One zero-filled heap block holding the object (and `extra` trailing bytes). */
template <typename T, typename... Args>
T* object_alloc(size_t extra, Args&&... args) {
    void* block = orvo_malloc(sizeof(T) + extra);
    return new(block) T(std::forward<Args>(args)...);
}

template <typename T>
void object_free(T* object) {
    object->~T();
    orvo_free(object);
}

} // namespace orvo::kernel
