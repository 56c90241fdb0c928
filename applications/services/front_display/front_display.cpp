// Front display service: one frame in flight to the LED drivers, the newest frame waiting in
// `last_frame`, a fade timer for blanking, and the display supply line followed through its
// interrupt.
#include "front_display.h"

#include <algorithm>
#include <cstring>

#include <toolbox/api_lock.h>
#include <core/check.h>
#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <orvo_hal_display.h>
#include <power.h>

#include "front_display_driver.h"

// Runs the LED matrix from one event loop: public calls, the transfer-done interrupt, the supply
// line interrupt and the battery event become messages, and the loop's thread makes the changes to
// the state in FrontDisplaySrv. A frame is copied into `last_frame`, encoded by the driver and
// streamed; its completion returns as DrawEnd and frees the way for the next. Brightness, fade,
// sleep and restart mark `need_update`, which send_if_due turns into a transfer once the matrix is
// on and idle. When the supply line moves, On or Off starts or stops the scan and the driver.
#define TAG "FrontDisplaySrv"

namespace {

// A full queue holds back callers of put_async but fails the check in put_now, so the length also
// bounds how far the loop may lag, for instance during the delays of a restart.
constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kFadePeriodMs = 16;
constexpr uint32_t kPowerSettleMs = 50;
constexpr uint32_t kStartSettleMs = 5;

} // namespace

typedef enum {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeBlanking = 3,
    FrontDisplayMessageTypeSleep = 4,
    FrontDisplayMessageTypeOn = 5,
    FrontDisplayMessageTypeOff = 6,
    FrontDisplayMessageTypeBatteryReady = 7,
} FrontDisplayMessageType;

// `type` decides which union member counts. Only front_display_draw sets `api_lock`, because its
// caller waits; for the other messages it stays null and nothing is unlocked.
typedef struct {
    OrvoApiLock api_lock;
    FrontDisplayMessageType type;
    union {
        const uint8_t* frame_buffer;
        uint8_t brightness;
        bool bool_param;
    };
} FrontDisplayMessage;

struct FrontDisplaySrv {
    Power* power;
    OrvoEventLoop* event_loop;
    OrvoEventLoopTimer* transition_timer;
    OrvoMessageQueue* message_queue;
    OrvoPubSubSubscription* power_subscription;
    bool enabled;
    // Set by send() and cleared by DrawEnd, a stop or a restart. While it is set the driver's
    // single stream buffer is being read and must not be encoded into.
    bool send_in_progress;
    // The picture or the brightness changed since the last send. Brightness counts because it is
    // worked into the stream when a frame is encoded, so it shows only after another send.
    bool need_update;
    bool is_blanked;
    bool power_off_pending;
    bool asleep; /**< between Sleep true (while enabled) and Sleep false */
    bool frame_while_asleep; /**< a frame came after the sleep's black one */
    uint8_t last_frame[FRONT_DISPLAY_FRAME_SIZE];
    /** The picture the sleep replaced with black: the GUI hands a frame only when it changes, so a
     * wake without a newer one shows this again. */
    uint8_t frame_before_sleep[FRONT_DISPLAY_FRAME_SIZE];
    uint8_t brightness_override;
    // The fade's value: it moves between 0 and `brightness_override` and stays at 0 once the
    // matrix is blanked.
    volatile uint8_t brightness_current;
    volatile bool fading;
};

