// The set-up timer list as data: the items' ranges, steps and defaults, the visibility per mode,
// and the way the list's values go back into a preset (only what the owner changed).
#include "kivo_setup_items.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks the set-up list's data functions on their own: the item table, the visibility per mode,
// loading from a preset and applying back to one. The round-trip tests go through Visit, which
// fills `shown` from a preset, clamps and rounds it as the list does, and copies it to `left`. A
// test then edits `left` and hands both to kivo_setup_values_apply, where a difference between the
// two counts as the owner's edit. Presets hold durations in milliseconds and the list holds whole
// minutes, so many of the stored numbers are chosen not to survive that conversion.
TEST(KivoSetupItems, LabelsKindsRangesStepsAndDefaults) {
    struct Row {
        KivoSetupItemId id;
        const char* label;
        KivoSetupItemKind kind;
        int32_t min, max;
        uint32_t step;
        int32_t default_value;
    };
    // Written out as literals rather than taken from the table, so a change to any range or
    // default has to be repeated here on purpose. Durations are in minutes: Work runs from 5 to
    // 480 in steps of 5, which is 475 / 5 = 95 steps.
    const Row rows[] = {
        {KivoSetupItemMode, "Mode", KivoSetupItemKindSelector, 0, 2, 1, 0},
        {KivoSetupItemTime, "Time", KivoSetupItemKindDuration, 5, 1440, 5, 20},
        {KivoSetupItemWork, "Work", KivoSetupItemKindDuration, 5, 480, 5, 20},
        {KivoSetupItemRest, "Rest", KivoSetupItemKindDuration, 5, 480, 5, 5},
        {KivoSetupItemCycles, "Cycles", KivoSetupItemKindNumber, 2, 35, 1, 3},
        {KivoSetupItemAutostart, "Autostart", KivoSetupItemKindSwitch, 0, 1, 1, 0},
        {KivoSetupItemShowWorkOnly, "Show work phase only", KivoSetupItemKindSwitch, 0, 1, 1, 0},
        {KivoSetupItemDemoMode, "Demo mode", KivoSetupItemKindSwitch, 0, 1, 1, 0},
    };
    for(const Row& r : rows) {
        const KivoSetupItemSpec* spec = kivo_setup_item_spec(r.id);
        EXPECT_STREQ(spec->label, r.label);
        EXPECT_EQ(spec->kind, r.kind) << r.label;
        EXPECT_EQ(spec->min, r.min) << r.label;
        EXPECT_EQ(spec->max, r.max) << r.label;
        EXPECT_EQ(spec->step, r.step) << r.label;
        EXPECT_EQ(spec->default_value, r.default_value) << r.label;
        // The list refuses a range that is not a multiple of the step.
        EXPECT_EQ((spec->max - spec->min) % int32_t(spec->step), 0) << r.label;
    }
    // The names are indexed by the KivoTimerMode value itself, so their order has to follow that
    // enum.
    EXPECT_STREQ(kivo_setup_mode_names()[KivoTimerModeInfinite], "Off");
    EXPECT_STREQ(kivo_setup_mode_names()[KivoTimerModeSimple], "Simple");
    EXPECT_STREQ(kivo_setup_mode_names()[KivoTimerModeInterval], "Interval");
    // The largest Simple time is the largest total a profile takes.
    EXPECT_EQ(uint32_t(kivo_setup_item_spec(KivoSetupItemTime)->max) * KIVO_SETUP_MS_PER_MINUTE, 86400000u);
    // The count (8) is the first id past the last row (7). The call stops the process, so the
    // death test runs it in a child and this test carries on.
    EXPECT_DEATH(kivo_setup_item_spec(KivoSetupItemCount), "");
}

TEST(KivoSetupItems, ItemsShownPerModeAndDemoModeOnlyWithTheDebugFlag) {
    struct Row {
        KivoTimerMode mode;
        bool debug;
        const char* shown; // one character per item, '1' shown
    };
    // Read each string by item id from the left: "10111110" hides only Time (1) and Demo mode (7).
    // The debug flag changes nothing but the last character.
    for(const Row& r : {Row{KivoTimerModeInfinite, false, "10000010"}, Row{KivoTimerModeSimple, false, "11000010"},
                        Row{KivoTimerModeInterval, false, "10111110"}, Row{KivoTimerModeInfinite, true, "10000011"},
                        Row{KivoTimerModeSimple, true, "11000011"}, Row{KivoTimerModeInterval, true, "10111111"}}) {
        std::string got;
        // Walking the ids in enum order makes the string position equal the id. A new item
        // lengthens `got`, so all six rows fail until someone decides where it is shown.
        for(uint32_t id = 0; id < KivoSetupItemCount; id++) {
            got += kivo_setup_item_is_shown(KivoSetupItemId(id), r.mode, r.debug) ? '1' : '0';
        }
        EXPECT_EQ(got, r.shown) << int(r.mode) << " debug " << r.debug;
    }
}

