// The power service's record and messages. Private to the power service.
#pragma once

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/semaphore.h>
#include <core/thread.h>

#include <atomic>
#include <toolbox/api_lock.h>

#include "power.h"
#include "power_bat_cal.h"
#include "power_usb_pd_internal.h"

typedef enum : uint8_t {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeLimit = 6,
    PowerMessageTypeSetChargeCurrent = 7,
    PowerMessageTypePdGetInfo = 8,
    PowerMessageTypePdRequest = 9,
    PowerMessageTypeLoadBatCal = 10,
    PowerMessageTypeUsbPdUpdate = 11,
} PowerMessageType;

typedef struct {
    uint8_t type;
    OrvoApiLock lock; /**< NULL when the caller does not wait */
    union {
        PowerRebootMode reboot_mode;
        PowerInfo* power_info;
        PowerPdInfo* pd_info;
        bool* param_bool;
        int* param_int;
        char* param_str_owned; /**< heap copy, freed by the service */
        struct {
            uint32_t voltage;
            uint32_t current;
        } pd_mode;
    };
} PowerMessage;

struct Power {
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* message_queue;
    OrvoSemaphore* gpio_semaphore;
    PowerUsbPd* usb_pd;
    OrvoPubSub* event_pubsub;
    struct {
        bool charger_alive;
        bool battery_ready;
        bool usb_connected;
        bool pd_initialized;
    } state;
    PowerInfo info;
    /** A copy of `info` the service keeps current after each of its steps, so readers on other
     * threads get the figures without a round trip through the service's queue. */
    PowerInfo published_info;
    OrvoMutex* published_lock;
    PowerPdInfo pd_info;
    uint32_t input_current_limit;
    uint32_t charger_current_limit;
    bool charger_enabled;
    PowerBatteryState battery_state;
    const PowerBatCalibration* bat_cal;
    bool tried_to_load_storage_cal;
    float charge_last;
    bool settings_first_loaded;
    PowerSettings settings;
    bool shipping_mode_wait;
    /** The charge limit switched charging off (lifting the limit switches it on again). */
    bool charge_limited;
    /** A PD contract reported while the service's own queue was full (the sink runs in the
     * service thread, which must not wait for its own queue): handled from the loop, latest wins. */
    bool pd_update_pending;
    std::atomic<uint32_t> pd_updates_queued; /**< UsbPdUpdate messages in the queue (older than the pending one) */
    OrvoThreadId thread_id; /**< the service thread (set by power_run) */
    uint32_t pd_update_voltage;
    uint32_t pd_update_current;
};

#define POWER_MESSAGE_QUEUE_SIZE 4u
#define POWER_TICK_MS 1000u
#define POWER_CHARGE_VOLTAGE_LIMIT_MV 4200u
