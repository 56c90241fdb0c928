#include "message_queue.h"

#include "check.h"
#include "kernel.h"
#include "kernel_internal.h"
#include "kernel_objects_internal.h"

#include <cstring>

using namespace orvo::kernel;

namespace {

struct QueueCore {
    uint32_t length = 0; // messages
    uint32_t item_size = 0;
    uint32_t count = 0;
    uint32_t head = 0; // index of the oldest message
    WaitQueue readers;
    WaitQueue writers;
};

} // namespace

struct OrvoMessageQueue {
    QueueCore container;
    OrvoEventLoopLink event_loop_link;
    uint8_t buffer[];
};

OrvoMessageQueue* orvo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    orvo_check(!orvo_kernel_is_irq_or_masked());
    orvo_check((msg_count > 0) && (msg_size > 0));
    uint64_t storage = (uint64_t)msg_count * msg_size;
    orvo_check(storage < 0x7FFFFFFFU);
    OrvoMessageQueue* queue = object_alloc<OrvoMessageQueue>((size_t)storage);
    queue->container.length = msg_count;
    queue->container.item_size = msg_size;
    return queue;
}

void orvo_message_queue_free(OrvoMessageQueue* queue) {
    orvo_check(!orvo_kernel_is_irq_or_masked());
    orvo_check(queue);
    orvo_check(queue->event_loop_link.item_in == nullptr);
    orvo_check(queue->event_loop_link.item_out == nullptr);
    object_free(queue);
}

namespace {

enum class Op {
    Put,
    Get,
    Peek
};

OrvoStatus queue_op(OrvoMessageQueue* queue, void* msg, uint32_t timeout, Op op) {
    orvo_check(queue);
    QueueCore& q = queue->container;
    bool irq = orvo_kernel_is_irq_or_masked();
    if(irq) {
        if(msg == nullptr || timeout != 0U) return OrvoStatusErrorParameter;
    } else if(msg == nullptr) {
        return OrvoStatusErrorParameter;
    }
    bool done;
    bool watched;
    {
        std::unique_lock<std::mutex> lk(lock());
        if(op == Op::Put) {
            done = wait(lk, q.writers, irq ? 0 : timeout, [&] { return q.count < q.length; });
            if(done) {
                uint32_t slot = (q.head + q.count) % q.length;
                memcpy(queue->buffer + (size_t)slot * q.item_size, msg, q.item_size);
                q.count++;
                wake_all(q.readers);
            }
        } else {
            done = wait(lk, q.readers, irq ? 0 : timeout, [&] { return q.count > 0; });
            if(done) {
                memcpy(msg, queue->buffer + (size_t)q.head * q.item_size, q.item_size);
                if(op == Op::Get) {
                    q.head = (q.head + 1) % q.length;
                    q.count--;
                    wake_all(q.writers);
                } else {
                    // another reader may take it
                    wake_all(q.readers);
                }
            }
        }
        // Read after the wait: a loop may have subscribed while this thread waited for room.
        watched = link_watched(&queue->event_loop_link);
    }
    if(!done) return (timeout && !irq) ? OrvoStatusErrorTimeout : OrvoStatusErrorResource;
    if(!watched) return OrvoStatusOk;
    if(op == Op::Put) link_signal(&queue->event_loop_link, OrvoEventLoopEventIn);
    if(op == Op::Get) link_signal(&queue->event_loop_link, OrvoEventLoopEventOut);
    return OrvoStatusOk;
}

} // namespace

OrvoStatus orvo_message_queue_put(OrvoMessageQueue* queue, const void* msg_ptr, uint32_t timeout) {
    return queue_op(queue, const_cast<void*>(msg_ptr), timeout, Op::Put);
}

OrvoStatus orvo_message_queue_get(OrvoMessageQueue* queue, void* msg_ptr, uint32_t timeout) {
    return queue_op(queue, msg_ptr, timeout, Op::Get);
}

OrvoStatus orvo_message_queue_peek(OrvoMessageQueue* queue, void* msg_ptr, uint32_t timeout) {
    return queue_op(queue, msg_ptr, timeout, Op::Peek);
}

uint32_t orvo_message_queue_get_capacity(OrvoMessageQueue* queue) {
    orvo_check(queue);
    return queue->container.length;
}

uint32_t orvo_message_queue_get_message_size(OrvoMessageQueue* queue) {
    orvo_check(queue);
    return queue->container.item_size;
}

uint32_t orvo_message_queue_get_count(OrvoMessageQueue* queue) {
    orvo_check(queue);
    std::unique_lock<std::mutex> lk(lock());
    return queue->container.count;
}

uint32_t orvo_message_queue_get_space(OrvoMessageQueue* queue) {
    orvo_check(queue);
    std::unique_lock<std::mutex> lk(lock());
    return queue->container.length - queue->container.count;
}

OrvoStatus orvo_message_queue_reset(OrvoMessageQueue* queue) {
    orvo_check(queue);
    if(orvo_kernel_is_isr()) return OrvoStatusErrorISR;
    {
        std::unique_lock<std::mutex> lk(lock());
        queue->container.count = 0;
        queue->container.head = 0;
        wake_all(queue->container.writers);
    }
    link_signal(&queue->event_loop_link, OrvoEventLoopEventOut);
    return OrvoStatusOk;
}

OrvoEventLoopLink* orvo_message_queue_event_loop_get_link(OrvoEventLoopObject* object) {
    OrvoMessageQueue* queue = static_cast<OrvoMessageQueue*>(object);
    orvo_assert(queue);
    return &queue->event_loop_link;
}

bool orvo_message_queue_event_loop_get_level(OrvoEventLoopObject* object, OrvoEventLoopEvent event) {
    OrvoMessageQueue* queue = static_cast<OrvoMessageQueue*>(object);
    orvo_assert(queue);
    if(event == OrvoEventLoopEventIn) return orvo_message_queue_get_count(queue) > 0;
    if(event == OrvoEventLoopEventOut) return orvo_message_queue_get_space(queue) > 0;
    orvo_crash();
}

const OrvoEventLoopContract orvo_message_queue_event_loop_contract = {
    .get_link = orvo_message_queue_event_loop_get_link,
    .get_level = orvo_message_queue_event_loop_get_level,
};
