// The two display test applications of the debug list: "BackDisplayTest" draws grey test patterns
// over the whole back display (System layer), with the level and pattern named on the front;
// "FrontDisplayTest" draws colour test patterns on the LED matrix, named on the back display.
// Both redraw every 16 ms from their event loop and end on a short Back.
#pragma once

#include <canvas.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    BackDisplayTestPatternFill = 0,
    BackDisplayTestPatternFillInverted,
    BackDisplayTestPatternCheckerboard,
    BackDisplayTestPatternGradientHorizontal,
    BackDisplayTestPatternGradientVertical,
    BackDisplayTestPatternGradientReverseHorizontal,
    BackDisplayTestPatternGradientReverseVertical,
    BackDisplayTestPatternRand10,
    BackDisplayTestPatternRand10Grayscale,
    BackDisplayTestPatternRandLines,
    BackDisplayTestPatternRandSquares,
    BackDisplayTestPatternTearingVertical,
    BackDisplayTestPatternTearingHorizontal,
    BackDisplayTestPatternMax,
} BackDisplayTestPattern;

/** Index i is the grey (15 - i) * 0x11: index 0 white, index 15 black. */
typedef uint8_t BackDisplayTestColor;
#define BackDisplayTestColor15 0
#define BackDisplayTestColor0 15
#define BackDisplayTestColorMax 16

typedef enum : uint8_t {
    FrontDisplayTestPatternChess = 0,
    FrontDisplayTestPatternLinesHorizontal,
    FrontDisplayTestPatternLinesVertical,
    FrontDisplayTestPatternFullFill,
    FrontDisplayTestPatternRectangulars,
    FrontDisplayTestPatternCross,
    FrontDisplayTestPatternFrame,
    FrontDisplayTestPatternGradientFull,
    FrontDisplayTestPatternGradientLow,
    FrontDisplayTestPatternAnimFill,
    FrontDisplayTestPatternAnimHalfFill,
    FrontDisplayTestPatternAnimFill10Noise,
    FrontDisplayTestPatternAnimFill25Noise,
    FrontDisplayTestPatternAnimFill50Noise,
    FrontDisplayTestPatternNum,
} FrontDisplayTestPattern;

typedef enum : uint8_t {
    FrontDisplayTestColorRed = 0,
    FrontDisplayTestColorGreen,
    FrontDisplayTestColorBlue,
    FrontDisplayTestColorYellow,
    FrontDisplayTestColorCian,
    FrontDisplayTestColorPurple,
    FrontDisplayTestColorWhite,
    FrontDisplayTestColorBlank,
    FrontDisplayTestColorNum,
} FrontDisplayTestColor;

#define FRONT_DISPLAY_TEST_WIDTH 72
#define FRONT_DISPLAY_TEST_HEIGHT 16
#define FRONT_DISPLAY_TEST_STATIC_TEXT "Start/Ok - change pattern\nEncoder - change color"

/** Draws a pattern from scratch (inside a drawing pass of its own); stops the system for a colour
 * above 15 or a pattern above 12. GUI lock held. */
void back_display_test_canvas_update(Canvas* canvas, BackDisplayTestPattern pattern, BackDisplayTestColor color);
const char* back_display_test_pattern_to_string(BackDisplayTestPattern pattern);
/** The grey of a colour index. */
Color back_display_test_color(BackDisplayTestColor color);

/** Stops the system for a NULL canvas, a pattern above 13 or a colour above 7. GUI lock held. */
void front_display_test_set(Canvas* canvas, FrontDisplayTestPattern pattern, FrontDisplayTestColor color);
const char* front_display_get_pattern_str(FrontDisplayTestPattern pattern);
const char* front_display_get_color_str(FrontDisplayTestColor color);

int32_t back_display_test(void* arg);
int32_t front_display_test_app(void* arg);

#ifdef __cplusplus
}
#endif
