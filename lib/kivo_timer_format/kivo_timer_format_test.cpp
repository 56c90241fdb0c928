// Profile and snapshot texts: reading rules, validity rules and written texts, round-tripped byte
// for byte.
#include "kivo_timer_format_internal.h"

#include <core/log_test_support.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Handed to the _at functions as now_ms, so the limit on future timestamps can be tested to the
// second without depending on the real-time clock.
constexpr int64_t kNow = 1767000000000; // the present time of these cases
constexpr const char* kCard = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";

// Takes over a heap text from a serializer: copies it, then frees it with cJSON_free, so the
// caller must not use the pointer again. A NULL result becomes "<null>", because building a
// std::string from a null pointer is undefined; the comparison then fails with a readable message.
std::string text_of(char* text) {
    std::string s = text ? text : "<null>";
    cJSON_free(text);
    return s;
}

class FormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvo_test::runtime_init();
    }
    // Clears the target first, so a test may pass an uninitialized struct and still look at its
    // fields after a refused read. The result covers both reading and validity, judged at `now`.
    bool read_snapshot(const std::string& text, KivoTimerSnapshot* out, int64_t now = kNow) {
        *out = KivoTimerSnapshot{};
        return kivo_timer_snapshot_deserialize_at(out, text.data(), text.size(), now);
    }
    // Unlike the snapshot helper this takes no present time: reading a profile does not judge it,
    // so a test that cares about validity calls kivo_timer_profile_is_valid itself.
    bool read_profile(const std::string& text, KivoTimerProfile* out) {
        *out = KivoTimerProfile{};
        return kivo_timer_profile_deserialize(out, text.data(), text.size());
    }
};

// Texts as the device writes them: reading and writing again gives the same bytes.
TEST_F(FormatTest, TextsRoundTripByteForByte) {
    // Each text must pass the validity rule as well, or the reader refuses it. The INTERVAL one
    // has index 3, within the last index 2 * 3 - 2 = 4 of its 3 cycles, and 120000 ms left of a
    // 300000 ms phase. The comparison is by bytes, so key order, spacing and the case of the card
    // id letters all have to survive.
    const char* const snapshots[] = {
        R"({"snapshot":{"type":"NOT_STARTED","quil_bex_settings":{"theme":"","show_work_phase_only":false,"trigger_smart_home":false}},"snapshot_timestamp_ms":0})",
        R"({"snapshot":{"type":"INFINITE","card_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","is_paused":false,"quil_bex_settings":{"theme":"keep_out","show_work_phase_only":true,"trigger_smart_home":true}},"snapshot_timestamp_ms":1767000000000})",
        R"({"snapshot":{"type":"SIMPLE","card_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","is_paused":true,"time_left_ms":90000,"quil_bex_settings":{"theme":"kivo","show_work_phase_only":false,"trigger_smart_home":true}},"snapshot_timestamp_ms":1766999990000})",
        R"({"snapshot":{"type":"INTERVAL","card_id":"0A1B2C3D-4E5F-6789-ABCD-EF0123456789","is_paused":false,"current_interval":3,"current_interval_time_total_ms":300000,"current_interval_time_left_ms":120000,"interval_settings":{"type":"INTERVAL","interval_work_ms":1200000,"interval_rest_ms":300000,"interval_work_cycles_count":3,"is_autostart_enabled":true},"quil_bex_settings":{"theme":"a-b_9","show_work_phase_only":false,"trigger_smart_home":false}},"snapshot_timestamp_ms":1700000000000})",
    };
    for(const char* text : snapshots) {
        KivoTimerSnapshot s;
        ASSERT_TRUE(read_snapshot(text, &s)) << text;
        EXPECT_EQ(text_of(kivo_timer_snapshot_serialize(&s)), text);
    }
    // One profile per mode, with edge values in the signed fields: sort orders of -1 and
    // 2147483647 (the largest int32_t) and a negative timestamp. cJSON keeps a parsed number as a
    // double, which is exact for whole numbers up to 2^53, so a 13-digit timestamp loses nothing.
    const char* const profiles[] = {
        R"({"sort_order":-1,"title":"KIVO","id":"00000000-0000-0000-0000-000000000000","timer_settings":{"type":"INTERVAL","interval_work_ms":1200000,"interval_rest_ms":300000,"interval_work_cycles_count":3,"is_autostart_enabled":false},"quil_bex_settings":{"theme":"kivo","show_work_phase_only":false,"trigger_smart_home":true},"profile_timestamp_ms":0})",
        R"({"sort_order":7,"title":"Deep work","id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","timer_settings":{"type":"SIMPLE","total_time_ms":0},"quil_bex_settings":{"theme":"","show_work_phase_only":true,"trigger_smart_home":false},"profile_timestamp_ms":1767000000123})",
        R"({"sort_order":2147483647,"title":"ZEN","id":"00000000-0000-0000-0000-000000000001","timer_settings":{"type":"INFINITE"},"quil_bex_settings":{"theme":"keep_out","show_work_phase_only":true,"trigger_smart_home":true},"profile_timestamp_ms":-5})",
    };
    for(const char* text : profiles) {
        KivoTimerProfile p;
        ASSERT_TRUE(read_profile(text, &p)) << text;
        EXPECT_EQ(text_of(kivo_timer_profile_serialize(&p)), text);
    }
}

