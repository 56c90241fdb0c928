// The timer's settings and saved-state files over the storage stand-in: defaults and their
// replacement rule, the field rules of the slot files, and the saved state's validity at load.
#include "kivo_timer_settings.h"

#include <storage_test_fixture.h>

#include <core/thread.h>
#include <orvo_hal.h>
#include <orvo_hal_rtc.h>
#include <sim_board.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// Runs the load and save functions against real files: a test writes a document by hand or saves a
// struct, loads it again and compares the fields. The calls under test go through as_timer, whose
// thread carries the timer's application id, so the "/data" paths in the code land in the folder
// that the tests read and write directly. The fixture sets the clock to this moment before each
// test, because whether a saved snapshot is accepted depends on its distance from the present.
constexpr int64_t kNow = 1798545600000; // 2026-12-29 12:00:00 UTC
constexpr const char* kCard = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";

// Lets a capturing lambda travel through the thread's single void* argument.
struct Body {
    std::function<void()> run;
};

int32_t body_entry(void* context) {
    static_cast<Body*>(context)->run();
    return 0;
}

// The files belong to the timer's data folder: calls run on a thread of its application id.
void as_timer(std::function<void()> run) {
    // Lives on the caller's stack, as do the variables the lambdas capture by reference. The join
    // below keeps them all alive until the thread is done.
    Body body{std::move(run)};
    OrvoThread* thread = orvo_thread_alloc_ex("KivoTimer", 16 * 1024, body_entry, &body);
    // Set before the start, so the body never runs without the id that its file paths depend on.
    orvo_thread_set_appid(thread, "kivo_timer");
    orvo_thread_start(thread);
    orvo_thread_join(thread);
    orvo_thread_free(thread);
}

std::string slot_file(const std::string& timer_config, const std::string& theme, const std::string& id,
                      const std::string& timestamp) {
    // The arguments are pasted in unescaped. timer_config and timestamp are raw JSON, so a caller
    // wanting a text timestamp brings its own quotes, while theme and id are quoted here. Title,
    // sort order and demo mode differ from the custom slot's default row, which shows whether a
    // load kept the file.
    return R"({"version":1,"values":{"profile":{"app_config":{"theme_name":")" + theme +
           R"(","is_smart_home_enabled":false,"is_show_work_only_enabled":true},"timer_config":)" + timer_config +
           R"(,"metadata":{"sort_order":9,"title":"Mine","id":")" + id + R"("},"timestamp_ms":)" + timestamp +
           R"(},"is_demo_mode_enabled":true}})";
}

class SettingsFilesTest : public storage_test::StorageTest {
protected:
    void SetUp() override {
        storage_test::StorageTest::SetUp();
        // Static, so the board is brought up once per process while the clock below is set again
        // for each test.
        static bool board = false;
        if(!board) {
            sim_board_init((root_ + "/device").c_str(), 0, nullptr);
            orvo_hal_init_early();
            orvo_hal_rtc_init();
            board = true;
        }
        const DateTimeMs dt = datetime_timestamp_ms_to_datetime(kNow);
        ASSERT_TRUE(orvo_hal_rtc_set_datetime(&dt));
    }
    KivoTimerSettings load(KivoTimerProfileId id) {
        KivoTimerSettings s{};
        as_timer([&] { kivo_timer_settings_load(&s, id); });
        return s;
    }
    // The same file the code under test opens as "/data/settings_custom.json".
    static constexpr const char* kSlotPath = "/ext/apps_data/kivo_timer/settings_custom.json";
    static constexpr const char* kStatePath = "/ext/apps_data/kivo_timer/state.json";
};

