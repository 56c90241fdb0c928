// Test double of the co-processor link's client interface.
#include "intercom_fake.h"

#include <core/check.h>
#include <core/event_flag.h>
#include <core/log.h>
#include <core/record.h>
#include <core/sim_clock.h>
#include <core/sim_kernel.h>
#include <core/state.h>

#include <unistd.h>

#include <mutex>

// Clients open channels and send through the link's own calls, while a test steers status, send
// behaviour and answers through the intercom_fake functions. Both sides meet in one process-wide
// object that start() creates and publishes, so start() has to run before the other intercom_fake
// functions. An open stores its callback and then blocks until the status has been Ok; a delivered
// send is recorded and passed to the responder, which may answer with deliver(). The mutex guards
// callbacks, open flags, sent list, mode and responder, and is released before a callback,
// responder or kernel wait runs.
struct IntercomChannel {
    IntercomChannelId id;
    IntercomRxCallback rx_callback;
    void* rx_callback_context;
    bool open;
};

struct Intercom {
    OrvoState* state;
    OrvoEventFlag* link_ok; // bit 0 once the status was Ok
    OrvoEventFlag* never; // waited on by a stalled send
    IntercomChannel channels[IntercomChannelIdMax];
    std::mutex mutex;
    std::vector<intercom_fake::Sent> sent;
    intercom_fake::TxMode tx_mode = intercom_fake::TxMode::Deliver;
    intercom_fake::Responder responder;
};

namespace {

Intercom* g_intercom = nullptr;

} // namespace

namespace intercom_fake {

void start() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_intercom = new Intercom();
        g_intercom->state = orvo_state_alloc(sizeof(uint8_t));
        const uint8_t unknown = IntercomStatusUnknown;
        orvo_state_set(g_intercom->state, &unknown);
        g_intercom->link_ok = orvo_event_flag_alloc();
        g_intercom->never = orvo_event_flag_alloc();
        // Each slot's index is its channel id, so an id below IntercomChannelIdMax indexes the
        // table directly.
        for(uint8_t i = 0; i < IntercomChannelIdMax; i++) {
            g_intercom->channels[i] = IntercomChannel{static_cast<IntercomChannelId>(i), nullptr, nullptr, false};
        }
        // Published last, so whoever opens the record finds the state, flags and channels already
        // set up.
        orvo_record_create(RECORD_INTERCOM, g_intercom);
    });
}

void start_with_service(const char* name, uint32_t stack_size, OrvoThreadCallback entry) {
    orvo_log_init();
    orvo_record_init();
    // Crash reports on stderr, where death tests look for them.
    orvo_crash_set_output([](const char* data, size_t size) {
        ssize_t written = ::write(2, data, size);
        (void)written;
    });
    sim_kernel_start_for_tests();
    // The clock turns virtual before the client's thread exists, so the client's waits run on
    // virtual time from its first call.
    sim_clock_set_virtual(true);
    start();
    orvo_thread_start(orvo_thread_alloc_service(name, stack_size, entry, nullptr));
}

void set_status(IntercomStatus status) {
    const uint8_t value = status;
    orvo_state_set(g_intercom->state, &value);
    // Set after the state, so an opener released by the first Ok finds that status in place. The
    // flag is not cleared again: a later error status does not block further opens.
    if(status == IntercomStatusOk) orvo_event_flag_set(g_intercom->link_ok, 1);
}

void set_tx_mode(TxMode mode) {
    std::lock_guard<std::mutex> lock(g_intercom->mutex);
    g_intercom->tx_mode = mode;
}

std::vector<Sent> sent() {
    std::lock_guard<std::mutex> lock(g_intercom->mutex);
    return g_intercom->sent;
}

void clear_sent() {
    std::lock_guard<std::mutex> lock(g_intercom->mutex);
    g_intercom->sent.clear();
}

void set_responder(Responder responder) {
    std::lock_guard<std::mutex> lock(g_intercom->mutex);
    g_intercom->responder = std::move(responder);
}

bool is_open(IntercomChannelId channel_id) {
    std::lock_guard<std::mutex> lock(g_intercom->mutex);
    return g_intercom->channels[channel_id].open;
}

bool deliver(IntercomChannelId channel_id, const void* data, size_t size) {
    IntercomChannel* channel = &g_intercom->channels[channel_id];
    IntercomRxCallback callback;
    void* context;
    {
        // Callback and context are copied under one lock so that they belong together; the call
        // comes after it, because a callback that sends would take the same mutex again.
        std::lock_guard<std::mutex> lock(g_intercom->mutex);
        callback = channel->rx_callback;
        context = channel->rx_callback_context;
    }
    if(!callback) return false;
    callback(data, size, context);
    return true;
}

} // namespace intercom_fake

extern "C" IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId channel_id,
                                                  IntercomRxCallback callback, void* context) {
    orvo_check(intercom);
    orvo_check(channel_id < IntercomChannelIdMax);
    IntercomChannel* channel = &intercom->channels[channel_id];
    {
        std::lock_guard<std::mutex> lock(intercom->mutex);
        // Stored before the wait, so deliver() reaches the callback while the open is still
        // blocked and is_open() still false. Opening again replaces both values.
        channel->rx_callback = callback;
        channel->rx_callback_context = context;
    }
    // As the link: the ChannelReady frame goes out once the link is up.
    orvo_event_flag_wait(intercom->link_ok, 1, OrvoFlagWaitAny | OrvoFlagNoClear, OrvoWaitForever);
    std::lock_guard<std::mutex> lock(intercom->mutex);
    channel->open = true;
    return channel;
}

extern "C" size_t intercom_tx(IntercomChannel* channel, const void* data, size_t size, uint32_t timeout_ms) {
    orvo_check(channel);
    orvo_check(data);
    orvo_check(size);
    intercom_fake::TxMode mode;
    {
        std::lock_guard<std::mutex> lock(g_intercom->mutex);
        mode = g_intercom->tx_mode;
    }
    if(mode == intercom_fake::TxMode::Stall) {
        // Nothing sets this flag, so the wait lasts for the whole timeout_ms.
        orvo_event_flag_wait(g_intercom->never, 1, OrvoFlagWaitAny, timeout_ms);
        return 0;
    }
    if(mode == intercom_fake::TxMode::Fail) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> copy(bytes, bytes + size);
    intercom_fake::Responder responder;
    {
        std::lock_guard<std::mutex> lock(g_intercom->mutex);
        g_intercom->sent.push_back(intercom_fake::Sent{channel->id, copy});
        responder = g_intercom->responder;
    }
    // Runs on a copy, so a responder may replace itself through set_responder(); sent() already
    // contains this send.
    if(responder) responder(channel->id, copy);
    return size;
}

extern "C" OrvoState* intercom_get_state(Intercom* intercom) {
    orvo_check(intercom);
    return intercom->state;
}
