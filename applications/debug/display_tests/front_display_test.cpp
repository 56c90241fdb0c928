// "FrontDisplayTest": colour test patterns on the LED matrix.
#include "display_tests.h"
#include "display_tests_internal.h"

#include <flex.h>
#include <front_display.h>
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

// Turns keys into pattern and colour changes on the application thread. The GUI thread's
// input_callback only maps a key to a one-byte event; queue_callback takes it from the queue,
// changes the state and redraws, while the timer redraws unchanged state so that the animated
// patterns move. Both end in update, which takes the GUI lock and calls front_display_test_set,
// where one table picks the drawing function and another its colour. Pattern, colour and power
// state are touched by the application thread alone and need no lock.
#define TAG "FrontDisplayTest"

namespace {

// One byte wide because the queue was allocated for messages of one byte.
typedef enum : uint8_t {
    FrontDisplayTestAppEventNextPattern = 0,
    FrontDisplayTestAppEventPrevPattern = 1,
    FrontDisplayTestAppEventNextColor = 2,
    FrontDisplayTestAppEventPrevColor = 3,
    FrontDisplayTestAppEventDisplayPower = 4,
    FrontDisplayTestAppEventTick = 5,
    FrontDisplayTestAppEventExit = 6,
} FrontDisplayTestAppEvent;

struct FrontDisplayTestApp {
    display_tests::TestLoop loop; // event_loop, event_queue, timer, gui
    FlexLayout* flex;
    Label* static_label;
    Label* pattern_label;
    Label* color_label;
    Canvas* canvas;
    FrontDisplayTestPattern pattern;
    FrontDisplayTestColor color;
    // What the next long Start acts on: true sends the display to sleep, false wakes it.
    bool power_on;
};

struct FrontDisplayTestColorData {
    const char* name;
    Color color;
};

constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) {
    return Color{b, g, r, 0};
}

// Indexed by FrontDisplayTestColor, so the rows must keep the enum's order. Each channel is 0 or
// 0xFF, which lit() relies on.
const FrontDisplayTestColorData front_display_test_color[FrontDisplayTestColorNum] = {
    {"Red", rgb(0xFF, 0, 0)},         {"Green", rgb(0, 0xFF, 0)},   {"Blue", rgb(0, 0, 0xFF)},
    {"Yellow", rgb(0xFF, 0xFF, 0)},   {"Cyan", rgb(0, 0xFF, 0xFF)}, {"Purple", rgb(0xFF, 0, 0xFF)},
    {"White", rgb(0xFF, 0xFF, 0xFF)}, {"Black", rgb(0, 0, 0)},
};

constexpr int32_t W = FRONT_DISPLAY_TEST_WIDTH;
constexpr int32_t H = FRONT_DISPLAY_TEST_HEIGHT;

// Kept for as long as the firmware runs (shared by both animated rectangle patterns).
uint32_t animation_frame;

/** K with its lit channels set to `value`. */
Color lit(Color k, uint8_t value) {
    // A channel counts as lit only at exactly 0xFF: Yellow with value 100 gives red 100, green
    // 100, blue 0. Black stays black at any value, so both gradients are blank in it.
    return Color{uint8_t(k.b == 0xFF ? value : 0), uint8_t(k.g == 0xFF ? value : 0), uint8_t(k.r == 0xFF ? value : 0), 0};
}

void front_display_test_set_pattern_chess(Canvas* canvas, Color k) {
    canvas_set_fill_color(canvas, k);
    canvas_set_line_width(canvas, 0);
    // A square is drawn when its column and row numbers add up to an even number: (0, 0) and (4,
    // 4) are lit, (4, 0) is left black.
    for(int32_t x = 0; x < W; x += 4)
        for(int32_t y = 0; y < H; y += 4)
            if((x / 4 + y / 4) % 2 == 0) canvas_draw_rect(canvas, x, y, 4, 4, true);
}

void front_display_test_set_pattern_lines_horizontal(Canvas* canvas, Color k) {
    canvas_set_line_color(canvas, k);
    canvas_set_line_width(canvas, 1);
    for(int32_t y = 0; y < H; y += 2) canvas_draw_line(canvas, 0, y, W, y);
}