// Starts from a struct filled by hand instead of a parsed text, so the writer is checked without
// the reader. The type comes first, then the common fields, the field of this type and the app
// configuration; the timestamp stands outside the "snapshot" object.
TEST_F(FormatTest, PausedSimpleSnapshotIsWrittenInKeyOrder) {
    KivoTimerSnapshot s{};
    s.type = KivoTimerSnapshotTypeSimple;
    // The 36 characters and the terminator fill the 37 bytes of card_id exactly; a longer text
    // would run into the fields behind it.
    strcpy(s.simple.common.card_id, kCard);
    s.simple.common.is_paused = true;
    s.simple.time_left_ms = 90000;
    strcpy(s.app_config.theme_name, "kivo");
    s.app_config.is_smart_home_enabled = true;
    s.timestamp_ms = kNow;
    EXPECT_EQ(
        text_of(kivo_timer_snapshot_serialize(&s)),
        std::string(R"({"snapshot":{"type":"SIMPLE","card_id":")") + kCard +
            R"(","is_paused":true,"time_left_ms":90000,"quil_bex_settings":{"theme":"kivo","show_work_phase_only":false,"trigger_smart_home":true}},"snapshot_timestamp_ms":1767000000000})");
}

TEST_F(FormatTest, ProfileOfNoModeHasAnEmptyTimerObject) {
    KivoTimerProfile p{};
    // Has to be set explicitly: a zeroed profile has mode 0, which is Infinite and not "no mode".
    p.timer_config.mode = KivoTimerModeMax;
    EXPECT_EQ(
        text_of(kivo_timer_profile_serialize(&p)),
        R"({"sort_order":0,"title":"","id":"","timer_settings":{},"quil_bex_settings":{"theme":"","show_work_phase_only":false,"trigger_smart_home":false},"profile_timestamp_ms":0})");
    // Writing and judging are separate: the profile that was just rendered without complaint does
    // not pass the validity rule.
    EXPECT_FALSE(kivo_timer_profile_is_valid(&p));
}

// The text form reports a type without a mode by returning NULL. The raw form stops the system for
// the same type, so a caller of that one has to rule it out beforehand.
TEST_F(FormatTest, SnapshotOfNoTypeIsNotRendered) {
    KivoTimerSnapshot s{};
    s.type = KivoTimerSnapshotTypeMax;
    EXPECT_EQ(kivo_timer_snapshot_serialize(&s), nullptr);
}

// Builds a profile text from JSON fragments. An empty `app` leaves the key out, while "null"
// writes a JSON null, so the two cases can be told apart. `id` goes between quotes unescaped and
// must not contain a quote or backslash. Sort order 1 and timestamp 5 are fixed, and a later test
// reads them back.
std::string profile_with(const std::string& timer, const std::string& app, const std::string& id = kCard) {
    std::string t = R"({"sort_order":1,"title":"T","id":")" + id + R"(","timer_settings":)" + timer;
    if(!app.empty()) t += R"(,"quil_bex_settings":)" + app;
    return t + R"(,"profile_timestamp_ms":5})";
}

