// Placeholder of the startup application: runs until the desktop replaces it with the switch position's application: shows "Power On" on both displays until it is asked to exit.
#include <placeholder_app.h>

extern "C" int32_t power_on_app(void* args) {
    (void)args;
    return placeholder_app_run("Power On", nullptr, nullptr, nullptr);
}
