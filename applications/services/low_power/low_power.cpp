// The low-power service: a count of holds; at 0 the displays and the light sensor sleep.
#include "low_power_internal.h"

#include <back_display.h>
#include <front_display.h>
#include <light_sensor.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

// Keeps a count of holds and puts both displays and the light sensor to sleep when it reaches 0,
// waking them on the next lock. Callers of low_power_lock() and low_power_unlock() just queue a
// one-byte message. The service thread takes the messages one at a time and changes the count and
// outputs there, so that state needs no mutex.
#define TAG "LowPower"

namespace {

void low_power_put(LowPower* low_power, LowPowerApiMessage message) {
    orvo_check(low_power);
    const uint8_t byte = message;
    const OrvoStatus status = orvo_message_queue_put(low_power->api_queue, &byte, LOW_POWER_PUT_TIMEOUT_MS);
    // Reached when the queue stays full for the whole timeout. The caller gets no result, just the
    // log line; any other failure stops at the check below.
    if(status == OrvoStatusErrorTimeout) {
        ORVO_LOG_E(TAG, "Service is not responding, dropping request");
        return;
    }
    orvo_check(status == OrvoStatusOk);
}

void low_power_set_outputs(LowPower* low_power, bool sleep) {
    const LowPowerOutputs& out = low_power->outputs;
    // A context set in the outputs replaces all three service handles; with a null one, each
    // function gets its own record.
    out.front_display_sleep(out.context ? out.context : low_power->front_display, sleep);
    out.back_display_sleep(out.context ? out.context : low_power->back_display, sleep);
    out.light_sensor_sleep(out.context ? out.context : low_power->light_sensor, sleep);
}

// The service's own outputs: the display and light-sensor services.
void front_display_output(void* record, bool sleep) {
    front_display_sleep_mode(static_cast<FrontDisplaySrv*>(record), sleep);
}
void back_display_output(void* record, bool sleep) {
    back_display_sleep_mode(static_cast<BackDisplaySrv*>(record), sleep);
}
void light_sensor_output(void* record, bool sleep) {
    // A refusal is logged and not passed back, so the message handler still records the new state.
    if(!light_sensor_sleep(static_cast<LightSensor*>(record), sleep)) {
        ORVO_LOG_W(TAG, "Light sensor did not take the %s request", sleep ? "sleep" : "wake");
    }
}

const LowPowerOutputs kServiceOutputs = {front_display_output, back_display_output, light_sensor_output, nullptr};

} // namespace

extern "C" {

LowPower* low_power_alloc_with_outputs(const LowPowerOutputs* outputs) {
    // All three are required because low_power_set_outputs() calls them without a null check.
    orvo_check(outputs && outputs->front_display_sleep && outputs->back_display_sleep && outputs->light_sensor_sleep);
    auto* low_power = static_cast<LowPower*>(orvo_calloc(1, sizeof(LowPower)));
    low_power->api_queue = orvo_message_queue_alloc(LOW_POWER_QUEUE_SIZE, sizeof(uint8_t));
    low_power->outputs = *outputs;
    // Starts with one hold, so the devices stay awake until somebody unlocks. A lock that comes
    // first makes it 2, and then two unlocks are needed.
    low_power->lock_count = 1;
    low_power->in_low_power = false;
    return low_power;
}

void low_power_handle_message(LowPower* low_power, uint8_t message) {
    switch(message) {
    case LowPowerApiMessageLock:
        low_power->lock_count++;
        // Just the lock that ends sleep touches the outputs; going from 1 to 2 changes the count
        // alone.
        if(low_power->in_low_power) {
            low_power_set_outputs(low_power, false);
            low_power->in_low_power = false;
        }
        break;
    case LowPowerApiMessageUnlock:
        // Surplus unlocks stop at 0 and are not owed later: unlock, unlock, lock gives 1, 0, 0, 1
        // and ends awake.
        if(low_power->lock_count > 0) low_power->lock_count--;
        // The flag keeps an unlock at 0 from sending the sleep request again.
        if(low_power->lock_count == 0 && !low_power->in_low_power) {
            low_power_set_outputs(low_power, true);
            low_power->in_low_power = true;
        }
        break;
    default:
        orvo_crash("Invalid LowPowerApiMessage value");
    }
}

void low_power_run(LowPower* low_power) {
    for(;;) {
        uint8_t message = 0;
        orvo_check(orvo_message_queue_get(low_power->api_queue, &message, OrvoWaitForever) == OrvoStatusOk);
        low_power_handle_message(low_power, message);
    }
}

void low_power_lock(LowPower* low_power) {
    low_power_put(low_power, LowPowerApiMessageLock);
}

void low_power_unlock(LowPower* low_power) {
    low_power_put(low_power, LowPowerApiMessageUnlock);
}

int32_t low_power_srv(void* context) {
    (void)context;
    LowPower* low_power = low_power_alloc_with_outputs(&kServiceOutputs);
    low_power->light_sensor = orvo_record_open(RECORD_LIGHT_SENSOR);
    low_power->back_display = orvo_record_open(RECORD_BACK_DISPLAY);
    low_power->front_display = orvo_record_open(RECORD_FRONT_DISPLAY);
    // Published after the three handles are set, since a client may queue a request as soon as the
    // record exists. Requests made before the loop starts wait in the queue.
    orvo_record_create(RECORD_LOW_POWER, low_power);
    low_power_run(low_power);
    return 0;
}

} // extern "C"