TEST_F(FormatTest, ProfileReadingRules) {
    struct Case {
        const char* what;
        std::string text;
        bool reads;
    };
    // A timer object that reads, so in the cases using it the outcome depends on the app
    // configuration alone.
    const std::string simple = R"({"type":"SIMPLE","total_time_ms":60000})";
    // The app configuration may be absent or null, but once it is given it must be an object with
    // all its keys. JSON types are not converted: "60000" is no number and 1 is no boolean. The id
    // "x" in the handwritten texts is not what makes them fail, since the title texts further down
    // carry it and read.
    const Case cases[] = {
        {"complete", profile_with(simple, R"({"theme":"a","show_work_phase_only":true,"trigger_smart_home":false})"),
         true},
        {"app config missing", profile_with(simple, ""), true},
        {"app config null", profile_with(simple, "null"), true},
        {"app config without flags", profile_with(simple, R"({"theme":"a"})"), false},
        {"app config not an object", profile_with(simple, "3"), false},
        {"number as text", profile_with(R"({"type":"SIMPLE","total_time_ms":"60000"})", "null"), false},
        {"boolean as 0/1",
         profile_with(
             R"({"type":"INTERVAL","interval_work_ms":300000,"interval_rest_ms":300000,"interval_work_cycles_count":2,"is_autostart_enabled":1})",
             "null"),
         false},
        {"unknown mode", profile_with(R"({"type":"FOREVER"})", "null"), false},
        {"simple without total", profile_with(R"({"type":"SIMPLE"})", "null"), false},
        {"infinite needs nothing more", profile_with(R"({"type":"INFINITE"})", "null"), true},
        {"timer settings missing", R"({"sort_order":1,"title":"T","id":"x","profile_timestamp_ms":5})", false},
        {"timestamp missing", R"({"sort_order":1,"title":"T","id":"x","timer_settings":{"type":"INFINITE"}})", false},
        {"not an object", "[1,2]", false},
        {"not JSON", "{\"sort_order\":", false},
    };
    for(const Case& c : cases) {
        KivoTimerProfile p;
        EXPECT_EQ(read_profile(c.text, &p), c.reads) << c.what;
    }
}

// A profile without app configuration ends up with an empty theme and both flags off. A snapshot
// in the same situation gets the "kivo" theme with smart home on, so the two readers cannot share
// one fallback.
TEST_F(FormatTest, ProfileWithoutAppConfigReadsAllZero) {
    KivoTimerProfile p;
    ASSERT_TRUE(read_profile(profile_with(R"({"type":"INFINITE"})", ""), &p));
    EXPECT_STREQ(p.app_config.theme_name, "");
    EXPECT_FALSE(p.app_config.is_smart_home_enabled);
    EXPECT_FALSE(p.app_config.is_show_work_only_enabled);
    EXPECT_EQ(p.metadata.sort_order, 1);
    EXPECT_EQ(p.timestamp_ms, 5);
}

TEST_F(FormatTest, LongTextsAreCutAndThenJudged) {
    KivoTimerProfile p;
    // 40 characters, of which the reader keeps 36. What remains is kCard again, so the validity
    // rule, which sees only the stored text, accepts the profile.
    const std::string id40 = std::string(kCard) + "ffff";
    ASSERT_TRUE(read_profile(profile_with(R"({"type":"INFINITE"})", "", id40), &p));
    EXPECT_STREQ(p.metadata.card_id, kCard);
    EXPECT_TRUE(kivo_timer_profile_is_valid(&p));

    // 200 bytes against a limit of 128; the title field has one more byte for the terminator.
    const std::string title(200, 't');
    const std::string text = R"({"sort_order":1,"title":")" + title +
                             R"(","id":"x","timer_settings":{"type":"INFINITE"},"profile_timestamp_ms":5})";
    ASSERT_TRUE(read_profile(text, &p));
    EXPECT_EQ(std::string(p.metadata.title), std::string(128, 't'));

    // A title of two-, three- and four-byte characters is cut before the character that does not
    // fit whole, at every offset of the limit within a character
    struct Row {
        // The prefix shifts where the characters fall relative to byte 128. With three-byte
        // characters, 42 of them end at byte 126; one "t" in front moves that to 127, and two make
        // it 128, an exact fit. With four-byte characters, "t" leaves room for 31, giving 1 + 31 *
        // 4 = 125.
        std::string prefix, character;
        size_t kept_bytes;
    };
    const Row rows[] = {
        {"", "\xC3\xA9", 128}, // 64 of them fit exactly
        {"t", "\xC3\xA9", 127}, // the 64th would end at byte 129
        {"", "\xE2\x82\xAC", 126},     {"t", "\xE2\x82\xAC", 127},     {"tt", "\xE2\x82\xAC", 128},
        {"", "\xF0\x9F\x8D\x85", 128}, {"t", "\xF0\x9F\x8D\x85", 125}, {"ttt", "\xF0\x9F\x8D\x85", 127},
    };
    for(const Row& row : rows) {
        // Grows by whole characters until at least 200 bytes, so every row is well over the limit
        // and the input itself contains no broken character.
        std::string long_title = row.prefix;
        while(long_title.size() < 200) long_title += row.character;
        SCOPED_TRACE(long_title);
        const std::string json = R"({"sort_order":1,"title":")" + long_title +
                                 R"(","id":"x","timer_settings":{"type":"INFINITE"},"profile_timestamp_ms":5})";
        ASSERT_TRUE(read_profile(json, &p));
        // substr counts bytes, as the title limit does, so kept_bytes can be used directly.
        EXPECT_EQ(std::string(p.metadata.title), long_title.substr(0, row.kept_bytes));
    }
}

