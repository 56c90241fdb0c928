/*
 * Runs one thread that owns the port handles and handles every request in turn, so the port and
 * log state needs no lock of its own. A public function checks its arguments, then send() queues a
 * message and waits while the thread looks the handler up by message type and runs it. The log
 * follows the configured port: acquiring that port takes the log off it, releasing it puts the log
 * back. Init must come first, and deinit ends the thread before it frees the state.
 */
#include "orvo_hal_serial_control.h"

#include <core/check.h>
#include <core/memmgr.h>

#define TAG "SerialControl"

namespace {

constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kStackSize = 768;

// NULL outside the span from init to deinit; the public functions check it for that reason.
OrvoHalSerialControl* control = NULL;

// context is the handle that move_log registered. The wait has no limit, so whoever writes a log
// line is held until the port has taken it.
void log_callback(const uint8_t* data, size_t size, void* context) {
    if(size == 0) return;
    orvo_hal_serial_tx((OrvoHalSerialHandle*)context, data, size, OrvoWaitForever);
}

// Moves the log to `handle` (NULL: nowhere)
void move_log(OrvoHalSerialHandle* handle) {
    if(control->log_serial) {
        // The handler goes before the port does, otherwise a log line could reach a port that is
        // already torn down.
        orvo_log_remove_handler(control->log_handler);
        orvo_hal_serial_deinit(control->log_serial);
        control->log_serial = NULL;
    }
    if(handle) {
        control->log_serial = handle;
        // Init before the handler is added, for the same reason. Moving the log to the port it is
        // already on works because the block above has deinitialised it.
        orvo_hal_serial_init(handle, control->log_config_serial_baud_rate);
        control->log_handler = OrvoLogHandler{log_callback, handle};
        orvo_log_add_handler(control->log_handler);
    }
}

// The one handler that returns false; with nothing left in the queue that ends the thread's loop.
bool handle_stop(void*, void*) {
    return false;
}

bool handle_acquire(void* input, void* output) {
    const OrvoHalSerialId id = *(const OrvoHalSerialId*)input;
    OrvoHalSerialHandle** out = (OrvoHalSerialHandle**)output;
    OrvoHalSerialHandle* handle = &control->handles[id];
    if(handle->in_use) {
        *out = NULL;
        return true;
    }
    // Takes the log off, so the new user gets a port that is not initialised. The configured id
    // stays as it is, which lets handle_release bring the log back.
    if(id == control->log_config_serial_id) move_log(NULL);
    handle->in_use = true;
    *out = handle;
    return true;
}

bool handle_release(void* input, void*) {
    OrvoHalSerialHandle* handle = (OrvoHalSerialHandle*)input;
    orvo_assert(handle->in_use);
    // Harmless if the user never initialised the port. It has to precede move_log, which
    // initialises the port again and would stop the system on one still set up.
    orvo_hal_serial_deinit(handle);
    handle->in_use = false;
    if(handle->id == control->log_config_serial_id) move_log(handle);
    return true;
}

bool handle_is_busy(void* input, void* output) {
    const OrvoHalSerialId id = *(const OrvoHalSerialId*)input;
    *(bool*)output = control->handles[id].in_use;
    return true;
}

bool handle_logging(void* input, void*) {
    const auto* config = (const OrvoHalSerialControlMessageInputLogging*)input;
    // Stored even when the port is in use: the log is then off until handle_release finds the id
    // here.
    control->log_config_serial_id = config->id;
    control->log_config_serial_baud_rate = config->baud_rate;
    // OrvoHalSerialIdMax fails the first test, so it never indexes handles and simply turns the
    // log off.
    if(config->id < OrvoHalSerialIdMax && !control->handles[config->id].in_use) {
        move_log(&control->handles[config->id]);
    } else {
        move_log(NULL);
    }
    return true;
}

int32_t control_thread(void*) {
    bool running = true;
    while(running || orvo_message_queue_get_count(control->queue) > 0) {
        OrvoHalSerialControlMessage message = {};
        orvo_check(orvo_message_queue_get(control->queue, &message, OrvoWaitForever) == OrvoStatusOk);
        // The type indexes the handler table, so it is bounded first.
        orvo_check(message.type <= OrvoHalSerialControlMessageTypeLogging);
        running = orvo_hal_serial_control_handlers[message.type](message.input, message.output);
        // Unlocked only after the handler has run: the waiting caller may then read its output.
        if(message.api_lock) api_lock_unlock(message.api_lock);
    }
    return 0;
}

// Since this returns only after the handler has run, input and output may point to the caller's
// locals. Calling it on the control thread would wait for itself forever.
void send(OrvoHalSerialControlMessageType type, void* input, void* output) {
    orvo_check(control, "Serial control is not initialized");
    OrvoHalSerialControlMessage message = {type, api_lock_alloc_locked(), input, output};
    orvo_check(orvo_message_queue_put(control->queue, &message, OrvoWaitForever) == OrvoStatusOk);
    api_lock_wait_unlock_and_free(message.api_lock);
}

} // namespace

