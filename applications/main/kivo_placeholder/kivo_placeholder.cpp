// Placeholder of the focus timer's application (the desktop passes "custom" for the switch position Status): shows "Kivo" on both displays until it is asked to exit.
#include <placeholder_app.h>

extern "C" int32_t kivo_app(void* args) {
    (void)args;
    return placeholder_app_run("Kivo", nullptr, nullptr, nullptr);
}