// A theme name is later used as a folder name: one that is not a plain name is replaced by the
// default theme, and the rest of the profile is kept.
TEST_F(FormatTest, UnsafeThemeNameIsReplacedByTheDefault) {
    struct Case {
        const char* theme;
        const char* read_as;
    };
    // The table covers both outcomes: the empty name and plain names are kept as they are, while
    // slashes, dots and spaces lead to "kivo". A replaced name does not make the read fail.
    const Case cases[] = {
        {"", ""},        {"keep_out", "keep_out"}, {"A-z_0-9", "A-z_0-9"}, {"../../bkp", "kivo"},
        {"a/b", "kivo"}, {"with space", "kivo"},   {"dot.", "kivo"},
    };
    for(const Case& c : cases) {
        // Created anew in each round, so the log check below concerns the current theme only.
        orvo_test::LogCapture log;
        KivoTimerProfile p;
        const std::string app =
            std::string(R"({"theme":")") + c.theme + R"(","show_work_phase_only":true,"trigger_smart_home":true})";
        ASSERT_TRUE(read_profile(profile_with(R"({"type":"INFINITE"})", app), &p)) << c.theme;
        EXPECT_STREQ(p.app_config.theme_name, c.read_as) << c.theme;
        EXPECT_TRUE(p.app_config.is_show_work_only_enabled);
        EXPECT_STREQ(p.metadata.card_id, kCard);
        // No row gives "kivo" as input, so a difference between the two columns means a
        // replacement, and the log message is expected in exactly those rows.
        const bool replaced = strcmp(c.theme, c.read_as) != 0;
        EXPECT_EQ(log.text().find("using the default theme") != std::string::npos, replaced) << c.theme;
    }
    // A name of exactly 64 characters is kept; a longer one is cut to 64 (and is then a plain name).
    EXPECT_TRUE(kivo_timer_common_is_safe_theme_name(std::string(64, 'a').c_str()));
    EXPECT_FALSE(kivo_timer_common_is_safe_theme_name(std::string(65, 'a').c_str()));
}

TEST_F(FormatTest, CardIdRule) {
    struct Case {
        std::string id;
        bool valid;
    };
    std::string dash_at_9 = kCard;
    // Exchanges the first dash with the digit after it, giving "0a1b2c3d4-e5f-...". Length and
    // character set stay right, so only a check of the dash positions can refuse it.
    std::swap(dash_at_9[8], dash_at_9[9]);
    const Case cases[] = {
        {kCard, true},
        {"0A1B2C3D-4E5F-6789-ABCD-EF0123456789", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {dash_at_9, false},
        {"0a1b2c3d-4e5f-6789-abcd-ef012345678", false},
        {"0a1b2c3d-4e5f-6789-abcd-ef01234567890", false},
        {"0a1b2c3g-4e5f-6789-abcd-ef0123456789", false},
        {"", false},
    };
    for(const Case& c : cases) EXPECT_EQ(kivo_timer_common_is_valid_card_id(c.id.c_str()), c.valid) << c.id;
}

TEST_F(FormatTest, ConfigurationLimits) {
    struct Case {
        uint32_t work, rest, cycles;
        bool valid;
    };
    // Two rows sit on the limits, 5 minutes and 8 hours per phase with 2 and 35 cycles. Each
    // refused row moves a single field one step beyond, such as 299999 ms of work, so a failure
    // points to one limit.
    const Case cases[] = {
        {300000, 300000, 2, true},  {28800000, 28800000, 35, true}, {299999, 300000, 2, false},
        {300000, 299999, 2, false}, {28800001, 300000, 2, false},   {300000, 28800001, 2, false},
        {300000, 300000, 1, false}, {300000, 300000, 36, false},
    };
    for(const Case& c : cases) {
        const KivoTimerIntervalConfig config{c.work, c.rest, c.cycles, false};
        EXPECT_EQ(kivo_timer_common_is_valid_interval_config(&config), c.valid)
            << c.work << " " << c.rest << " " << c.cycles;
    }
    // Zero is a valid total for a Simple timer, unlike an Interval phase, which has a minimum. The
    // upper limit of 24 hours is itself still allowed.
    const KivoTimerSimpleConfig zero{0}, day{86400000}, more{86400001};
    EXPECT_TRUE(kivo_timer_common_is_valid_simple_config(&zero));
    EXPECT_TRUE(kivo_timer_common_is_valid_simple_config(&day));
    EXPECT_FALSE(kivo_timer_common_is_valid_simple_config(&more));
}

// Work and rest are fixed at their shortest valid length, so the arguments decide the outcome. The
// phase total is free of those lengths: 28800000 ms is accepted although the configured phases
// last 300000 ms. There is no app configuration, which a snapshot may leave out.
std::string interval_snapshot(uint32_t index, uint32_t total, uint32_t left, uint32_t cycles, int64_t stamp = kNow) {
    return R"({"snapshot":{"type":"INTERVAL","card_id":")" + std::string(kCard) +
           R"(","is_paused":false,"current_interval":)" + std::to_string(index) +
           R"(,"current_interval_time_total_ms":)" + std::to_string(total) + R"(,"current_interval_time_left_ms":)" +
           std::to_string(left) +
           R"(,"interval_settings":{"type":"INTERVAL","interval_work_ms":300000,"interval_rest_ms":300000,"interval_work_cycles_count":)" +
           std::to_string(cycles) + R"(,"is_autostart_enabled":false}},"snapshot_timestamp_ms":)" +
           std::to_string(stamp) + "}";
}

