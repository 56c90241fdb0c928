#include "semaphore.h"

#include "check.h"
#include "kernel.h"
#include "kernel_internal.h"
#include "kernel_objects_internal.h"

using namespace orvo::kernel;

namespace {

struct SemaphoreCore {
    uint32_t max_count = 0;
    uint32_t count = 0;
    WaitQueue waiters;
};

} // namespace

struct OrvoSemaphore {
    SemaphoreCore container;
    OrvoEventLoopLink event_loop_link;
};

OrvoSemaphore* orvo_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    orvo_check(!orvo_kernel_is_isr());
    orvo_check(max_count > 0U);
    orvo_check(initial_count <= max_count);
    OrvoSemaphore* semaphore = object_alloc<OrvoSemaphore>(0);
    semaphore->container.max_count = max_count;
    // a binary semaphore is created empty and given once when it starts at 1
    semaphore->container.count = initial_count;
    return semaphore;
}

void orvo_semaphore_free(OrvoSemaphore* semaphore) {
    orvo_check(!orvo_kernel_is_isr());
    orvo_check(semaphore);
    orvo_check(semaphore->event_loop_link.item_in == nullptr);
    orvo_check(semaphore->event_loop_link.item_out == nullptr);
    object_free(semaphore);
}

OrvoStatus orvo_semaphore_acquire(OrvoSemaphore* semaphore, uint32_t timeout) {
    orvo_check(semaphore);
    SemaphoreCore& s = semaphore->container;
    bool taken;
    if(orvo_kernel_is_isr()) {
        if(timeout != 0U) return OrvoStatusErrorParameter;
        std::unique_lock<std::mutex> lk(lock());
        if(s.count == 0) return OrvoStatusErrorResource;
        s.count--;
        taken = true;
    } else {
        std::unique_lock<std::mutex> lk(lock());
        taken = wait(lk, s.waiters, timeout, [&] { return s.count > 0; });
        if(taken) s.count--;
    }
    if(!taken) return timeout ? OrvoStatusErrorTimeout : OrvoStatusErrorResource;
    link_signal(&semaphore->event_loop_link, OrvoEventLoopEventOut);
    return OrvoStatusOk;
}

OrvoStatus orvo_semaphore_release(OrvoSemaphore* semaphore) {
    orvo_check(semaphore);
    SemaphoreCore& s = semaphore->container;
    bool watched;
    {
        std::unique_lock<std::mutex> lk(lock());
        if(s.count >= s.max_count) return OrvoStatusErrorResource;
        s.count++;
        watched = link_watched(&semaphore->event_loop_link);
        wake_all(s.waiters);
    }
    if(watched) link_signal(&semaphore->event_loop_link, OrvoEventLoopEventIn);
    return OrvoStatusOk;
}

uint32_t orvo_semaphore_get_count(OrvoSemaphore* semaphore) {
    orvo_check(semaphore);
    std::unique_lock<std::mutex> lk(lock());
    return semaphore->container.count;
}

uint32_t orvo_semaphore_get_space(OrvoSemaphore* semaphore) {
    orvo_check(semaphore);
    std::unique_lock<std::mutex> lk(lock());
    return semaphore->container.max_count - semaphore->container.count;
}

OrvoEventLoopLink* orvo_semaphore_event_loop_get_link(OrvoEventLoopObject* object) {
    OrvoSemaphore* semaphore = static_cast<OrvoSemaphore*>(object);
    orvo_assert(semaphore);
    return &semaphore->event_loop_link;
}

bool orvo_semaphore_event_loop_get_level(OrvoEventLoopObject* object, OrvoEventLoopEvent event) {
    OrvoSemaphore* semaphore = static_cast<OrvoSemaphore*>(object);
    orvo_assert(semaphore);
    std::unique_lock<std::mutex> lk(lock());
    if(event == OrvoEventLoopEventIn) return semaphore->container.count > 0;
    if(event == OrvoEventLoopEventOut) return semaphore->container.count < semaphore->container.max_count;
    lk.unlock();
    orvo_crash();
}

const OrvoEventLoopContract orvo_semaphore_event_loop_contract = {
    .get_link = orvo_semaphore_event_loop_get_link,
    .get_level = orvo_semaphore_event_loop_get_level,
};
