#include "mutex.h"

#include "check.h"
#include "kernel.h"
#include "kernel_internal.h"
#include "kernel_objects_internal.h"

using namespace orvo::kernel;

namespace {

struct MutexCore {
    OrvoMutexType type;
    Task* owner = nullptr;
    uint32_t count = 0;
    WaitQueue waiters;
};

} // namespace

struct OrvoMutex {
    MutexCore container;
    OrvoEventLoopLink event_loop_link;
};

OrvoMutex* orvo_mutex_alloc(OrvoMutexType type) {
    orvo_check(!orvo_kernel_is_isr());
    orvo_check(type == OrvoMutexTypeNormal || type == OrvoMutexTypeRecursive);
    OrvoMutex* mutex = object_alloc<OrvoMutex>(0);
    mutex->container.type = type;
    return mutex;
}

void orvo_mutex_free(OrvoMutex* mutex) {
    orvo_check(!orvo_kernel_is_isr());
    orvo_check(mutex);
    orvo_check(mutex->event_loop_link.item_in == nullptr);
    orvo_check(mutex->event_loop_link.item_out == nullptr);
    object_free(mutex);
}

OrvoStatus orvo_mutex_acquire(OrvoMutex* mutex, uint32_t timeout) {
    orvo_check(mutex);
    if(orvo_kernel_is_isr()) return OrvoStatusErrorISR;
    Task* self = current();
    MutexCore& m = mutex->container;
    bool taken;
    {
        std::unique_lock<std::mutex> lk(lock());
        if(m.type == OrvoMutexTypeRecursive && m.owner == self) {
            m.count++;
            taken = true;
        } else {
            taken = wait(lk, m.waiters, timeout, [&] { return m.owner == nullptr; });
            if(taken) {
                m.owner = self;
                m.count = 1;
            }
        }
    }
    if(!taken) return timeout ? OrvoStatusErrorTimeout : OrvoStatusErrorResource;
    link_signal(&mutex->event_loop_link, OrvoEventLoopEventOut);
    return OrvoStatusOk;
}

OrvoStatus orvo_mutex_release(OrvoMutex* mutex) {
    orvo_check(mutex);
    if(orvo_kernel_is_isr()) return OrvoStatusErrorISR;
    Task* self = current();
    MutexCore& m = mutex->container;
    bool watched;
    {
        std::unique_lock<std::mutex> lk(lock());
        if(m.owner == nullptr) return OrvoStatusErrorResource;
        if(m.owner != self) {
            // the kernel refuses a recursive give by another task and asserts on a plain one
            if(m.type == OrvoMutexTypeRecursive) return OrvoStatusErrorResource;
            lk.unlock();
            orvo_kernel_assert(false);
        }
        watched = link_watched(&mutex->event_loop_link);
        if(--m.count == 0) {
            m.owner = nullptr;
            wake_all(m.waiters);
        }
    }
    if(watched) link_signal(&mutex->event_loop_link, OrvoEventLoopEventIn);
    return OrvoStatusOk;
}

OrvoThreadId orvo_mutex_get_owner(OrvoMutex* mutex) {
    orvo_check(mutex);
    std::unique_lock<std::mutex> lk(lock());
    return mutex->container.owner;
}
