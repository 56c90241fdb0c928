#include "app_desc.h"

#include <core/check.h>
#include <core/memmgr.h>

extern "C" SettingsAppDescriptor* settings_app_descriptor_alloc(void) {
    auto* descriptor = static_cast<SettingsAppDescriptor*>(orvo_malloc(sizeof(SettingsAppDescriptor)));
    descriptor->front_title = orvo_string_alloc();
    descriptor->back_title = orvo_string_alloc();
    descriptor->menu_extra = orvo_string_alloc();
    descriptor->front_icon = orvo_string_alloc();
    descriptor->back_icon = orvo_string_alloc();
    descriptor->display_in_menu = true;
    return descriptor;
}

extern "C" void settings_app_descriptor_reset(SettingsAppDescriptor* descriptor) {
    orvo_check(descriptor);
    orvo_string_reset(descriptor->front_title);
    orvo_string_reset(descriptor->back_title);
    orvo_string_reset(descriptor->menu_extra);
    orvo_string_reset(descriptor->front_icon);
    orvo_string_reset(descriptor->back_icon);
    descriptor->display_in_menu = true;
}

extern "C" void settings_app_descriptor_free(SettingsAppDescriptor* descriptor) {
    orvo_check(descriptor);
    orvo_string_free(descriptor->front_title);
    orvo_string_free(descriptor->back_title);
    orvo_string_free(descriptor->menu_extra);
    orvo_string_free(descriptor->front_icon);
    orvo_string_free(descriptor->back_icon);
    orvo_free(descriptor);
}
