// The Timer scene's keys and the commands they send to the timer, and the footer's time text.
#include "kivo_scene_timer.h"

#include <core/check.h>

#include <cstdio>

extern "C" {

uint32_t kivo_scene_timer_key_event(const InputEvent* event) {
    orvo_check(event);
    // Other event types give 0, so the press, release and repeat events around a short press send
    // no second command.
    if(event->type != InputTypeShort) return 0;
    switch(event->key) {
    case InputKeyUp:
        return KivoCustomEventTimeIncrement;
    case InputKeyDown:
        return KivoCustomEventTimeDecrement;
    case InputKeyOk:
        return KivoCustomEventTimerSkip;
    case InputKeyStart:
        return KivoCustomEventStartShortPressed;
    default:
        return 0;
    }
}

bool kivo_scene_timer_is_key_event(uint32_t event) {
    return event == KIVO_SCENE_TIMER_BACK || event == KivoCustomEventTimeIncrement ||
           event == KivoCustomEventTimeDecrement || event == KivoCustomEventTimerSkip ||
           event == KivoCustomEventStartShortPressed;
}

KivoSceneTimerCommand kivo_scene_timer_command(uint32_t event, KivoTimerMode mode, bool is_paused) {
    switch(event) {
    case KivoCustomEventTimeIncrement:
        return KivoSceneTimerCommandAddTime;
    case KivoCustomEventTimeDecrement:
        return KivoSceneTimerCommandSubtractTime;
    case KivoCustomEventTimerSkip:
        // Both tests belong to the condition: only a running Interval session has a phase to skip.
        // Otherwise the key still counts as the scene's own but gives None.
        return mode == KivoTimerModeInterval && !is_paused ? KivoSceneTimerCommandSkip : KivoSceneTimerCommandNone;
    case KivoCustomEventStartShortPressed:
        return KivoSceneTimerCommandToggle;
    case KIVO_SCENE_TIMER_BACK:
        // Back while paused only resumes; a further Back, now with is_paused false, stops the
        // session.
        return is_paused ? KivoSceneTimerCommandToggle : KivoSceneTimerCommandStop;
    default:
        return KivoSceneTimerCommandNone;
    }
}

void kivo_scene_timer_format_footer(uint32_t remaining_s, char* text, size_t size) {
    // 3661 splits into 1, 1 and 1 and reads 1:01:01, while 3599 stays below the limit and reads
    // 59:59. The variables are unsigned long to match %lu, whatever type uint32_t is.
    const unsigned long h = remaining_s / 3600U;
    const unsigned long m = (remaining_s % 3600U) / 60U;
    const unsigned long sec = remaining_s % 60U;
    if(remaining_s >= 3600U) {
        snprintf(text, size, "%lu:%02lu:%02lu", h, m, sec);
    } else {
        snprintf(text, size, "%02lu:%02lu", m, sec);
    }
}

} // extern "C"
