// The flow scenes' tables: the Progress scene's counter and the Next scene's look by the state
// that waits to start.
#pragma once

#include <kivo_app_tables.h>
#include <kivo_timer.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The Progress scene's counter: completed phases of the kind that just ended, of how many, for
 * the state waiting to start (Idle as Rest) and its interval index. Another state stops the
 * system. */
void kivo_scene_progress_values(KivoTimerState state, uint32_t index, uint32_t cycles, uint32_t* value, uint32_t* total);

/** The Next scene's look for the state waiting to start (Work or Rest; another state stops the system). */
typedef struct {
    const char* arrow_path;
    const char* text;
    uint32_t color; /**< 0xRRGGBB */
    KivoTransitionType transition;
} KivoNextScenePreset;
const KivoNextScenePreset* kivo_scene_next_preset(KivoTimerState state);

#ifdef __cplusplus
}
#endif
