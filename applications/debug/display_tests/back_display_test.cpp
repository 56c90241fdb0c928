// "BackDisplayTest": grey test patterns over the whole back display.
#include "display_tests.h"
#include "display_tests_internal.h"

#include <gui.h>
#include <label.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/message_queue.h>
#include <core/record.h>

#include <cstdlib>

// Draws a selectable pattern in a selectable grey on a canvas covering the back display, and names
// both on the front display. The input callback runs on the GUI thread and queues one-byte events;
// queue_callback changes the selection on the application thread and redraws. A timer redraws too,
// which keeps the random patterns and the moving bars going. Drawing goes through
// back_display_test_canvas_update, which picks the function from a table indexed by pattern.
#define TAG "BackDisplayTest"

namespace {

// One byte wide, because queue_callback receives each event into a uint8_t.
typedef enum : uint8_t {
    BackDisplayTestAppEventNextPattern = 0,
    BackDisplayTestAppEventPrevPattern = 1,
    BackDisplayTestAppEventNextColor = 2,
    BackDisplayTestAppEventPrevColor = 3,
    BackDisplayTestAppEventTick = 4,
    BackDisplayTestAppEventExit = 5,
} BackDisplayTestAppEvent;

struct BackDisplayTestApp {
    display_tests::TestLoop loop; // event_loop, event_queue, timer, gui
    Widget* app_window;
    Label* pattern_label;
    Canvas* canvas;
    BackDisplayTestPattern current_pattern;
    BackDisplayTestColor current_color;
};

struct BackDisplayTestColorInfo {
    Color color;
    const char* name;
};

// Spreads a level of 0 to 15 over the full byte, as 15 * 0x11 = 255: level 7 gives 119 in all
// three channels. A level above 15 would overflow the byte.
constexpr Color grey(uint8_t level) {
    return Color{uint8_t(level * 0x11), uint8_t(level * 0x11), uint8_t(level * 0x11), 0};
}

// The index runs against the level: entry 0 is white (level 15) and entry 15 is black (level 0).
// The drawing code relies on this, taking 15 - c as the level of colour c.
const BackDisplayTestColorInfo back_display_test_colors[BackDisplayTestColorMax] = {
    {grey(15), "15"}, {grey(14), "14"}, {grey(13), "13"}, {grey(12), "12"}, {grey(11), "11"}, {grey(10), "10"},
    {grey(9), "9"},   {grey(8), "8"},   {grey(7), "7"},   {grey(6), "6"},   {grey(5), "5"},   {grey(4), "4"},
    {grey(3), "3"},   {grey(2), "2"},   {grey(1), "1"},   {grey(0), "0"},
};

// Kept for as long as the firmware runs: the tearing bars continue where they were.
struct {
    // Left edge of the vertical bar; y below is the top edge of the horizontal one. Both start at
    // 0 as static data.
    int32_t x;
    int32_t y;
} g_tearing;

int32_t width_of(Canvas* canvas) {
    return widget_get_width(canvas_get_base(canvas));
}
int32_t height_of(Canvas* canvas) {
    return widget_get_height(canvas_get_base(canvas));
}
Color entry(BackDisplayTestColor c) {
    return back_display_test_colors[c].color;
}

void back_display_test_canvas_update_fill(Canvas* canvas, BackDisplayTestColor c) {
    canvas_set_fill_color(canvas, entry(c));
    canvas_fill(canvas);
}

void back_display_test_canvas_update_fill_inverted(Canvas* canvas, BackDisplayTestColor c) {
    // Mirrors the index within the 16 entries: colour 3 (level 12) is drawn as entry 12 (level 3).
    canvas_set_fill_color(canvas, entry(BackDisplayTestColor(15 - c)));
    canvas_fill(canvas);
}

void back_display_test_canvas_update_checkerboard(Canvas* canvas, BackDisplayTestColor c) {
    const int32_t w = width_of(canvas), h = height_of(canvas);
    // Replaces the width of 1 set by back_display_test_canvas_update, so the squares get no
    // outline.
    canvas_set_line_width(canvas, 0);
    canvas_set_fill_color(canvas, entry(c));
    // Draws the squares whose column and row numbers add up to an even number and leaves the rest
    // as cleared. The square at (16, 0) gives 1 and is skipped; the one at (16, 16) gives 2 and is
    // drawn.
    for(int32_t y = 0; y < h; y += 16)
        for(int32_t x = 0; x < w; x += 16)
            if((x / 16 + y / 16) % 2 == 0) canvas_draw_rect(canvas, x, y, 16, 16, true);
}

// Divides the canvas into 16 bands, band i always in grey entry i, so white is at the left or top.
// The colour decides where the gradient is cut, and reverse decides which end is lost.
void gradient(Canvas* canvas, BackDisplayTestColor c, bool horizontal, bool reverse) {
    const int32_t w = width_of(canvas), h = height_of(canvas);
    canvas_set_line_width(canvas, 0);
    for(int32_t i = 0; i < 16; i++) {
        // With c = 4 the forward form draws bands 4 to 15, and the reverse form draws bands 0 to
        // 10, since 15 - 10 = 5 is still above 4 and 15 - 11 is not. In reverse, c = 15 draws no
        // band at all.
        if(reverse ? !(15 - i > c) : i < c) continue;
        canvas_set_fill_color(canvas, entry(BackDisplayTestColor(i)));
        if(horizontal) {
            // Multiplying before dividing keeps the fraction out of the start position until the
            // end: with w = 100, band 3 starts at 300 / 16 = 18, not at 3 * 6 by chance alone;
            // band 15 starts at 93 instead of 90.
            canvas_draw_rect(canvas, i * w / 16, 0, w / 16, h, true);
        } else {
            canvas_draw_rect(canvas, 0, i * h / 16, w, h / 16, true);
        }
    }
}

void back_display_test_canvas_update_gradient_horizontal(Canvas* canvas, BackDisplayTestColor c) {
    gradient(canvas, c, true, false);
}
void back_display_test_canvas_update_gradient_vertical(Canvas* canvas, BackDisplayTestColor c) {
    gradient(canvas, c, false, false);
}
void back_display_test_canvas_update_gradient_horizontal_reverse(Canvas* canvas, BackDisplayTestColor c) {
    gradient(canvas, c, true, true);
}
void back_display_test_canvas_update_gradient_vertical_reverse(Canvas* canvas, BackDisplayTestColor c) {
    gradient(canvas, c, false, true);
}

void back_display_test_canvas_update_rand(Canvas* canvas, BackDisplayTestColor c) {
    const int32_t w = width_of(canvas), h = height_of(canvas);
    // One draw for every ten pixels: 160 by 80 would give 1280. Positions may repeat, so the
    // number of pixels set can be lower. An empty canvas skips the loop, and with it the division
    // by zero in rand() % w.
    for(int32_t i = 0; i < w * h / 10; i++) {
        const int32_t x = rand() % w;
        const int32_t y = rand() % h;
        canvas_draw_pixel(canvas, x, y, entry(c));
    }
}

void back_display_test_canvas_update_rand_grayscale(Canvas* canvas, BackDisplayTestColor c) {
    const int32_t w = width_of(canvas), h = height_of(canvas);
    // The upper bound for the random greys, itself excluded: colour 0 gives 255 and values 0 to
    // 254, colour 14 gives 17 and values 0 to 16, colour 15 gives 0.
    const int level = (15 - c) * 17;
    for(int32_t i = 0; i < w * h / 10; i++) {
        const int32_t x = rand() % w;
        const int32_t y = rand() % h;
        // At level 0 there is no grey below it to pick: the pixels are black.
        const uint8_t v = level > 0 ? uint8_t(rand() % level) : 0;
        canvas_draw_pixel(canvas, x, y, Color{v, v, v, 0});
    }
}

void back_display_test_canvas_update_rand_lines(Canvas* canvas, BackDisplayTestColor c) {
    const int32_t w = width_of(canvas), h = height_of(canvas);
    canvas_set_line_color(canvas, entry(c));
    canvas_set_line_width(canvas, 1);
    // The number of lines is fixed, so unlike the pixel patterns this needs a canvas with nonzero
    // sides for rand() % w and rand() % h. The squares below need the same.
    for(int i = 0; i < 30; i++) {
        const int32_t x1 = rand() % w, y1 = rand() % h, x2 = rand() % w, y2 = rand() % h;
        canvas_draw_line(canvas, x1, y1, x2, y2);
    }
}

void back_display_test_canvas_update_rand_squares(Canvas* canvas, BackDisplayTestColor c) {
    const int32_t w = width_of(canvas), h = height_of(canvas);
    // The outline takes the same grey as the inside.
    canvas_set_fill_color(canvas, entry(c));
    canvas_set_line_color(canvas, entry(c));
    canvas_set_line_width(canvas, 1);
    for(int i = 0; i < 10; i++) {
        // The side is 0 to 19 pixels, and a square starting near the right or bottom edge extends
        // beyond the canvas.
        const int32_t x = rand() % w, y = rand() % h, side = rand() % 20;
        canvas_draw_rect(canvas, x, y, side, side, true);
    }
}

void back_display_test_canvas_update_tearing_vertical(Canvas* canvas, BackDisplayTestColor c) {
    const int32_t w = width_of(canvas), h = height_of(canvas);
    canvas_set_line_color(canvas, entry(c));
    canvas_set_fill_color(canvas, entry(c));
    canvas_draw_rect(canvas, g_tearing.x, 0, 10, h, true);
    // Moves half the bar's width per draw, so successive positions overlap by 5 pixels. The step
    // is tied to redraws and not to time: a key press that redraws also moves the bar. With w =
    // 160 it goes from 0 to 155 and starts over after 32 draws.
    g_tearing.x += 5;
    if(g_tearing.x >= w) g_tearing.x = 0;
}

void back_display_test_canvas_update_tearing_horizontal(Canvas* canvas, BackDisplayTestColor c) {
    const int32_t w = width_of(canvas), h = height_of(canvas);
    canvas_set_line_color(canvas, entry(c));
    canvas_set_fill_color(canvas, entry(c));
    canvas_draw_rect(canvas, 0, g_tearing.y, w, 10, true);
    g_tearing.y += 5;
    if(g_tearing.y >= h) g_tearing.y = 0;
}

struct BackDisplayTestPatternInfo {
    void (*draw)(Canvas*, BackDisplayTestColor);
    const char* name;
};

// Indexed directly by BackDisplayTestPattern, so the rows must stay in the order of that
// enumeration. A new pattern needs a row here at the matching place.
const BackDisplayTestPatternInfo back_display_test_patterns[BackDisplayTestPatternMax] = {
    {back_display_test_canvas_update_fill, "Fill"},
    {back_display_test_canvas_update_fill_inverted, "Fill inverted"},
    {back_display_test_canvas_update_checkerboard, "Checker"},
    {back_display_test_canvas_update_gradient_horizontal, "Gradient H"},
    {back_display_test_canvas_update_gradient_vertical, "Gradient V"},
    {back_display_test_canvas_update_gradient_horizontal_reverse, "Gradient HR"},
    {back_display_test_canvas_update_gradient_vertical_reverse, "Gradient VR"},
    {back_display_test_canvas_update_rand, "Rand"},
    {back_display_test_canvas_update_rand_grayscale, "Rand Gr"},
    {back_display_test_canvas_update_rand_lines, "Rand Lines"},
    {back_display_test_canvas_update_rand_squares, "Rand Squares"},
    {back_display_test_canvas_update_tearing_vertical, "Tearing V"},
    {back_display_test_canvas_update_tearing_horizontal, "Tearing H"},
};

// Holds the GUI lock over both the drawing and the label, so the text on the front matches the
// pattern on the back.
void update(BackDisplayTestApp* app) {
    gui_lock(app->loop.gui);
    back_display_test_canvas_update(app->canvas, app->current_pattern, app->current_color);
    // Turns the index into brightness: colour 0 gives 15 * 6.67 = 100%, colour 5 gives 67% and
    // colour 15 gives 0%.
    label_set_text_fmt(app->pattern_label, "Color: %.0f%%\nPattern: %s",
                       double(float(15 - app->current_color) * 6.6666665f),
                       back_display_test_pattern_to_string(app->current_pattern));
    gui_unlock(app->loop.gui);
}

void timer_callback(void* context) {
    update(static_cast<BackDisplayTestApp*>(context));
}

// GUI thread.
bool input_callback(const InputEvent* event, void* context) {
    orvo_check(event && context);
    auto* app = static_cast<BackDisplayTestApp*>(context);
    if(event->type != InputTypeShort) return false;
    BackDisplayTestAppEvent out;
    switch(event->key) {
    case InputKeyUp:
        // A lower index is a brighter grey, so Up brightens and Down darkens.
        out = BackDisplayTestAppEventPrevColor;
        break;
    case InputKeyDown:
        out = BackDisplayTestAppEventNextColor;
        break;
    case InputKeyOk:
    case InputKeyStart:
        out = BackDisplayTestAppEventNextPattern;
        break;
    case InputKeyBack:
        out = BackDisplayTestAppEventExit;
        break;
    default:
        return false;
    }
    display_tests::test_loop_put(&app->loop, out, TAG);
    return true;
}

void queue_callback(OrvoEventLoopObject*, void* context) {
    auto* app = static_cast<BackDisplayTestApp*>(context);
    uint8_t event;
    orvo_check(orvo_message_queue_get(app->loop.event_queue, &event, 0) == OrvoStatusOk);
    switch(event) {
    case BackDisplayTestAppEventNextPattern:
        // Wraps from the last pattern to the first.
        app->current_pattern = BackDisplayTestPattern((app->current_pattern + 1) % BackDisplayTestPatternMax);
        break;
    case BackDisplayTestAppEventPrevPattern:
        app->current_pattern =
            BackDisplayTestPattern(app->current_pattern ? app->current_pattern - 1 : BackDisplayTestPatternMax - 1);
        break;
    case BackDisplayTestAppEventNextColor:
        app->current_color = BackDisplayTestColor((app->current_color + 1) % BackDisplayTestColorMax);
        break;
    case BackDisplayTestAppEventPrevColor:
        // Index 0 is handled apart, since subtracting 1 from it would leave the range: from white
        // the selection goes to the last entry, black.
        app->current_color =
            BackDisplayTestColor(app->current_color ? app->current_color - 1 : BackDisplayTestColorMax - 1);
        break;
    case BackDisplayTestAppEventExit:
        // Stopping does not return early: the selection is logged and drawn once more before the
        // loop ends.
        orvo_event_loop_stop(app->loop.event_loop);
        break;
    default:
        break;
    }
    ORVO_LOG_I(TAG, "Pattern %s, level %s", back_display_test_pattern_to_string(app->current_pattern),
               back_display_test_colors[app->current_color].name);
    update(app);
}

} // namespace

