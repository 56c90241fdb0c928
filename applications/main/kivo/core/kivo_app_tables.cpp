/*
 * Keeps the application's constant tables and hands out pointers to single rows after checking the
 * index. Two helpers build the transition rows, one for overlays that play an animation file and
 * one for plain black. Parsing the start argument yields a run mode and a preset id, and that id
 * later selects a row of the preset table. The rows are const and static, so returned pointers
 * stay valid while the program runs and callers must not free them.
 */
#include "kivo_app_tables.h"

#include <core/check.h>

#include <cstring>

namespace {

TransitionOverlayPreset mask(TransitionOverlayBlendMode blend, uint32_t in_ms, uint32_t out_ms,
                             TransitionOverlayEffect effect, const char* path) {
    TransitionOverlayPreset p{};
    p.type = TransitionOverlayTypeMask;
    p.blend_mode = blend;
    p.timings = {in_ms, out_ms};
    p.effect = effect;
    // Stores the pointer only, so the text must outlive the preset; the table passes string
    // literals, which do.
    p.mask.file_path = path;
    return p;
}

TransitionOverlayPreset color_black(uint32_t in_ms, uint32_t out_ms) {
    TransitionOverlayPreset p{};
    p.type = TransitionOverlayTypeColor;
    p.blend_mode = TransitionOverlayBlendModeNormal;
    p.timings = {in_ms, out_ms};
    p.effect = TransitionOverlayEffectNone;
    p.mask.color = Color{0, 0, 0, 255};
    return p;
}

// Rows are positional: the KivoTransitionType value is the index, so the order must follow the
// enum. KivoTransitionTypeSelect is 3 and picks the fourth row, 100 ms in and 1000 ms out. A
// missing row would still compile, shifting those behind it and leaving the last one zeroed.
const TransitionOverlayPreset kTransitions[KivoTransitionTypeCount] = {
    color_black(200, 200),
    mask(TransitionOverlayBlendModeMultiply, 340, 340, TransitionOverlayEffectNone,
         "/ext/apps_assets/kivo/animations/transition_oval_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 250, 250, TransitionOverlayEffectNone,
         "/ext/apps_assets/kivo/animations/transition_skip_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 100, 1000, TransitionOverlayEffectPress,
         "/ext/apps_assets/shared/animations/transition_select_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 100, 1000, TransitionOverlayEffectPress,
         "/ext/apps_assets/kivo/animations/transition_select_red_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 100, 1000, TransitionOverlayEffectPress,
         "/ext/apps_assets/kivo/animations/transition_select_green_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 134, 500, TransitionOverlayEffectNone,
         "/ext/apps_assets/kivo/animations/transition_done_kivo_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 134, 500, TransitionOverlayEffectNone,
         "/ext/apps_assets/kivo/animations/transition_done_rest_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 125, 125, TransitionOverlayEffectNone,
         "/ext/apps_assets/kivo/animations/transition_flash_72x16.anim"),
};

const KivoAppGlobalPreset kPresets[KivoAppPresetIdCount] = {
    {"/ext/apps_assets/kivo/images/header_kivo_41x16.image",
     "/ext/apps_assets/kivo/animations/start_logo_kivo_41x16.anim", KivoTimerProfileIdKivo},
    {"/ext/apps_assets/kivo/images/header_custom_41x16.image",
     "/ext/apps_assets/kivo/animations/start_logo_custom_41x16.anim", KivoTimerProfileIdCustom},
};

} // namespace

extern "C" const TransitionOverlayPreset* kivo_transition_get_preset(KivoTransitionType type) {
    // The enum is unsigned, so one upper bound is enough: 8 passes, 9 stops.
    orvo_check(type < KivoTransitionTypeCount);
    return &kTransitions[type];
}

extern "C" const KivoAppGlobalPreset* kivo_app_get_global_preset(KivoAppPresetId id) {
    orvo_check(id < KivoAppPresetIdCount);
    return &kPresets[id];
}

extern "C" size_t kivo_app_priority(bool active) {
    return active ? KIVO_APP_PRIORITY_ACTIVE : KIVO_APP_PRIORITY_IDLE;
}

// Matches case-sensitive substrings in any order: "custom timer" sets both results, "Timer" sets
// neither. The null test comes first because strstr must not receive a null pointer.
extern "C" void kivo_app_parse_args(const char* args, KivoAppRunMode* run_mode, KivoAppPresetId* preset_id) {
    orvo_check(run_mode);
    orvo_check(preset_id);
    *run_mode = args && strstr(args, "timer") ? KivoAppRunModeTimer : KivoAppRunModeNormal;
    *preset_id = args && strstr(args, "custom") ? KivoAppPresetIdCustom : KivoAppPresetIdKivo;
}
