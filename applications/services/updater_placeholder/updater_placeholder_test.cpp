// The idle updater: its starting states and settings, the settings limits, nested pauses of
// automatic updates and the status texts.
#include "updater_placeholder.h"

#include <sl_info_test_support.h>

#include <core/state.h>
#include <core/string.h>

#include <gtest/gtest.h>

#include <string.h>
#include <string>

namespace {

class UpdaterPlaceholderTest : public ::testing::Test {
protected:
    void TearDown() override {
        updater_placeholder_free(updater);
    }
    Updater* updater = updater_placeholder_alloc();
};

TEST_F(UpdaterPlaceholderTest, StartsIdleWithTheDefaultSettings) {
    UpdaterUpdateState update;
    orvo_state_get(updater_get_update_state(updater), &update);
    EXPECT_EQ(update.event, UpdaterUpdateEventNone);
    EXPECT_EQ(update.action, UpdaterUpdateActionNone);
    EXPECT_EQ(update.status, UpdaterStatusOk);
    EXPECT_EQ(update.as_download.total_size, 0u);
    EXPECT_STREQ(update.detail, "");

    UpdaterCheckState check;
    orvo_state_get(updater_get_check_state(updater), &check);
    EXPECT_EQ(check.result, UpdaterCheckResultNone);
    EXPECT_EQ(check.event, UpdaterCheckEventNone);

    OrvoString* version = orvo_string_alloc_set_str("stale");
    OrvoString* url = orvo_string_alloc_set_str("stale");
    UpdateCheckInfo info = {version, url, nullptr, nullptr, nullptr};
    updater_get_check_info(updater, &info);
    EXPECT_TRUE(orvo_string_empty(version));
    EXPECT_TRUE(orvo_string_empty(url));
    orvo_string_free(version);
    orvo_string_free(url);

    EXPECT_EQ(sizeof(UpdaterSettings), 572u);
    UpdaterSettings s;
    updater_get_settings(updater, &s);
    EXPECT_STREQ(s.check_url, "default");
    EXPECT_STREQ(s.check_channel_id, "release");
    EXPECT_EQ(s.check_startup_interval, 600000);
    EXPECT_EQ(s.check_interval, 18000000);
    EXPECT_TRUE(s.autoupdate_enabled);
    EXPECT_EQ(s.autoupdate_interval_start, 120);
    EXPECT_EQ(s.autoupdate_interval_end, 300);
    EXPECT_EQ(s.autoupdate_attempt_delay, 300000);
}

TEST_F(UpdaterPlaceholderTest, SettingsWithinTheirLimitsAreTakenAndPublished) {
    struct Case {
        const char* what;
        void (*change)(UpdaterSettings&);
        bool taken;
    };
    const Case cases[] = {
        {"window 23:00 to 01:00",
         [](UpdaterSettings& s) { s.autoupdate_interval_start = 1380, s.autoupdate_interval_end = 60; }, true},
        {"automatic updates off", [](UpdaterSettings& s) { s.autoupdate_enabled = false; }, true},
        {"lowest limits",
         [](UpdaterSettings& s) {
             s.check_startup_interval = 60000, s.check_interval = 3600000, s.autoupdate_attempt_delay = 60000;
         },
         true},
        {"highest limits",
         [](UpdaterSettings& s) {
             s.check_startup_interval = 1200000, s.check_interval = 72000000, s.autoupdate_attempt_delay = 3600000;
         },
         true},
        {"window end 1440", [](UpdaterSettings& s) { s.autoupdate_interval_end = 1440; }, false},
        {"window start -1", [](UpdaterSettings& s) { s.autoupdate_interval_start = -1; }, false},
        {"startup interval below", [](UpdaterSettings& s) { s.check_startup_interval = 59999; }, false},
        {"check interval above", [](UpdaterSettings& s) { s.check_interval = 72000001; }, false},
        {"attempt delay above", [](UpdaterSettings& s) { s.autoupdate_attempt_delay = 3600001; }, false},
        {"channel without terminator",
         [](UpdaterSettings& s) { memset(s.check_channel_id, 'a', sizeof(s.check_channel_id)); }, false},
    };
    int published = 0;
    OrvoStateSub* sub = orvo_state_get_subscribe(
        updater_get_settings_state(updater), nullptr, [](const void*, void* c) { ++*static_cast<int*>(c); }, &published);
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdaterSettings before;
        updater_get_settings(updater, &before);
        UpdaterSettings s = before;
        c.change(s);
        const int published_before = published;
        EXPECT_EQ(updater_set_settings(updater, &s), c.taken);
        UpdaterSettings after;
        updater_get_settings(updater, &after);
        EXPECT_EQ(memcmp(&after, c.taken ? &s : &before, sizeof(after)), 0);
        EXPECT_EQ(published - published_before, c.taken ? 1 : 0);
    }
    orvo_state_unsubscribe(sub);
}

TEST_F(UpdaterPlaceholderTest, PausesNest) {
    EXPECT_EQ(updater_placeholder_pause_count(updater), 0u);
    updater_pause_autoupdates(updater);
    updater_pause_autoupdates(updater);
    updater_resume_autoupdates(updater);
    EXPECT_EQ(updater_placeholder_pause_count(updater), 1u);
    updater_resume_autoupdates(updater);
    EXPECT_EQ(updater_placeholder_pause_count(updater), 0u);
}

TEST(UpdaterStatusString, EveryStatusHasItsText) {
    EXPECT_STREQ(updater_get_status_string(UpdaterStatusOk), "Success");
    EXPECT_STREQ(updater_get_status_string(UpdaterStatusBusy), "Operation already in progress");
    EXPECT_STREQ(updater_get_status_string(UpdaterStatusInstallationPrepareSecurityMismatch),
                 "Bundle security mismatch");
    EXPECT_STREQ(updater_get_status_string(UpdaterStatusUnknownFailure), "Unknown error");
    EXPECT_STREQ(updater_get_status_string(UpdaterStatusesCount), "Unknown error code");
    for(int s = 0; s < UpdaterStatusesCount; s++) {
        EXPECT_STRNE(updater_get_status_string(static_cast<UpdaterStatus>(s)), "Unknown error code") << s;
    }
}

// The device's security flags come from the co-processor information: nothing until its list is
// complete, then one bit per key whose value holds.
TEST(UpdaterSecurityFlags, ReadFromTheCoprocessorInformation) {
    SlInfo* store = sl_info_test::start();
    sl_info_wait_for_data(store);
    auto deliver = [](const std::string& key, const std::string& value, bool last) {
        sl_info_test::deliver(sl_info_test::frame(key, value, last));
    };
    uint32_t flags = 99;
    EXPECT_FALSE(updater_get_active_security_flags(&flags));
    EXPECT_EQ(flags, 0u);
    deliver("sl_nwp_signature", "true", false);
    deliver("sl_m4_signature", "false", false);
    deliver("sl_nwp_encrypt", "aes", false);
    deliver("sl_m4_encrypt", "true", true);
    ASSERT_TRUE(updater_get_active_security_flags(&flags));
    EXPECT_EQ(flags, UPDATER_SECURITY_NWP_SIGNED | UPDATER_SECURITY_NWP_ENCRYPTED | UPDATER_SECURITY_M4_ENCRYPTED);
}

} // namespace