KivoTimerPreset interval_preset(uint32_t work_ms, uint32_t rest_ms, uint32_t cycles, bool autostart) {
    KivoTimerPreset p;
    // Gives each field not set below a known zero or false. One test also compares whole presets
    // with memcmp, which reads bytes that belong to no field.
    std::memset(&p, 0, sizeof(p));
    // A value the list knows nothing about; the tests look for it afterwards to see that applying
    // leaves the rest of the preset alone.
    std::strcpy(p.app_config.theme_name, "tide");
    p.timer_config.mode = KivoTimerModeInterval;
    // Filled by position: work, rest, cycles, autostart. Swapping the two durations would still
    // compile.
    p.timer_config.interval = {work_ms, rest_ms, cycles, autostart};
    return p;
}

KivoTimerPreset simple_preset(uint32_t total_ms) {
    KivoTimerPreset p;
    std::memset(&p, 0, sizeof(p));
    p.timer_config.mode = KivoTimerModeSimple;
    p.timer_config.simple.total_time_ms = total_ms;
    return p;
}

TEST(KivoSetupItems, ValuesFromAPresetAreWholeMinutesAndTheOtherModesItemsTheirDefaults) {
    KivoSetupValues v;
    // 1559999 ms is one millisecond short of 26 minutes, so rounding would give 26 where cutting
    // gives 25. Four cycles and autostart on differ from the defaults 3 and 0, which shows that
    // they were really loaded.
    KivoTimerPreset p = interval_preset(25 * 60000 + 59999, 5 * 60000, 4, true);
    p.app_config.is_show_work_only_enabled = true;
    kivo_setup_values_from_preset(&p, &v);
    EXPECT_EQ(v.values[KivoSetupItemMode], KivoTimerModeInterval);
    EXPECT_EQ(v.values[KivoSetupItemWork], 25); // cut, not rounded
    EXPECT_EQ(v.values[KivoSetupItemRest], 5);
    EXPECT_EQ(v.values[KivoSetupItemCycles], 4);
    EXPECT_EQ(v.values[KivoSetupItemAutostart], 1);
    // Time belongs to Simple mode, so an Interval preset leaves it at its default of 20.
    EXPECT_EQ(v.values[KivoSetupItemTime], 20);
    EXPECT_EQ(v.values[KivoSetupItemShowWorkOnly], 1);
    EXPECT_EQ(v.values[KivoSetupItemDemoMode], 0);

    // `v` is reused with the Interval values still in it. Work going from 25 to 20 and Cycles from
    // 4 to 3 proves that loading overwrites the other modes' items instead of skipping them.
    p = simple_preset(1440 * 60000);
    p.is_demo_mode_enabled = true;
    kivo_setup_values_from_preset(&p, &v);
    EXPECT_EQ(v.values[KivoSetupItemTime], 1440);
    EXPECT_EQ(v.values[KivoSetupItemWork], 20);
    EXPECT_EQ(v.values[KivoSetupItemRest], 5);
    EXPECT_EQ(v.values[KivoSetupItemCycles], 3);
    EXPECT_EQ(v.values[KivoSetupItemDemoMode], 1);

    p.timer_config.mode = KivoTimerModeMax; // a profile without a mode is listed as Off
    kivo_setup_values_from_preset(&p, &v);
    EXPECT_EQ(v.values[KivoSetupItemMode], KivoTimerModeInfinite);
}

TEST(KivoSetupItems, ResetAfterAModeChangeSetsItemsOneToFiveToTheirDefaults) {
    KivoSetupValues v;
    // 99 equals none of the defaults (20, 20, 5, 3, 0), so an item that was reset and one that was
    // left alone cannot be confused.
    for(int32_t& value : v.values) value = 99;
    kivo_setup_values_reset_mode_items(&v);
    // The mode survives the reset, so a caller may set the new mode before resetting the items.
    EXPECT_EQ(v.values[KivoSetupItemMode], 99);
    EXPECT_EQ(v.values[KivoSetupItemTime], 20);
    EXPECT_EQ(v.values[KivoSetupItemWork], 20);
    EXPECT_EQ(v.values[KivoSetupItemRest], 5);
    EXPECT_EQ(v.values[KivoSetupItemCycles], 3);
    EXPECT_EQ(v.values[KivoSetupItemAutostart], 0);
    EXPECT_EQ(v.values[KivoSetupItemShowWorkOnly], 99);
    EXPECT_EQ(v.values[KivoSetupItemDemoMode], 99);
}

