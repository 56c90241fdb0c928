// "SceneTest": a debug application of two scenes shown on both displays through the scene
// manager. Ok (short) goes to the next scene, Back (short) to the previous one; Back on the first
// scene ends the application, as does the loader's stop signal.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SceneTestSceneFirst = 0,
    SceneTestSceneSecond = 1,
    SceneTestSceneCount = 2,
} SceneTestScene;

/** Custom event of the first scene: go to the second. */
#define SCENE_TEST_EVENT_NEXT 1u

/** Background of each scene: front RGB, back grey level (the labels are drawn over it). */
#define SCENE_TEST_FIRST_FRONT_COLOR 0x0000C0u
#define SCENE_TEST_FIRST_BACK_GREY 0x40u
#define SCENE_TEST_SECOND_FRONT_COLOR 0x00C000u
#define SCENE_TEST_SECOND_BACK_GREY 0xC0u

/** Application entry (debug table row "SceneTest"). */
int32_t scene_test_app(void* args);

#ifdef __cplusplus
}
#endif
