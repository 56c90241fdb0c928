// Test double of the Wi-Fi service: the record "wifi" with an observable WifiInfo that tests move;
// changes run on the double's thread as the service's changes do on its thread.
#include "wifi_fake.h"

#include <core/check.h>
#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/record.h>
#include <core/state.h>

#include <atomic>
#include <mutex>

namespace {
// Stands in for the Wi-Fi service in tests by publishing a record whose WifiInfo tests can move.
// Setters and accepted requests put a Change in a queue, and on_queue applies it on the thread
// that runs wifi_srv. Requests are also logged by name under a mutex, so a test can ask afterwards
// what was called. The unanswered flag makes disconnect and forget wait out their limit and change
// nothing.
constexpr const char* kTag = "WifiFake";
constexpr uint32_t kHandOverTimeoutMs = 100;
} // namespace

namespace {
/** A queued change: the whole value, or only its state. */
struct Change {
    bool whole;
    WifiInfo info;
};
} // namespace

struct Wifi {
    OrvoEventLoop* loop;
    OrvoMessageQueue* queue; // Change items
    OrvoState* state;
    // Guards requests, which callers of disconnect and forget fill and the test empties.
    std::mutex requests_mutex;
    std::vector<std::string> requests;
    std::atomic<bool> unanswered{false};
};

namespace {

void on_queue(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* wifi = static_cast<Wifi*>(context);
    Change change;
    // Takes items with no wait until the queue is empty, so one wake-up handles changes that piled
    // up. Each change gets its own acquire and release, so queued changes are not merged into one.
    while(orvo_message_queue_get(wifi->queue, &change, 0) == OrvoStatusOk) {
        auto* info = static_cast<WifiInfo*>(orvo_state_acquire(wifi->state));
        if(change.whole) {
            *info = change.info;
        } else {
            info->state = change.info.state;
        }
        orvo_state_release(wifi->state);
    }
}

void put(Wifi* wifi, const Change& change) {
    if(orvo_message_queue_put(wifi->queue, &change, orvo_ms_to_ticks(kHandOverTimeoutMs)) != OrvoStatusOk) {
        ORVO_LOG_W(kTag, "State change dropped");
    }
}

} // namespace

extern "C" OrvoState* wifi_get_state(Wifi* wifi) {
    orvo_check(wifi);
    return wifi->state;
}

extern "C" int32_t wifi_srv(void* context) {
    (void)context;
    auto* wifi = new Wifi();
    wifi->loop = orvo_event_loop_alloc();
    // The item size must stay that of Change, the type which put and on_queue hand over by
    // address.
    wifi->queue = orvo_message_queue_alloc(4, sizeof(Change));
    wifi->state = orvo_state_alloc(sizeof(WifiInfo));
    // Done before the record exists, so whoever opens it finds this signal value already set.
    static_cast<WifiInfo*>(orvo_state_acquire(wifi->state))->rssi = -99;
    orvo_state_release(wifi->state);
    orvo_event_loop_subscribe_message_queue(wifi->loop, wifi->queue, OrvoEventLoopEventIn, on_queue, wifi);
    ORVO_LOG_I(kTag, "Wi-Fi test double started");
    // Comes last: from here other threads can reach the object, so its queue, state and
    // subscription must be ready.
    orvo_record_create(RECORD_WIFI, wifi);
    for(;;) orvo_event_loop_run(wifi->loop);
}

namespace {

// A request: recorded; unanswered, it waits out its limit; else it takes effect at once.
WifiStatus request(Wifi* wifi, const char* what, WifiState after, uint32_t timeout_ms) {
    {
        // The inner block drops the lock before the delay below, so a test can read the request
        // list while an unanswered call is still waiting.
        std::lock_guard<std::mutex> lock(wifi->requests_mutex);
        wifi->requests.emplace_back(what);
    }
    if(wifi->unanswered.load()) {
        orvo_delay_ms(timeout_ms);
        return WifiStatusMax;
    }
    // Zeroed, so whole is false and just the state moves; the network name, addresses and the rest
    // keep their values.
    Change change = {};
    change.info.state = after;
    put(wifi, change);
    return WifiStatusOk;
}

} // namespace

// Reads the current value directly; it is neither recorded as a request nor held up by the
// unanswered flag.
extern "C" WifiStatus wifi_get_info(Wifi* wifi, WifiInfo* info) {
    orvo_check(wifi && info);
    orvo_state_get(wifi->state, info);
    return WifiStatusOk;
}

extern "C" WifiStatus wifi_disconnect_timeout(Wifi* wifi, uint32_t timeout_ms) {
    orvo_check(wifi);
    return request(wifi, "disconnect", WifiStateDisconnected, timeout_ms);
}

extern "C" WifiStatus wifi_forget_timeout(Wifi* wifi, uint32_t timeout_ms) {
    orvo_check(wifi);
    // Ends in the same state as a disconnect; the recorded name is what tells the two apart.
    return request(wifi, "forget", WifiStateDisconnected, timeout_ms);
}

std::vector<std::string> wifi_fake_take_requests(Wifi* wifi) {
    orvo_check(wifi);
    std::lock_guard<std::mutex> lock(wifi->requests_mutex);
    std::vector<std::string> taken;
    // Swapping under the lock hands over the list and empties it in one step, so no request is
    // lost or seen twice.
    taken.swap(wifi->requests);
    return taken;
}

void wifi_fake_set_unanswered(Wifi* wifi, bool unanswered) {
    orvo_check(wifi);
    wifi->unanswered.store(unanswered);
}

void wifi_fake_set_state(Wifi* wifi, WifiState state) {
    orvo_check(wifi && state < WifiStateMax);
    Change change = {};
    change.info.state = state;
    put(wifi, change);
}

void wifi_fake_set_info(Wifi* wifi, const WifiInfo* info) {
    orvo_check(wifi && info && info->state < WifiStateMax);
    // With whole set to true, on_queue replaces the entire value, state included.
    put(wifi, Change{true, *info});
}
