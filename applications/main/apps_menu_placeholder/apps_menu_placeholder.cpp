// Placeholder of the apps menu: shows "AppsMenu" on both displays until it is asked to exit.
#include <placeholder_app.h>

extern "C" int32_t apps_menu_app(void* args) {
    (void)args;
    return placeholder_app_run("AppsMenu", nullptr, nullptr, nullptr);
}
