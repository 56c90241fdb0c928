// The set-up timer list's items.
#include "kivo_setup_items.h"

#include <iterator>

#include <core/check.h>

namespace {

constexpr int32_t kMinutesMax = 1440; // 86,400,000 ms: the largest Simple total a profile takes

// Indexed directly by KivoSetupItemId, so the rows must stay in the order of that enum.
const KivoSetupItemSpec kItems[KivoSetupItemCount] = {
    {"Mode", KivoSetupItemKindSelector, 0, KivoTimerModeInterval, 1, KivoTimerModeInfinite},
    {"Time", KivoSetupItemKindDuration, 5, kMinutesMax, 5, 20},
    {"Work", KivoSetupItemKindDuration, 5, 480, 5, 20},
    {"Rest", KivoSetupItemKindDuration, 5, 480, 5, 5},
    {"Cycles", KivoSetupItemKindNumber, 2, 35, 1, 3},
    {"Autostart", KivoSetupItemKindSwitch, 0, 1, 1, 0},
    {"Show work phase only", KivoSetupItemKindSwitch, 0, 1, 1, 0},
    {"Demo mode", KivoSetupItemKindSwitch, 0, 1, 1, 0},
};

// Off is the list's name for KivoTimerModeInfinite.
const char* const kModeNames[] = {"Off", "Simple", "Interval"};

// Drops a part of a minute: 1,530,000 ms (25.5 minutes) is listed as 25. That is why untouched
// durations are never written back from the list.
int32_t minutes(uint32_t ms) {
    return static_cast<int32_t>(ms / KIVO_SETUP_MS_PER_MINUTE);
}

// Compares the list as it was first shown with the list as the owner left it, not with the
// profile, whose times can be finer than a minute.
bool changed(const KivoSetupValues* shown, const KivoSetupValues* left, KivoSetupItemId id) {
    return shown->values[id] != left->values[id];
}

/** The stored field, or the list's when the owner changed it (or everything is the list's). */
uint32_t pick_ms(uint32_t stored_ms, const KivoSetupValues* shown, const KivoSetupValues* left, KivoSetupItemId id,
                 bool take_all) {
    // With 1,530,000 ms stored and 25 both shown and left, the stored value stays to the
    // millisecond; left at 30, the result is 1,800,000 ms.
    if(!take_all && !changed(shown, left, id)) return stored_ms;
    return static_cast<uint32_t>(left->values[id]) * KIVO_SETUP_MS_PER_MINUTE;
}

// Compares only the fields of the mode in use, so a difference in another mode's fields doesn't
// count as a change.
bool same_config(const KivoTimerConfig& a, const KivoTimerConfig& b) {
    if(a.mode != b.mode) return false;
    switch(a.mode) {
    case KivoTimerModeSimple:
        return a.simple.total_time_ms == b.simple.total_time_ms;
    case KivoTimerModeInterval:
        return a.interval.work_time_ms == b.interval.work_time_ms &&
               a.interval.rest_time_ms == b.interval.rest_time_ms && a.interval.cycles_count == b.interval.cycles_count &&
               a.interval.is_autostart_enabled == b.interval.is_autostart_enabled;
    default:
        return true; // Off has no durations of its own
    }
}

} // namespace

