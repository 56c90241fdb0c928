// The flow scenes' tables: the Progress scene's counter and the Next scene's look by the state
// that waits to start.
#include "kivo_flow_tables.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The rows step through a session of 3 cycles, then try the edges: with 2 cycles the only Rest
// gives 1 of 1, Idle at index 5 gives (5 + 1) / 2 = 3 of 3, and index 69 gives 70 / 2 = 35.
TEST(KivoSceneFlow, ProgressCounterCountsThePhasesOfTheKindThatJustEnded) {
    struct Row {
        KivoTimerState waiting;
        uint32_t index, cycles, value, total;
    };
    // Interval indexes: Work 0, Rest 1, Work 2, Rest 3, Work 4 (3 cycles).
    for(const Row& r :
        {Row{KivoTimerStateRest, 1, 3, 1, 3}, Row{KivoTimerStateWork, 2, 3, 1, 2}, Row{KivoTimerStateRest, 3, 3, 2, 3},
         Row{KivoTimerStateWork, 4, 3, 2, 2}, Row{KivoTimerStateWork, 2, 2, 1, 1}, Row{KivoTimerStateIdle, 5, 3, 3, 3},
         Row{KivoTimerStateRest, 69, 35, 35, 35}}) {
        // No row expects 0, so a result that was never written fails the comparison.
        uint32_t value = 0;
        uint32_t total = 0;
        kivo_scene_progress_values(r.waiting, r.index, r.cycles, &value, &total);
        // All rows share this line, so the state and index are printed to identify the failing
        // one.
        EXPECT_EQ(value, r.value) << int(r.waiting) << " " << r.index;
        EXPECT_EQ(total, r.total) << int(r.waiting) << " " << r.index;
    }
    uint32_t value = 0;
    uint32_t total = 0;
    // EXPECT_DEATH runs the call in a child process, so the crash does not end the test run.
    EXPECT_DEATH(kivo_scene_progress_values(KivoTimerStateMax, 1, 3, &value, &total), "");
}

TEST(KivoSceneFlow, NextSceneShowsTheComingPhasesArrowNameColourAndTransition) {
    const KivoNextScenePreset* work = kivo_scene_next_preset(KivoTimerStateWork);
    EXPECT_STREQ(work->arrow_path, "/ext/apps_assets/kivo/animations/arrow_red_5x5.anim");
    EXPECT_STREQ(work->text, "KIVO");
    // Spells out the channels in decimal to check the packing independently: 255, 60, 74 is
    // 0xFF3C4A.
    EXPECT_EQ(work->color, (255u << 16) | (60u << 8) | 74u);
    EXPECT_EQ(work->transition, KivoTransitionTypeWork);
    const KivoNextScenePreset* rest = kivo_scene_next_preset(KivoTimerStateRest);
    EXPECT_STREQ(rest->arrow_path, "/ext/apps_assets/kivo/animations/arrow_green_5x5.anim");
    EXPECT_STREQ(rest->text, "REST");
    EXPECT_EQ(rest->color, (10u << 16) | (233u << 8) | 116u);
    EXPECT_EQ(rest->transition, KivoTransitionTypeRest);
    EXPECT_DEATH(kivo_scene_next_preset(KivoTimerStateIdle), "");
}

} // namespace