void front_display_test_set_pattern_lines_vertical(Canvas* canvas, Color k) {
    canvas_set_line_color(canvas, k);
    canvas_set_line_width(canvas, 1);
    for(int32_t x = 0; x < W; x += 2) canvas_draw_line(canvas, x, 0, x, H);
}

void front_display_test_set_pattern_full_fill(Canvas* canvas, Color k) {
    canvas_set_fill_color(canvas, k);
    canvas_fill(canvas);
}

void front_display_test_set_pattern_rectangulars(Canvas* canvas, Color k) {
    canvas_set_fill_color(canvas, k);
    canvas_set_line_width(canvas, 0);
    // 72 / 6 = 12, so lit bars start at columns 0, 24 and 48, with gaps of the same width between
    // them.
    const int32_t b = W / 6;
    for(int32_t x = 0; x < W; x += 2 * b) canvas_draw_rect(canvas, x, 0, b, H, true);
}

void front_display_test_set_pattern_cross(Canvas* canvas, Color k) {
    canvas_set_line_color(canvas, k);
    canvas_set_line_width(canvas, 1);
    canvas_draw_line(canvas, 0, 0, W - 1, H - 1);
    canvas_draw_line(canvas, 0, H - 1, W - 1, 0);
}

void front_display_test_set_pattern_frame(Canvas* canvas, Color k) {
    canvas_set_line_color(canvas, k);
    canvas_set_line_width(canvas, 1);
    canvas_draw_rect(canvas, 0, 0, W, H, false);
}

void front_display_test_set_pattern_gradient_full(Canvas* canvas, Color k) {
    canvas_set_line_width(canvas, 1);
    for(int32_t x = 0; x < W; x++) {
        // Runs from 1 at column 0 to 1 + 255 * 71 / 72 = 252 at column 71, so even the first
        // column is not fully dark.
        canvas_set_line_color(canvas, lit(k, uint8_t(1 + 255 * x / W)));
        canvas_draw_line(canvas, x, 0, x, H);
    }
}

void front_display_test_set_pattern_gradient_low(Canvas* canvas, Color k) {
    canvas_set_line_width(canvas, 1);
    for(int32_t x = 0; x < W; x++) {
        // The column number is the level: column 0 is black and column 71 reaches only 71 of 255.
        canvas_set_line_color(canvas, lit(k, uint8_t(x)));
        canvas_draw_line(canvas, x, 0, x, H);
    }
}

// Draws three bars that grow from the left edge of each 24-column third and start over. With speed
// 1, frame 23 gives width 23 and frame 24 gives 0. The frame advances once per draw, so a key
// press, which redraws too, also moves the animation.
void animated_bars(Canvas* canvas, Color k, uint32_t speed) {
    const uint32_t f = animation_frame++;
    const int32_t b = W / 3;
    const int32_t w = int32_t((speed * f) % uint32_t(b));
    canvas_set_fill_color(canvas, k);
    canvas_set_line_width(canvas, 0);
    // At the start of a sweep there is nothing to draw; the frame was already counted above, so
    // the next draw moves on.
    if(w == 0) return;
    for(int32_t x = 0; x < W; x += b) canvas_draw_rect(canvas, x, 0, w, H, true);
}

void front_display_test_set_pattern_animated_rectangulars(Canvas* canvas, Color k) {
    animated_bars(canvas, k, 1);
}

void front_display_test_set_pattern_animated_rectangulars_half(Canvas* canvas, Color k) {
    // Two columns per draw: the widths are even, 0 to 22, and a sweep takes 12 draws instead of
    // 24.
    animated_bars(canvas, k, 2);
}

// Lights each pixel with a chance of one in `one_in`, chosen anew on every draw, so the picture
// flickers. Of the 1152 pixels about 115 are lit for 10, 288 for 4 and 576 for 2.
void noise(Canvas* canvas, Color k, int one_in) {
    for(int32_t x = 0; x < W; x++)
        for(int32_t y = 0; y < H; y++)
            if(rand() % one_in == 0) canvas_draw_pixel(canvas, x, y, k);
}

void front_display_test_set_pattern_animated_fill_10_noise(Canvas* canvas, Color k) {
    noise(canvas, k, 10);
}
void front_display_test_set_pattern_animated_fill_25_noise(Canvas* canvas, Color k) {
    noise(canvas, k, 4);
}
void front_display_test_set_pattern_animated_fill_50_noise(Canvas* canvas, Color k) {
    noise(canvas, k, 2);
}