/** The list as the scene builds it: values from the preset, then what the list made of them. */
struct Visit {
    // The baseline: what the list displayed before any edit, not the raw preset values.
    KivoSetupValues shown;
    // What the list holds on leaving; tests edit this copy only.
    KivoSetupValues left;
    bool mode_changed = false;
    explicit Visit(const KivoTimerPreset& p) {
        kivo_setup_values_from_preset(&p, &shown);
        // The list clamps to the range and rounds down to the step grid from the minimum.
        for(uint32_t id = 0; id < KivoSetupItemCount; id++) {
            const KivoSetupItemSpec* s = kivo_setup_item_spec(KivoSetupItemId(id));
            int32_t& value = shown.values[id];
            // Clamping comes first so that `value - s->min` below is never negative, where integer
            // division would round towards zero and so upwards.
            value = std::clamp(value, s->min, s->max);
            // The grid starts at the minimum, not at zero. Work at 23 minutes gives 5 + 18 / 5 * 5
            // = 20.
            value = s->min + (value - s->min) / int32_t(s->step) * int32_t(s->step);
        }
        // Copied after the rounding, so a visit without edits has identical `shown` and `left`.
        left = shown;
    }
};

TEST(KivoSetupItems, OpeningAndClosingTheListChangesNothingEvenOffTheGrid) {
    // Durations from the cloud: 23.5 and 7.25 minutes, 40 cycles (beyond the list's 35).
    const KivoTimerPreset stored = interval_preset(1410000, 435000, 40, false);
    // Work goes from 1410000 ms to 23 minutes and then to 20 on the grid; Rest goes from 435000 ms
    // to 7 and then to 5.
    Visit visit(stored);
    EXPECT_EQ(visit.shown.values[KivoSetupItemWork], 20);
    EXPECT_EQ(visit.shown.values[KivoSetupItemCycles], 35);
    KivoTimerPreset p = stored;
    // Writing the displayed 20 minutes back would store 1200000 ms in place of 1410000. Since no
    // item differs from its baseline, nothing is written and the result is false.
    EXPECT_FALSE(kivo_setup_values_apply(&p, &visit.shown, &visit.left, false));
    EXPECT_EQ(std::memcmp(&p, &stored, sizeof(p)), 0);

    // About 20.6 minutes, displayed as 20. This is the same guarantee for the Simple duration.
    const KivoTimerPreset simple = simple_preset(1234567);
    Visit simple_visit(simple);
    p = simple;
    EXPECT_FALSE(kivo_setup_values_apply(&p, &simple_visit.shown, &simple_visit.left, false));
    EXPECT_EQ(p.timer_config.simple.total_time_ms, 1234567u);
}

TEST(KivoSetupItems, OnlyTheFieldsTheOwnerChangedAreTakenFromTheList) {
    struct Case {
        const char* name;
        KivoSetupItemId item;
        int32_t value;
        uint32_t work_ms, rest_ms, cycles;
        bool autostart, work_only;
    };
    const KivoTimerPreset stored = interval_preset(1410000, 435000, 40, false);
    for(const Case& c : {
            // Each row edits one item, and the other expected columns repeat the stored off-grid
            // values. Here Work becomes 1500000 ms while the cycles stay at 40, although the list
            // displayed 35.
            Case{"work", KivoSetupItemWork, 25, 25 * 60000, 435000, 40, false, false},
            Case{"rest", KivoSetupItemRest, 10, 1410000, 10 * 60000, 40, false, false},
            Case{"cycles", KivoSetupItemCycles, 6, 1410000, 435000, 6, false, false},
            Case{"autostart", KivoSetupItemAutostart, 1, 1410000, 435000, 40, true, false},
            Case{"work only", KivoSetupItemShowWorkOnly, 1, 1410000, 435000, 40, false, true},
        }) {
        // A fresh visit and a fresh preset copy per row keep one row's edit from reaching the
        // next.
        Visit visit(stored);
        visit.left.values[c.item] = c.value;
        KivoTimerPreset p = stored;
        EXPECT_TRUE(kivo_setup_values_apply(&p, &visit.shown, &visit.left, false)) << c.name;
        EXPECT_EQ(p.timer_config.mode, KivoTimerModeInterval) << c.name;
        EXPECT_EQ(p.timer_config.interval.work_time_ms, c.work_ms) << c.name;
        EXPECT_EQ(p.timer_config.interval.rest_time_ms, c.rest_ms) << c.name;
        EXPECT_EQ(p.timer_config.interval.cycles_count, c.cycles) << c.name;
        EXPECT_EQ(p.timer_config.interval.is_autostart_enabled, c.autostart) << c.name;
        EXPECT_EQ(p.app_config.is_show_work_only_enabled, c.work_only) << c.name;
        EXPECT_STREQ(p.app_config.theme_name, "tide") << c.name;
    }
}

