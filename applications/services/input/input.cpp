// The input service: co-processor input reports in, Press/Release/Short/Long/Repeat events out.
#include "input_internal.h"

#include <intercom.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/message_queue.h>
#include <core/record.h>

#include <cstring>

#define TAG "Input"

static_assert(sizeof(InputEvent) == 8, "the GUI's input queue holds 8-byte events");
static_assert(sizeof(InputCommonEvent) == 4, "the co-processor sends 4-byte input messages");
static_assert(2 * InputKeyMAX <= 32, "press and release bits of every key fit the custom events");

namespace {

const char* const kKeyNames[InputKeyMAX] = {
    "InputKeyUp",    "InputKeyDown", "InputKeyRight",  "InputKeyLeft", "InputKeyOk",   "InputKeyBack",
    "InputKeyStart", "InputKeyKivo", "InputKeyCustom", "InputKeyOff",  "InputKeyApps", "InputKeySettings",
};

const char* const kTypeNames[InputTypeMAX] = {
    "InputTypePress", "InputTypeRelease", "InputTypeShort", "InputTypeLong", "InputTypeRepeat",
};

bool input_is_switch_key(InputKey key) {
    return key >= InputKeyKivo && key <= InputKeySettings;
}

void input_publish(Input* input, InputKey key, InputType type, uint32_t sequence) {
    InputEvent event{};
    event.key = key;
    event.type = type;
    event.sequence_source = INPUT_SEQUENCE_SOURCE_HARDWARE;
    event.sequence_number = sequence;
    orvo_pubsub_publish(input->event_pubsub, &event);
}

void input_set_switch_position(Input* input, InputSwitchPosition position) {
    const uint8_t value = position;
    orvo_state_set(input->switch_pos, &value);
}

// Every 150 ms while the key is held: Long at the second tick, then Repeat at every tick after it.
void input_press_timer_callback(void* context) {
    auto* pin = static_cast<InputPinState*>(context);
    pin->press_counter++;
    if(pin->press_counter == INPUT_LONG_PRESS_COUNTS) {
        input_publish(pin->input, pin->key, InputTypeLong, pin->sequence);
    } else if(pin->press_counter > INPUT_LONG_PRESS_COUNTS) {
        pin->press_counter = INPUT_LONG_PRESS_COUNTS;
        input_publish(pin->input, pin->key, InputTypeRepeat, pin->sequence);
    }
}

void input_switch_startup_timer_callback(void* context) {
    auto* input = static_cast<Input*>(context);
    uint8_t position = InputSwitchPositionMAX;
    orvo_state_get(input->switch_pos, &position);
    if(position == InputSwitchPositionMAX) {
        ORVO_LOG_I(TAG, "No switch position reported, assuming Kivo");
        input_set_switch_position(input, InputSwitchPositionKivo);
    }
}

void input_handle_press(Input* input, InputKey key) {
    InputPinState* pin = &input->pin_states[key];
    input->sequence++;
    pin->sequence = input->sequence;
    orvo_event_loop_timer_start(pin->press_timer, INPUT_PRESS_TIMER_PERIOD_MS);
    if(input_is_switch_key(key)) {
        input_set_switch_position(input, static_cast<InputSwitchPosition>(key - InputKeyKivo));
    }
    input_publish(input, key, InputTypePress, pin->sequence);
}

void input_handle_release(Input* input, InputKey key) {
    InputPinState* pin = &input->pin_states[key];
    orvo_event_loop_timer_stop(pin->press_timer);
    if(pin->press_counter < INPUT_LONG_PRESS_COUNTS) {
        input_publish(input, key, InputTypeShort, pin->sequence);
    }
    pin->press_counter = 0;
    input_publish(input, key, InputTypeRelease, pin->sequence);
}

// The press and release bits of key events that found the queue full, key by key; a key's press
// before its release.
void input_custom_event_callback(uint32_t events, void* context) {
    auto* input = static_cast<Input*>(context);
    for(uint8_t k = 0; k < InputKeyMAX; k++) {
        const auto key = static_cast<InputKey>(k);
        if(events & INPUT_PRESS_BIT(key)) input_handle_press(input, key);
        if(events & INPUT_RELEASE_BIT(key)) input_handle_release(input, key);
    }
}

// Key events in the order they came: a press, a release, or a toggle (a whole press cycle), so a
// click followed by an encoder detent stays a click and then a step, two detents (or two switch
// reports) that arrive before the loop runs stay two, and the switch ends where it was put.
void input_key_queue_callback(OrvoEventLoopObject*, void* context) {
    auto* input = static_cast<Input*>(context);
    uint8_t entry = 0;
    while(orvo_message_queue_get(input->key_queue, &entry, 0) == OrvoStatusOk) {
        const auto key = static_cast<InputKey>(entry & INPUT_KEY_QUEUE_KEY_MASK);
        if(entry & INPUT_KEY_QUEUE_PRESS) input_handle_press(input, key);
        if(entry & INPUT_KEY_QUEUE_RELEASE) input_handle_release(input, key);
    }
}

// Queues a key event. A full queue is waited on for a moment (the loop takes events at once, so
// it fills only while the loop is held up); still full, the event is raised as the key's
// custom-event bits instead (merged with any of the same key not yet taken, and no longer ordered
// with the queue).
void input_key_event(Input* input, InputKey key, uint8_t what) {
    orvo_check(input);
    orvo_check(key < InputKeyMAX);
    const uint8_t entry = static_cast<uint8_t>(what | key);
    const uint32_t wait = orvo_kernel_is_irq_or_masked() ? 0 : orvo_ms_to_ticks(INPUT_KEY_QUEUE_PUT_TIMEOUT_MS);
    if(orvo_message_queue_put(input->key_queue, &entry, wait) != OrvoStatusOk) {
        uint32_t bits = 0;
        if(what & INPUT_KEY_QUEUE_PRESS) bits |= INPUT_PRESS_BIT(key);
        if(what & INPUT_KEY_QUEUE_RELEASE) bits |= INPUT_RELEASE_BIT(key);
        orvo_event_loop_set_custom_event(input->event_loop, bits);
    }
}

Input* input_alloc() {
    auto* input = static_cast<Input*>(orvo_malloc(sizeof(Input)));
    input->event_pubsub = orvo_pubsub_alloc();
    input->event_loop = orvo_event_loop_alloc();
    input->sequence = 0;
    orvo_record_create(RECORD_INPUT_EVENTS, input->event_pubsub);

    input->pin_states = static_cast<InputPinState*>(orvo_malloc(sizeof(InputPinState) * InputKeyMAX));
    for(uint8_t k = 0; k < InputKeyMAX; k++) {
        InputPinState* pin = &input->pin_states[k];
        pin->key = static_cast<InputKey>(k);
        pin->sequence = 0;
        pin->press_counter = 0;
        pin->input = input;
        pin->press_timer = orvo_event_loop_timer_alloc(input->event_loop, input_press_timer_callback,
                                                       OrvoEventLoopTimerTypePeriodic, pin);
    }
    orvo_event_loop_set_custom_event_callback(input->event_loop, input_custom_event_callback, input);
    static_assert(InputKeyMAX <= INPUT_KEY_QUEUE_KEY_MASK + 1, "a key fits the queue entry's low bits");
    input->key_queue = orvo_message_queue_alloc(INPUT_KEY_QUEUE_SIZE, sizeof(uint8_t));
    orvo_event_loop_subscribe_message_queue(input->event_loop, input->key_queue, OrvoEventLoopEventIn,
                                            input_key_queue_callback, input);

    input->switch_pos = orvo_state_alloc(sizeof(uint8_t));
    input_set_switch_position(input, InputSwitchPositionMAX);
    input->switch_startup_timer = orvo_event_loop_timer_alloc(input->event_loop, input_switch_startup_timer_callback,
                                                              OrvoEventLoopTimerTypeOnce, input);
    // Started in input_srv: loop timers count from when the loop runs, which is after the link is
    // up, and the time spent waiting for the link counts too.
    input->started_at = orvo_get_tick();

    orvo_record_create(RECORD_INPUT, input);
    return input;
}

} // namespace

