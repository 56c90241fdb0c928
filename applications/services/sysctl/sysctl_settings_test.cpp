// System switches on the card: the settings file is written by every setter, read at start, and a
// damaged file falls back to the defaults while being kept aside.
#include "sysctl.h"

#include <cli_command_test_support.h>
#include <cli_main_commands.h>
#include <orvo_hal_nvm.h>
#include <storage_cli_test_support.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using cli_test::command;

class SysctlSettingsTest : public cli_test::StorageRecordFixture {
protected:
    const std::string kFile = "ext/apps_data/sysctl/settings.json";
};

TEST_F(SysctlSettingsTest, SettersWriteTheFileAndStartReadsIt) {
    cli_test::run([](PipeSide*) {
        orvo_hal_nvm_reset_flag(OrvoHalNvmFlagDebug);
        sysctl_on_system_start();
    });
    // No file yet: the debug switch follows the NVM flag, which stays as it was.
    EXPECT_FALSE(orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug));
    EXPECT_FALSE(sysctl_get_cli_wifi_enabled());

    EXPECT_EQ(command(cli_command_sysctl, "cli_wifi_enabled 1"), "CLI over WiFi enabled.");
    EXPECT_EQ(command(cli_command_sysctl, "websrv_accesslog_level 2"), "Web server access log level set to 2.");
    EXPECT_EQ(command(cli_command_sysctl, "ui_debug 1"),
              "UI debug overlay enabled for main layer. Restart device for changes to take effect.");
    std::string text = host_text(kFile);
    EXPECT_NE(text.find("\"version\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"cli_wifi_enabled\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"websrv_accesslog_level\""), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(host(kFile + ".tmp")));

    SysctlSettings loaded{};
    cli_test::run([&](PipeSide*) { EXPECT_TRUE(sysctl_settings_load(&loaded)); });
    EXPECT_TRUE(loaded.cli_wifi_enabled);
    EXPECT_EQ(loaded.websrv_accesslog_level, 2);
    EXPECT_EQ(loaded.ui_debug_mode, 1);
    EXPECT_FALSE(loaded.debug_enabled);

    // A start with debug_enabled stored sets the NVM flag.
    put_host_file(kFile, "{\"version\": 1, \"values\": {\"cli_wifi_enabled\": false, \"websrv_accesslog_level\": 9, "
                         "\"debug_enabled\": true, \"ui_debug_mode\": 2}}");
    cli_test::run([](PipeSide*) { sysctl_on_system_start(); });
    EXPECT_TRUE(orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug));
    EXPECT_FALSE(sysctl_get_cli_wifi_enabled());
    EXPECT_EQ(sysctl_get_websrv_accesslog_level(), 0); // out of range: only that field takes its default
    EXPECT_EQ(sysctl_get_ui_debug_mode(), 2);
    orvo_hal_nvm_reset_flag(OrvoHalNvmFlagDebug);
}

TEST_F(SysctlSettingsTest, ADamagedFileGivesDefaultsAndIsKeptAside) {
    put_host_file(kFile, "{not json");
    cli_test::run([](PipeSide*) {
        orvo_hal_nvm_reset_flag(OrvoHalNvmFlagDebug);
        sysctl_on_system_start();
    });
    EXPECT_FALSE(sysctl_get_cli_wifi_enabled());
    EXPECT_EQ(sysctl_get_websrv_accesslog_level(), 0);
    EXPECT_TRUE(std::filesystem::exists(host(kFile + ".bad")));
    EXPECT_NE(host_text(kFile).find("\"values\""), std::string::npos);
}

} // namespace