TEST(KivoSetupItems, ChangingTheModeAndBackStoresTheDefaults) {
    const KivoTimerPreset stored = interval_preset(25 * 60000, 10 * 60000, 4, true);
    Visit visit(stored);
    // Interval -> Simple -> Interval: each change resets items 1 to 5.
    visit.left.values[KivoSetupItemMode] = KivoTimerModeSimple;
    kivo_setup_values_reset_mode_items(&visit.left);
    visit.left.values[KivoSetupItemMode] = KivoTimerModeInterval;
    kivo_setup_values_reset_mode_items(&visit.left);
    KivoTimerPreset p = stored;
    // The mode ends where it began, so comparing `shown` with `left` cannot reveal the detour; the
    // flag has to. It matters when a default equals the displayed value: a stored 1410000 ms shows
    // as 20, the default is also 20, and without the flag the stored value would be kept.
    EXPECT_TRUE(kivo_setup_values_apply(&p, &visit.shown, &visit.left, true));
    EXPECT_EQ(p.timer_config.interval.work_time_ms, 20u * 60000);
    EXPECT_EQ(p.timer_config.interval.rest_time_ms, 5u * 60000);
    EXPECT_EQ(p.timer_config.interval.cycles_count, 3u);
    EXPECT_FALSE(p.timer_config.interval.is_autostart_enabled);
}

TEST(KivoSetupItems, ModeSwitchesWriteTheNewModesValuesAndOffKeepsTheStoredDurations) {
    const KivoTimerPreset stored = interval_preset(25 * 60000, 10 * 60000, 4, true);
    {
        Visit visit(stored);
        visit.left.values[KivoSetupItemMode] = KivoTimerModeSimple;
        kivo_setup_values_reset_mode_items(&visit.left);
        // Set after the reset, which would otherwise put Time back to 20.
        visit.left.values[KivoSetupItemTime] = 1440;
        KivoTimerPreset p = stored;
        EXPECT_TRUE(kivo_setup_values_apply(&p, &visit.shown, &visit.left, true));
        EXPECT_EQ(p.timer_config.mode, KivoTimerModeSimple);
        EXPECT_EQ(p.timer_config.simple.total_time_ms, 86400000u);
    }
    {
        Visit visit(stored);
        visit.left.values[KivoSetupItemMode] = KivoTimerModeInfinite;
        kivo_setup_values_reset_mode_items(&visit.left);
        KivoTimerPreset p = stored;
        EXPECT_TRUE(kivo_setup_values_apply(&p, &visit.shown, &visit.left, true));
        EXPECT_EQ(p.timer_config.mode, KivoTimerModeInfinite);
        // `left` holds the reset values 20 and 3 at this point, yet the stored 25 minutes and 4
        // cycles remain, because Off has no durations of its own to write.
        EXPECT_EQ(p.timer_config.interval.work_time_ms, 25u * 60000);
        EXPECT_EQ(p.timer_config.interval.cycles_count, 4u);
    }
}

TEST(KivoSetupItems, TheStoredModeChangedElsewhereMeansTheListsValuesAreTaken) {
    // The list was opened on a Simple profile; meanwhile the cloud made it Interval.
    const KivoTimerPreset opened = simple_preset(30 * 60000);
    Visit visit(opened);
    KivoTimerPreset p = interval_preset(1410000, 435000, 40, false);
    // Nothing was edited and the flag is false, but the stored mode no longer matches the list's
    // Simple. The unchanged-field rule is then dropped, and the list's mode and its 30 minutes
    // replace the newer Interval settings.
    EXPECT_TRUE(kivo_setup_values_apply(&p, &visit.shown, &visit.left, false));
    EXPECT_EQ(p.timer_config.mode, KivoTimerModeSimple);
    EXPECT_EQ(p.timer_config.simple.total_time_ms, 30u * 60000);
}

TEST(KivoSetupItems, DemoFlagIsWrittenBackUnchangedUnlessTheOwnerSwitchedIt) {
    KivoTimerPreset stored = simple_preset(30 * 60000);
    stored.is_demo_mode_enabled = true;
    Visit visit(stored);
    KivoTimerPreset p = stored;
    // The item is listed only with the debug flag, but its value is loaded and applied regardless,
    // so a hidden switch must travel through unchanged.
    EXPECT_FALSE(kivo_setup_values_apply(&p, &visit.shown, &visit.left, false));
    EXPECT_TRUE(p.is_demo_mode_enabled);
    visit.left.values[KivoSetupItemDemoMode] = 0;
    // `p` can be used again because the call above left it as it was.
    EXPECT_TRUE(kivo_setup_values_apply(&p, &visit.shown, &visit.left, false));
    EXPECT_FALSE(p.is_demo_mode_enabled);
}

} // namespace
