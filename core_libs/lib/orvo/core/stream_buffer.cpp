#include "stream_buffer.h"

#include "check.h"
#include "kernel.h"
#include "kernel_internal.h"
#include "kernel_objects_internal.h"

#include <algorithm>
#include <cstring>

using namespace orvo::kernel;

namespace {

struct StreamCore {
    size_t size = 0; // storage bytes: capacity + 1
    size_t trigger_level = 1;
    size_t head = 0; // next byte to read
    size_t tail = 0; // next byte to write
    WaitQueue readers;
    WaitQueue writers;
    uint32_t blocked_readers = 0;
    uint32_t blocked_writers = 0;

    size_t available() const {
        return tail >= head ? tail - head : size - head + tail;
    }
    size_t space() const {
        return size - 1 - available();
    }
};

} // namespace

struct OrvoStreamBuffer {
    StreamCore container;
    OrvoEventLoopLink event_loop_link;
    uint8_t buffer[];
};

OrvoStreamBuffer* orvo_stream_buffer_alloc(size_t size, size_t trigger_level) {
    orvo_check(size != 0);
    orvo_kernel_assert(trigger_level <= size);
    // the kernel keeps one byte free, so `size` bytes fit
    OrvoStreamBuffer* stream = object_alloc<OrvoStreamBuffer>(size + 1);
    stream->container.size = size + 1;
    stream->container.trigger_level = trigger_level ? trigger_level : 1;
    return stream;
}

void orvo_stream_buffer_free(OrvoStreamBuffer* stream_buffer) {
    orvo_check(stream_buffer);
    orvo_check(stream_buffer->event_loop_link.item_in == nullptr);
    orvo_check(stream_buffer->event_loop_link.item_out == nullptr);
    object_free(stream_buffer);
}

bool orvo_stream_set_trigger_level(OrvoStreamBuffer* stream_buffer, size_t trigger_level) {
    orvo_check(stream_buffer);
    std::unique_lock<std::mutex> lk(lock());
    StreamCore& s = stream_buffer->container;
    if(trigger_level > s.size - 1) return false;
    s.trigger_level = trigger_level ? trigger_level : 1;
    return true;
}

size_t orvo_stream_buffer_send(OrvoStreamBuffer* stream_buffer, const void* data, size_t length, uint32_t timeout) {
    orvo_check(stream_buffer);
    StreamCore& s = stream_buffer->container;
    if(orvo_kernel_is_isr()) timeout = 0;
    size_t sent;
    bool reached_trigger;
    bool watched;
    {
        std::unique_lock<std::mutex> lk(lock());
        if(length > 0 && timeout != 0 && s.space() < length) {
            // wait for room for the whole message; on time-out send what fits
            s.blocked_writers++;
            wait(lk, s.writers, timeout, [&] { return s.space() >= length; });
            s.blocked_writers--;
        }
        sent = std::min(length, s.space());
        const uint8_t* src = static_cast<const uint8_t*>(data);
        for(size_t i = 0; i < sent;) {
            size_t chunk = std::min(sent - i, s.size - s.tail);
            memcpy(stream_buffer->buffer + s.tail, src + i, chunk);
            s.tail = (s.tail + chunk) % s.size;
            i += chunk;
        }
        reached_trigger = sent > 0 && s.available() >= s.trigger_level;
        watched = link_watched(&stream_buffer->event_loop_link);
        if(reached_trigger) wake_all(s.readers);
    }
    if(reached_trigger && watched) link_signal(&stream_buffer->event_loop_link, OrvoEventLoopEventIn);
    return sent;
}

size_t orvo_stream_buffer_receive(OrvoStreamBuffer* stream_buffer, void* data, size_t length, uint32_t timeout) {
    orvo_check(stream_buffer);
    StreamCore& s = stream_buffer->container;
    if(orvo_kernel_is_isr()) timeout = 0;
    size_t received;
    bool watched;
    {
        std::unique_lock<std::mutex> lk(lock());
        if(length > 0 && timeout != 0 && s.available() == 0) {
            // a blocked reader wakes once the trigger level is present
            s.blocked_readers++;
            wait(lk, s.readers, timeout, [&] { return s.available() >= s.trigger_level; });
            s.blocked_readers--;
        }
        received = std::min(length, s.available());
        uint8_t* dst = static_cast<uint8_t*>(data);
        for(size_t i = 0; i < received;) {
            size_t chunk = std::min(received - i, s.size - s.head);
            memcpy(dst + i, stream_buffer->buffer + s.head, chunk);
            s.head = (s.head + chunk) % s.size;
            i += chunk;
        }
        watched = link_watched(&stream_buffer->event_loop_link);
        if(received > 0) wake_all(s.writers);
    }
    if(received > 0 && watched) link_signal(&stream_buffer->event_loop_link, OrvoEventLoopEventOut);
    return received;
}

size_t orvo_stream_buffer_bytes_available(OrvoStreamBuffer* stream_buffer) {
    orvo_check(stream_buffer);
    std::unique_lock<std::mutex> lk(lock());
    return stream_buffer->container.available();
}

size_t orvo_stream_buffer_spaces_available(OrvoStreamBuffer* stream_buffer) {
    orvo_check(stream_buffer);
    std::unique_lock<std::mutex> lk(lock());
    return stream_buffer->container.space();
}

bool orvo_stream_buffer_is_full(OrvoStreamBuffer* stream_buffer) {
    return orvo_stream_buffer_spaces_available(stream_buffer) == 0;
}

bool orvo_stream_buffer_is_empty(OrvoStreamBuffer* stream_buffer) {
    return orvo_stream_buffer_bytes_available(stream_buffer) == 0;
}

OrvoStatus orvo_stream_buffer_reset(OrvoStreamBuffer* stream_buffer) {
    orvo_check(stream_buffer);
    {
        std::unique_lock<std::mutex> lk(lock());
        StreamCore& s = stream_buffer->container;
        if(s.blocked_readers || s.blocked_writers) return OrvoStatusError;
        s.head = 0;
        s.tail = 0;
    }
    link_signal(&stream_buffer->event_loop_link, OrvoEventLoopEventOut);
    return OrvoStatusOk;
}

OrvoEventLoopLink* orvo_stream_buffer_event_loop_get_link(OrvoEventLoopObject* object) {
    OrvoStreamBuffer* stream = static_cast<OrvoStreamBuffer*>(object);
    orvo_assert(stream);
    return &stream->event_loop_link;
}

bool orvo_stream_buffer_event_loop_get_level(OrvoEventLoopObject* object, OrvoEventLoopEvent event) {
    OrvoStreamBuffer* stream = static_cast<OrvoStreamBuffer*>(object);
    orvo_assert(stream);
    if(event == OrvoEventLoopEventIn) return orvo_stream_buffer_bytes_available(stream) > 0;
    if(event == OrvoEventLoopEventOut) return orvo_stream_buffer_spaces_available(stream) > 0;
    orvo_crash();
}

const OrvoEventLoopContract orvo_stream_buffer_event_loop_contract = {
    .get_link = orvo_stream_buffer_event_loop_get_link,
    .get_level = orvo_stream_buffer_event_loop_get_level,
};
