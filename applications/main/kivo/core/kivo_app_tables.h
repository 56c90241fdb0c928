// The kivo application's fixed tables: scene ids, custom events, the transitions between scenes,
// the two presets (header, start animation, timer profile slot), loader priorities and the
// reading of the start argument.
#pragma once

#include <kivo_timer.h>
#include <modules/overlay.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint32_t {
    KivoAppSceneIdStart = 0,
    KivoAppSceneIdOverview = 1,
    KivoAppSceneIdTimer = 2,
    KivoAppSceneIdNext = 3,
    KivoAppSceneIdProgress = 4,
    KivoAppSceneIdEnding = 5,
    KivoAppSceneIdFinish = 6,
    KivoAppSceneIdSetup = 7,
    KivoAppSceneIdSetupTimer = 8,
    KivoAppSceneIdSetupTheme = 9,
    KivoAppSceneIdSetupSmartHome = 10,
    KivoAppSceneIdShowTimer = 11,
    KivoAppSceneIdCount = 12,
} KivoAppSceneId;

/** Values of the application's event queue; 0 to 128 are scene-local indexes (menu positions). */
typedef enum : uint32_t {
    KivoCustomEventSceneLocalMax = 128,
    KivoCustomEventTimerTick = 129,
    KivoCustomEventTimerModeChanged = 130,
    KivoCustomEventTimerStateChanged = 131,
    KivoCustomEventTimerIntervalEnded = 132,
    KivoCustomEventTimerPaused = 133,
    KivoCustomEventTimerSkip = 134,
    KivoCustomEventTimeIncrement = 135,
    KivoCustomEventTimeDecrement = 136,
    KivoCustomEventStartPressed = 137,
    KivoCustomEventStartReleased = 138,
    KivoCustomEventStartShortPressed = 139,
    KivoCustomEventOkShortPressed = 140,
    KivoCustomEventReturnToStart = 141,
    KivoCustomEventAnimationCompleted = 142,
    KivoCustomEventAppConfigChanged = 143,
} KivoCustomEvent;

typedef enum : uint8_t {
    KivoTransitionTypeDefault = 0,
    KivoTransitionTypeAutomatic = 1,
    KivoTransitionTypeSkip = 2,
    KivoTransitionTypeSelect = 3,
    KivoTransitionTypeWork = 4,
    KivoTransitionTypeRest = 5,
    KivoTransitionTypeWorkDone = 6,
    KivoTransitionTypeRestDone = 7,
    KivoTransitionTypeEnding = 8,
    KivoTransitionTypeCount = 9,
} KivoTransitionType;

typedef enum : uint8_t {
    KivoAppRunModeNormal = 0, /**< started from the mode switch: Start scene first */
    KivoAppRunModeTimer = 1, /**< started by the focus timer: no scene until ShowTimer */
} KivoAppRunMode;

typedef enum : uint8_t {
    KivoAppPresetIdKivo = 0,
    KivoAppPresetIdCustom = 1,
    KivoAppPresetIdCount = 2,
} KivoAppPresetId;

typedef struct {
    const char* header_image_path;
    const char* start_animation_path;
    KivoTimerProfileId profile_id;
} KivoAppGlobalPreset;

/** Loader priority while the Timer scene shows a focus session that is not Idle, and otherwise. */
#define KIVO_APP_PRIORITY_ACTIVE 101U
#define KIVO_APP_PRIORITY_IDLE 9U

/** The transition table's row (a type beyond the table stops the system). */
const TransitionOverlayPreset* kivo_transition_get_preset(KivoTransitionType type);
/** The preset's row (an id beyond the table stops the system). */
const KivoAppGlobalPreset* kivo_app_get_global_preset(KivoAppPresetId id);
size_t kivo_app_priority(bool active);
/** "timer" anywhere in the argument gives run mode Timer, "custom" the Custom preset; NULL: neither. */
void kivo_app_parse_args(const char* args, KivoAppRunMode* run_mode, KivoAppPresetId* preset_id);

#ifdef __cplusplus
}
#endif
