// The six GATT services the main chip mirrors, with their characteristics and values.
#include "ble_internal.h"

#include <device_name.h>
#include <power.h>
#include <core/check.h>
#include <core/record.h>
#include <core/state.h>
#include <orvo_hal_info.h>

#include <cstring>
#include <string>

namespace {

// A value as the service starts with it: sent with the Init request (the state stays Init).
void init_value(BleServiceObject* s, uint16_t index, const void* data, size_t size) {
    BleCharacteristicObject& c = s->characteristics[index];
    if(c.max_data_size == 0) c.max_data_size = static_cast<uint8_t>(std::min<size_t>(size, c.value.size()));
    size = std::min<size_t>(size, c.max_data_size);
    std::memcpy(c.value.data(), data, size);
    c.data_size = static_cast<uint8_t>(size);
}

// ---- 0 Generic Access ---------------------------------------------------------------------------

constexpr size_t kNameSize = DEVICE_NAME_MAX_LENGTH + 1;

struct GenericAccess {
    DeviceName* device_name;
    OrvoStateSub* sub;
};

void on_name(const void* value, void* context) {
    auto* s = static_cast<BleServiceObject*>(context);
    char name[kNameSize] = {};
    std::memcpy(name, static_cast<const DeviceNameInfo*>(value)->name, kNameSize - 1);
    ble_service_enqueue_run_with_data(s, sizeof(name), name);
}

bool generic_access_init(BleServiceObject* s, void*) {
    auto* ga = new GenericAccess();
    s->context = ga;
    ga->device_name = static_cast<DeviceName*>(orvo_record_open(RECORD_DEVICE_NAME));
    DeviceNameInfo info{};
    ga->sub = orvo_state_get_subscribe(device_name_get_state(ga->device_name), &info, on_name, s);
    // The characteristic holds the longest name whatever the first one was
    s->characteristics[0].max_data_size = kNameSize;
    init_value(s, 0, info.name, strnlen(info.name, kNameSize - 1) + 1);
    const uint8_t appearance[2] = {192, 0};
    init_value(s, 1, appearance, sizeof(appearance));
    return true;
}

bool generic_access_run(BleServiceObject* s, const uint8_t* data, size_t size, void*) {
    if(size == 0) return true;
    char name[kNameSize] = {};
    std::memcpy(name, data, std::min(size, kNameSize - 1));
    return ble_service_set_local(s, 0, reinterpret_cast<const uint8_t*>(name), strlen(name) + 1);
}

void generic_access_deinit(BleServiceObject* s, void*) {
    auto* ga = static_cast<GenericAccess*>(s->context);
    if(!ga) return;
    orvo_state_unsubscribe(ga->sub);
    orvo_record_close(RECORD_DEVICE_NAME);
    delete ga;
    s->context = nullptr;
}

// ---- 2 Device Information -----------------------------------------------------------------------

struct InfoCollect {
    std::string serial, hardware, software;
};

void on_info(const char* key, const char* value, bool, void* context) {
    auto* c = static_cast<InfoCollect*>(context);
    if(!strcmp(key, "u5_hardware_uid")) c->serial = value;
    if(!strcmp(key, "u5_firmware_target")) c->hardware = value;
    if(!strcmp(key, "u5_firmware_commit")) c->software = value;
}

bool device_information_init(BleServiceObject* s, void*) {
    InfoCollect info;
    orvo_hal_info_get(on_info, '_', &info);
    const std::string* values[] = {&info.serial, &info.hardware, &info.software};
    for(uint16_t i = 0; i < 3; i++) {
        const std::string& v = values[i]->empty() ? std::string("-") : *values[i];
        init_value(s, i, v.data(), v.size());
    }
    return true;
}

// ---- 3 Battery Service --------------------------------------------------------------------------

struct Battery {
    Power* power;
    OrvoPubSubSubscription* sub;
    int last_level = -1;
    int last_state = -1;
};

void on_power(const void*, void* context) {
    ble_service_enqueue_run(static_cast<BleServiceObject*>(context));
}

// `initial`: the values go out with the Init request.
bool battery_update(BleServiceObject* s, bool initial) {
    auto* b = static_cast<Battery*>(s->context);
    PowerInfo info{};
    power_get_info(b->power, &info);
    bool ok = true;
    if(info.charge != b->last_level) {
        const uint8_t level = info.charge;
        if(initial) {
            init_value(s, 0, &level, 1);
        } else {
            ok = ble_service_set_local(s, 0, &level, 1) && ok;
        }
        if(ok) b->last_level = level;
    }
    const uint16_t state = ble_battery_power_state(info.is_charging);
    if(state != b->last_state) {
        const uint8_t bytes[3] = {0, static_cast<uint8_t>(state & 0xFF), static_cast<uint8_t>(state >> 8)};
        bool set = true;
        if(initial) {
            init_value(s, 1, bytes, sizeof(bytes));
        } else {
            set = ble_service_set_local(s, 1, bytes, sizeof(bytes));
        }
        if(set) b->last_state = state;
        ok = ok && set;
    }
    return ok;
}

bool battery_init(BleServiceObject* s, void*) {
    auto* b = new Battery();
    s->context = b;
    b->power = static_cast<Power*>(orvo_record_open(RECORD_POWER));
    battery_update(s, true);
    b->sub = orvo_pubsub_subscribe(power_get_pubsub(b->power), on_power, s);
    return true;
}

bool battery_run(BleServiceObject* s, const uint8_t*, size_t, void*) {
    // A value still waiting for its acknowledgement is sent with the next event
    battery_update(s, false);
    return true;
}

void battery_deinit(BleServiceObject* s, void*) {
    auto* b = static_cast<Battery*>(s->context);
    if(!b) return;
    orvo_pubsub_unsubscribe(power_get_pubsub(b->power), b->sub);
    orvo_record_close(RECORD_POWER);
    delete b;
    s->context = nullptr;
}

// ---- 4 Nordic UART, 5 HM10 UART -----------------------------------------------------------------

void on_uart_value(BleServiceObject* s, uint16_t index, const uint8_t* data, size_t size, void*) {
    ble_on_uart_value(s->ble, s->config->index, index, data, size);
}

void on_uart_tx_done(BleServiceObject* s, uint16_t index, const uint8_t*, size_t, void*) {
    ble_on_uart_tx_done(s->ble, s->config->index, index);
}

bool uart_init(BleServiceObject* s, void*) {
    for(uint16_t i = 0; i < s->config->characteristic_count; i++) {
        s->characteristics[i].update_callback = on_uart_value;
        s->characteristics[i].tx_done_callback = on_uart_tx_done;
    }
    return true;
}

const BleCharacteristicConfig kGenericAccessChars[] = {{0, 0, "Device Name"}, {1, 0, "Appearance"}};
const BleCharacteristicConfig kGenericAttributeChars[] = {{0, 4, "Service Changed"}};
const BleCharacteristicConfig kDeviceInformationChars[] = {
    {0, 0, "Serial Number"}, {1, 0, "Hardware Revision"}, {2, 0, "Software Revision"}};
const BleCharacteristicConfig kBatteryChars[] = {{0, 1, "Battery Level"}, {1, 3, "Battery Status"}};
const BleCharacteristicConfig kNordicChars[] = {{0, 237, "Uart Rx"}, {1, 237, "Uart Tx"}, {2, 4, "Uart Cnt"}};
const BleCharacteristicConfig kHm10Chars[] = {{0, 237, "HM10 Rx"}, {1, 237, "HM10 Tx"}};

const BleServiceConfig kGenericAccess = {
    0, 2, kGenericAccessChars, "Generic Access", generic_access_init, generic_access_run, generic_access_deinit};
const BleServiceConfig kGenericAttribute = {1,       1,      kGenericAttributeChars, "Generic Attribute", nullptr,
                                            nullptr, nullptr};
const BleServiceConfig kDeviceInformation = {
    2, 3, kDeviceInformationChars, "Device Information", device_information_init, nullptr, nullptr};
const BleServiceConfig kBattery = {3, 2, kBatteryChars, "Battery Service", battery_init, battery_run, battery_deinit};
const BleServiceConfig kNordic = {4, 3, kNordicChars, "Nordic UART", uart_init, nullptr, nullptr};
const BleServiceConfig kHm10 = {5, 2, kHm10Chars, "HM10 UART", uart_init, nullptr, nullptr};

} // namespace

uint16_t ble_battery_power_state(bool charging) {
    uint16_t state = 1; // battery present
    if(charging) state |= 1U << 1; // wired external source connected
    state |= (charging ? 1U : 2U) << 5; // charging / discharging (active)
    state |= 1U << 7; // charge level good
    state |= 2U << 9; // charging type
    return state;
}

const BleServiceConfig* const BLE_SERVICE_CONFIGS[BLE_SERVICE_COUNT] = {
    &kGenericAccess, &kGenericAttribute, &kDeviceInformation, &kBattery, &kNordic, &kHm10,
};
