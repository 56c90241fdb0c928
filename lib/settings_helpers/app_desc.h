// The entry a settings application describes for the settings menu.
#pragma once

#include <core/string.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    OrvoString* front_title;
    OrvoString* back_title;
    OrvoString* menu_extra; /**< the entry's second line */
    OrvoString* front_icon;
    OrvoString* back_icon;
    bool display_in_menu; /**< true unless the application clears it */
} SettingsAppDescriptor;

/** Five empty strings, display_in_menu true. */
SettingsAppDescriptor* settings_app_descriptor_alloc(void);
/** Empties the five strings and sets display_in_menu true again. */
void settings_app_descriptor_reset(SettingsAppDescriptor* descriptor);
void settings_app_descriptor_free(SettingsAppDescriptor* descriptor);

#ifdef __cplusplus
}
#endif