namespace {

// From an interrupt or another service's callback: never waits; a full queue is a broken invariant.
void put_now(FrontDisplaySrv* srv, FrontDisplayMessageType type) {
    FrontDisplayMessage msg{};
    msg.type = type;
    orvo_check(orvo_message_queue_put(srv->message_queue, &msg, 0) == OrvoStatusOk);
}

// May wait for a free slot, so it is for threads and not for interrupts.
void put_async(FrontDisplaySrv* srv, const FrontDisplayMessage& msg) {
    orvo_check(srv);
    orvo_check(orvo_message_queue_put(srv->message_queue, &msg, OrvoWaitForever) == OrvoStatusOk);
}

// A blanked matrix keeps the fade's value, so a new brightness or a restart during blanking does
// not light it up.
uint8_t driver_brightness(const FrontDisplaySrv* srv) {
    return (srv->is_blanked || srv->fading) ? srv->brightness_current : srv->brightness_override;
}

void driver_done_callback(void* context) {
    put_now(static_cast<FrontDisplaySrv*>(context), FrontDisplayMessageTypeDrawEnd);
}

// The level decides, not the edge: the pin is read when the interrupt runs.
void power_line_callback(void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    put_now(srv, orvo_hal_display_power_pin_read() ? FrontDisplayMessageTypeOn : FrontDisplayMessageTypeOff);
}

// Only posts; the unsubscribing and the slow start are left to the service's own thread.
void power_event_callback(const void* message, void* context) {
    const auto* event = static_cast<const PowerEvent*>(message);
    if(event->type == PowerEventBatteryPresent)
        put_now(static_cast<FrontDisplaySrv*>(context), FrontDisplayMessageTypeBatteryReady);
}

void send(FrontDisplaySrv* srv) {
    // Cleared before the transfer, so a change handled while the frame is on its way marks the
    // next send.
    srv->need_update = false;
    srv->send_in_progress = true;
    front_display_driver_send_frame(srv->last_frame);
}

// One frame in flight at a time: the newest copy goes out once the previous one is done.
void send_if_due(FrontDisplaySrv* srv) {
    if(srv->enabled && !srv->send_in_progress && srv->need_update) send(srv);
}

// The order matters: the driver's init wipes its state, so the callback is set after it, and the
// driver's start waits for transfers that the running scan sets off. The last delay lets the final
// start-up transfer finish.
void front_display_start(FrontDisplaySrv* srv) {
    front_display_scan_init();
    front_display_driver_init(driver_brightness(srv));
    front_display_driver_set_update_callback(driver_done_callback, srv);
    front_display_scan_start();
    front_display_driver_start();
    orvo_delay_ms(kStartSettleMs);
}

void front_display_stop() {
    front_display_scan_deinit();
    front_display_driver_deinit();
}

// The line interrupt is off during the cycle so that the reset's own edges are not taken for Off
// and On. It blocks the event loop for at least 100 ms.
void front_display_power_reset() {
    orvo_hal_display_power_pin_interrupt_disable();
    orvo_hal_display_power_disable();
    orvo_delay_ms(kPowerSettleMs);
    orvo_hal_display_power_enable();
    orvo_delay_ms(kPowerSettleMs);
    orvo_hal_display_power_pin_interrupt_enable();
}

void handle_on(FrontDisplaySrv* srv) {
    // On and BatteryReady can both ask for a start; the second finds the matrix running and must
    // not cut its supply.
    if(srv->enabled) return;
    front_display_power_reset();
    front_display_start(srv);
    srv->enabled = true;
    // The drivers hold only black after the start, so the kept picture is sent again.
    srv->need_update = true;
    // Transfers of the start-up are done; nothing of ours is on its way
    srv->send_in_progress = false;
}

void handle_off(FrontDisplaySrv* srv) {
    if(srv->enabled) front_display_stop();
    srv->enabled = false;
    // Stopping removes the completion interrupt, so a frame cut off here may never report DrawEnd.
    srv->send_in_progress = false;
}

// One fade step every 16 ms. The end is tested before stepping, so the tick after the last step
// stops the timer and gives the driver its final value: 0 when blanked, else the requested
// brightness.
void transition_timer_callback(void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    const int override_value = srv->brightness_override;
    if((srv->is_blanked && srv->brightness_current == 0) ||
       (!srv->is_blanked && srv->brightness_current >= override_value)) {
        orvo_event_loop_timer_stop(srv->transition_timer);
        srv->fading = false;
        front_display_driver_set_brightness(driver_brightness(srv));
        srv->need_update = true;
        send_if_due(srv);
        return;
    }
    // About a twelfth of the requested brightness: at 100 the step is 8, so a fade-out goes 100,
    // 92, ... 4, 0 in 13 ticks and stops on the 14th. Below 12 the division gives 0, and the
    // minimum of 1 keeps the fade moving.
    int step = std::max(override_value / 12, 1);
    if(srv->is_blanked) step = -step;
    srv->brightness_current = (uint8_t)std::clamp((int)srv->brightness_current + step, 0, 100);
    front_display_driver_set_brightness(srv->brightness_current);
    srv->need_update = true;
    // Each step goes out by itself: the matrix fades even when no new frame comes
    send_if_due(srv);
}

void handle_set_blanked(FrontDisplaySrv* srv, bool blanked) {
    if(blanked == srv->is_blanked) return;
    srv->is_blanked = blanked;
    // A running fade turns round at its next tick, from where it is
    if(orvo_event_loop_timer_is_running(srv->transition_timer)) return;
    // A fresh fade starts from the value now shown: the full setting on the way out, 0 on the way
    // in.
    srv->brightness_current = blanked ? srv->brightness_override : 0;
    srv->fading = true;
    orvo_event_loop_timer_start(srv->transition_timer, kFadePeriodMs);
}

void handle_draw(FrontDisplaySrv* srv, const uint8_t* frame) {
    orvo_check(frame);
    // Dropped before the copy, so the steps of a fade-out keep sending the picture that was there
    // when it began.
    if(srv->is_blanked) return;
    std::memcpy(srv->last_frame, frame, sizeof(srv->last_frame));
    // Tells the wake that `last_frame` is newer than the picture saved at sleep.
    if(srv->asleep) srv->frame_while_asleep = true;
    if(!srv->enabled || srv->send_in_progress) {
        srv->need_update = true;
    } else {
        send(srv);
    }
}

// For a sleep request during a transfer, the first DrawEnd finds `need_update` set and returns;
// the message loop then sends the black frame, and the second DrawEnd switches the supply off. If
// the matrix was idle, black goes out at once and the first DrawEnd does it.
void handle_draw_end(FrontDisplaySrv* srv) {
    srv->send_in_progress = false;
    if(srv->power_off_pending) {
        // Supply off only once the black frame of the sleep request has gone out: a frame that was
        // already on its way when the request came must not take the supply with it.
        if(srv->need_update && srv->enabled) return;
        orvo_hal_display_power_disable();
        srv->power_off_pending = false;
    }
}

// Sleep only prepares the black frame and leaves the supply to handle_draw_end. With the matrix
// already off there is nothing to darken and no DrawEnd to wait for, so the request is ignored.
void handle_sleep(FrontDisplaySrv* srv, bool sleep) {
    if(sleep) {
        if(!srv->enabled) return;
        // Must come before the clearing below, which overwrites the only other copy.
        std::memcpy(srv->frame_before_sleep, srv->last_frame, sizeof(srv->frame_before_sleep));
        srv->asleep = true;
        srv->frame_while_asleep = false;
        std::memset(srv->last_frame, 0, sizeof(srv->last_frame));
        srv->need_update = true;
        front_display_scan_output_enable(false);
        srv->power_off_pending = true;
        return;
    }
    // Without a newer frame the saved picture returns; otherwise restoring it would put an old
    // picture over the new one.
    if(srv->asleep && !srv->frame_while_asleep) {
        std::memcpy(srv->last_frame, srv->frame_before_sleep, sizeof(srv->last_frame));
        srv->need_update = true;
    }
    srv->asleep = false;
    if(srv->power_off_pending) {
        // Woken before the supply went off: the supply stays, so no rising line restarts the
        // display; the scan outputs come back on here.
        srv->power_off_pending = false;
        front_display_scan_output_enable(true);
    } else {
        // The supply is off, so the rising line posts On, and handle_on restarts the driver and
        // marks the kept picture for sending.
        orvo_hal_display_power_enable();
    }
}

void message_queue_callback(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage msg;
    orvo_check(orvo_message_queue_get(srv->message_queue, &msg, 0) == OrvoStatusOk,
               "FrontDisplaySrv: Failed to get message from queue");
    switch(msg.type) {
    case FrontDisplayMessageTypeDraw:
        handle_draw(srv, msg.frame_buffer);
        break;
    case FrontDisplayMessageTypeDrawEnd:
        handle_draw_end(srv);
        break;
    case FrontDisplayMessageTypeBrightness:
        // Values above 100 are cut to 100. During a fade the driver keeps the fade's value, while
        // the next tick already heads for the new setting.
        srv->brightness_override = std::min<uint8_t>(msg.brightness, 100);
        front_display_driver_set_brightness(driver_brightness(srv));
        srv->need_update = true;
        break;
    case FrontDisplayMessageTypeBlanking:
        handle_set_blanked(srv, msg.bool_param);
        break;
    case FrontDisplayMessageTypeSleep:
        handle_sleep(srv, msg.bool_param);
        break;
    case FrontDisplayMessageTypeOn:
        handle_on(srv);
        break;
    case FrontDisplayMessageTypeOff:
        handle_off(srv);
        break;
    case FrontDisplayMessageTypeBatteryReady:
        // The subscription is needed once. It may already be gone if the event arrived while
        // front_display_alloc was finding the battery ready itself.
        if(srv->power_subscription) {
            orvo_pubsub_unsubscribe(power_get_pubsub(srv->power), srv->power_subscription);
            srv->power_subscription = nullptr;
        }
        handle_on(srv);
        break;
    }
    // Released after the handler, when the frame has been copied or dropped, and before any
    // transfer, so the drawing caller does not wait for the encoding.
    if(msg.api_lock) api_lock_unlock(msg.api_lock);
    send_if_due(srv);
}

FrontDisplaySrv* front_display_alloc() {
    auto* srv = static_cast<FrontDisplaySrv*>(orvo_malloc(sizeof(FrontDisplaySrv)));
    srv->brightness_override = 100;
    srv->asleep = false;
    srv->frame_while_asleep = false;
    srv->event_loop = orvo_event_loop_alloc();
    srv->transition_timer =
        orvo_event_loop_timer_alloc(srv->event_loop, transition_timer_callback, OrvoEventLoopTimerTypePeriodic, srv);
    srv->message_queue = orvo_message_queue_alloc(kQueueLength, sizeof(FrontDisplayMessage));
    orvo_event_loop_subscribe_message_queue(srv->event_loop, srv->message_queue, OrvoEventLoopEventIn,
                                            message_queue_callback, srv);
    srv->power = static_cast<Power*>(orvo_record_open(RECORD_POWER));

    orvo_hal_display_power_pin_init();
    orvo_hal_display_power_enable();
    orvo_hal_display_power_pin_attach_callback(power_line_callback, srv);
    orvo_delay_ms(kPowerSettleMs);

    // Subscribed before asking, so a battery that becomes ready between the two steps is not
    // missed. If both report it, handle_on ignores the second.
    srv->power_subscription = orvo_pubsub_subscribe(power_get_pubsub(srv->power), power_event_callback, srv);
    if(power_is_battery_ready(srv->power)) {
        orvo_pubsub_unsubscribe(power_get_pubsub(srv->power), srv->power_subscription);
        srv->power_subscription = nullptr;
        handle_on(srv);
    }
    orvo_record_create(RECORD_FRONT_DISPLAY, srv);
    return srv;
}

} // namespace

