// Input service internals: the object behind record "input". Private to the service, its command
// and its tests.
#pragma once

#include "input.h"

#include <cli/cli_registry.h>
#include <core/event_loop.h>
#include <core/message_queue.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Custom-event bit of a key's press; the release bit is INPUT_RELEASE_BIT(key). */
#define INPUT_PRESS_BIT(key) (1UL << (uint32_t)(key))
#define INPUT_RELEASE_BIT(key) (1UL << ((uint32_t)(key) + (uint32_t)InputKeyMAX))

/** Period of a held key's press timer, and the ticks after which a press is Long. */
#define INPUT_PRESS_TIMER_PERIOD_MS 150U
#define INPUT_LONG_PRESS_COUNTS 2U
/** Key events waiting for the service's loop, in the order they came (presses, releases and
 * toggles: encoder detents and switch reports). */
#define INPUT_KEY_QUEUE_SIZE 32U
/** How long a key event waits for room in a full key queue before it is raised as bits instead. */
#define INPUT_KEY_QUEUE_PUT_TIMEOUT_MS 100U
/** One entry of the key queue: the key in the low four bits, what happened above them. */
#define INPUT_KEY_QUEUE_PRESS 0x10U
#define INPUT_KEY_QUEUE_RELEASE 0x20U
#define INPUT_KEY_QUEUE_TOGGLE (INPUT_KEY_QUEUE_PRESS | INPUT_KEY_QUEUE_RELEASE)
#define INPUT_KEY_QUEUE_KEY_MASK 0x0FU
/** Without a report from the co-processor the switch position is taken as Kivo after this time. */
#define INPUT_SWITCH_STARTUP_TIMEOUT_MS 1500U

typedef struct InputPinState {
    OrvoEventLoopTimer* press_timer; /**< periodic, runs while the key is held */
    uint32_t sequence; /**< number of the key's current press */
    InputKey key;
    uint8_t press_counter; /**< timer ticks seen during the current press */
    Input* input;
} InputPinState;

struct Input {
    OrvoPubSub* event_pubsub; /**< record "input_events" */
    OrvoState* switch_pos; /**< one InputSwitchPosition byte */
    OrvoEventLoop* event_loop;
    OrvoEventLoopTimer* switch_startup_timer;
    InputPinState* pin_states; /**< InputKeyMAX entries, indexed by InputKey */
    OrvoMessageQueue* key_queue; /**< key events (one byte each), in the order they came */
    uint32_t sequence; /**< the last press number handed out */
    uint32_t started_at; /**< tick at which the service started */
};

/** The link's receive callback of channel Input: one 4-byte InputCommonEvent per call. */
void input_intercom_rx_callback(const void* data, size_t size, void* context);

/** The "input" console command. */
void input_cli_command(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
