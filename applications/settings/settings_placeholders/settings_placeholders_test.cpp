// The settings applications' placeholders, describe side of the contract: every row names itself
// and its icons, and only the debug app list hides itself, following the NVM Debug flag.
#include "settings_placeholders.h"

#include <app_desc.h>

#include <addons_test_support.h>

#include <applications.h>
#include <orvo_hal_nvm.h>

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
    ble_settings_entry,    wifi_settings_entry,
    matter_settings_entry, account_settings_entry,
    firmware_settings_entry,
    system_settings_entry, debug_app_list_entry,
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

TEST(SettingsPlaceholders, EveryRowDescribesItselfAndTheDebugListFollowsTheFlag) {
    addons_test::Card::get(); // the board with its NVM
    orvo_hal_nvm_init();
    orvo_hal_nvm_reset_flag(OrvoHalNvmFlagDebug);
    const std::vector<std::string> without = listed();
    EXPECT_EQ(without, (std::vector<std::string>{"Bluetooth", "Wi-Fi", "Smart home", "Account", "Brightness",
                                                 "Firmware", "System", "About device"}));
    orvo_hal_nvm_set_flag(OrvoHalNvmFlagDebug);
    const std::vector<std::string> with = listed();
    ASSERT_EQ(with.size(), 11u);
    EXPECT_EQ(with.back(), "Debug apps");
    orvo_hal_nvm_reset_flag(OrvoHalNvmFlagDebug);
}

} // namespace