extern "C" void input_intercom_rx_callback(const void* data, size_t size, void* context) {
    auto* input = static_cast<Input*>(context);
    if(size != sizeof(InputCommonEvent)) {
        // Outside the protocol: dropped, the link carries on.
        ORVO_LOG_W(TAG, "Dropped input message of %u bytes", static_cast<unsigned>(size));
        return;
    }
    InputCommonEvent message;
    std::memcpy(&message, data, sizeof(message));
    switch(message.device) {
    case InputDeviceButton: {
        if(message.button_event.button > InputButtonStart) {
            ORVO_LOG_W(TAG, "Dropped unknown button %u", message.button_event.button);
            return;
        }
        const auto key = static_cast<InputKey>(InputKeyOk + message.button_event.button);
        if(message.button_event.action == InputActionPress) {
            input_key_press(input, key);
        } else {
            input_key_release(input, key);
        }
        break;
    }
    case InputDeviceSwitch:
        if(message.switch_position >= InputSwitchPositionMAX) {
            ORVO_LOG_W(TAG, "Dropped unknown switch position %u", message.switch_position);
            return;
        }
        input_key_toggle(input, static_cast<InputKey>(InputKeyKivo + message.switch_position));
        break;
    case InputDeviceEncoder: {
        const int16_t delta = static_cast<int16_t>(static_cast<uint16_t>(reinterpret_cast<const uint8_t*>(data)[2]) |
                                                   static_cast<uint16_t>(reinterpret_cast<const uint8_t*>(data)[3]) << 8);
        // One detent per message, whatever the size of the delta; a delta of 0 is no movement.
        if(delta > 0) {
            input_key_toggle(input, InputKeyUp);
        } else if(delta < 0) {
            input_key_toggle(input, InputKeyDown);
        }
        break;
    }
    default:
        ORVO_LOG_W(TAG, "Dropped input message of unknown device %u", message.device);
        break;
    }
}

