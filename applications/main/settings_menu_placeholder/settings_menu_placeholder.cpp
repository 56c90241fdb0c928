// Placeholder of the settings menu: shows "Settings menu" on both displays until it is asked to exit.
#include <placeholder_app.h>

extern "C" int32_t settings_app(void* args) {
    (void)args;
    return placeholder_app_run("Settings menu", nullptr, nullptr, nullptr);
}
