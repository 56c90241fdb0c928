// Input service: the keys, the encoder and the five-position mode switch, as read by the network
// co-processor and reported over the co-processor link's Input channel.
//
// Each report becomes InputEvents with short, long and repeat detection, broadcast on the
// publish/subscribe channel of record "input_events". The mode-switch position is an observable
// state. Record "input" is the service object for the calls below.
#pragma once

#include <core/pubsub.h>
#include <core/state.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_INPUT "input"
#define RECORD_INPUT_EVENTS "input_events"

/** Keys. Up and Down are the encoder's two directions; Kivo..Settings the mode switch's positions. */
typedef enum : uint8_t {
    InputKeyUp = 0,
    InputKeyDown = 1,
    InputKeyRight = 2,
    InputKeyLeft = 3,
    InputKeyOk = 4,
    InputKeyBack = 5,
    InputKeyStart = 6,
    InputKeyKivo = 7,
    InputKeyCustom = 8,
    InputKeyOff = 9,
    InputKeyApps = 10,
    InputKeySettings = 11,
    InputKeyMAX = 12,
} InputKey;

typedef enum : uint8_t {
    InputTypePress = 0, /**< the key went down */
    InputTypeRelease = 1, /**< the key went up */
    InputTypeShort = 2, /**< released before the long-press mark */
    InputTypeLong = 3, /**< held for 300 ms */
    InputTypeRepeat = 4, /**< still held: every 150 ms after Long */
    InputTypeMAX = 5,
} InputType;

/** Sources of InputEvent.sequence_source. */
#define INPUT_SEQUENCE_SOURCE_HARDWARE 0
#define INPUT_SEQUENCE_SOURCE_SOFTWARE 1

/** The message on "input_events". */
typedef struct {
    InputKey key;
    InputType type;
    uint8_t sequence_source; /**< 0: made by the input service; 1: injected by the "input" command */
    uint32_t sequence_number; /**< number of the press the event belongs to; 0 for injected events */
} InputEvent;

typedef enum : uint8_t {
    InputSwitchPositionKivo = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
    InputSwitchPositionMAX = 5, /**< position not known yet */
} InputSwitchPosition;

/** Devices of the co-processor's input message. */
typedef enum : uint8_t {
    InputDeviceButton = 0,
    InputDeviceSwitch = 1,
    InputDeviceEncoder = 2,
    InputDeviceMAX = 3,
} InputDevice;

typedef enum : uint8_t {
    InputButtonOk = 0,
    InputButtonBack = 1,
    InputButtonStart = 2,
} InputButton;

typedef enum : uint8_t {
    InputActionPress = 0,
    InputActionRelease = 1,
} InputAction;

/** The 4-byte message that the co-processor sends on the Input channel, one per frame. */
typedef struct __attribute__((packed)) {
    uint8_t device; /**< InputDevice */
    uint8_t padding;
    union __attribute__((packed)) {
        struct __attribute__((packed)) {
            uint8_t button; /**< InputButton */
            uint8_t action; /**< InputAction */
        } button_event;
        uint8_t switch_position; /**< InputSwitchPosition */
        int16_t encoder_delta; /**< little-endian; one message per detent */
    };
} InputCommonEvent;

typedef struct Input Input;

/** Raises the key's press; callable from any thread. */
void input_key_press(Input* input, InputKey key);

/** Raises the key's release; callable from any thread. */
void input_key_release(Input* input, InputKey key);

/** Raises press and release at once: the events of a quick physical press (Press, Short, Release). */
void input_key_toggle(Input* input, InputKey key);

/** The state holding the mode switch's InputSwitchPosition (one byte). */
OrvoState* input_get_switch_pos(Input* input);

/** "InputKeyUp" ... "InputKeySettings"; any other value stops the system. */
const char* input_get_key_name(InputKey key);

/** "InputTypePress" ... "InputTypeRepeat"; any other value stops the system. */
const char* input_get_type_name(InputType type);

/** Service entry (thread "InputSrv"). Never returns. */
int32_t input_srv(void* p);

#ifdef __cplusplus
}
#endif
