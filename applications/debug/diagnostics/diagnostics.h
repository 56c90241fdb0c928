// The debug list's other diagnostics: "AnimTest" (an animation moved in sub-pixel steps), "Input
// Test" (key, encoder and switch counters), "Gui Test" (a variable-item list of every kind),
// "LightSensorTest" (raw channels, lux and level) and "Dummy" (a text on both displays and the
// test sound).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ANIM_TEST_TRACKS "/assets/animations/tracks_72x16.anim"
#define ANIM_TEST_TRAIN "/assets/animations/train_203x15.anim"
#define DUMMY_TEST_SOUND "/ext/audio/test.snd"
#define DUMMY_DEFAULT_TEXT "Hello There"

int32_t anim_test_app(void* arg);
int32_t input_test_app(void* arg);
int32_t gui_test_app(void* arg);
int32_t light_sensor_test_app(void* arg);
/** `arg`: a text to show (then Back is ignored), or NULL. */
int32_t dummy_app(void* arg);

#ifdef __cplusplus
}
#endif
