#include "app_desc.h"

#include <gtest/gtest.h>

namespace {

TEST(SettingsAppDescriptor, StartsEmptyShownAndResetsToThat) {
    SettingsAppDescriptor* d = settings_app_descriptor_alloc();
    for(OrvoString* s : {d->front_title, d->back_title, d->menu_extra, d->front_icon, d->back_icon}) {
        EXPECT_TRUE(orvo_string_empty(s));
    }
    EXPECT_TRUE(d->display_in_menu);

    orvo_string_set_str(d->front_title, "Sound");
    orvo_string_set_str(d->back_icon, "/assets/sound.png");
    orvo_string_set_str(d->menu_extra, "Volume 5");
    d->display_in_menu = false;
    settings_app_descriptor_reset(d);
    for(OrvoString* s : {d->front_title, d->back_title, d->menu_extra, d->front_icon, d->back_icon}) {
        EXPECT_TRUE(orvo_string_empty(s));
    }
    EXPECT_TRUE(d->display_in_menu);
    settings_app_descriptor_free(d);
}

} // namespace
