// The Timer scene's widgets on the front display over a card with the asset bundle, on the
// library's test clock: the label's texts, fonts, countdown colours and slides; the indicator's
// presets, progress and transition; the pause overlay's capture and animations — read at probe
// pixels of the rendered display where the picture is what matters.
#include "timer_widgets.h"

#include <widget_module_test_support.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

using module_test::ModuleFixture;

constexpr uint32_t kWhite = 0xFFFFFF;
const TimerLabelPreset kWork = {{Color{119, 96, 255, 255}, Color{57, 41, 139, 255}}};
constexpr uint32_t kWorkBase = 0xFF6077;
constexpr uint32_t kWorkBlink = 0x8B2939;

lv_obj_t* child(Widget* w, int32_t i) {
    return lv_obj_get_child(&w->base, i);
}

class TimerWidgetsTest : public ModuleFixture {
protected:
    // The label's parts, in the order the label creates them.
    struct Parts {
        lv_obj_t* gradient;
        lv_obj_t* main_layout;
        lv_obj_t* main_label;
        lv_obj_t* seconds_label;
        lv_obj_t* bottom_label;
    };
    Parts parts(TimerLabel* label) {
        Widget* base = timer_label_get_base(label);
        lv_obj_t* main_layout = child(base, 1);
        lv_obj_t* top = lv_obj_get_child(main_layout, 0);
        return {child(base, 0), main_layout, lv_obj_get_child(top, 0), lv_obj_get_child(top, 1),
                lv_obj_get_child(main_layout, 1)};
    }
    static bool near(uint32_t a, uint32_t b, int tolerance = 3) {
        for(int shift : {0, 8, 16}) {
            if(std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
        }
        return true;
    }
    static int32_t x_of(lv_obj_t* obj) {
        lv_obj_update_layout(obj);
        return lv_obj_get_x(obj);
    }
    // The rightmost lit column of a row, -1 when the row is dark.
    int32_t rightmost_lit(int32_t y) {
        render();
        int32_t last = -1;
        for(int32_t x = 0; x < 72; x++) {
            if(rgb(x, y) != 0) last = x;
        }
        return last;
    }
    int count_near(uint32_t rgb_value) {
        render();
        int n = 0;
        for(int32_t y = 0; y < 16; y++) {
            for(int32_t x = 0; x < 72; x++) n += near(rgb(x, y), rgb_value, 2);
        }
        return n;
    }
    static uint32_t colour(lv_obj_t* text) {
        return lv_color_to_u32(lv_obj_get_style_text_color(text, LV_PART_MAIN)) & 0xFFFFFF;
    }
    // How many pixels of the rendered front display in [x0, x1) have exactly this colour.
    int count(uint32_t rgb_value, int32_t x0 = 0, int32_t x1 = 72) {
        render();
        int n = 0;
        for(int32_t y = 0; y < 16; y++) {
            for(int32_t x = x0; x < x1; x++) n += rgb(x, y) == rgb_value;
        }
        return n;
    }
    int lit(int32_t x0 = 0, int32_t x1 = 72) {
        render();
        int n = 0;
        for(int32_t y = 0; y < 16; y++) {
            for(int32_t x = x0; x < x1; x++) n += rgb(x, y) != 0;
        }
        return n;
    }
    // The brightest channel of the picture in [x0, x1).
    uint32_t peak_red(int32_t x0, int32_t x1) {
        render();
        uint32_t peak = 0;
        for(int32_t y = 0; y < 16; y++) {
            for(int32_t x = x0; x < x1; x++) peak = std::max(peak, rgb(x, y) >> 16);
        }
        return peak;
    }
};

// ---- TimerLabel ---------------------------------------------------------------------------------

TEST_F(TimerWidgetsTest, LabelTextsAndFontsAroundOneAndTenHours) {
    TimerLabel* label = timer_label_alloc(front());
    const Parts p = parts(label);
    struct Case {
        uint32_t seconds;
        const char* main;
        const char* seconds_text; // nullptr: hidden
        const char* font;
    };
    const Case cases[] = {
        {0, "00:00", nullptr, TIMER_LABEL_FONT_REGULAR},    {5, "00:05", nullptr, TIMER_LABEL_FONT_REGULAR},
        {1500, "25:00", nullptr, TIMER_LABEL_FONT_REGULAR}, {3599, "59:59", nullptr, TIMER_LABEL_FONT_REGULAR},
        {3600, "1:00", "00", TIMER_LABEL_FONT_REGULAR},     {3661, "1:01", "01", TIMER_LABEL_FONT_REGULAR},
        {35999, "9:59", "59", TIMER_LABEL_FONT_REGULAR},    {36000, "10:00", "00", TIMER_LABEL_FONT_CONDENSED},
        {86399, "23:59", "59", TIMER_LABEL_FONT_CONDENSED},
    };
    FontRegistry* fonts = static_cast<FontRegistry*>(orvo_record_open(RECORD_FONT_REGISTRY));
    for(const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        timer_label_set_time(label, c.seconds);
        EXPECT_STREQ(lv_label_get_text(p.main_label), c.main);
        EXPECT_EQ(lv_obj_has_flag(p.seconds_label, LV_OBJ_FLAG_HIDDEN), c.seconds_text == nullptr);
        if(c.seconds_text) {
            EXPECT_STREQ(lv_label_get_text(p.seconds_label), c.seconds_text);
        }
        const lv_font_t* font = font_registry_load_font(fonts, c.font);
        EXPECT_EQ(lv_obj_get_style_text_font(p.main_label, LV_PART_MAIN), font);
        font_registry_unload_font(fonts, font);
    }
    const lv_font_t* small = font_registry_load_font(fonts, TIMER_LABEL_FONT_SMALL_NUM);
    EXPECT_EQ(lv_obj_get_style_text_font(p.seconds_label, LV_PART_MAIN), small);
    font_registry_unload_font(fonts, small);
    orvo_record_close(RECORD_FONT_REGISTRY);
    EXPECT_STREQ(lv_label_get_text(p.bottom_label), "LEFT");
    // Drawn white on the right-hand part of the display, over the gradient.
    widget_set_align(timer_label_get_base(label), AlignTopRight);
    timer_label_enable_background(label, false);
    timer_label_set_time(label, 1500);
    EXPECT_GT(count(kWhite, 32, 72), 20);
    EXPECT_EQ(count(kWhite, 0, 32), 0);
    timer_label_free(label);
}

TEST_F(TimerWidgetsTest, CountdownColoursChangeAtFourAndBlinkFromThree) {
    TimerLabel* label = timer_label_alloc(front());
    timer_label_set_preset(label, &kWork);
    const Parts p = parts(label);
    timer_label_set_time(label, 10);
    EXPECT_EQ(colour(p.main_label), kWhite);
    // 4 s: from white to the base colour over one second.
    timer_label_set_time(label, 4);
    EXPECT_EQ(colour(p.main_label), kWhite);
    run_for(500);
    const uint32_t halfway = colour(p.bottom_label);
    EXPECT_NE(halfway, kWhite);
    EXPECT_NE(halfway, kWorkBase);
    run_for(520);
    EXPECT_EQ(colour(p.main_label), kWorkBase);
    EXPECT_EQ(colour(p.seconds_label), kWorkBase);
    EXPECT_EQ(colour(p.bottom_label), kWorkBase);
    // 3, 2, 1, 0: base to blink in 333 ms, back in 667 ms, each second.
    for(uint32_t s : {3U, 2U, 1U, 0U}) {
        SCOPED_TRACE(s);
        timer_label_set_time(label, s);
        // The library's animations advance on its 16 ms timer: probes allow for one pass.
        run_for(340);
        EXPECT_TRUE(near(colour(p.main_label), kWorkBlink, 6)) << std::hex << colour(p.main_label);
        run_for(680);
        EXPECT_TRUE(near(colour(p.main_label), kWorkBase, 1)) << std::hex << colour(p.main_label);
    }
    // The drawn text takes the colour (without the gradient beneath): base colour pixels.
    timer_label_enable_background(label, false);
    timer_label_set_time(label, 2);
    run_for(20);
    render(); // brings the animations up to the clock first
    EXPECT_TRUE(near(colour(p.main_label), kWorkBase, 12));
    EXPECT_GT(count_near(colour(p.main_label)), 10);
    EXPECT_EQ(count_near(kWhite), 0);
    // A jump from 10 s straight to 2 s blinks without the change from white.
    timer_label_set_time(label, 10);
    EXPECT_EQ(colour(p.main_label), kWhite);
    timer_label_set_time(label, 2);
    run_for(8);
    EXPECT_NE(colour(p.main_label), kWhite);
    run_for(340);
    EXPECT_TRUE(near(colour(p.main_label), kWorkBlink, 6));
    // Above 4 s again: white at once.
    timer_label_set_time(label, 300);
    EXPECT_EQ(colour(p.main_label), kWhite);
    run_for(500);
    EXPECT_EQ(colour(p.main_label), kWhite);
    timer_label_free(label);
}

TEST_F(TimerWidgetsTest, ShowAndHideSlideTheGradientAndFadeTheText) {
    TimerLabel* label = timer_label_alloc(front());
    const Parts p = parts(label);
    timer_label_hide(label, false);
    EXPECT_TRUE(timer_label_is_hidden(label));
    EXPECT_EQ(x_of(p.gradient), TIMER_LABEL_WIDTH);
    EXPECT_EQ(lv_obj_get_style_text_opa(p.main_label, LV_PART_MAIN), LV_OPA_TRANSP);

    timer_label_show(label, true);
    EXPECT_FALSE(timer_label_is_hidden(label));
    run_for(200);
    const int32_t x_mid = x_of(p.gradient);
    EXPECT_LT(x_mid, TIMER_LABEL_WIDTH);
    EXPECT_GT(x_mid, 0);
    EXPECT_EQ(lv_obj_get_style_text_opa(p.main_label, LV_PART_MAIN), LV_OPA_TRANSP); // the fade waits 250 ms
    run_for(200);
    const int32_t text_mid = lv_obj_get_style_text_opa(p.bottom_label, LV_PART_MAIN);
    EXPECT_GT(text_mid, 0);
    EXPECT_LT(text_mid, 255);
    run_for(280); // 680 ms: both done
    EXPECT_EQ(x_of(p.gradient), 0);
    EXPECT_EQ(lv_obj_get_style_text_opa(p.main_label, LV_PART_MAIN), LV_OPA_COVER);

    timer_label_hide(label, true);
    run_for(680);
    EXPECT_EQ(x_of(p.gradient), TIMER_LABEL_WIDTH);
    EXPECT_EQ(lv_obj_get_style_text_opa(p.seconds_label, LV_PART_MAIN), LV_OPA_TRANSP);
    timer_label_show(label, false);
    EXPECT_EQ(x_of(p.gradient), 0);
    EXPECT_EQ(lv_obj_get_style_text_opa(p.main_label, LV_PART_MAIN), LV_OPA_COVER);
    timer_label_free(label);
}

TEST_F(TimerWidgetsTest, GradientDarkensWhatLiesBeneathTowardsTheRight) {
    Widget* lit_bg = widget_alloc(front());
    widget_set_background_color(lit_bg, Color{200, 200, 200, 255});
    TimerLabel* label = timer_label_alloc(front());
    timer_label_set_time(label, 1500);
    timer_label_show(label, false);
    timer_label_enable_background(label, true);
    render();
    // Multiplied over grey (on the bottom row, below the texts): unchanged at the left edge, black
    // where the gradient has ended.
    EXPECT_EQ(rgb(0, 15), 0xC8C8C8u);
    EXPECT_EQ(rgb(30, 15), 0u);
    EXPECT_EQ(rgb(60, 15), 0xC8C8C8u); // beyond the label
    timer_label_enable_background(label, false);
    render();
    EXPECT_EQ(rgb(30, 15), 0xC8C8C8u);
    timer_label_free(label);
    widget_free(lit_bg);
}

// ---- TimerIndicator -----------------------------------------------------------------------------

TimerIndicatorPreset work_preset() {
    TimerIndicatorPreset p{};
    p.background_config.anim_path = "/ext/apps_assets/kivo/animations/particles_kivo_41x16.anim";
    p.progress_config.anim_path = "/ext/apps_assets/kivo/animations/progress_kivo_41x16.anim";
    p.progress_config.mask_path = "/ext/apps_assets/kivo/images/indicator_mask_41x16.image";
    p.progress_config.direction = TimerIndicatorProgressDirectionHorizontal;
    p.progress_config.start_offset_px = -38;
    p.progress_config.end_offset_px = 0;
    p.foreground_config.image_path = "/ext/apps_assets/kivo/images/indicator_kivo_41x16.image";
    return p;
}

TEST_F(TimerWidgetsTest, IndicatorProgressFillsFromTheLeftUnderTheMask) {
    TimerIndicator* indicator = timer_indicator_alloc(front());
    // The whole Work preset: four parts, lit inside the indicator's 41 columns only.
    const TimerIndicatorPreset work = work_preset();
    timer_indicator_set_preset(indicator, &work, nullptr);
    EXPECT_EQ(lv_obj_get_child_count(&timer_indicator_get_base(indicator)->base), 4U);
    run_for(100);
    EXPECT_GT(lit(0, 41), 0);
    EXPECT_EQ(lit(41, 72), 0);

    // The progress animation alone under the mask: the fill reaches start + (end - start) x progress.
    TimerIndicatorPreset fill = work;
    fill.background_config.anim_path = nullptr;
    fill.foreground_config.image_path = nullptr;
    timer_indicator_set_preset(indicator, &fill, nullptr);
    run_for(100);
    EXPECT_EQ(rightmost_lit(8), 2); // offset -38: three columns
    EXPECT_EQ(rgb(0, 0), 0u); // outside the mask's rounded corner
    timer_indicator_set_progress(indicator, 0.5F);
    run_for(100);
    EXPECT_EQ(rightmost_lit(8), 21); // offset -19
    timer_indicator_set_progress(indicator, 1.0F);
    run_for(100);
    EXPECT_EQ(rightmost_lit(8), 40);

    // Vertical: the Rest fill moves down from -6 (full) to 16 (gone).
    TimerIndicatorPreset rest{};
    rest.progress_config.anim_path = "/ext/apps_assets/kivo/animations/progress_rest_41x22.anim";
    rest.progress_config.direction = TimerIndicatorProgressDirectionVertical;
    rest.progress_config.start_offset_px = -6;
    rest.progress_config.end_offset_px = 16;
    timer_indicator_set_preset(indicator, &rest, nullptr);
    run_for(100);
    EXPECT_NE(rgb(20, 1), 0u);
    timer_indicator_set_progress(indicator, 0.5F); // drawn 5 rows down: the fill's top at row 11
    run_for(100);
    EXPECT_EQ(rgb(20, 9), 0u);
    EXPECT_NE(rgb(20, 13), 0u);
    timer_indicator_set_progress(indicator, 1.0F);
    run_for(100);
    EXPECT_EQ(lit(), 0);
    timer_indicator_free(indicator);
}

TEST_F(TimerWidgetsTest, PresetWithoutProgressIgnoresProgressAndTransitionPlaysFirst) {
    TimerIndicator* indicator = timer_indicator_alloc(front());
    TimerIndicatorPreset infinite{};
    infinite.background_config.anim_path = "/ext/apps_assets/kivo/animations/indicator_kivo_72x16.anim";
    timer_indicator_set_progress(indicator, 0.5F); // no preset yet: nothing
    timer_indicator_set_preset(indicator, &infinite, nullptr);
    lv_obj_t* base = &timer_indicator_get_base(indicator)->base;
    EXPECT_EQ(lv_obj_get_child_count(base), 1U);
    timer_indicator_set_progress(indicator, 0.7F);
    run_for(100);
    EXPECT_GT(lit(), 0);

    // With a transition: one player with the transition, then the preset once it finished.
    const TimerIndicatorPreset work = work_preset();
    const TimerIndicatorTransition transition = {
        "/ext/apps_assets/kivo/animations/indicator_kivo_transition_72x16.anim", 666};
    timer_indicator_set_preset(indicator, &work, &transition);
    EXPECT_EQ(lv_obj_get_child_count(base), 1U);
    timer_indicator_set_progress(indicator, 0.5F); // during the transition: ignored
    run_for(300);
    EXPECT_EQ(lv_obj_get_child_count(base), 1U);
    run_for(600);
    EXPECT_EQ(lv_obj_get_child_count(base), 4U);
    // A NULL preset changes nothing.
    timer_indicator_set_preset(indicator, nullptr, nullptr);
    EXPECT_EQ(lv_obj_get_child_count(base), 4U);
    timer_indicator_free(indicator);
}

TEST_F(TimerWidgetsTest, MissingAssetsShowTheErrorPicture) {
    TimerIndicator* indicator = timer_indicator_alloc(front());
    TimerIndicatorPreset broken{};
    broken.background_config.anim_path = "/ext/widget_test/none.anim";
    timer_indicator_set_preset(indicator, &broken, nullptr);
    run_for(50);
    EXPECT_GT(lit(0, 9), 0); // the 9 x 9 error picture
    timer_indicator_free(indicator);
}

TEST_F(TimerWidgetsTest, UnknownDirectionStopsTheSystem) {
    TimerIndicator* indicator = timer_indicator_alloc(front());
    TimerIndicatorPreset p = work_preset();
    p.progress_config.direction = static_cast<TimerIndicatorProgressDirection>(7);
    EXPECT_DEATH(timer_indicator_set_preset(indicator, &p, nullptr), "Invalid TimerIndicatorProgressDirection value");
    EXPECT_DEATH(timer_indicator_set_preset(nullptr, &p, nullptr), "orvo_check failed");
    timer_indicator_free(indicator);
}

// ---- PauseOverlay -------------------------------------------------------------------------------

TEST_F(TimerWidgetsTest, PauseOverlayFreezesBlursAndShowsPaused) {
    Widget* content = widget_alloc(front());
    widget_set_background_color(content, Color{0, 0, 0, 255});
    lv_obj_t* bar = lv_obj_create(&content->base);
    lv_obj_set_size(bar, 8, 16);
    lv_obj_set_pos(bar, 0, 0);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x00FF00), 0);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, 0);
    lv_obj_set_style_border_width(bar, 0, 0);
    lv_obj_set_style_radius(bar, 0, 0);
    PauseOverlay* overlay = pause_overlay_alloc(front());
    Widget* base = pause_overlay_get_base(overlay);
    EXPECT_FALSE(widget_is_visible(base));
    render();
    EXPECT_EQ(rgb(2, 8), 0x00FF00u);

    pause_overlay_show(overlay, true);
    EXPECT_TRUE(widget_is_visible(base));
    // The bar moves away: the overlay keeps the frozen, dimmed picture of it.
    lv_obj_set_x(bar, 60);
    run_for(40);
    const uint32_t frozen = rgb(2, 8);
    EXPECT_NE(frozen, 0x00FF00u);
    EXPECT_GT((frozen >> 8) & 0xFF, 0u);
    EXPECT_LT((frozen >> 8) & 0xFF, 0xA0u);
    // The row appears once its slide begins (83 ms) and settles at y = -1 after 416 ms.
    lv_obj_t* row = child(base, 2);
    EXPECT_TRUE(lv_obj_has_flag(row, LV_OBJ_FLAG_HIDDEN));
    run_for(60);
    EXPECT_FALSE(lv_obj_has_flag(row, LV_OBJ_FLAG_HIDDEN));
    run_for(340);
    EXPECT_EQ(lv_obj_get_y(row) - (16 - lv_obj_get_height(row)) / 2, -1);
    EXPECT_GT(count(kWhite), 15); // "PAUSED" and the icon
    // The icon blinks: full until 416 ms, then fading out over 666 ms and back.
    const int white_full = count(kWhite, 0, 36);
    run_for(350); // 790 ms
    EXPECT_LT(count(kWhite, 0, 36), white_full);

    // Shown again: the present picture (the overlay's own) is captured again, dimmed once more, and
    // the animations start over.
    pause_overlay_show(overlay, true);
    EXPECT_TRUE(lv_obj_has_flag(row, LV_OBJ_FLAG_HIDDEN));
    run_for(40);
    EXPECT_LT((rgb(2, 8) >> 8) & 0xFF, (frozen >> 8) & 0xFF);
    run_for(60);
    EXPECT_FALSE(lv_obj_has_flag(row, LV_OBJ_FLAG_HIDDEN));

    // Resumed: fades out in 200 ms, then hidden.
    pause_overlay_show(overlay, false);
    run_for(100);
    EXPECT_TRUE(widget_is_visible(base));
    run_for(120);
    EXPECT_FALSE(widget_is_visible(base));
    render();
    EXPECT_EQ(rgb(62, 8), 0x00FF00u);
    pause_overlay_free(overlay);
    widget_free(content);
}

} // namespace
