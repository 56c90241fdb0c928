// Device information: segments in registration order behind a mutex, queried in one pass.
#include "device_info.h"

#include <core/check.h>
#include <core/memmgr.h>
#include <core/mutex.h>
#include <core/record.h>
#include <orvo_hal_info.h>

#include <algorithm>
#include <new>
#include <vector>

#include <print/firmware_stdio.h>

namespace {

// Keeps a list of callbacks that each report key/value facts, and runs them in registration order
// to produce one continuous stream. A query hands each callback a wrapper in place of the caller's
// output function, so the caller sees a single end marker instead of one per segment. One mutex
// guards the list for registering, removing and querying. At system start the hardware facts are
// registered and the object is published as a record, which the command line handler opens to
// print them.
struct DeviceInfoSegment {
    DeviceInfoCallback callback;
    void* context;
};

struct DeviceInfoFilterContext {
    PropertyValueCallback print_callback;
    void* print_context;
    bool is_last_segment;
};

// With two segments, the first one's final fact arrives with last true but is_last_segment false,
// so the caller gets false; only the second's final fact passes true.
void device_info_filter(const char* key, const char* value, bool last, void* context) {
    auto* filter = static_cast<DeviceInfoFilterContext*>(context);
    filter->print_callback(key, value, last && filter->is_last_segment, filter->print_context);
}

} // namespace

struct DeviceInfo {
    OrvoMutex* mutex;
    std::vector<DeviceInfoSegment> segments;
};

DeviceInfo* device_info_alloc(void) {
    void* memory = orvo_malloc(sizeof(DeviceInfo));
    // orvo_malloc returns raw memory, so the vector has to be constructed in place;
    // device_info_free runs the destructor by hand to match.
    auto* info = new(memory) DeviceInfo{};
    info->mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
    return info;
}

void device_info_free(DeviceInfo* info) {
    orvo_check(info);
    orvo_mutex_free(info->mutex);
    info->~DeviceInfo();
    orvo_free(info);
}

void device_info_register_segment(DeviceInfo* info, DeviceInfoCallback callback, void* context) {
    orvo_check(info);
    orvo_check(callback);
    orvo_check(orvo_mutex_acquire(info->mutex, OrvoWaitForever) == OrvoStatusOk);
    info->segments.push_back({callback, context});
    orvo_check(orvo_mutex_release(info->mutex) == OrvoStatusOk);
}

void device_info_unregister_segment(DeviceInfo* info, DeviceInfoCallback callback) {
    orvo_check(info);
    orvo_check(orvo_mutex_acquire(info->mutex, OrvoWaitForever) == OrvoStatusOk);
    // Matches on the callback alone: every entry registered with it goes, whatever its context.
    std::erase_if(info->segments, [callback](const DeviceInfoSegment& s) { return s.callback == callback; });
    orvo_check(orvo_mutex_release(info->mutex) == OrvoStatusOk);
}

void device_info_query(DeviceInfo* info, PropertyValueCallback out, char separator, void* out_context) {
    orvo_check(info);
    orvo_check(out);
    orvo_check(orvo_mutex_acquire(info->mutex, OrvoWaitForever) == OrvoStatusOk);
    for(size_t i = 0; i < info->segments.size(); i++) {
        // Lives on the stack for one iteration, so a segment must report all its facts before its
        // callback returns.
        DeviceInfoFilterContext filter = {
            .print_callback = out,
            .print_context = out_context,
            .is_last_segment = i + 1 == info->segments.size(),
        };
        info->segments[i].callback(device_info_filter, separator, info->segments[i].context, &filter);
    }
    orvo_check(orvo_mutex_release(info->mutex) == OrvoStatusOk);
}

void orvo_hal_adapter_for_device_info(PropertyValueCallback out, char separator, void* segment_context,
                                      void* out_context) {
    (void)segment_context;
    orvo_hal_info_get(out, separator, out_context);
}

void device_info_on_system_start(void) {
    DeviceInfo* info = device_info_alloc();
    // Registered before the record exists, so whoever opens the record already finds this segment.
    device_info_register_segment(info, orvo_hal_adapter_for_device_info, nullptr);
    orvo_record_create(RECORD_DEVICE_INFO, info);
}

namespace {

void print_fact(const char* key, const char* value, bool last, void* context) {
    (void)last;
    (void)context;
    printf("%-30s: %s\r\n", key, value);
}

} // namespace

void cli_command_device_info(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    auto* info = static_cast<DeviceInfo*>(orvo_record_open(RECORD_DEVICE_INFO));
    device_info_query(info, print_fact, '_', nullptr);
    orvo_record_close(RECORD_DEVICE_INFO);
}
