// What each source's change becomes in the state stream: one update per change, filled from the
// source's value. Every function answers a new update (owned by the caller) or none.
#pragma once

#include "state_publisher.h"

#include <ble.h>
#include <brightness_control.h>
#include <input.h>
#include <kivo_timer_format.h>
#include <matter.h>
#include <power.h>
#include <updater.h>
#include <utz/utz.h>
#include <wifi.h>

#include <atomic>
#include <climits>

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
/** `volume` is the fraction 0..1; the update carries whole percent, rounded. */
QVX_State_StateUpdate* collect_audio(float volume);
/** Unknown gives unknown, Disconnected inactive, the rest active with the link and, for an IPv4
 * configuration, its one address entry. */
QVX_State_StateUpdate* collect_wifi_info(const WifiInfo* info);
/** Event, action and status of the updater's update state. A security mismatch goes out as
 * UNKNOWN_FAILURE: the stream has no value of its own for it, and it is a failure. */
QVX_State_StateUpdate* collect_update_state(const UpdaterUpdateState* state);
/** `available_version` is the version the check found (used only when a build is available). */
QVX_State_StateUpdate* collect_update_check(const UpdaterCheckState* state, const char* available_version);
QVX_State_StateUpdate* collect_autoupdate(const UpdaterSettings* settings);
/** The zone's name with the offset and the abbreviation in force at the UTC moment `utc_now`;
 * for a zone name the built-in table does not know, its stored offset and no abbreviation. */
QVX_State_StateUpdate* collect_time_settings(const utz_zone_t* zone, const DateTime* utc_now);

/** The offset (minutes) of the last time-zone update published; INT32_MIN before the first. */
struct TimeZoneWatch {
    std::atomic<int32_t> published_offset{INT32_MIN};
};
/** Notes the offset of a time-zone update about to be published. */
void time_zone_watch_note(TimeZoneWatch* watch, const QVX_State_StateUpdate* update);
/** The time-zone update for `utc_now` when the offset in force differs from the one last published
 * (daylight saving began or ended), noted as published; NULL while it is the same. */
QVX_State_StateUpdate* time_zone_watch_check(TimeZoneWatch* watch, const utz_zone_t* zone, const DateTime* utc_now);
QVX_State_StateUpdate* collect_matter(const MatterCommissionedFabrics* fabrics);
/** The status; the peer's address only while Connected. */
QVX_State_StateUpdate* collect_ble(const BleState* state);
