// The co-processor console service: one console at a time between a terminal pipe and the
// co-processor's console on the link's Cli channel.
#include "cli_intercom.h"

#include <intercom.h>

#include <cli/cli_registry.h>
#include <containers/pipe.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/stream_buffer.h>
#include <core/thread.h>
#include <toolbox/api_lock.h>

#include <print/firmware_stdio.h>

#include <atomic>
#include <cstring>

#define TAG "CliIntercom"

namespace {

constexpr size_t kRxStreamSize = 4096;
constexpr size_t kDataMax = 63;
constexpr size_t kMoveMax = 126;
constexpr uint32_t kSpawnSendMs = 100;
constexpr uint32_t kDataSendMs = 2000;
constexpr uint32_t kTxWaitMs = 100;
constexpr uint32_t kApiPutMs = 1000;

constexpr uint8_t kTypeSpawn = 0;
constexpr uint8_t kTypeDisconnect = 1;
constexpr uint8_t kTypeData = 2;

enum CliIntercomInternalEventType : uint8_t {
    CliIntercomInternalEventTypeProtocolSpawn = 0,
    CliIntercomInternalEventTypeProtocolDisconnect = 1,
    CliIntercomInternalEventTypeApiSpawn = 2,
    CliIntercomInternalEventTypeApiJoin = 3,
    CliIntercomInternalEventTypeIntercomDesync = 4,
};

struct CliIntercomInternalEvent {
    CliIntercomInternalEventType type;
    OrvoApiLock api_lock;
    PipeSide* pipe;
    CliIntercomSpawnStatus* spawn_status;
    bool close_pipe_on_detach;
};

} // namespace

struct CliIntercom {
    Intercom* intercom;
    IntercomChannel* intercom_ch; // opened at the first spawn that finds the link Ok
    OrvoMessageQueue* msg_queue;
    OrvoStreamBuffer* intercom_rx_stream;
    OrvoEventLoop* event_loop;
    PipeSide* own_pipe;
    bool close_pipe_on_detach;
    OrvoThread* tx_thread;
    OrvoSemaphore* tx_data_available;
    std::atomic<bool> tx_shutdown;
    std::atomic<bool> attached; // a console is open: output is kept for it
    std::atomic<bool> link_ok;
    OrvoApiLock join_lock;
};