// Indexed by OrvoHalSerialControlMessageType, so the order must match that enum.
const OrvoHalSerialControlHandler orvo_hal_serial_control_handlers[5] = {
    handle_stop, handle_acquire, handle_release, handle_is_busy, handle_logging,
};

extern "C" void orvo_hal_serial_control_init(void) {
    orvo_check(control == NULL);
    // Zeroed memory leaves log_serial NULL, so the first move_log has nothing to tear down.
    control = (OrvoHalSerialControl*)orvo_calloc(1, sizeof(OrvoHalSerialControl));
    for(uint8_t i = 0; i < OrvoHalSerialIdMax; i++) {
        control->handles[i] = OrvoHalSerialHandle{(OrvoHalSerialId)i, false};
    }
    control->queue = orvo_message_queue_alloc(kQueueLength, sizeof(OrvoHalSerialControlMessage));
    control->thread = orvo_thread_alloc_ex("SerialControlDriver", kStackSize, control_thread, NULL);
    orvo_thread_set_priority(control->thread, OrvoThreadPriorityHighest);
    control->log_config_serial_id = OrvoHalSerialIdMax;
    orvo_thread_start(control->thread);
    // Needs the running thread, as it waits for the answer.
    orvo_hal_serial_control_set_logging_config(OrvoHalSerialIdUsart6, 230400);
}

extern "C" void orvo_hal_serial_control_deinit(void) {
    orvo_check(control, "Serial control is not initialized");
    OrvoHalSerialControlMessageInputLogging none = {OrvoHalSerialIdMax, control->log_config_serial_baud_rate};
    // The log port is given up while the thread still runs; the stop message comes after it.
    send(OrvoHalSerialControlMessageTypeLogging, &none, NULL);
    send(OrvoHalSerialControlMessageTypeStop, NULL, NULL);
    orvo_thread_join(control->thread);
    orvo_thread_free(control->thread);
    orvo_message_queue_free(control->queue);
    orvo_free(control);
    control = NULL;
}

extern "C" OrvoHalSerialHandle* orvo_hal_serial_control_acquire(OrvoHalSerialId id) {
    orvo_check(control, "Serial control is not initialized");
    orvo_check(id < OrvoHalSerialIdMax);
    OrvoHalSerialHandle* handle = NULL;
    send(OrvoHalSerialControlMessageTypeAcquire, &id, &handle);
    return handle;
}

extern "C" void orvo_hal_serial_control_release(OrvoHalSerialHandle* handle) {
    orvo_check(control, "Serial control is not initialized");
    orvo_check(handle);
    send(OrvoHalSerialControlMessageTypeRelease, handle, NULL);
}

extern "C" bool orvo_hal_serial_control_is_busy(OrvoHalSerialId id) {
    orvo_check(control, "Serial control is not initialized");
    orvo_check(id < OrvoHalSerialIdMax);
    bool busy = false;
    send(OrvoHalSerialControlMessageTypeIsBusy, &id, &busy);
    return busy;
}

extern "C" void orvo_hal_serial_control_set_logging_config(OrvoHalSerialId id, uint32_t baud_rate) {
    orvo_check(control, "Serial control is not initialized");
    // Max is allowed here, unlike in acquire, and means no log port. The rate must be valid even
    // then.
    orvo_check(id <= OrvoHalSerialIdMax);
    orvo_check(baud_rate >= ORVO_HAL_SERIAL_CONTROL_LOG_MIN_BAUD && baud_rate <= ORVO_HAL_SERIAL_CONTROL_LOG_MAX_BAUD);
    orvo_check(orvo_hal_serial_is_baud_rate_supported(NULL, baud_rate));
    OrvoHalSerialControlMessageInputLogging input = {id, baud_rate};
    send(OrvoHalSerialControlMessageTypeLogging, &input, NULL);
}