extern "C" {

// Only the pointer travels in the message, so the buffer must stay unchanged until the lock opens.
// The service's own thread must not call this: it would wait for a message that it has to handle
// itself.
void front_display_draw(FrontDisplaySrv* srv, const uint8_t* frame) {
    orvo_check(srv);
    orvo_check(frame);
    FrontDisplayMessage msg{};
    msg.type = FrontDisplayMessageTypeDraw;
    msg.frame_buffer = frame;
    msg.api_lock = api_lock_alloc_locked();
    api_lock_post_and_wait(srv->message_queue, &msg, msg.api_lock);
}

void front_display_set_brightness(FrontDisplaySrv* srv, uint8_t value) {
    FrontDisplayMessage msg{};
    msg.type = FrontDisplayMessageTypeBrightness;
    msg.brightness = value;
    put_async(srv, msg);
}

void front_display_set_blanked(FrontDisplaySrv* srv, bool blanked) {
    FrontDisplayMessage msg{};
    msg.type = FrontDisplayMessageTypeBlanking;
    msg.bool_param = blanked;
    put_async(srv, msg);
}

void front_display_sleep_mode(FrontDisplaySrv* srv, bool sleep) {
    FrontDisplayMessage msg{};
    msg.type = FrontDisplayMessageTypeSleep;
    msg.bool_param = sleep;
    put_async(srv, msg);
}

// Reads the state directly without a message, so a setting still in the queue does not show yet.
uint8_t front_display_get_brightness(FrontDisplaySrv* srv) {
    orvo_check(srv);
    return driver_brightness(srv);
}

int32_t front_display_srv(void* context) {
    (void)context;
    FrontDisplaySrv* srv = front_display_alloc();
    ORVO_LOG_I(TAG, "Front Display Service started");
    orvo_event_loop_run(srv->event_loop);
    return 0;
}

} // extern "C"
