// The updater's rules that stand alone: the automatic-update window, the automatic install's
// version rule, the status texts and the settings limits.
#include "updater_internal.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(UpdaterRules, AutomaticUpdateWindow) {
    struct Case {
        int start, end, t;
        bool inside;
    };
    const Case cases[] = {
        {1380, 120, 23 * 60 + 30, true}, {1380, 120, 60 + 59, true},
        {1380, 120, 120, false},         {1380, 120, 22 * 60 + 59, false},
        {120, 300, 120, true},           {120, 300, 299, true},
        {120, 300, 300, false},          {120, 300, 119, false},
        {200, 200, 200, false},          {0, 0, 0, false},
        {0, 1439, 1438, true},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(updater_autoupdate_window_contains(c.start, c.end, c.t), c.inside)
            << c.start << ".." << c.end << " @" << c.t;
    }
}

TEST(UpdaterRules, OnlyAStrictlyNewerBuildIsInstalledUnasked) {
    struct Case {
        const char* candidate;
        const char* running;
        bool newer;
    };
    const Case cases[] = {
        {"1.2.1", "1.2.0", true}, {"2.0.0", "1.9.9", true},     {"1.2.0", "1.2.0", false}, {"1.1.0", "1.2.0", false},
        {"1.2.0", "", false},     {"1.2.0", "1a2b3c4d", false}, {"v1.3", "1.2.0", false},  {"nightly", "1.2.0", false},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(updater_version_is_newer(c.candidate, c.running), c.newer) << c.candidate << " vs " << c.running;
    }
}

TEST(UpdaterRules, StatusTextsAndTheCheckUrl) {
    EXPECT_STREQ(updater_get_status_string(UpdaterStatusOk), "Success");
    EXPECT_STREQ(updater_get_status_string(UpdaterStatusInstallationPrepareSecurityMismatch),
                 "Bundle security mismatch");
    EXPECT_STREQ(updater_get_status_string(UpdaterStatusUnknownFailure), "Unknown error");
    EXPECT_STREQ(updater_get_status_string(static_cast<UpdaterStatus>(15)), "Unknown error code");
    UpdaterSettings s = updater_settings_defaults();
    EXPECT_STREQ(updater_settings_get_check_url_value(&s), UPDATER_DEFAULT_CHECK_URL);
    std::strcpy(s.check_url, "https://127.0.3.1/d.json");
    EXPECT_STREQ(updater_settings_get_check_url_value(&s), "https://127.0.3.1/d.json");
}

TEST(UpdaterRules, SettingsLimitsAreInclusive) {
    struct Case {
        int UpdaterSettings::*field;
        int value;
        bool valid;
    };
    const Case cases[] = {
        {&UpdaterSettings::check_startup_interval, 60000, true},
        {&UpdaterSettings::check_startup_interval, 59999, false},
        {&UpdaterSettings::check_startup_interval, 1200000, true},
        {&UpdaterSettings::check_interval, 3600000, true},
        {&UpdaterSettings::check_interval, 72000001, false},
        {&UpdaterSettings::autoupdate_interval_start, 1439, true},
        {&UpdaterSettings::autoupdate_interval_start, 1440, false},
        {&UpdaterSettings::autoupdate_interval_end, -1, false},
        {&UpdaterSettings::autoupdate_attempt_delay, 3600000, true},
        {&UpdaterSettings::autoupdate_attempt_delay, 59999, false},
    };
    const UpdaterSettings defaults = updater_settings_defaults();
    EXPECT_TRUE(updater_settings_are_valid(&defaults));
    for(const Case& c : cases) {
        UpdaterSettings s = updater_settings_defaults();
        s.*c.field = c.value;
        EXPECT_EQ(updater_settings_are_valid(&s), c.valid) << c.value;
    }
    UpdaterSettings s = updater_settings_defaults();
    std::memset(s.check_channel_id, 'x', sizeof(s.check_channel_id)); // no terminator
    EXPECT_FALSE(updater_settings_are_valid(&s));
}

} // namespace