extern "C" {

const KivoSetupItemSpec* kivo_setup_item_spec(KivoSetupItemId id) {
    orvo_check(id < KivoSetupItemCount);
    return &kItems[id];
}

const char* const* kivo_setup_mode_names(void) {
    return kModeNames;
}

// Mode and the work-only switch are always listed, the durations and counts only in the mode that
// uses them, and the demo switch only with the debug flag. An unknown id crashes instead of being
// hidden.
bool kivo_setup_item_is_shown(KivoSetupItemId id, KivoTimerMode mode, bool debug_flag) {
    switch(id) {
    case KivoSetupItemMode:
    case KivoSetupItemShowWorkOnly:
        return true;
    case KivoSetupItemDemoMode:
        return debug_flag;
    case KivoSetupItemTime:
        return mode == KivoTimerModeSimple;
    case KivoSetupItemWork:
    case KivoSetupItemRest:
    case KivoSetupItemCycles:
    case KivoSetupItemAutostart:
        return mode == KivoTimerModeInterval;
    default:
        orvo_crash("Invalid KivoSetupItemId value");
    }
}

void kivo_setup_values_reset_mode_items(KivoSetupValues* values) {
    orvo_check(values);
    // Relies on Time to Autostart being one unbroken run in the enum. Mode and the two switches
    // after the run keep their values.
    for(uint32_t id = KivoSetupItemTime; id <= KivoSetupItemAutostart; id++) {
        values->values[id] = kItems[id].default_value;
    }
}

void kivo_setup_values_from_preset(const KivoTimerPreset* preset, KivoSetupValues* values) {
    orvo_check(preset);
    orvo_check(values);
    // Fills every item first, because the profile supplies only those of its own mode. A Simple
    // profile thus still has defaults ready for Work, Rest, Cycles and Autostart if the owner
    // switches to Interval.
    for(size_t id = 0; id < std::size(kItems); id++) values->values[id] = kItems[id].default_value;
    const KivoTimerConfig& config = preset->timer_config;
    // A profile without a mode ("not set") is listed as Off.
    const KivoTimerMode mode = config.mode < KivoTimerModeMax ? config.mode : KivoTimerModeInfinite;
    values->values[KivoSetupItemMode] = mode;
    if(mode == KivoTimerModeSimple) {
        values->values[KivoSetupItemTime] = minutes(config.simple.total_time_ms);
    } else if(mode == KivoTimerModeInterval) {
        values->values[KivoSetupItemWork] = minutes(config.interval.work_time_ms);
        values->values[KivoSetupItemRest] = minutes(config.interval.rest_time_ms);
        values->values[KivoSetupItemCycles] = static_cast<int32_t>(config.interval.cycles_count);
        values->values[KivoSetupItemAutostart] = config.interval.is_autostart_enabled ? 1 : 0;
    }
    values->values[KivoSetupItemShowWorkOnly] = preset->app_config.is_show_work_only_enabled ? 1 : 0;
    values->values[KivoSetupItemDemoMode] = preset->is_demo_mode_enabled ? 1 : 0;
}

bool kivo_setup_values_apply(KivoTimerPreset* preset, const KivoSetupValues* shown, const KivoSetupValues* left,
                             bool mode_was_changed) {
    orvo_check(preset);
    orvo_check(shown);
    orvo_check(left);
    // Copied before any write: the stored times are read from it after the mode has been replaced,
    // and the result compares against it.
    const KivoTimerPreset before = *preset;
    KivoTimerConfig& config = preset->timer_config;
    const auto mode = static_cast<KivoTimerMode>(left->values[KivoSetupItemMode]);
    orvo_check(mode < KivoTimerModeMax);
    // After a change of mode the comparison of shown and left isn't enough: going from Simple to
    // Interval, Work may stand at its default in both, yet the profile holds no work time chosen
    // for it. The flag also covers a mode changed and then changed back, which the modes alone
    // wouldn't reveal.
    const bool take_all = mode_was_changed || config.mode != mode;
    config.mode = mode;
    if(mode == KivoTimerModeSimple) {
        config.simple.total_time_ms =
            pick_ms(before.timer_config.simple.total_time_ms, shown, left, KivoSetupItemTime, take_all);
    } else if(mode == KivoTimerModeInterval) {
        KivoTimerIntervalConfig& interval = config.interval;
        interval.work_time_ms =
            pick_ms(before.timer_config.interval.work_time_ms, shown, left, KivoSetupItemWork, take_all);
        interval.rest_time_ms =
            pick_ms(before.timer_config.interval.rest_time_ms, shown, left, KivoSetupItemRest, take_all);
        // Cycles and Autostart need no conversion, so they are simply left alone when untouched.
        if(take_all || changed(shown, left, KivoSetupItemCycles)) {
            interval.cycles_count = static_cast<uint32_t>(left->values[KivoSetupItemCycles]);
        }
        if(take_all || changed(shown, left, KivoSetupItemAutostart)) {
            interval.is_autostart_enabled = left->values[KivoSetupItemAutostart] != 0;
        }
    }
    // Doesn't look at take_all, because these two switches belong to no mode and a change of mode
    // doesn't reset them.
    if(changed(shown, left, KivoSetupItemShowWorkOnly)) {
        preset->app_config.is_show_work_only_enabled = left->values[KivoSetupItemShowWorkOnly] != 0;
    }
    if(changed(shown, left, KivoSetupItemDemoMode)) {
        preset->is_demo_mode_enabled = left->values[KivoSetupItemDemoMode] != 0;
    }
    // True only when the profile really differs from the copy, so a mode changed and put back with
    // the same values gives false. A profile without a mode that is left as Off gives true, since
    // its mode is now set.
    return !same_config(before.timer_config, config) ||
           before.app_config.is_show_work_only_enabled != preset->app_config.is_show_work_only_enabled ||
           before.is_demo_mode_enabled != preset->is_demo_mode_enabled;
}

} // extern "C"
