// Smart home settings: pairs the device with a Matter controller (the QR and manual codes while a
// commissioning window is open, then the commissioning's progress and outcome) and forgets every
// pairing after a confirmation, which resets Matter and reboots the device.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MATTER_SETTINGS_APPID "matter_settings"
/** The record of the moment up to which the owner has seen the commissioning outcome. */
#define RECORD_MATTER_SETTINGS_STATUS_ACK "matter_settings_status_ack"
/** The longest the application waits for the Matter service's answer to one request. */
#define MATTER_SETTINGS_REQUEST_TIMEOUT_MS 20000u

typedef struct {
    uint64_t user_knowledge_timestamp; /**< RTC time in ms since 1970 */
} MatterStatusAck;

int32_t matter_settings_entry(void* arg);

/** Marks the outcome known now: the RTC time in ms minus 500. */
void matter_settings_acknowledge_status(MatterStatusAck* ack);

#ifdef __cplusplus
}
#endif
