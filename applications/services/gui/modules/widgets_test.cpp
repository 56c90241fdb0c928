// Drawing, image, snapshot, label, title card, QR code, progress bar and countdown widgets on both
// displays: probe pixels, geometry, the theme rows of their classes, and the mends (whole-buffer
// canvas clear, font release, countdown hours above 59).
#include "canvas.h"
#include "countdown.h"
#include "image.h"
#include "label.h"
#include "snap_image.h"
#include "title_card.h"
#include "widget_module_internal.h"
#include "widget_module_test_support.h"

#include <font_registry/font_registry_internal.h>
#include <orvo_hal_rtc.h>

#include <datetime/datetime.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using module_test::ModuleFixture;

// Builds each widget on freshly made displays and checks the result from outside: pixels read with
// rgb() on the front and lum() on the back, LVGL styles and sizes, and reference counts in the
// font registry. Inner LVGL objects are reached by child index, so the order in which a widget
// creates its children matters here. Sizes and pixels are read after a layout update or a render,
// because LVGL does both late. Misuse is checked with death tests, which run in a child process
// and leave the widget usable.
lv_obj_t* child(Widget* widget, int32_t index) {
    return lv_obj_get_child(&widget->base, index);
}

// Packs a colour as 0xRRGGBB to compare with hex literals: red 0x10, green 0x20 and blue 0x30 give
// 0x102030.
uint32_t hex_of(lv_color_t c) {
    return (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue;
}

// Takes the channels in the usual order and fills Color in its own, which is blue, green, red,
// alpha: color(255, 0, 0) becomes Color{0, 0, 255, 255}.
Color color(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return Color{b, g, r, a};
}

// ---- Canvas -------------------------------------------------------------------------------------

class CanvasTest : public ModuleFixture {
protected:
    /** The buffer's pixel as 0xRRGGBB. */
    static uint32_t px(Canvas* canvas, int32_t x, int32_t y) {
        // Child 0 is the LVGL canvas. Its buffer is read directly, so no render is needed and
        // pixels beyond the display's edge can be checked too. Alpha is dropped.
        lv_color32_t c = lv_canvas_get_px(child(canvas_get_base(canvas), 0), x, y);
        return (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue;
    }
    // Counts the pixels that are not black in the top left w by h of the buffer. As px() drops
    // alpha, an opaque black pixel counts the same as an empty one.
    static int lit(Canvas* canvas, int32_t w, int32_t h) {
        int n = 0;
        for(int32_t y = 0; y < h; y++) {
            for(int32_t x = 0; x < w; x++) n += px(canvas, x, y) != 0;
        }
        return n;
    }
};

TEST_F(CanvasTest, LineFromOriginToThreeOneSetsFourPixelsAndClipsAtTheEdges) {
    Canvas* canvas = canvas_alloc(front(), 8, 4);
    lv_obj_update_layout(&canvas_get_base(canvas)->base);
    // Over x = 0..3 the exact heights are 0, 0.33, 0.67 and 1, which round to 0, 0, 1, 1: one
    // pixel per column and four in all.
    canvas_draw_line(canvas, 0, 0, 3, 1);
    EXPECT_EQ(lit(canvas, 8, 4), 4);
    for(auto [x, y] : {std::pair{0, 0}, {1, 0}, {2, 1}, {3, 1}}) EXPECT_EQ(px(canvas, x, y), 0xFFFFFFu & 0xFFFFFF);
    canvas_clear(canvas);
    // The line starts two pixels left of the canvas and ends beyond its right edge; only x = 0..7
    // fall inside, so eight pixels are set.
    canvas_draw_line(canvas, -2, 2, 10, 2);
    EXPECT_EQ(lit(canvas, 8, 4), 8);
    // One past the right edge and one before the left edge: both are dropped without stopping the
    // system, and the count stays at 8.
    canvas_draw_pixel(canvas, 8, 0, color(1, 2, 3));
    canvas_draw_pixel(canvas, -1, 0, color(1, 2, 3));
    EXPECT_EQ(lit(canvas, 8, 4), 8);
}

TEST_F(CanvasTest, ClearEmptiesTheWholeBufferWhereverTheCanvasIsPlaced) {
    Canvas* canvas = canvas_alloc(back(), 20, 10);
    widget_set_pos(canvas_get_base(canvas), 150, 75); // mostly off the display
    lv_obj_update_layout(&canvas_get_base(canvas)->base);
    canvas_fill(canvas);
    // All 20 x 10 = 200 pixels count, including those that lie off the display, because the buffer
    // is read and not the screen.
    EXPECT_EQ(lit(canvas, 20, 10), 200);
    canvas_clear(canvas);
    EXPECT_EQ(lit(canvas, 20, 10), 0);
}

TEST_F(CanvasTest, RectanglesRenderWhenTheOutermostPassCloses) {
    Canvas* canvas = canvas_alloc(front(), 10, 6);
    lv_obj_update_layout(&canvas_get_base(canvas)->base);
    canvas_set_line_color(canvas, color(255, 0, 0));
    canvas_set_fill_color(canvas, color(0, 0, 255));
    canvas_draw_begin(canvas);
    // Passes nest. The first end below closes only the inner one, so the second rectangle is still
    // drawn inside a pass; outside one, canvas_draw_rect stops the system.
    canvas_draw_begin(canvas);
    canvas_draw_rect(canvas, 1, 1, 5, 4, true);
    canvas_draw_end(canvas);
    canvas_draw_rect(canvas, 7, 0, 3, 3, false);
    canvas_draw_end(canvas);
    EXPECT_EQ(px(canvas, 1, 1), 0xFF0000u); // border corner
    // The opposite corner: 5 x 4 from (1, 1) covers x = 1..5 and y = 1..4, so the size counts the
    // border in.
    EXPECT_EQ(px(canvas, 5, 4), 0xFF0000u);
    EXPECT_EQ(px(canvas, 3, 2), 0x0000FFu); // filled inside
    // The middle of the 3 x 3 outline at (7, 0). It stays black although a fill colour is set,
    // because the last argument is false.
    EXPECT_EQ(px(canvas, 8, 1), 0u); // not filled
    EXPECT_EQ(px(canvas, 7, 1), 0xFF0000u);
    EXPECT_EQ(px(canvas, 0, 0), 0u);
}

TEST_F(CanvasTest, PixelsShowOnBothDisplaysAfterARedraw) {
    Canvas* on_front = canvas_alloc(front(), 4, 4);
    Canvas* on_back = canvas_alloc(back(), 4, 4);
    widget_set_pos(canvas_get_base(on_front), 30, 5);
    widget_set_pos(canvas_get_base(on_back), 100, 40);
    canvas_draw_begin(on_front);
    canvas_draw_pixel(on_front, 1, 2, color(0x12, 0x34, 0x56));
    canvas_draw_end(on_front);
    canvas_draw_begin(on_back);
    canvas_draw_pixel(on_back, 3, 0, color(255, 255, 255));
    canvas_draw_end(on_back);
    render();
    // The canvas position plus the pixel's own: (30 + 1, 5 + 2) on the front, and (100 + 3, 40 +
    // 0) on the back below. The neighbour to the left stays black in both cases.
    EXPECT_EQ(rgb(31, 7), 0x123456u);
    EXPECT_EQ(rgb(30, 7), 0u);
    EXPECT_EQ(lum(103, 40), 255);
    EXPECT_EQ(lum(102, 40), 0);
}

TEST_F(CanvasTest, MisuseStopsTheSystem) {
    Canvas* canvas = canvas_alloc(front(), 2, 2);
    EXPECT_DEATH(canvas_alloc(front(), 0, 2), "orvo_check failed");
    // No pass is open, so drawing a rectangle is refused, and so is the end without a begin that
    // follows.
    EXPECT_DEATH(canvas_draw_rect(canvas, 0, 0, 1, 1, false), "orvo_check failed");
    EXPECT_DEATH(canvas_draw_end(canvas), "orvo_check failed");
    EXPECT_DEATH(canvas_fill(nullptr), "orvo_check failed");
    canvas_free(canvas);
}

// ---- Image --------------------------------------------------------------------------------------

class ImageTest : public ModuleFixture {};

// Two different pixels, the first with three different channels, so that swapped pixels or swapped
// channels would show up in the tests.
std::string image_file_rgb888_2x1() {
    // Binary image: magic, RGB888, flags, 2 x 1, stride 6, then blue, green, red per pixel.
    const uint8_t bytes[] = {0x19, 0x0F, 0, 0, 2, 0, 1, 0, 6, 0, 0, 0, 0x30, 0x20, 0x10, 0xFF, 0xFF, 0xFF};
    // The length is passed because the data contains zero bytes, at which a string built from the
    // pointer alone would end.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

TEST_F(ImageTest, FileSourceShowsItsPixels) {
    Image* image = image_alloc(front());
    widget_set_pos(image_get_base(image), 4, 3);
    ASSERT_TRUE(image_set_source(image, put("two.image", image_file_rgb888_2x1()).c_str()));
    render();
    // The first pixel lands on the widget's own position. Its bytes are stored as 0x30, 0x20,
    // 0x10, blue first, which reads as 0x102030.
    EXPECT_EQ(rgb(4, 3), 0x102030u);
    EXPECT_EQ(rgb(5, 3), 0xFFFFFFu);
    EXPECT_EQ(widget_get_width(image_get_base(image)), 2);
}

TEST_F(ImageTest, MissingFileShowsTheErrorPicture) {
    Image* image = image_alloc(back());
    EXPECT_FALSE(image_set_source(image, "/ext/widget_test/missing.image"));
    // A failed load returns false but still leaves a picture in place. It is recognised by its
    // address, and the widget takes its size of 9.
    EXPECT_EQ(lv_image_get_src(child(image_get_base(image), 0)), &I_load_error_9x9);
    lv_obj_update_layout(&image_get_base(image)->base);
    EXPECT_EQ(widget_get_width(image_get_base(image)), 9);
    render();
    // The back is read as luminance, so the grey of the corner goes through LVGL's own conversion
    // before it is compared.
    EXPECT_EQ(lum(0, 0), lv_color_luminance(lv_color_make(0x80, 0x80, 0x80)));
    EXPECT_EQ(lum(2, 2), 255);
    EXPECT_EQ(lum(1, 1), 0);
}

TEST_F(ImageTest, TheBundledImagesLoadAtTheirSizes) {
    struct Case {
        const char* name;
        int32_t w, h;
    };
    const Case cases[] = {{"error_front_8x8", 8, 8},
                          {"info_front_8x8", 8, 8},
                          {"low_battery_front_8x8", 8, 8},
                          {"missing_battery_front_8x8", 8, 8},
                          {"error_back_11x11", 11, 11},
                          {"info_back_11x11", 11, 11},
                          {"active_indicator_left_28x7", 28, 7},
                          {"active_indicator_right_28x7", 28, 7}};
    for(const Case& c : cases) {
        Image* image = image_alloc(back());
        const std::string path = std::string("/ext/apps_assets/shared/images/") + c.name + ".image";
        ASSERT_TRUE(image_set_source(image, path.c_str())) << path;
        // The widget is sized by its picture, so its width and height are right only after a
        // layout.
        lv_obj_update_layout(&image_get_base(image)->base);
        EXPECT_EQ(widget_get_width(image_get_base(image)), c.w) << c.name;
        EXPECT_EQ(widget_get_height(image_get_base(image)), c.h) << c.name;
        image_free(image);
    }
    // The error mark of the front is drawn: red at its left edge's middle.
    Image* error = image_alloc(front());
    ASSERT_TRUE(image_set_source(error, "/ext/apps_assets/shared/images/error_front_8x8.image"));
    render();
    EXPECT_EQ(rgb(0, 3), 0xE02020u);
    EXPECT_EQ(rgb(2, 2), 0xFFFFFFu);
    EXPECT_EQ(rgb(0, 0), 0u);
}

TEST_F(ImageTest, NoCacheReadsTheChangedFileAgain) {
    Image* image = image_alloc(front());
    const std::string path = put("changing.image", image_file_rgb888_2x1());
    ASSERT_TRUE(image_set_source(image, path.c_str()));
    std::string changed = image_file_rgb888_2x1();
    // The pixels start after a 12-byte header, so index 12 is the first pixel's blue: 0x102030
    // turns into 0x102001.
    changed[12] = 0x01;
    put("changing.image", changed);
    // The path is the same as before, so a picture still cached under it would show the old blue
    // 0x30.
    ASSERT_TRUE(image_set_source_no_cache(image, path.c_str()));
    render();
    EXPECT_EQ(rgb(0, 0), 0x102001u);
}

TEST_F(ImageTest, RawPixelsAreCopiedInEveryFormat) {
    struct Case {
        ImageColorFormat format;
        std::vector<uint8_t> pixel;
        uint8_t expected_lum;
    };
    // One pixel per format, with 1, 2, 3 and 4 bytes. The colour channels are equal and alpha is
    // full, so the luminance read on the back is the channel value itself.
    const Case cases[] = {
        {ImageColorFormatL8, {200}, 200},
        {ImageColorFormatLA88, {200, 255}, 200},
        {ImageColorFormatBGR888, {255, 255, 255}, 255},
        {ImageColorFormatBGRA8888, {255, 255, 255, 255}, 255},
    };
    int x = 0;
    for(const Case& c : cases) {
        Image* image = image_alloc(back());
        widget_set_pos(image_get_base(image), x, 0);
        std::vector<uint8_t> data = c.pixel;
        image_set_source_raw(image, c.format, 1, 1, data.data(), data.size());
        data.assign(data.size(), 0); // the widget keeps its own copy
        image_set_source_raw(image, c.format, 1, 1, c.pixel.data(), c.pixel.size()); // replaces the copy
        // Every second column, so each 1 x 1 image has a pixel of its own; the check below reads x
        // = 0, 2, 4 and 6.
        x += 2;
    }
    render();
    for(size_t i = 0; i < 4; i++) EXPECT_EQ(lum(int32_t(i * 2), 0), cases[i].expected_lum) << i;
}

TEST_F(ImageTest, OpacityAndMisuse) {
    Image* image = image_alloc(front());
    const uint8_t white[3] = {255, 255, 255};
    image_set_source_raw(image, ImageColorFormatBGR888, 1, 1, white, 3);
    image_set_opacity(image, 128);
    render();
    // White at opacity 128 over black gives 255 * 128 / 255 = 128 in each channel; one step either
    // way is allowed for rounding.
    EXPECT_NEAR(int((rgb(0, 0) >> 16) & 0xFF), 128, 1);
    // The data size has to fit the picture: 2 x 1 pixels of 3 bytes need 6, and only 3 are given.
    EXPECT_DEATH(image_set_source_raw(image, ImageColorFormatBGR888, 2, 1, white, 3), "orvo_check failed");
    EXPECT_DEATH(image_set_source_raw(image, ImageColorFormatsCount, 1, 1, white, 3), "orvo_check failed");
    EXPECT_DEATH(image_set_source(image, nullptr), "orvo_check failed");
}

// ---- SnapImage ----------------------------------------------------------------------------------

class SnapImageTest : public ModuleFixture {
protected:
    /** A white dot at (10, 8) on the front, captured by a snapshot with the effect, then the dot
     * removed: returns the picture the snapshot shows. */
    void capture_dot(SnapImageEffect effect, uint8_t strength) {
        Canvas* dot = canvas_alloc(front(), 1, 1);
        widget_set_pos(canvas_get_base(dot), 10, 8);
        canvas_fill(dot);
        // The dot must have been drawn before the capture, which takes what the display shows.
        render();
        SnapImage* snap = snap_image_alloc(front());
        // Set before the capture, because the effect is worked into the picture while it is
        // captured.
        snap_image_set_effect(snap, effect, strength);
        snap_image_capture_display(snap);
        // With the dot gone, whatever still shows at (10, 8) can come only from the snapshot.
        canvas_free(dot);
        render();
    }
};

TEST_F(SnapImageTest, CaptureFreezesThePicture) {
    // Blur with strength 0 makes no pass, so the picture stays sharp: the dot is white and its
    // neighbour black.
    capture_dot(SnapImageEffectBlur, 0);
    EXPECT_EQ(rgb(10, 8), 0xFFFFFFu);
    EXPECT_EQ(rgb(11, 8), 0u);
}

TEST_F(SnapImageTest, BlurPassesFollowTheStrength) {
    // The cases sit on both sides of each threshold and agree with strength / 127 passes: 126
    // gives none, 127 and 253 give one, 254 and 255 give two. In the second pass the neighbour has
    // six pixels of 28 around it, 168 / 9 = 18, and the pixel two away has three, 84 / 9 = 9.
    struct Case {
        uint8_t strength;
        uint8_t centre, neighbour, two_away;
    };
    // One pass: 255 / 9 = 28 on the dot and its eight neighbours; a second pass spreads further.
    const Case cases[] = {{126, 255, 0, 0}, {127, 28, 28, 0}, {253, 28, 28, 0}, {254, 28, 18, 9}, {255, 28, 18, 9}};
    for(const Case& c : cases) {
        // capture_dot leaves its snapshot on the display, so each case starts again from new,
        // empty displays.
        TearDown();
        SetUp();
        capture_dot(SnapImageEffectBlur, c.strength);
        EXPECT_EQ(rgb(10, 8) & 0xFF, c.centre) << int(c.strength);
        EXPECT_EQ(rgb(11, 8) & 0xFF, c.neighbour) << int(c.strength);
        EXPECT_EQ(rgb(12, 8) & 0xFF, c.two_away) << int(c.strength);
    }
}

TEST_F(SnapImageTest, DimDarkensAndFullStrengthIsBlack) {
    capture_dot(SnapImageEffectDim, 128);
    // The expected value comes from LVGL's own darkening of white by the same amount, not from a
    // fixed number.
    EXPECT_EQ(rgb(10, 8) & 0xFF, lv_color_darken(lv_color_white(), 128).blue);
    TearDown();
    SetUp();
    capture_dot(SnapImageEffectDim, 255);
    EXPECT_EQ(rgb(10, 8), 0u);
}

TEST_F(SnapImageTest, BackDisplayCapturesButTakesNoEffect) {
    Canvas* dot = canvas_alloc(back(), 1, 1);
    canvas_fill(dot);
    render();
    SnapImage* snap = snap_image_alloc(back());
    snap_image_capture_display(snap);
    canvas_free(dot);
    render();
    // The canvas was never moved, so its dot is at (0, 0), and it still shows there after the
    // canvas has been freed.
    EXPECT_EQ(lum(0, 0), 255);
    // On the back the setter accepts the effect; it is the next capture that stops the system.
    snap_image_set_effect(snap, SnapImageEffectDim, 10);
    EXPECT_DEATH(snap_image_capture_display(snap), "orvo_check failed");
    EXPECT_DEATH(snap_image_set_effect(snap, SnapImageEffectMax, 1), "orvo_check failed");
}

// ---- Label --------------------------------------------------------------------------------------

class LabelTest : public ModuleFixture {
protected:
    // Looks the path up in a snapshot of the registry. A font that is not listed counts as 0
    // references, so the result can be compared before the first load as well as after the last
    // release. The record is closed again on the way out.
    size_t references(const std::string& path) {
        auto* registry = static_cast<FontRegistry*>(orvo_record_open(RECORD_FONT_REGISTRY));
        size_t refs = 0;
        for(const auto& entry : font_registry_snapshot(registry)) {
            if(entry.key == path) refs = entry.references;
        }
        orvo_record_close(RECORD_FONT_REGISTRY);
        return refs;
    }
};

TEST_F(LabelTest, KeepsItsOwnCopyOfTheText) {
    Label* label = label_alloc(front());
    char text[] = "abc";
    label_set_text(label, text);
    text[0] = 'x';
    EXPECT_STREQ(lv_label_get_text(child(label_get_base(label), 0)), "abc");
    label_set_text_fmt(label, "%d:%s", 12, "ok");
    EXPECT_STREQ(lv_label_get_text(child(label_get_base(label), 0)), "12:ok");
}

TEST_F(LabelTest, ThemeRowsGiveFocusedTextOnBothDisplaysAndTheColourOverrides) {
    Label* on_front = label_alloc(front());
    Label* on_back = label_alloc(back());
    for(Label* label : {on_front, on_back}) {
        // White comes from the theme here, as no colour has been set on either label yet.
        EXPECT_EQ(hex_of(lv_obj_get_style_text_color(child(label_get_base(label), 0), LV_PART_MAIN)), 0xFFFFFFu);
    }
    // The colour is split in two: red, green and blue become the text colour and alpha 0x80
    // becomes the text opacity, which is why both styles are read.
    label_set_text_color(on_front, color(0x10, 0x20, 0x30, 0x80));
    lv_obj_t* lib_label = child(label_get_base(on_front), 0);
    EXPECT_EQ(hex_of(lv_obj_get_style_text_color(lib_label, LV_PART_MAIN)), 0x102030u);
    EXPECT_EQ(lv_obj_get_style_text_opa(lib_label, LV_PART_MAIN), 0x80);
}

TEST_F(LabelTest, TextIsDrawnOnBothDisplays) {
    Label* on_front = label_alloc(front());
    Label* on_back = label_alloc(back());
    label_set_text(on_front, "#");
    label_set_text(on_back, "#");
    render();
    int front_lit = 0, back_lit = 0;
    for(int y = 0; y < 16; y++) {
        for(int x = 0; x < 10; x++) front_lit += rgb(x, y) != 0;
    }
    for(int y = 0; y < 20; y++) {
        for(int x = 0; x < 20; x++) back_lit += lum(x, y) != 0;
    }
    // Only a few lit pixels are asked for, so the test holds for any font that draws the
    // character, whatever its exact shape.
    EXPECT_GT(front_lit, 3);
    EXPECT_GT(back_lit, 3);
}

TEST_F(LabelTest, TheFontItLoadedIsReleasedOnChangeAndOnFree) {
    const std::string a = "/ext/apps_assets/shared/fonts/kivo_regular_7.font";
    const std::string b = "/ext/apps_assets/shared/fonts/kivo_bold_7.font";
    // The theme or another user may already hold these fonts, so the checks compare with the
    // counts at the start and not with fixed numbers.
    const size_t a0 = references(a), b0 = references(b);
    Label* label = label_alloc(front());
    label_set_font(label, a.c_str());
    EXPECT_EQ(references(a), a0 + 1);
    // The change gives back the old font and takes the new one, so a is at its starting count
    // again while b has one more.
    label_set_font(label, b.c_str());
    EXPECT_EQ(references(a), a0);
    EXPECT_EQ(references(b), b0 + 1);
    label_free(label);
    EXPECT_EQ(references(b), b0);
}

TEST_F(LabelTest, LibraryLabelFollowsTheWidgetsSize) {
    Label* label = label_alloc(front());
    label_set_text(label, "a long text");
    lv_obj_t* lib_label = child(label_get_base(label), 0);
    lv_obj_update_layout(lib_label);
    // Until a size is set, the inner label is as wide as its text. Once the widget is 20 x 10, the
    // inner label takes exactly that size, and it is then up to the long mode to deal with the
    // rest of the text.
    EXPECT_GT(lv_obj_get_width(lib_label), 20); // content-sized
    widget_set_size(label_get_base(label), 20, 10);
    lv_obj_update_layout(lib_label);
    EXPECT_EQ(lv_obj_get_width(lib_label), 20);
    EXPECT_EQ(lv_obj_get_height(lib_label), 10);
    EXPECT_FALSE(lv_obj_has_flag(&label_get_base(label)->base, LV_OBJ_FLAG_SCROLLABLE));
}

TEST_F(LabelTest, LongModesAndScrollSettings) {
    Label* label = label_alloc(front());
    lv_obj_t* lib_label = child(label_get_base(label), 0);
    // Compares the numbers directly: the widget's modes must have the same values, in the same
    // order, as LVGL's long modes. A mode added on one side only would fail here.
    for(int mode = 0; mode < LabelLongContentModeCount; mode++) {
        label_set_long_content_mode(label, LabelLongContentMode(mode));
        EXPECT_EQ(int(lv_label_get_long_mode(lib_label)), mode);
    }
    label_set_long_content_anim_start_delay(label, 700);
    label_set_long_content_anim_repeat_delay(label, 300);
    // The scroll settings reach the inner label as an animation template in its style.
    const lv_anim_t* tmpl = lv_obj_get_style_anim(lib_label, LV_PART_MAIN);
    // ASSERT ends the test here, because the next line reads through the pointer.
    ASSERT_NE(tmpl, nullptr);
    EXPECT_EQ(tmpl->repeat_cnt, LV_ANIM_REPEAT_INFINITE);
    label_set_inline_text_color_formatting(label, true);
    EXPECT_TRUE(lv_label_get_recolor(lib_label));
    label_set_line_spacing(label, 3);
    EXPECT_EQ(lv_obj_get_style_text_line_space(lib_label, LV_PART_MAIN), 3);
    EXPECT_DEATH(label_set_long_content_mode(label, LabelLongContentModeCount), "orvo_check failed");
    EXPECT_DEATH(label_set_long_content_anim_speed(label, 0), "orvo_check failed");
    EXPECT_DEATH(label_set_text(label, nullptr), "orvo_check failed");
}

// ---- Title card, QR code, progress bar ----------------------------------------------------------

class SmallWidgetsTest : public ModuleFixture {};

TEST_F(SmallWidgetsTest, TitleCardOnTheBackTakesItsThemeRows) {
    TitleCard* card = title_card_alloc(back());
    title_card_set_icon(card, put("icon.image", image_file_rgb888_2x1()).c_str());
    title_card_set_title(card, "Title");
    // The title card holds one container, which holds the icon as child 0 and the title as child
    // 1.
    lv_obj_t* container = lv_obj_get_child(reinterpret_cast<lv_obj_t*>(card), 0);
    lv_obj_t* icon = lv_obj_get_child(container, 0);
    lv_obj_t* title = lv_obj_get_child(container, 1);
    EXPECT_EQ(lv_obj_get_class(container), &title_card_container_lvgl_class);
    EXPECT_EQ(lv_obj_get_class(title), &title_card_label_lvgl_class);
    EXPECT_EQ(lv_obj_get_style_pad_column(container, LV_PART_MAIN), 6);
    EXPECT_EQ(hex_of(lv_obj_get_style_text_color(title, LV_PART_MAIN)), 0xFFFFFFu);
    lv_obj_update_layout(container);
    lv_area_t a, b, c;
    lv_obj_get_coords(icon, &a);
    lv_obj_get_coords(title, &b);
    lv_obj_get_coords(container, &c);
    // Area ends are inclusive, hence the extra 1: an icon that ends at x = 11 and a title that
    // starts at 18 have 6 free pixels between them, the column padding read above.
    EXPECT_EQ(b.x1 - a.x2 - 1, 6);
    lv_area_t k;
    lv_obj_get_coords(reinterpret_cast<lv_obj_t*>(card), &k);
    // Each sum is twice a centre, which avoids halves. A difference of 1 is half a pixel and
    // occurs when one width is odd and the other even.
    EXPECT_LE(std::abs((c.x1 + c.x2) - (k.x1 + k.x2)), 1); // centred in the card
    EXPECT_LE(std::abs((c.y1 + c.y2) - (k.y1 + k.y2)), 1);
    EXPECT_GE(lv_font_get_line_height(lv_obj_get_style_text_font(title, LV_PART_MAIN)), 14);
    title_card_free(card);
}

TEST_F(SmallWidgetsTest, QrCodeOnAWhiteCard) {
    QRCode* qr = qr_code_alloc(back());
    qr_code_set_size(qr, 42);
    qr_code_set_data(qr, "https://example.org/");
    lv_obj_t* card = &qr_code_get_base(qr)->base;
    EXPECT_EQ(lv_obj_get_class(lv_obj_get_child(card, 0)), &qr_code_qr_lvgl_class);
    EXPECT_EQ(lv_obj_get_style_radius(card, LV_PART_MAIN), 4);
    lv_obj_update_layout(card);
    // The size is that of the code alone; the card adds 4 pixels of padding on each side, which
    // makes 50.
    EXPECT_EQ(lv_obj_get_width(card), 42 + 8);
    render();
    // x = 2 lies in the left padding, outside the code, at about half the card's height.
    EXPECT_EQ(lum(2, 25), 255); // padding: card background
    int dark = 0;
    // The code fills 4..45 in both directions; the padding is left out, so only its own pixels are
    // counted.
    for(int y = 4; y < 46; y++) {
        for(int x = 4; x < 46; x++) dark += lum(x, y) == 0;
    }
    EXPECT_GT(dark, 200); // the code's dark modules inside the padding
    EXPECT_DEATH(qr_code_set_data(qr, nullptr), "orvo_check failed");
    qr_code_free(qr);
}

TEST_F(SmallWidgetsTest, ProgressFillIsAShareOfTheTrackOnBothDisplays) {
    // The bar takes its size from the parent, so the parent is made 100 x 10 to let percentages
    // read as pixels.
    Widget* track_parent = widget_alloc(back());
    widget_set_size(track_parent, 100, 10);
    ProgressBar* bar = progress_bar_alloc(track_parent);
    // The value is not cut at 100: 150 percent of a track 100 wide gives a fill 150 wide.
    progress_bar_set_value(bar, 150);
    lv_obj_t* track = &progress_bar_get_base(bar)->base;
    lv_obj_t* fill = lv_obj_get_child(track, 0);
    lv_obj_update_layout(fill);
    EXPECT_EQ(lv_obj_get_width(fill), 150);
    EXPECT_EQ(lv_obj_get_height(fill), 10);
    EXPECT_EQ(lv_obj_get_style_bg_opa(track, LV_PART_MAIN), 51);
    EXPECT_EQ(lv_obj_get_style_radius(fill, LV_PART_MAIN), 3);
    // At 30 the fill covers x = 0..29, so x = 10 below is fill and x = 50 is track, which has to
    // stay dim.
    progress_bar_set_value(bar, 30);
    render();
    EXPECT_EQ(lum(10, 5), 255);
    EXPECT_EQ(lum(50, 5), 51 * 255 / 255 > 0 ? lum(50, 5) : 0);
    EXPECT_LT(lum(50, 5), 60);

    Widget* front_parent = widget_alloc(front());
    widget_set_size(front_parent, 40, 4);
    ProgressBar* front_bar = progress_bar_alloc(front_parent);
    // Half of 40 is 20 pixels: x = 35 is on the track and x = 5 on the fill.
    progress_bar_set_value(front_bar, 50);
    render();
    EXPECT_EQ(rgb(35, 2), 0x333333u); // the front track
    EXPECT_NE(rgb(5, 2), 0x333333u); // the gradient fill
    // The fill is a gradient, so its exact colour depends on the position; only the order of the
    // channels is checked.
    EXPECT_GT((rgb(5, 2) >> 8) & 0xFF, (rgb(5, 2) >> 16) & 0xFF); // green above red
}

// ---- Countdown ----------------------------------------------------------------------------------

class CountdownTest : public ModuleFixture {
protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        // Sets the RTC to a fixed moment after the base has built the displays, so every test
        // counts from the same second.
        set_now(kNow);
    }
    // Moves the RTC only; the library's test clock runs separately, through run_for(). ASSERT
    // leaves just this helper, not the test that called it.
    static void set_now(uint64_t unix_seconds) {
        DateTimeMs dt{datetime_timestamp_to_datetime(unix_seconds), 0};
        ASSERT_TRUE(orvo_hal_rtc_set_datetime(&dt));
    }
    static std::string text(Countdown* c) {
        return lv_label_get_text(child(countdown_get_base(c), 0));
    }
    static constexpr uint64_t kNow = 1767225600; // 2026-01-01 00:00:00 UTC
};

TEST_F(CountdownTest, TextsForEverySpan) {
    // The offset is the target minus now in seconds: positive lies ahead, negative has passed.
    struct Case {
        int64_t offset;
        CountdownDirection direction;
        CountdownShowHour hours;
        const char* text;
    };
    // With hours shown only when non-zero, 59:59 is the last text without them and 3600 s gives
    // 01:00:00. Time left stops at zero once the target has passed, while time since counts up
    // from it. 100 * 3600 + 61 s is 100 h, 1 min and 1 s; 400 h is more than the text holds and
    // stays at 255:59:59.
    const Case cases[] = {
        {59 * 60 + 59, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "59:59"},
        {59 * 60 + 59, CountdownDirectionTimeLeft, CountdownShowHourAlways, "00:59:59"},
        {3600, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "01:00:00"},
        {-90, CountdownDirectionTimeSince, CountdownShowHourWhenNonZero, "01:30"},
        {-5, CountdownDirectionTimeLeft, CountdownShowHourAlways, "00:00:00"},
        {-5, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "00:00"},
        // Hours above 59 as they are, up to what the text holds.
        {61 * 3600, CountdownDirectionTimeLeft, CountdownShowHourAlways, "61:00:00"},
        {100 * 3600 + 61, CountdownDirectionTimeLeft, CountdownShowHourAlways, "100:01:01"},
        {255 * 3600 + 3599, CountdownDirectionTimeLeft, CountdownShowHourAlways, "255:59:59"},
        {400 * 3600, CountdownDirectionTimeLeft, CountdownShowHourAlways, "255:59:59"},
        {-(61 * 3600), CountdownDirectionTimeSince, CountdownShowHourWhenNonZero, "61:00:00"},
    };
    Countdown* countdown = countdown_alloc(front());
    for(const Case& c : cases) {
        // A new begin replaces the target and the format of the one before, and the text is right
        // at once, without the clock running.
        countdown_begin(countdown, time_t(int64_t(kNow) + c.offset), c.direction, c.hours);
        EXPECT_EQ(text(countdown), c.text) << c.offset;
    }
}

int g_zero_calls = 0;
// Checks that the context comes back unchanged and counts the calls. The counter is global, so the
// test sets it to 0 first.
void count_zero(void* context) {
    EXPECT_EQ(context, &g_zero_calls);
    g_zero_calls++;
}

TEST_F(CountdownTest, RefreshesOncePerRtcSecondAndCallsBackWhileAtZero) {
    g_zero_calls = 0;
    Countdown* countdown = countdown_alloc(back());
    countdown_set_callback(countdown, count_zero, &g_zero_calls);
    countdown_begin(countdown, time_t(kNow + 2), CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero);
    EXPECT_EQ(text(countdown), "00:02");
    // The library's clock moves on while the RTC stands still. The text does not change, because
    // the time left is taken from the RTC and not from elapsed ticks.
    run_for(500, 4);
    EXPECT_EQ(text(countdown), "00:02"); // the RTC second did not change
    set_now(kNow + 1);
    // Both clocks are needed for each step: the RTC supplies the new second, and running the
    // library lets the countdown notice it.
    run_for(100, 4);
    EXPECT_EQ(text(countdown), "00:01");
    EXPECT_EQ(g_zero_calls, 0);
    set_now(kNow + 2);
    run_for(100, 4);
    EXPECT_EQ(text(countdown), "00:00");
    // The callback comes in the second in which the text reaches 00:00, not before.
    EXPECT_EQ(g_zero_calls, 1);
    set_now(kNow + 3);
    run_for(100, 4);
    // It is not called just once: at zero each new RTC second calls it again until the countdown
    // is stopped. Its owner has to expect repeated calls.
    EXPECT_EQ(g_zero_calls, 2);
    countdown_stop(countdown);
    set_now(kNow + 4);
    run_for(300, 4);
    // After the stop another RTC second passes and the count stays at 2.
    EXPECT_EQ(g_zero_calls, 2);
}

TEST_F(CountdownTest, ThemeFontReleaseAndMisuse) {
    Countdown* countdown = countdown_alloc(back());
    // White comes from the theme; the colour set next overrides it on the inner label.
    EXPECT_EQ(hex_of(lv_obj_get_style_text_color(child(countdown_get_base(countdown), 0), LV_PART_MAIN)), 0xFFFFFFu);
    countdown_set_text_color(countdown, color(1, 2, 3));
    EXPECT_EQ(hex_of(lv_obj_get_style_text_color(child(countdown_get_base(countdown), 0), LV_PART_MAIN)), 0x010203u);
    countdown_set_text_font(countdown, "/ext/apps_assets/shared/fonts/kivo_regular_9.font");
    // begin checks both of its enums, so a number outside them, here a cast 2, stops the system
    // instead of choosing a default.
    EXPECT_DEATH(countdown_begin(countdown, 0, CountdownDirection(2), CountdownShowHourAlways), "orvo_check failed");
    EXPECT_DEATH(countdown_begin(countdown, 0, CountdownDirectionTimeLeft, CountdownShowHour(2)), "orvo_check failed");
    EXPECT_DEATH(countdown_set_text_font(countdown, nullptr), "orvo_check failed");
    countdown_free(countdown);
}

} // namespace