typedef void (*FrontDisplayTestPatternSet)(Canvas*, Color);

struct FrontDisplayTestPatternData {
    FrontDisplayTestPatternSet set;
    const char* name;
};

// Indexed by FrontDisplayTestPattern: a new pattern needs its row at the enum's position, or names
// and pictures shift. The system test looks for several of these names in the log.
const FrontDisplayTestPatternData front_display_test_pattern[FrontDisplayTestPatternNum] = {
    {front_display_test_set_pattern_chess, "Chess"},
    {front_display_test_set_pattern_lines_horizontal, "Horizontal Lines"},
    {front_display_test_set_pattern_lines_vertical, "Vertical Lines"},
    {front_display_test_set_pattern_full_fill, "Full Fill"},
    {front_display_test_set_pattern_rectangulars, "Rectangulars"},
    {front_display_test_set_pattern_cross, "Cross"},
    {front_display_test_set_pattern_frame, "Frame"},
    {front_display_test_set_pattern_gradient_full, "Gradient"},
    {front_display_test_set_pattern_gradient_low, "Gradient Low Brightness"},
    {front_display_test_set_pattern_animated_rectangulars, "Animated Rectangulars Fill"},
    {front_display_test_set_pattern_animated_rectangulars_half, "Animated Rectangulars Half Fill"},
    {front_display_test_set_pattern_animated_fill_10_noise, "Animated Fill 10% Noise"},
    {front_display_test_set_pattern_animated_fill_25_noise, "Animated Fill 25% Noise"},
    {front_display_test_set_pattern_animated_fill_50_noise, "Animated Fill 50% Noise"},
};

// Takes the GUI lock itself, as the canvas and the labels are shared with the GUI thread. Runs on
// the application thread.
void update(FrontDisplayTestApp* app) {
    gui_lock(app->loop.gui);
    front_display_test_set(app->canvas, app->pattern, app->color);
    label_set_text_fmt(app->pattern_label, "Pattern: %s", front_display_get_pattern_str(app->pattern));
    label_set_text_fmt(app->color_label, "Color: %s", front_display_get_color_str(app->color));
    gui_unlock(app->loop.gui);
}

void timer_callback(void* context) {
    update(static_cast<FrontDisplayTestApp*>(context));
}

// GUI thread.
bool input_callback(const InputEvent* event, void* context) {
    orvo_check(event && context);
    auto* app = static_cast<FrontDisplayTestApp*>(context);
    FrontDisplayTestAppEvent out;
    // Tested first, because the next branch turns away whatever is not a short press, long presses
    // of other keys included.
    if(event->type == InputTypeLong && event->key == InputKeyStart) {
        out = FrontDisplayTestAppEventDisplayPower;
    } else if(event->type != InputTypeShort) {
        return false;
    } else {
        switch(event->key) {
        case InputKeyUp:
            out = FrontDisplayTestAppEventPrevColor;
            break;
        case InputKeyDown:
            out = FrontDisplayTestAppEventNextColor;
            break;
        case InputKeyOk:
        case InputKeyStart:
            out = FrontDisplayTestAppEventNextPattern;
            break;
        case InputKeyBack:
            out = FrontDisplayTestAppEventExit;
            break;
        default:
            return false;
        }
    }
    display_tests::test_loop_put(&app->loop, out, TAG);
    // The key counts as handled even if a full queue dropped it.
    return true;
}

