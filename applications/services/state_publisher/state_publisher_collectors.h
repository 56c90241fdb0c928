// What each source's change becomes in the state stream: one update per change, filled from the
// source's value. Every function answers a new update (owned by the caller) or none.
#pragma once

#include "state_publisher.h"

#include <brightness_control.h>
#include <input.h>
#include <kivo_timer_format.h>
#include <power.h>

/** Press events of every key the device has, releases of Ok, Back and Start; none for the rest.
 * Right and Left (which the console can inject but the device does not have) give none. */
QVX_State_StateUpdate* collect_input(const InputEvent* event);
QVX_State_StateUpdate* collect_power(const PowerInfo* info);
/** Auto gives automatic, Manual gives manual with the setting; another mode stops the system. */
QVX_State_StateUpdate* collect_brightness(const BrightnessControlState* state);
QVX_State_StateUpdate* collect_device_name(const char* name);
QVX_State_StateUpdate* collect_kivo_timer(const KivoTimerSnapshot* snapshot);
/** Two profiles, slot 0 then slot 1, with the slots' names. */
QVX_State_StateUpdate* collect_kivo_timer_profiles(const KivoTimerProfile profiles[2], const char* const names[2]);