// `left` is text rather than a number so that cases can pass "-5", "1500.9" or "1e12", which a
// uint32_t could not carry into the JSON.
std::string simple_snapshot(const std::string& left, int64_t stamp, const std::string& card = kCard) {
    return R"({"snapshot":{"type":"SIMPLE","card_id":")" + card + R"(","is_paused":false,"time_left_ms":)" + left +
           R"(},"snapshot_timestamp_ms":)" + std::to_string(stamp) + "}";
}

TEST_F(FormatTest, SnapshotReadingAndValidity) {
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    };
    // Only the future is limited: 60000 ms ahead passes, 61000 does not, and a year-old snapshot
    // is accepted. The highest index is 2 * cycles - 2, since no Rest follows the last Work: 4 for
    // 3 cycles, 68 for 35. The LL in the year's length keeps the product in 64 bits, as
    // 31536000000 does not fit in 32.
    const Case cases[] = {
        {"59 s ahead", simple_snapshot("1000", kNow + 59000), true},
        {"60 s ahead", simple_snapshot("1000", kNow + 60000), true},
        {"61 s ahead", simple_snapshot("1000", kNow + 61000), false},
        {"a year ago", simple_snapshot("1000", kNow - 365LL * 86400000), true},
        {"simple 24 h left", simple_snapshot("86400000", kNow), true},
        {"simple over 24 h left", simple_snapshot("86400001", kNow), false},
        {"card id of 35 characters", simple_snapshot("1000", kNow, std::string(kCard).substr(1)), false},
        {"card id of 36 characters in a wrong form", simple_snapshot("1000", kNow, std::string(36, 'x')), false},
        {"interval index 3 of 3 cycles", interval_snapshot(3, 300000, 1000, 3), true},
        {"interval last work index of 3 cycles", interval_snapshot(4, 300000, 1000, 3), true},
        {"interval index past the run's cycles", interval_snapshot(5, 300000, 1000, 3), false},
        {"interval index 68 of 35 cycles", interval_snapshot(68, 300000, 1000, 35), true},
        {"interval index 69", interval_snapshot(69, 300000, 1000, 35), false},
        {"interval left above total", interval_snapshot(0, 999, 1000, 2), false},
        {"interval total above 8 h", interval_snapshot(0, 28800001, 1000, 2), false},
        {"interval total of 8 h", interval_snapshot(0, 28800000, 1000, 2), true},
        {"interval one cycle", interval_snapshot(0, 300000, 1000, 1), false},
        {"not started", R"({"snapshot":{"type":"NOT_STARTED"},"snapshot_timestamp_ms":0})", true},
        {"unknown type", R"({"snapshot":{"type":"PAUSED"},"snapshot_timestamp_ms":0})", false},
        {"timestamp missing", R"({"snapshot":{"type":"NOT_STARTED"}})", false},
        {"paused flag missing",
         R"({"snapshot":{"type":"INFINITE","card_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789"},"snapshot_timestamp_ms":0})",
         false},
        {"not JSON", "snapshot", false},
    };
    for(const Case& c : cases) {
        KivoTimerSnapshot s;
        // One false stands for both kinds of refusal: a text that does not read, such as one
        // without a timestamp, and one that reads but breaks a rule, such as index 5 of 3 cycles.
        EXPECT_EQ(read_snapshot(c.text, &s), c.accepted) << c.what;
    }
}