// Separates the two ways a bad value can end: a timestamp of the wrong JSON type falls back alone
// and the rest of the file is kept, while an unusable mode, theme or card id replaces the slot.
TEST_F(SettingsFilesTest, SlotFileRules) {
    struct Case {
        const char* what;
        std::string file;
        bool defaults;
        int64_t timestamp;
    };
    const std::string simple = R"({"type":"SIMPLE","total_time_ms":60000})";
    const Case cases[] = {
        {"complete", slot_file(simple, "keep_out", kCard, "\"1798545000000\""), false, 1798545000000},
        {"timestamp as a number reads as 0", slot_file(simple, "keep_out", kCard, "1798545000000"), false, 0},
        {"timestamp with a sign", slot_file(simple, "keep_out", kCard, "\"-5\""), false, -5},
        {"simple without its total", slot_file(R"({"type":"SIMPLE"})", "keep_out", kCard, "\"1\""), true, 0},
        {"unknown mode", slot_file(R"({"type":"NONE"})", "keep_out", kCard, "\"1\""), true, 0},
        {"empty theme", slot_file(simple, "", kCard, "\"1\""), true, 0},
        {"empty card id", slot_file(simple, "keep_out", "", "\"1\""), true, 0},
        {"not JSON", "{\"version\":1,\"val", true, 0},
    };
    for(const Case& c : cases) {
        // Overwrites whatever the previous case left, including a file rewritten with defaults, so
        // the cases don't depend on their order.
        put(kSlotPath, c.file);
        const KivoTimerSettings s = load(KivoTimerProfileIdCustom);
        if(c.defaults) {
            EXPECT_STREQ(s.profile.metadata.title, "ZEN") << c.what;
            EXPECT_STREQ(s.profile.metadata.card_id, "00000000-0000-0000-0000-000000000001") << c.what;
            EXPECT_EQ(s.profile.timer_config.mode, KivoTimerModeInfinite) << c.what;
            // Most of the files already hold this theme and the work-only flag, so these two
            // checks say little by themselves; title, mode and sort order tell the default row
            // from the file.
            EXPECT_STREQ(s.profile.app_config.theme_name, "keep_out") << c.what;
            EXPECT_TRUE(s.profile.app_config.is_show_work_only_enabled) << c.what;
            EXPECT_EQ(s.profile.metadata.sort_order, -1) << c.what;
            EXPECT_FALSE(s.is_demo_mode_enabled) << c.what;
            // The file was rewritten with the defaults.
            EXPECT_NE(get(kSlotPath).find("\"ZEN\""), std::string::npos) << c.what;
        } else {
            EXPECT_STREQ(s.profile.metadata.title, "Mine") << c.what;
            EXPECT_EQ(s.profile.metadata.sort_order, 9) << c.what;
            EXPECT_EQ(s.profile.timer_config.mode, KivoTimerModeSimple) << c.what;
            EXPECT_EQ(s.profile.timer_config.simple.total_time_ms, 60000u) << c.what;
            EXPECT_FALSE(s.profile.app_config.is_smart_home_enabled) << c.what;
            EXPECT_TRUE(s.is_demo_mode_enabled) << c.what;
        }
        // Holds for both outcomes. Several of the replaced files store "1", so reading 0 shows
        // that the timestamp went with the rest of the slot.
        EXPECT_EQ(s.profile.timestamp_ms, c.timestamp) << c.what;
    }
}

