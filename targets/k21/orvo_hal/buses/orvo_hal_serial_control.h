// Serial control: the thread that owns the six port handles, hands them out one user at a time,
// and routes the system log to the configured log port whenever nobody else holds it.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <toolbox/api_lock.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/thread.h>

#include "orvo_hal_serial.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORVO_HAL_SERIAL_CONTROL_LOG_MIN_BAUD 9600u
#define ORVO_HAL_SERIAL_CONTROL_LOG_MAX_BAUD 4000000u

typedef struct {
    OrvoHalSerialHandle handles[OrvoHalSerialIdMax];
    OrvoMessageQueue* queue;
    OrvoThread* thread;
    OrvoHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    OrvoLogHandler log_handler;
    OrvoHalSerialHandle* log_serial; /**< the port carrying the log, or NULL */
} OrvoHalSerialControl;

typedef enum : uint8_t {
    OrvoHalSerialControlMessageTypeStop = 0,
    OrvoHalSerialControlMessageTypeAcquire = 1,
    OrvoHalSerialControlMessageTypeRelease = 2,
    OrvoHalSerialControlMessageTypeIsBusy = 3,
    OrvoHalSerialControlMessageTypeLogging = 4,
} OrvoHalSerialControlMessageType;

/** 16 bytes on the chip; pointers make it 32 on this host (the queue holds sizeof of it). */
typedef struct {
    OrvoHalSerialControlMessageType type;
    OrvoApiLock api_lock;
    void* input;
    void* output;
} OrvoHalSerialControlMessage;

typedef struct {
    OrvoHalSerialId id;
    uint32_t baud_rate;
} OrvoHalSerialControlMessageInputLogging;

/** Each handler takes (input, output) and returns whether the thread keeps running. */
typedef bool (*OrvoHalSerialControlHandler)(void* input, void* output);
extern const OrvoHalSerialControlHandler orvo_hal_serial_control_handlers[5];

void orvo_hal_serial_control_init(void);
/** Stops the thread (after what is queued), gives the log port up and frees everything. */
void orvo_hal_serial_control_deinit(void);
/** NULL when the port is in use. The caller then initialises the port itself. */
OrvoHalSerialHandle* orvo_hal_serial_control_acquire(OrvoHalSerialId id);
void orvo_hal_serial_control_release(OrvoHalSerialHandle* handle);
bool orvo_hal_serial_control_is_busy(OrvoHalSerialId id);
/** id OrvoHalSerialIdMax: no log port. 9600 to 4,000,000 baud. */
void orvo_hal_serial_control_set_logging_config(OrvoHalSerialId id, uint32_t baud_rate);

#ifdef __cplusplus
}
#endif
