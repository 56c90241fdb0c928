// Placeholder of the power service: the record "power" with its event channel, a battery that is
// always ready and a plugged USB cable. On an orderly exit it publishes PowerEventShutdown so the
// services that sync on it (storage) do; power_reboot resets the board.
#include "power.h"

#include <atomic>
#include <cstdlib>

#include <core/check.h>
#include <core/event_flag.h>
#include <core/log.h>
#include <core/record.h>

#include <orvo_hal_power.h>

#define TAG "PowerPlaceholder"

struct Power {
    OrvoPubSub* event_pubsub;
};

namespace {
// Set once by the service thread; read by the power-off path on the host's signal thread.
std::atomic<Power*> instance{nullptr};
std::atomic<bool> shutdown_published{false};

void on_exit() {
    power_placeholder_publish_shutdown();
}
} // namespace

extern "C" {

OrvoPubSub* power_get_pubsub(Power* power) {
    orvo_check(power);
    return power->event_pubsub;
}

void power_reboot(Power* power, PowerRebootMode mode) {
    orvo_check(power);
    if(mode == PowerRebootNormal917) return;
    power_placeholder_publish_shutdown();
    ORVO_LOG_I(TAG, "Reboot");
    orvo_hal_power_reset();
}

bool power_off(Power* power) {
    orvo_check(power);
    return !power_is_usb_connected(power);
}

bool power_is_usb_connected(Power* power) {
    orvo_check(power);
    return true;
}

bool power_is_battery_ready(Power* power) {
    orvo_check(power);
    return true;
}

void power_placeholder_publish_shutdown(void) {
    Power* power = instance.load();
    if(!power || shutdown_published.exchange(true)) return;
    const PowerEvent event = {PowerEventShutdown};
    orvo_pubsub_publish(power->event_pubsub, &event);
}

void power_placeholder_on_system_start(void) {
    if(instance.load()) return;
    Power* power = new Power{orvo_pubsub_alloc()};
    orvo_record_create(RECORD_POWER, power);
    instance.store(power);
    std::atexit(on_exit);
    ORVO_LOG_I(TAG, "Placeholder power record");
}

void power_on_orderly_power_off(void) {
    power_placeholder_publish_shutdown();
}

int32_t power_srv_app(void* context) {
    (void)context;
    power_placeholder_on_system_start();
    // Nothing to sample: the thread only keeps the service row alive.
    OrvoEventFlag* idle = orvo_event_flag_alloc();
    for(;;) orvo_event_flag_wait(idle, 1, OrvoFlagWaitAny, OrvoWaitForever);
    return 0;
}

} // extern "C"
