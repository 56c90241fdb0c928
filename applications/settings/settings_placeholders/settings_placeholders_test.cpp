// The settings applications' placeholders, describe side of the contract: every row names itself
// and its icons, and every one is listed.
#include "settings_placeholders.h"

#include <app_desc.h>

#include <addons_test_support.h>

#include <applications.h>

#include <gtest/gtest.h>

#include <string>

// The desktop the placeholders return to links the loader and the command set, whose tables the
// firmware's build generates: empty ones here (the application tables from the test support).
extern "C" {
const TandrelInternalCliCommand TANDREL_CLI_COMMANDS[1] = {{nullptr, "", 0, 0}};
const size_t TANDREL_CLI_COMMANDS_COUNT = 0;
}

namespace {

int32_t (*const kEntries[])(void*) = {
    ble_settings_entry,
    matter_settings_entry,
    account_settings_entry,
};

// Rows listed with the flag as it stands, and each listed row's front title.
std::vector<std::string> listed() {
    std::vector<std::string> titles;
    SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
    for(auto entry : kEntries) {
        settings_app_descriptor_reset(descriptor);
        EXPECT_EQ(entry(descriptor), 0);
        EXPECT_STRNE(orvo_string_get_cstr(descriptor->back_title), "");
        EXPECT_STREQ(orvo_string_get_cstr(descriptor->front_icon), SETTINGS_PLACEHOLDER_FRONT_ICON);
        EXPECT_STREQ(orvo_string_get_cstr(descriptor->back_icon), SETTINGS_PLACEHOLDER_BACK_ICON);
        EXPECT_STREQ(orvo_string_get_cstr(descriptor->menu_extra), "");
        if(descriptor->display_in_menu) titles.emplace_back(orvo_string_get_cstr(descriptor->front_title));
    }
    settings_app_descriptor_free(descriptor);
    return titles;
}

TEST(SettingsPlaceholders, EveryRowDescribesItself) {
    addons_test::Card::get(); // the board with its NVM
    EXPECT_EQ(listed(), (std::vector<std::string>{"Bluetooth", "Smart home", "Account"}));
}

} // namespace
