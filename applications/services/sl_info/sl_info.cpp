// The co-processor information store: pairs appended by the link's receive thread until the last
// one, then read by anyone. The ready flag (release on the writer's side, acquire on the readers')
// is the only synchronisation: the list never changes once it is set.
#include "sl_info.h"

#include <device_info.h>
#include <intercom.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <new>
#include <string>

#define TAG "SlInfo"

namespace {

constexpr size_t kTextMax = 128;
constexpr size_t kFrameSize = 2 * (kTextMax + 1) + 1;

struct SlInfoItem {
    std::string key;
    std::string value;
};

std::string text_field(const uint8_t* field) {
    const void* end = std::memchr(field, 0, kTextMax + 1);
    const size_t length = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - field) : kTextMax;
    return std::string(reinterpret_cast<const char*>(field), length);
}

} // namespace

struct SlInfo {
    // A deque keeps every item where it is while more arrive
    std::deque<SlInfoItem> items;
    std::atomic<bool> is_ready{false};
    Intercom* intercom = nullptr;
};

namespace {

void sl_info_intercom_rx_callback(const void* data, size_t size, void* context) {
    auto* sl_info = static_cast<SlInfo*>(context);
    if(sl_info->is_ready.load(std::memory_order_relaxed)) {
        ORVO_LOG_W(TAG, "Dropping a pair after the last one");
        return;
    }
    if(size != kFrameSize) {
        ORVO_LOG_W(TAG, "Dropping a transfer of %u bytes", static_cast<unsigned>(size));
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    sl_info->items.push_back({text_field(bytes), text_field(bytes + kTextMax + 1)});
    if(bytes[kFrameSize - 1]) {
        ORVO_LOG_I(TAG, "Data ready");
        sl_info->is_ready.store(true, std::memory_order_release);
    }
}

DeviceInfo* sl_info_device_info_open() {
    return static_cast<DeviceInfo*>(orvo_record_open(RECORD_DEVICE_INFO));
}

} // namespace

extern "C" SlInfo* sl_info_alloc(void) {
    void* memory = orvo_malloc(sizeof(SlInfo));
    auto* sl_info = new(memory) SlInfo{};
    DeviceInfo* device_info = sl_info_device_info_open();
    device_info_register_segment(device_info, sl_info_adapter_for_device_info, nullptr);
    orvo_record_close(RECORD_DEVICE_INFO);
    orvo_record_create(RECORD_SL_INFO, sl_info);
    return sl_info;
}

extern "C" void sl_info_wait_for_data(SlInfo* sl_info) {
    orvo_check(sl_info);
    ORVO_LOG_D(TAG, "Waiting for data...");
    sl_info->intercom = static_cast<Intercom*>(orvo_record_open(RECORD_INTERCOM));
    intercom_channel_open(sl_info->intercom, IntercomChannelIdSlInfo, sl_info_intercom_rx_callback, sl_info);
    DeviceInfo* device_info = sl_info_device_info_open();
    device_info_unregister_segment(device_info, sl_info_adapter_for_device_info);
    device_info_register_segment(device_info, sl_info_adapter_for_device_info, sl_info);
    orvo_record_close(RECORD_DEVICE_INFO);
}

extern "C" void sl_info_on_system_start(void) {
    sl_info_wait_for_data(sl_info_alloc());
}

extern "C" SlInfoStatus sl_info_get_value(const SlInfo* sl_info, const char* key, const char** value) {
    orvo_check(sl_info);
    orvo_check(key);
    orvo_check(value);
    if(!sl_info->is_ready.load(std::memory_order_acquire)) return SlInfoStatusNotReady;
    for(const SlInfoItem& item : sl_info->items) {
        if(item.key == key) {
            *value = item.value.c_str();
            return SlInfoStatusOk;
        }
    }
    return SlInfoStatusNotFound;
}

extern "C" void sl_info_output_values(const SlInfo* sl_info, PropertyValueCallback callback, void* context,
                                      bool output_is_last) {
    orvo_check(sl_info);
    orvo_check(callback);
    if(!sl_info->is_ready.load(std::memory_order_acquire)) return;
    for(size_t i = 0; i < sl_info->items.size(); i++) {
        const bool last = output_is_last && i + 1 == sl_info->items.size();
        callback(sl_info->items[i].key.c_str(), sl_info->items[i].value.c_str(), last, context);
    }
}

extern "C" void sl_info_adapter_for_device_info(PropertyValueCallback callback, char separator, void* store,
                                                void* context) {
    (void)separator;
    const auto* sl_info = static_cast<const SlInfo*>(store);
    if(sl_info && sl_info->is_ready.load(std::memory_order_acquire)) {
        sl_info_output_values(sl_info, callback, context, false);
        callback("sl_intercom_status", "ok", true, context);
    } else {
        callback("sl_intercom_status", "error", true, context);
    }
}