extern "C" {

Color back_display_test_color(BackDisplayTestColor color) {
    orvo_check(color < BackDisplayTestColorMax);
    return entry(color);
}

const char* back_display_test_pattern_to_string(BackDisplayTestPattern pattern) {
    orvo_check(pattern < BackDisplayTestPatternMax);
    return back_display_test_patterns[pattern].name;
}

// Draws one complete frame. It takes no GUI lock itself; update holds it around the call.
void back_display_test_canvas_update(Canvas* canvas, BackDisplayTestPattern pattern, BackDisplayTestColor color) {
    orvo_check(canvas);
    orvo_check(color < BackDisplayTestColorMax);
    orvo_check(pattern < BackDisplayTestPatternMax);
    canvas_draw_begin(canvas);
    // Several patterns cover only part of the canvas, so without clearing, the previous frame
    // would show through.
    canvas_clear(canvas);
    // A common starting width; the checkerboard and gradient functions set their own 0 afterwards.
    canvas_set_line_width(canvas, 1);
    back_display_test_patterns[pattern].draw(canvas, color);
    canvas_draw_end(canvas);
}

int32_t back_display_test(void*) {
    auto* app = static_cast<BackDisplayTestApp*>(orvo_malloc(sizeof(BackDisplayTestApp)));
    display_tests::test_loop_init_locked(&app->loop, {queue_callback, timer_callback, input_callback}, app);
    GuiLayer* main = gui_get_layer(app->loop.gui, GuiLayerIdMain);
    app->app_window = widget_alloc(gui_layer_get_root_widget(main, GuiDisplayIdFront));
    app->pattern_label = label_alloc(app->app_window);
    // The canvas goes on the system layer's root and takes its full size, while the label sits on
    // the main layer of the front display.
    Widget* system_back = gui_layer_get_root_widget(gui_get_layer(app->loop.gui, GuiLayerIdSystem), GuiDisplayIdBack);
    app->canvas = canvas_alloc(system_back, widget_get_width(system_back), widget_get_height(system_back));
    // Releases the lock that test_loop_init_locked left held, before update takes it again.
    gui_unlock(app->loop.gui);
    update(app);
    display_tests::test_loop_run(&app->loop, TAG);

    display_tests::test_loop_stop_locked(&app->loop, input_callback);
    // Takes the pattern label with it, as its child. The canvas hangs on a root the application
    // does not own, so it is freed separately.
    widget_free(app->app_window);
    canvas_free(app->canvas);
    display_tests::test_loop_deinit_unlocked(&app->loop);
    orvo_free(app);
    return 0;
}

} // extern "C"
