#include "power_test_record.h"

#include "power_internal.h"

#include <core/check.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <core/thread.h>

#include <atomic>
#include <mutex>

namespace {

Power* g_record = nullptr;
std::atomic<bool> g_battery_ready{true};
std::atomic<bool> g_usb_connected{false};
std::atomic<uint8_t> g_charge{0};
std::atomic<uint32_t> g_off_count{0};
std::atomic<uint32_t> g_reboot_count{0};
std::atomic<int> g_last_reboot{-1};

// Answers every call from the test's settings; a reboot or switch-off is only counted.
void answer(PowerMessage& msg) {
    switch(msg.type) {
    case PowerMessageTypeOff:
        g_off_count++;
        break;
    case PowerMessageTypeReboot:
        g_last_reboot = msg.reboot_mode;
        g_reboot_count++;
        break;
    case PowerMessageTypeGetInfo:
        *msg.power_info = PowerInfo{};
        msg.power_info->charge = g_charge;
        break;
    case PowerMessageTypePdGetInfo:
        *msg.pd_info = PowerPdInfo{};
        break;
    case PowerMessageTypeIsUsbConnected:
        *msg.param_bool = g_usb_connected;
        break;
    case PowerMessageTypeIsBatteryReady:
        *msg.param_bool = g_battery_ready;
        break;
    case PowerMessageTypeLoadBatCal:
        orvo_free(msg.param_str_owned);
        break;
    default:
        break;
    }
    if(msg.lock) api_lock_unlock(msg.lock);
}

int32_t serve(void*) {
    g_record = power_alloc();
    // This thread answers the queue itself: the service's loop (and its charger poll) never runs
    orvo_event_loop_unsubscribe(g_record->event_loop, (OrvoEventLoopObject*)g_record->message_queue);
    orvo_record_create(RECORD_POWER, g_record);
    for(;;) {
        PowerMessage msg;
        if(orvo_message_queue_get(g_record->message_queue, &msg, OrvoWaitForever) == OrvoStatusOk) answer(msg);
    }
}

} // namespace

extern "C" Power* power_test_record_create(void) {
    static std::once_flag once;
    std::call_once(once, [] {
        // On a firmware thread of its own, which serves for the rest of the process
        OrvoThread* thread = orvo_thread_alloc_ex("PowerSrv", 4096, serve, nullptr);
        orvo_thread_start(thread);
        orvo_record_open(RECORD_POWER);
        orvo_record_close(RECORD_POWER);
    });
    return g_record;
}

extern "C" void power_test_record_publish(PowerEventType type) {
    const PowerEvent event = {type};
    orvo_pubsub_publish(power_get_pubsub(power_test_record_create()), &event);
}

extern "C" void power_test_record_set_battery_ready(bool ready) {
    g_battery_ready = ready;
}

extern "C" void power_test_record_set_usb_connected(bool connected) {
    g_usb_connected = connected;
}

extern "C" uint32_t power_test_record_off_count(void) {
    return g_off_count;
}

extern "C" uint32_t power_test_record_reboot_count(PowerRebootMode* last_mode) {
    if(last_mode && g_last_reboot >= 0) *last_mode = static_cast<PowerRebootMode>(g_last_reboot.load());
    return g_reboot_count;
}

extern "C" void power_test_record_set_charge(uint8_t percent) {
    g_charge = percent;
    // What power_get_info reads: the published snapshot
    Power* power = power_test_record_create();
    orvo_check(orvo_mutex_acquire(power->published_lock, OrvoWaitForever) == OrvoStatusOk);
    power->published_info.charge = percent;
    orvo_mutex_release(power->published_lock);
}
