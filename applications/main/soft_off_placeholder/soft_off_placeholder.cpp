// Placeholder of the soft-off application: shows "Software Power Off" on both displays and, while
// it runs, gives up the boot hold of the low-power control, so the displays and the light sensor
// sleep until it ends.
#include <placeholder_app.h>

#include <low_power.h>

#include <core/record.h>

namespace {

void release_hold(PlaceholderApp*, void*) {
    auto* low_power = static_cast<LowPower*>(orvo_record_open(RECORD_LOW_POWER));
    low_power_unlock(low_power);
    orvo_record_close(RECORD_LOW_POWER);
}

void take_hold(PlaceholderApp*, void*) {
    auto* low_power = static_cast<LowPower*>(orvo_record_open(RECORD_LOW_POWER));
    low_power_lock(low_power);
    orvo_record_close(RECORD_LOW_POWER);
}

} // namespace

extern "C" int32_t soft_off_app(void* args) {
    (void)args;
    return placeholder_app_run("Software Power Off", release_hold, take_hold, nullptr);
}