TEST_F(SettingsFilesTest, SavedSlotReadsBackTheSameAndDefaultsArePerSlot) {
    // Sort order, work time, cycle count and autostart all differ from the Kivo slot's default
    // row, so a load that fell back to defaults could not pass as a round trip.
    KivoTimerSettings s{};
    strcpy(s.profile.app_config.theme_name, "mine");
    s.profile.timer_config.mode = KivoTimerModeInterval;
    s.profile.timer_config.interval = {600000, 300000, 4, true};
    s.profile.metadata.sort_order = -3;
    strcpy(s.profile.metadata.title, "Focus");
    strcpy(s.profile.metadata.card_id, kCard);
    s.profile.timestamp_ms = 1798545000123;
    bool saved = false;
    as_timer([&] { saved = kivo_timer_settings_save(&s, KivoTimerProfileIdKivo); });
    ASSERT_TRUE(saved);
    // The tab after the colon is how cJSON prints formatted output, and the quotes show that the
    // timestamp is stored as text, down to its last millisecond digit.
    EXPECT_NE(get("/ext/apps_data/kivo_timer/settings_kivo.json").find("\"timestamp_ms\":\t\"1798545000123\""),
              std::string::npos);
    const KivoTimerSettings back = load(KivoTimerProfileIdKivo);
    const KivoTimerIntervalConfig& interval = back.profile.timer_config.interval;
    EXPECT_EQ(back.profile.timer_config.mode, KivoTimerModeInterval);
    EXPECT_EQ(interval.work_time_ms, 600000u);
    EXPECT_EQ(interval.rest_time_ms, 300000u);
    EXPECT_EQ(interval.cycles_count, 4u);
    EXPECT_TRUE(interval.is_autostart_enabled);
    EXPECT_EQ(back.profile.metadata.sort_order, -3);
    EXPECT_STREQ(back.profile.metadata.title, "Focus");
    EXPECT_EQ(back.profile.timestamp_ms, 1798545000123);

    const KivoTimerSettings kivo_defaults = load(KivoTimerProfileIdCustom); // no file: the custom row
    EXPECT_STREQ(kivo_defaults.profile.metadata.title, "ZEN");
}

// The stamps lie one second either side of a minute ahead of the fixture's clock: 59 s ahead is
// still accepted, 61 s ahead is not.
TEST_F(SettingsFilesTest, SavedStateRules) {
    struct Case {
        const char* what;
        int64_t stamp;
        bool kept;
    };
    const Case cases[] = {
        {"a minute ago", kNow - 60000, true},
        {"59 s ahead", kNow + 59000, true},
        {"61 s ahead (the clock was reset)", kNow + 61000, false},
    };
    for(const Case& c : cases) {
        KivoTimerSavedState state{};
        state.snapshot.type = KivoTimerSnapshotTypeSimple;
        strcpy(state.snapshot.simple.common.card_id, kCard);
        state.snapshot.simple.time_left_ms = 120000;
        state.snapshot.timestamp_ms = c.stamp;
        // Saving doesn't judge the stamp, so even the 61 s case is written and its refusal shows
        // at the load.
        as_timer([&] { kivo_timer_saved_state_save(&state); });
        KivoTimerSavedState back{};
        as_timer([&] { kivo_timer_saved_state_load(&back); });
        if(c.kept) {
            EXPECT_EQ(back.snapshot.type, KivoTimerSnapshotTypeSimple) << c.what;
            EXPECT_EQ(back.snapshot.simple.time_left_ms, 120000u) << c.what;
            EXPECT_EQ(back.snapshot.timestamp_ms, c.stamp) << c.what;
        } else {
            EXPECT_EQ(back.snapshot.type, KivoTimerSnapshotTypeNotStarted) << c.what;
            // A stamp of 0 shows that the whole snapshot gave way to the default, not only its
            // type.
            EXPECT_EQ(back.snapshot.timestamp_ms, 0) << c.what;
            EXPECT_STREQ(back.snapshot.common.card_id, "00000000-0000-0000-0000-000000000000") << c.what;
        }
    }
    // The file holds the snapshot text inside "snapshot".
    cJSON* root = cJSON_Parse(get(kStatePath).c_str());
    // cJSON_GetObjectItem returns null for a null parent, so a missing level ends in a failed
    // expectation that prints the file, not in a crash.
    const cJSON* inner =
        cJSON_GetObjectItem(cJSON_GetObjectItem(cJSON_GetObjectItem(root, "values"), "snapshot"), "snapshot");
    EXPECT_TRUE(cJSON_IsObject(inner)) << get(kStatePath);
    // inner points into this tree, so the tree is freed only after the check.
    cJSON_Delete(root);
}

} // namespace