namespace {

void post_from_link(CliIntercom* c, CliIntercomInternalEventType type) {
    CliIntercomInternalEvent event{};
    event.type = type;
    // The link's receive thread never waits
    if(orvo_message_queue_put(c->msg_queue, &event, 0) != OrvoStatusOk) ORVO_LOG_W(TAG, "Event %u dropped", type);
}

// Link receive thread: parses, posts, and keeps console output without waiting.
void rx_callback(const void* data, size_t size, void* context) {
    auto* c = static_cast<CliIntercom*>(context);
    if(size == 0) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint8_t type = bytes[0] >> 6;
    size_t length = bytes[0] & 0x3F;
    if(type == kTypeDisconnect) {
        post_from_link(c, CliIntercomInternalEventTypeProtocolDisconnect);
    } else if(type == kTypeSpawn) {
        post_from_link(c, CliIntercomInternalEventTypeProtocolSpawn);
    } else if(type == kTypeData) {
        if(length > size - 1) length = size - 1; // the header's length, within what arrived
        if(!c->attached.load()) {
            ORVO_LOG_D(TAG, "%u bytes with no console open dropped", static_cast<unsigned>(length));
            return;
        }
        const size_t kept = orvo_stream_buffer_send(c->intercom_rx_stream, bytes + 1, length, 0);
        if(kept < length) {
            ORVO_LOG_W(TAG, "Console output dropped: %u bytes (terminal too slow)", static_cast<unsigned>(length - kept));
        }
    } else {
        ORVO_LOG_W(TAG, "Transfer with header 0x%02X dropped", bytes[0]);
    }
}

void link_status_callback(const void* value, void* context) {
    auto* c = static_cast<CliIntercom*>(context);
    const uint8_t status = *static_cast<const uint8_t*>(value);
    c->link_ok = status == IntercomStatusOk;
    if(status >= IntercomStatusErrorSync) {
        ORVO_LOG_W(TAG, "Intercom lost sync, signaling death");
        post_from_link(c, CliIntercomInternalEventTypeIntercomDesync);
    }
}

bool send_header(CliIntercom* c, uint8_t type, uint32_t budget_ms) {
    const uint8_t header = static_cast<uint8_t>(type << 6);
    return c->intercom_ch && intercom_tx(c->intercom_ch, &header, 1, budget_ms) == 1;
}

int32_t tx_thread(void* context) {
    auto* c = static_cast<CliIntercom*>(context);
    uint8_t transfer[1 + kDataMax];
    while(!c->tx_shutdown.load()) {
        orvo_semaphore_acquire(c->tx_data_available, orvo_ms_to_ticks(kTxWaitMs));
        while(!c->tx_shutdown.load()) {
            size_t n = pipe_bytes_available(c->own_pipe);
            if(n == 0) break;
            if(n > kDataMax) n = kDataMax;
            n = pipe_receive(c->own_pipe, transfer + 1, n); // what is there: does not wait
            if(n == 0) break;
            transfer[0] = static_cast<uint8_t>((kTypeData << 6) | n);
            if(intercom_tx(c->intercom_ch, transfer, n + 1, kDataSendMs) != n + 1 && !c->tx_shutdown.load()) {
                ORVO_LOG_E(TAG, "TX failed, disconnecting");
                CliIntercomInternalEvent event{};
                event.type = CliIntercomInternalEventTypeProtocolDisconnect;
                if(orvo_message_queue_put(c->msg_queue, &event, 0) != OrvoStatusOk)
                    ORVO_LOG_W(TAG, "Disconnect not posted");
                return 0;
            }
        }
    }
    send_header(c, kTypeDisconnect, kSpawnSendMs);
    return 0;
}

void move_to_terminal(CliIntercom* c) {
    if(!c->own_pipe) return;
    uint8_t chunk[kMoveMax];
    for(;;) {
        const size_t waiting = orvo_stream_buffer_bytes_available(c->intercom_rx_stream);
        const size_t room = pipe_spaces_available(c->own_pipe);
        size_t n = waiting < room ? waiting : room;
        if(n > kMoveMax) n = kMoveMax;
        if(n == 0) return;
        n = orvo_stream_buffer_receive(c->intercom_rx_stream, chunk, n, 0);
        pipe_send(c->own_pipe, chunk, n);
    }
}

void handle_disconnect(CliIntercom* c) {
    if(c->tx_thread) {
        c->tx_shutdown = true;
        orvo_semaphore_release(c->tx_data_available);
        orvo_thread_join(c->tx_thread);
        orvo_thread_free(c->tx_thread);
        c->tx_thread = nullptr;
    }
    c->attached = false;
    if(c->own_pipe) {
        pipe_detach_from_event_loop(c->own_pipe);
        if(c->close_pipe_on_detach) pipe_close(c->own_pipe);
        c->own_pipe = nullptr;
    }
    uint8_t sink[kMoveMax];
    while(orvo_stream_buffer_receive(c->intercom_rx_stream, sink, sizeof(sink), 0) > 0) {}
    if(c->join_lock) {
        api_lock_unlock(c->join_lock);
        c->join_lock = nullptr;
    }
}

void pipe_data_arrived(PipeSide* pipe, void* context) {
    (void)pipe;
    orvo_semaphore_release(static_cast<CliIntercom*>(context)->tx_data_available);
}

void pipe_space_freed(PipeSide* pipe, void* context) {
    (void)pipe;
    move_to_terminal(static_cast<CliIntercom*>(context));
}

void pipe_broken(PipeSide* pipe, void* context) {
    (void)pipe;
    handle_disconnect(static_cast<CliIntercom*>(context));
}

void attach(CliIntercom* c, PipeSide* pipe, bool close_on_detach) {
    orvo_check(!c->own_pipe);
    c->own_pipe = pipe;
    c->close_pipe_on_detach = close_on_detach;
    pipe_attach_to_event_loop(pipe, c->event_loop);
    pipe_set_callback_context(pipe, c);
    pipe_set_data_arrived_callback(pipe, pipe_data_arrived, OrvoEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(pipe, pipe_space_freed, OrvoEventLoopEventFlagEdge);
    pipe_set_broken_callback(pipe, pipe_broken, OrvoEventLoopEventFlagEdge);
    c->attached = true;
    c->tx_shutdown = false;
    c->tx_thread = orvo_thread_alloc_ex("CliIntercomTx", 1024, tx_thread, c);
    orvo_thread_start(c->tx_thread);
    move_to_terminal(c);
    orvo_semaphore_release(c->tx_data_available);
}

void handle_spawn(CliIntercom* c, const CliIntercomInternalEvent& event) {
    ORVO_LOG_D(TAG, "ApiSpawn");
    if(c->own_pipe) {
        *event.spawn_status = CliIntercomSpawnStatusChannelTaken;
        return;
    }
    if(!c->intercom_ch && c->link_ok.load()) {
        c->intercom_ch = intercom_channel_open(c->intercom, IntercomChannelIdCli, rx_callback, c);
    }
    if(!c->intercom_ch) {
        ORVO_LOG_W(TAG, "Co-processor link is not up");
        *event.spawn_status = CliIntercomSpawnStatusTimeout;
        return;
    }
    attach(c, event.pipe, event.close_pipe_on_detach);
    if(send_header(c, kTypeSpawn, kSpawnSendMs)) {
        *event.spawn_status = CliIntercomSpawnStatusOk;
    } else {
        ORVO_LOG_W(TAG, "Spawn not taken by the link");
        *event.spawn_status = CliIntercomSpawnStatusTimeout;
        handle_disconnect(c);
    }
}

void msg_queue_callback(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* c = static_cast<CliIntercom*>(context);
    CliIntercomInternalEvent event;
    while(orvo_message_queue_get(c->msg_queue, &event, 0) == OrvoStatusOk) {
        switch(event.type) {
        case CliIntercomInternalEventTypeApiSpawn:
            handle_spawn(c, event);
            api_lock_unlock(event.api_lock);
            break;
        case CliIntercomInternalEventTypeApiJoin:
            ORVO_LOG_D(TAG, "ApiJoin");
            if(c->own_pipe && !c->join_lock) {
                c->join_lock = event.api_lock;
            } else {
                api_lock_unlock(event.api_lock);
            }
            break;
        case CliIntercomInternalEventTypeProtocolDisconnect:
            ORVO_LOG_D(TAG, "ProtocolDisconnect");
            handle_disconnect(c);
            break;
        case CliIntercomInternalEventTypeIntercomDesync:
            handle_disconnect(c);
            break;
        case CliIntercomInternalEventTypeProtocolSpawn:
            ORVO_LOG_D(TAG, "ProtocolSpawn");
            ORVO_LOG_W(TAG, "The co-processor asked for a console: this device serves none");
            break;
        }
    }
}

void rx_stream_callback(OrvoEventLoopObject* object, void* context) {
    (void)object;
    move_to_terminal(static_cast<CliIntercom*>(context));
}

// Sends an API event and waits for the service; false when its queue stayed full.
bool call(CliIntercom* c, CliIntercomInternalEvent& event) {
    event.api_lock = api_lock_alloc_locked();
    if(orvo_message_queue_put(c->msg_queue, &event, orvo_ms_to_ticks(kApiPutMs)) != OrvoStatusOk) {
        api_lock_free(event.api_lock);
        return false;
    }
    api_lock_wait_unlock_and_free(event.api_lock);
    return true;
}

} // namespace

extern "C" {

CliIntercomSpawnStatus cli_intercom_spawn(CliIntercom* cli_intercom, PipeSide* pipe, bool close_pipe_on_detach) {
    orvo_check(cli_intercom && pipe);
    CliIntercomSpawnStatus status = CliIntercomSpawnStatusTimeout;
    CliIntercomInternalEvent event{};
    event.type = CliIntercomInternalEventTypeApiSpawn;
    event.pipe = pipe;
    event.spawn_status = &status;
    event.close_pipe_on_detach = close_pipe_on_detach;
    if(!call(cli_intercom, event)) return CliIntercomSpawnStatusTimeout;
    return status;
}

void cli_intercom_join(CliIntercom* cli_intercom) {
    orvo_check(cli_intercom);
    CliIntercomInternalEvent event{};
    event.type = CliIntercomInternalEventTypeApiJoin;
    call(cli_intercom, event);
}

int32_t cli_intercom_srv(void* context) {
    (void)context;
    auto* c = new CliIntercom();
    c->intercom = static_cast<Intercom*>(orvo_record_open(RECORD_INTERCOM));
    c->event_loop = orvo_event_loop_alloc();
    c->msg_queue = orvo_message_queue_alloc(4, sizeof(CliIntercomInternalEvent));
    c->intercom_rx_stream = orvo_stream_buffer_alloc(kRxStreamSize, 1);
    c->tx_data_available = orvo_semaphore_alloc(1, 0);
    orvo_event_loop_subscribe_message_queue(c->event_loop, c->msg_queue, OrvoEventLoopEventIn, msg_queue_callback, c);
    orvo_event_loop_subscribe_stream_buffer(
        c->event_loop, c->intercom_rx_stream,
        static_cast<OrvoEventLoopEvent>(OrvoEventLoopEventIn | OrvoEventLoopEventFlagEdge), rx_stream_callback, c);
    orvo_state_subscribe(intercom_get_state(c->intercom), link_status_callback, c);
    orvo_record_create(RECORD_CLI_INTERCOM, c);
    orvo_event_loop_run(c->event_loop);
    return 0;
}

void cli_intercom_sl_cli_command(PipeSide* pipe, OrvoString* args, void* context) {
    (void)args;
    (void)context;
    auto* c = static_cast<CliIntercom*>(orvo_record_open(RECORD_CLI_INTERCOM));
    if(cli_intercom_spawn(c, pipe, false) == CliIntercomSpawnStatusOk) {
        cli_intercom_join(c);
    } else {
        printf("\033[31mCo-processor console unavailable\r\n\033[0m");
    }
    orvo_record_close(RECORD_CLI_INTERCOM);
}

} // extern "C"