TEST_F(FormatTest, SnapshotDefaultsAndConversions) {
    KivoTimerSnapshot s;
    ASSERT_TRUE(read_snapshot(simple_snapshot("-5", kNow), &s));
    // A negative number is raised to 0 instead of wrapping to a huge value, and 0 ms left is
    // valid, so the snapshot is accepted.
    EXPECT_EQ(s.simple.time_left_ms, 0u);
    // Without (or with an unusable) app configuration the default one is taken.
    EXPECT_STREQ(s.app_config.theme_name, "kivo");
    EXPECT_TRUE(s.app_config.is_smart_home_enabled);
    EXPECT_FALSE(s.app_config.is_show_work_only_enabled);
    ASSERT_TRUE(read_snapshot(simple_snapshot("1500.9", kNow), &s));
    // The fraction is dropped, not rounded: 1500.9 becomes 1500.
    EXPECT_EQ(s.simple.time_left_ms, 1500u);
    // Numbers beyond an unsigned field take its limit (and then fail the range rules).
    ASSERT_FALSE(read_snapshot(simple_snapshot("1e12", kNow), &s));
    // The field is filled although the read returned false, because the range is judged after the
    // values are stored. A caller must therefore not use the contents of a refused snapshot. The
    // stored limit lies far above the 86400000 ms allowed.
    EXPECT_EQ(s.simple.time_left_ms, 4294967295u);

    // For NOT_STARTED the card id and the paused flag are not taken over, so even "x", which is no
    // valid card id, does no harm to the read. The timestamp is still stored.
    ASSERT_TRUE(read_snapshot(
        R"({"snapshot":{"type":"NOT_STARTED","card_id":"x","is_paused":true},"snapshot_timestamp_ms":3})", &s));
    EXPECT_STREQ(s.common.card_id, "");
    EXPECT_FALSE(s.common.is_paused);
    EXPECT_EQ(s.timestamp_ms, 3);
}

TEST_F(FormatTest, SnapshotRawFormsUseTheGivenObject) {
    KivoTimerSnapshot s{};
    s.type = KivoTimerSnapshotTypeInfinite;
    // Every member of the union that carries data begins with the common part, so this also sets
    // the card id of the Infinite form.
    strcpy(s.common.card_id, kCard);
    s.timestamp_ms = kNow;
    cJSON* object = cJSON_CreateObject();
    // An unrelated key already in the object, to show that the raw forms work beside keys of the
    // caller's own. It serves below as an item that is not an object.
    cJSON_AddNumberToObject(object, "other", 1);
    kivo_timer_snapshot_serialize_raw(&s, object);
    KivoTimerSnapshot back{};
    EXPECT_TRUE(kivo_timer_snapshot_deserialize_raw_at(&back, object, kNow));
    EXPECT_EQ(back.type, KivoTimerSnapshotTypeInfinite);
    EXPECT_STREQ(back.common.card_id, kCard);
    // A number in place of the object is refused rather than searched for keys. The item is only
    // borrowed from `object`, so it must not be deleted separately.
    EXPECT_FALSE(kivo_timer_snapshot_deserialize_raw_at(&back, cJSON_GetObjectItem(object, "other"), kNow));
    // The raw forms leave ownership with the caller; this one call frees the object together with
    // the keys the serializer added.
    cJSON_Delete(object);
}

} // namespace