extern "C" void input_key_press(Input* input, InputKey key) {
    input_key_event(input, key, INPUT_KEY_QUEUE_PRESS);
}

extern "C" void input_key_release(Input* input, InputKey key) {
    input_key_event(input, key, INPUT_KEY_QUEUE_RELEASE);
}

extern "C" void input_key_toggle(Input* input, InputKey key) {
    input_key_event(input, key, INPUT_KEY_QUEUE_TOGGLE);
}

extern "C" OrvoState* input_get_switch_pos(Input* input) {
    orvo_check(input);
    return input->switch_pos;
}

extern "C" const char* input_get_key_name(InputKey key) {
    orvo_check(key < InputKeyMAX);
    return kKeyNames[key];
}

extern "C" const char* input_get_type_name(InputType type) {
    orvo_check(type < InputTypeMAX);
    return kTypeNames[type];
}

extern "C" int32_t input_srv(void* p) {
    (void)p;
    Input* input = input_alloc();
    auto* intercom = static_cast<Intercom*>(orvo_record_open(RECORD_INTERCOM));
    // Blocks until the link is up; the channel stays open for the whole run.
    intercom_channel_open(intercom, IntercomChannelIdInput, input_intercom_rx_callback, input);
    // The switch's start-up time runs from the service's start, not from the link's.
    const uint32_t waited = orvo_get_tick() - input->started_at;
    orvo_event_loop_timer_start(input->switch_startup_timer,
                                waited >= INPUT_SWITCH_STARTUP_TIMEOUT_MS ? 0 : INPUT_SWITCH_STARTUP_TIMEOUT_MS - waited);
    orvo_event_loop_run(input->event_loop);
    orvo_crash("Input service loop ended");
    return 0;
}
