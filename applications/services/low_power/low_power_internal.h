// Low-power internals: the object behind record "low_power" and its outputs. Private to the service
// and its tests.
#pragma once

#include "low_power.h"

#include <core/message_queue.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LOW_POWER_QUEUE_SIZE 16u
#define LOW_POWER_PUT_TIMEOUT_MS 1000u

typedef enum : uint8_t {
    LowPowerApiMessageLock = 0,
    LowPowerApiMessageUnlock = 1,
} LowPowerApiMessage;

/** What entering and leaving low power switches, in this order: front display, back display, light
 * sensor. The service's own outputs call the display and light-sensor services; tests give theirs. */
typedef struct {
    void (*front_display_sleep)(void* context, bool sleep);
    void (*back_display_sleep)(void* context, bool sleep);
    void (*light_sensor_sleep)(void* context, bool sleep);
    void* context;
} LowPowerOutputs;

struct LowPower {
    OrvoMessageQueue* api_queue;
    void* light_sensor;
    void* back_display;
    void* front_display;
    LowPowerOutputs outputs;
    uint32_t lock_count;
    bool in_low_power;
};

/** Builds the service with these outputs (no records are opened). */
LowPower* low_power_alloc_with_outputs(const LowPowerOutputs* outputs);

/** Applies one message; any value but Lock and Unlock stops the system. */
void low_power_handle_message(LowPower* low_power, uint8_t message);

/** Serves the queue for ever. */
void low_power_run(LowPower* low_power);

#ifdef __cplusplus
}
#endif
