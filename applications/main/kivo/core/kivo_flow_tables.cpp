// The flow scenes' tables.
#include "kivo_flow_tables.h"

#include <core/check.h>

namespace {

const KivoNextScenePreset kWork = {"/ext/apps_assets/kivo/animations/arrow_red_5x5.anim", "KIVO", 0xFF3C4AU,
                                   KivoTransitionTypeWork};
const KivoNextScenePreset kRest = {"/ext/apps_assets/kivo/animations/arrow_green_5x5.anim", "REST", 0x0AE974U,
                                   KivoTransitionTypeRest};

} // namespace

extern "C" {

// Work has the even interval indexes and Rest the odd ones. Waiting for Rest at index 3 of 3
// cycles gives (3 + 1) / 2 = 2 of 3 Work phases. Waiting for Work at index 4 gives 2 of 2, as no
// Rest follows the last Work; the zero test keeps cycles - 1 from wrapping.
void kivo_scene_progress_values(KivoTimerState state, uint32_t index, uint32_t cycles, uint32_t* value, uint32_t* total) {
    switch(state) {
    case KivoTimerStateIdle:
    case KivoTimerStateRest: // a Work phase has just been completed
        *value = (index + 1) / 2;
        *total = cycles;
        break;
    case KivoTimerStateWork: // a Rest phase has just been completed
        *value = index / 2;
        *total = cycles ? cycles - 1 : 0;
        break;
    default:
        orvo_crash("Invalid KivoTimerState value");
    }
}

// Idle is refused here, although the progress counter accepts it.
const KivoNextScenePreset* kivo_scene_next_preset(KivoTimerState state) {
    switch(state) {
    case KivoTimerStateWork:
        return &kWork;
    case KivoTimerStateRest:
        return &kRest;
    default:
        orvo_crash("Invalid KivoTimerState value");
    }
}

} // extern "C"