void queue_callback(OrvoEventLoopObject*, void* context) {
    auto* app = static_cast<FrontDisplayTestApp*>(context);
    uint8_t event;
    // No wait is needed: the loop calls this when the queue holds an event, and nothing else reads
    // from it.
    orvo_check(orvo_message_queue_get(app->loop.event_queue, &event, 0) == OrvoStatusOk);
    switch(event) {
    case FrontDisplayTestAppEventNextPattern:
        app->pattern = FrontDisplayTestPattern((app->pattern + 1) % FrontDisplayTestPatternNum);
        break;
    case FrontDisplayTestAppEventPrevPattern:
        app->pattern = FrontDisplayTestPattern(app->pattern ? app->pattern - 1 : FrontDisplayTestPatternNum - 1);
        break;
    case FrontDisplayTestAppEventNextColor:
        app->color = FrontDisplayTestColor((app->color + 1) % FrontDisplayTestColorNum);
        break;
    case FrontDisplayTestAppEventPrevColor:
        // Zero is tested before subtracting: Red (0) goes to Black (7). A plain 0 - 1 would become
        // 255 in the one-byte enum and stop the system at the range check.
        app->color = FrontDisplayTestColor(app->color ? app->color - 1 : FrontDisplayTestColorNum - 1);
        break;
    case FrontDisplayTestAppEventDisplayPower: {
        auto* display = static_cast<FrontDisplaySrv*>(orvo_record_open(RECORD_FRONT_DISPLAY));
        // The current state doubles as the request: a display that is on is told to sleep. The
        // flag flips only after the log line, which picks its word from the old value.
        front_display_sleep_mode(display, app->power_on);
        orvo_record_close(RECORD_FRONT_DISPLAY);
        ORVO_LOG_I(TAG, "Display %s", app->power_on ? "asleep" : "awake");
        app->power_on = !app->power_on;
        break;
    }
    case FrontDisplayTestAppEventExit:
        // The rest of this callback still logs and redraws; that works because the widgets are
        // freed only after test_loop_run returns.
        orvo_event_loop_stop(app->loop.event_loop);
        break;
    default:
        break;
    }
    ORVO_LOG_I(TAG, "Pattern %s, color %s", front_display_get_pattern_str(app->pattern),
               front_display_get_color_str(app->color));
    // Shows the change at once instead of at the next timer tick.
    update(app);
}

} // namespace

extern "C" {

const char* front_display_get_pattern_str(FrontDisplayTestPattern pattern) {
    orvo_check(pattern < FrontDisplayTestPatternNum);
    return front_display_test_pattern[pattern].name;
}

const char* front_display_get_color_str(FrontDisplayTestColor color) {
    orvo_check(color < FrontDisplayTestColorNum);
    return front_display_test_color[color].name;
}

void front_display_test_set(Canvas* canvas, FrontDisplayTestPattern pattern, FrontDisplayTestColor color) {
    orvo_check(canvas);
    orvo_check(pattern < FrontDisplayTestPatternNum);
    orvo_check(color < FrontDisplayTestColorNum);
    canvas_draw_begin(canvas);
    // Patterns draw only their lit parts, so the last frame has to go first; otherwise noise would
    // pile up until the matrix was full.
    canvas_clear(canvas);
    front_display_test_pattern[pattern].set(canvas, front_display_test_color[color].color);
    canvas_draw_end(canvas);
}

int32_t front_display_test_app(void*) {
    auto* app = static_cast<FrontDisplayTestApp*>(orvo_malloc(sizeof(FrontDisplayTestApp)));
    display_tests::test_loop_init_locked(&app->loop, {queue_callback, timer_callback, input_callback}, app);
    GuiLayer* main = gui_get_layer(app->loop.gui, GuiLayerIdMain);
    app->flex = flex_layout_alloc(gui_layer_get_root_widget(main, GuiDisplayIdBack), FlexLayoutTypeColumn);
    app->static_label = label_alloc(flex_layout_get_base(app->flex));
    label_set_text(app->static_label, FRONT_DISPLAY_TEST_STATIC_TEXT);
    app->pattern_label = label_alloc(flex_layout_get_base(app->flex));
    app->color_label = label_alloc(flex_layout_get_base(app->flex));
    app->canvas = canvas_alloc(gui_layer_get_root_widget(main, GuiDisplayIdFront), W, H);
    // From here keys can arrive before the fields below are set. They only wait in the queue,
    // since no callback of the loop runs before test_loop_run.
    gui_unlock(app->loop.gui);
    app->pattern = FrontDisplayTestPatternChess;
    app->color = FrontDisplayTestColorRed;
    app->power_on = true;
    update(app);
    display_tests::test_loop_run(&app->loop, TAG);

    // With the hook gone and the lock held, the GUI thread can neither call input_callback with
    // `app` nor use the widgets while they are freed.
    display_tests::test_loop_stop_locked(&app->loop, input_callback);
    flex_layout_free(app->flex);
    canvas_free(app->canvas);
    display_tests::test_loop_deinit_unlocked(&app->loop);
    orvo_free(app);
    return 0;
}

} // extern "C"
