// The kivo flow widgets on the front display over a card with the asset bundle, on the library's
// test clock: texts, sizes and colours as set, the timings of their animations, keys.
#include "kivo_anim.h"
#include "kivo_flow_widgets_internal.h"

#include <widget_module_test_support.h>

#include <string>
#include <vector>

namespace {

using gui_test::key;
using module_test::ModuleFixture;

// Checks the kivo widgets by setting values, advancing a test clock with run_for and reading the
// resulting LVGL styles, texts and sizes straight from the widgets' private structs. Small helpers
// turn styles into plain numbers, and fixtures for the more involved widgets add key input or
// record callback times. The waits within a test add up, so changing one run_for shifts the moment
// of the later checks in that test. Many waits stop about 10 ms short of an expected change and
// then step past it, which pins the moment from both sides.
std::string text_of(lv_obj_t* label) {
    return lv_label_get_text(label);
}

uint32_t hex(lv_color_t c) {
    // The mask drops the alpha byte, so the result compares directly with 0xRRGGBB constants.
    return lv_color_to_u32(c) & 0xFFFFFFU;
}

uint32_t text_color(lv_obj_t* obj) {
    return hex(lv_obj_get_style_text_color(obj, LV_PART_MAIN));
}

int32_t opa(lv_obj_t* obj) {
    return lv_obj_get_style_opa(obj, LV_PART_MAIN);
}

int32_t translate_y(lv_obj_t* obj) {
    return lv_obj_get_style_translate_y(obj, LV_PART_MAIN);
}

class FlowWidgetsTest : public ModuleFixture {};

// ---- OverviewLabel ------------------------------------------------------------------------------

TEST(OverviewLabelFormat, MinutesHoursAndMixedForms) {
    struct Case {
        uint32_t minutes;
        const char* shown;
    };
    // The cases sit on the edges of the format: 59 is still minutes, 60 drops the zero minutes, 61
    // pads them to two digits, and 1440 gives 24h instead of wrapping to zero.
    for(const Case& c : {Case{0, "0m"}, Case{5, "5m"}, Case{25, "25m"}, Case{59, "59m"}, Case{60, "1h"}, Case{90, "1:30"},
                         Case{120, "2h"}, Case{61, "1:01"}, Case{480, "8h"}, Case{1439, "23:59"}, Case{1440, "24h"}}) {
        char out[16];
        overview_label_format_minutes(out, sizeof(out), c.minutes);
        EXPECT_STREQ(out, c.shown) << c.minutes;
    }
}

TEST_F(FlowWidgetsTest, OverviewLabelShowsBothDurationsAndFlashesOnceAfterASecond) {
    OverviewLabel* label = overview_label_alloc(front());
    overview_label_set_intervals(label, 90, 5);
    OverviewLabelColumn& work = label->columns[0];
    OverviewLabelColumn& rest = label->columns[1];
    EXPECT_EQ(text_of(work.caption), "WORK");
    EXPECT_EQ(text_of(rest.caption), "REST");
    EXPECT_EQ(text_of(work.duration), "1:30");
    EXPECT_EQ(text_of(rest.duration), "5m");
    EXPECT_EQ(text_color(work.caption), OVERVIEW_LABEL_GREY);
    // The checks fall at 1000, 1260, 1960 and 2280 ms: still grey, fully coloured, still coloured,
    // grey again.
    run_for(1000);
    EXPECT_EQ(text_color(work.duration), OVERVIEW_LABEL_GREY);
    run_for(260); // faded in
    EXPECT_EQ(text_color(work.caption), OVERVIEW_LABEL_WORK_COLOR);
    EXPECT_EQ(text_color(rest.caption), OVERVIEW_LABEL_REST_COLOR);
    EXPECT_EQ(text_color(work.duration), 0xFFFFFFu);
    run_for(700); // held
    EXPECT_EQ(text_color(rest.duration), 0xFFFFFFu);
    run_for(320); // back to grey
    EXPECT_EQ(text_color(work.caption), OVERVIEW_LABEL_GREY);
    EXPECT_EQ(text_color(rest.duration), OVERVIEW_LABEL_GREY);
    // The two columns share the width equally.
    lv_obj_update_layout(&label->base.base);
    EXPECT_EQ(lv_obj_get_width(work.box), lv_obj_get_width(rest.box));
    // Half of the 72-pixel width, so the second column starts right where the first one ends.
    EXPECT_EQ(lv_obj_get_x(rest.box), 36);
    overview_label_free(label);
}

// ---- ProgressCounter ----------------------------------------------------------------------------

TEST_F(FlowWidgetsTest, ProgressCounterShowsThePreviousValueThenRollsToTheNewOne) {
    ProgressCounter* counter = progress_counter_alloc(front());
    progress_counter_set_values(counter, 1, 3);
    EXPECT_EQ(text_of(counter->previous_label), "0");
    EXPECT_EQ(text_of(counter->value_label), "1");
    EXPECT_EQ(text_of(counter->total_label), "/3");
    const int32_t line = lv_obj_get_height(counter->value_label);
    // With a height of zero, -line would equal 0 and the roll check below would pass without any
    // movement.
    ASSERT_GT(line, 0);
    lv_obj_update_layout(&counter->base.base);
    EXPECT_EQ(lv_obj_get_height(counter->window), line); // exactly one line shows
    // The roller must rest for the first half second, so the previous value can be read before it
    // moves.
    run_for(490);
    EXPECT_EQ(translate_y(counter->roller), 0);
    run_for(PROGRESS_COUNTER_ROLL_MS + 40);
    EXPECT_EQ(translate_y(counter->roller), -line);
    // Set again: starts over from the value before.
    progress_counter_set_values(counter, 2, 2);
    EXPECT_EQ(translate_y(counter->roller), 0);
    // The previous value is the new one minus one, here 2 - 1.
    EXPECT_EQ(text_of(counter->previous_label), "1");
    progress_counter_free(counter);
}

TEST_F(FlowWidgetsTest, ProgressCounterRefusesValueZero) {
    ProgressCounter* counter = progress_counter_alloc(front());
    // Zero has no value before it to roll from. The death test runs the call in a child process,
    // so the counter in this process is not changed by it.
    EXPECT_DEATH(progress_counter_set_values(counter, 0, 3), "orvo_check failed");
}

// ---- ProgressView -------------------------------------------------------------------------------

std::vector<lv_obj_t*> bars(ProgressView* view) {
    std::vector<lv_obj_t*> out;
    for(uint32_t i = 0; i < lv_obj_get_child_count(view->row); i++)
        out.push_back(lv_obj_get_child(view->row, int32_t(i)));
    return out;
}

// The bars are drawn as a vertical gradient: the background colour is its top and the gradient
// colour its bottom.
uint32_t top(lv_obj_t* bar) {
    return hex(lv_obj_get_style_bg_color(bar, LV_PART_MAIN));
}
uint32_t bottom(lv_obj_t* bar) {
    return hex(lv_obj_get_style_bg_grad_color(bar, LV_PART_MAIN));
}

class ProgressViewTest : public FlowWidgetsTest {
protected:
    /** Whether the bar shows exactly these colours at some pass within ms. */
    bool reaches(lv_obj_t* bar, uint32_t top_color, uint32_t bottom_color, uint32_t ms) {
        for(uint32_t t = 0; t < ms; t += 2) {
            run_for(2, 2);
            if(top(bar) == top_color && bottom(bar) == bottom_color) return true;
        }
        return false;
    }
};

TEST_F(FlowWidgetsTest, ProgressViewBarCountsAndWidthsByCycles) {
    struct Case {
        uint32_t cycles;
        int32_t work, rest;
    };
    ProgressView* view = progress_view_alloc(front());
    // With a gap of one pixel the widths for two to seven cycles add up to 72: three cycles give 3
    // x 18 + 2 x 7 + 4 = 72. From eight cycles on the sizes stay at 6 and 3, and the row grows
    // wider than the view: 8 x 6 + 7 x 3 + 14 = 83.
    for(const Case& c : {Case{1, 72, 0}, Case{2, 31, 8}, Case{3, 18, 7}, Case{4, 12, 6}, Case{5, 8, 6}, Case{6, 7, 4},
                         Case{7, 6, 3}, Case{8, 6, 3}, Case{35, 6, 3}}) {
        progress_view_set_progress(view, 0, c.cycles, false);
        lv_obj_update_layout(&view->base.base);
        std::vector<lv_obj_t*> all = bars(view);
        // A rest bar stands only between two work bars, so n cycles have n work bars and n - 1
        // rest bars.
        ASSERT_EQ(all.size(), 2 * c.cycles - 1) << c.cycles;
        for(size_t k = 0; k < all.size(); k++) {
            EXPECT_EQ(lv_obj_get_width(all[k]), k % 2 ? c.rest : c.work) << c.cycles << " bar " << k;
            EXPECT_EQ(lv_obj_get_height(all[k]), PROGRESS_VIEW_BAR_HEIGHT);
        }
        if(c.cycles >= 2 && c.cycles <= 7) {
            // Up to seven cycles the bars fill the 72 columns with 1-pixel gaps, or nearly.
            EXPECT_LE(lv_obj_get_x(all.back()) + lv_obj_get_width(all.back()), 72) << c.cycles;
        }
    }
    EXPECT_EQ(lv_obj_get_height(&view->base.base), PROGRESS_VIEW_BAR_HEIGHT);
    progress_view_free(view);
}

TEST_F(FlowWidgetsTest, ProgressViewColoursReachedBarsAndGrowsTheCurrentOne) {
    ProgressView* view = progress_view_alloc(front());
    // The index counts work and rest bars together from zero: 2 is the second work bar, and bars 3
    // and 4 are still to come.
    progress_view_set_progress(view, 2, 3, false);
    std::vector<lv_obj_t*> all = bars(view);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(top(all[0]), PROGRESS_VIEW_WORK_TOP);
    EXPECT_EQ(bottom(all[0]), PROGRESS_VIEW_WORK_BOTTOM);
    EXPECT_EQ(top(all[1]), PROGRESS_VIEW_REST_TOP);
    EXPECT_EQ(bottom(all[1]), PROGRESS_VIEW_REST_BOTTOM);
    EXPECT_EQ(top(all[2]), PROGRESS_VIEW_WORK_TOP);
    EXPECT_EQ(top(all[3]), PROGRESS_VIEW_GREY);
    EXPECT_EQ(top(all[4]), PROGRESS_VIEW_GREY);
    // Only the current bar has the grey cover, full width until a second has passed.
    for(size_t k = 0; k < all.size(); k++) EXPECT_EQ(lv_obj_get_child_count(all[k]), k == 2 ? 1u : 0u) << k;
    // The cover lies over the coloured bar and shrinks to nothing, which makes the bar look as if
    // it grows.
    lv_obj_t* cover = lv_obj_get_child(all[2], 0);
    run_for(990);
    lv_obj_update_layout(cover);
    EXPECT_EQ(lv_obj_get_width(cover), lv_obj_get_width(all[2]));
    EXPECT_EQ(top(cover), PROGRESS_VIEW_COVER_LIGHT);
    run_for(PROGRESS_VIEW_GROW_MS + 40);
    lv_obj_update_layout(cover);
    EXPECT_EQ(lv_obj_get_width(cover), 0);
    progress_view_free(view);
}

TEST_F(ProgressViewTest, ProgressViewHighlightDarkensReachedBarsAndBlinksTheNextOne) {
    ProgressView* view = progress_view_alloc(front());
    // With highlight the bar at the given index counts as done and is darkened, and the one after
    // it blinks: index 0 darkens bar 0 and blinks bar 1.
    progress_view_set_progress(view, 0, 3, true);
    std::vector<lv_obj_t*> all = bars(view);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(top(all[0]), hex(lv_color_darken(lv_color_hex(PROGRESS_VIEW_WORK_TOP), 127)));
    EXPECT_EQ(bottom(all[0]), hex(lv_color_darken(lv_color_hex(PROGRESS_VIEW_WORK_BOTTOM), 127)));
    EXPECT_EQ(lv_obj_get_child_count(all[0]), 0u); // no grow animation
    EXPECT_EQ(view->blink_bar, all[1]);
    EXPECT_EQ(top(all[1]), PROGRESS_VIEW_GREY);
    run_for(990);
    EXPECT_EQ(top(all[1]), PROGRESS_VIEW_GREY); // grey for a second
    EXPECT_TRUE(reaches(all[1], PROGRESS_VIEW_REST_HIGHLIGHT_TOP, PROGRESS_VIEW_REST_HIGHLIGHT_BOTTOM, 520));
    // reaches() stopped the clock at the peak, so the fall time is counted from there.
    run_for(PROGRESS_VIEW_BLINK_FALL_MS);
    EXPECT_EQ(top(all[1]), PROGRESS_VIEW_GREY);
    // ... and again, for ever: grey for a second, then the highlight.
    run_for(990);
    EXPECT_EQ(top(all[1]), PROGRESS_VIEW_GREY);
    EXPECT_TRUE(reaches(all[1], PROGRESS_VIEW_REST_HIGHLIGHT_TOP, PROGRESS_VIEW_REST_HIGHLIGHT_BOTTOM, 520));
    // A Work bar blinks in its own colours.
    progress_view_set_progress(view, 1, 3, true);
    all = bars(view);
    EXPECT_EQ(view->blink_bar, all[2]);
    run_for(990);
    EXPECT_TRUE(reaches(all[2], PROGRESS_VIEW_WORK_HIGHLIGHT_TOP, PROGRESS_VIEW_WORK_HIGHLIGHT_BOTTOM, 520));
    progress_view_free(view);
}

TEST_F(FlowWidgetsTest, ProgressViewScrollsOncePastIndexFive) {
    ProgressView* view = progress_view_alloc(front());
    int32_t translate = 0;
    auto shift = [&] { return lv_obj_get_style_translate_x(view->row, LV_PART_MAIN); };
    // 10 cycles: 19 bars, 10 x 6 + 9 x 3 + 18 gaps = 105 pixels.
    progress_view_set_progress(view, 5, 10, false);
    run_for(2000);
    EXPECT_EQ(shift(), 0);
    progress_view_set_progress(view, 6, 10, false);
    EXPECT_EQ(shift(), 0);
    run_for(590);
    EXPECT_EQ(shift(), 0); // the scroll waits 600 ms
    run_for(PROGRESS_VIEW_SCROLL_MS + 50);
    // Bar 13 (6 + 7) ends at 7 x 6 + 7 x 3 + 13 gaps = 76: four pixels beyond the view.
    translate = shift();
    EXPECT_EQ(translate, -4);
    // With highlight the scroll is immediate; near the end the last bar is the one kept in view.
    progress_view_set_progress(view, 17, 10, true);
    EXPECT_EQ(shift(), -(105 - 72));
    progress_view_free(view);
}

// ---- PromptOverlay ------------------------------------------------------------------------------

TEST(PromptOverlayOffsets, TableOfTheWaveFrames) {
    const int32_t expected[30] = {0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 0, 0, 0,
                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
    for(size_t f = 0; f < 30; f++) EXPECT_EQ(prompt_overlay_offset_for_frame(f), expected[f]) << f;
    // Frames past the table give 0, so an index that is too large leaves the target at its place.
    EXPECT_EQ(prompt_overlay_offset_for_frame(30), 0);
    EXPECT_EQ(prompt_overlay_offset_for_frame(1000), 0);
}

// Sets up an overlay that moves a separate target widget, and notes the clock at each callback, so
// that tests can check both the number of calls and their times.
class PromptOverlayTest : public FlowWidgetsTest {
protected:
    void SetUp() override {
        FlowWidgetsTest::SetUp();
        target_ = widget_alloc(front());
        overlay_ = prompt_overlay_alloc(front());
        prompt_overlay_set_animation_target(overlay_, target_);
        // The callback is a plain function pointer, so the lambda captures nothing and gets the
        // fixture through the context argument.
        prompt_overlay_set_callback(
            overlay_, [](void* c) { static_cast<PromptOverlayTest*>(c)->calls_.push_back(gui_test::g_now); }, this);
        // Read last, so that the expected times count from the finished setup.
        start_ = gui_test::g_now;
    }
    // Hands the event straight to the overlay; the result tells whether the overlay consumed it.
    bool send(InputKey k, InputType t) {
        const InputEvent e = key(k, t);
        return widget_input(prompt_overlay_get_base(overlay_), &e);
    }
    /** Runs for ms and returns the largest target offset seen. */
    int32_t run_watching(uint32_t ms) {
        // Starting at 0 means that an upward, negative offset would not show in the result; the
        // tests use it for downward movement.
        int32_t most = 0;
        // Samples after each 4 ms pass, since a look at the end alone would miss a wave that has
        // already gone back to 0.
        for(uint32_t t = 0; t < ms; t += 4) {
            run_for(4);
            most = std::max(most, translate_y(&target_->base));
        }
        return most;
    }
    Widget* target_ = nullptr;
    PromptOverlay* overlay_ = nullptr;
    std::vector<uint32_t> calls_;
    uint32_t start_ = 0;
};

TEST_F(PromptOverlayTest, AWaveEveryThreeSecondsMovesTheTargetAndTheCallbackRunsOncePerCycle) {
    EXPECT_EQ(run_watching(990), 0); // nothing in the first second
    EXPECT_EQ(run_watching(1300), 2); // the wave (30 frames at 30 fps): down by up to 2 pixels
    EXPECT_FALSE(widget_is_visible(anim_player_get_base(overlay_->wave))); // hidden between waves
    EXPECT_EQ(translate_y(&target_->base), 0);
    // This brings the clock to 990 + 1300 + 6800 = 9090 ms, after the third callback at 8 s and
    // well before a fourth at 11 s.
    run_for(6800);
    ASSERT_EQ(calls_.size(), 3u);
    for(size_t i = 0; i < calls_.size(); i++) {
        // Step two of each cycle: 2 s, 5 s, 8 s after the start (one timer pass late at most).
        EXPECT_GE(calls_[i] - start_, 2000 + 3000 * i) << i;
        EXPECT_LE(calls_[i] - start_, 2000 + 3000 * i + 8) << i;
    }
}

TEST_F(PromptOverlayTest, HoldingStartPressesTheTargetAndPausesTheCycleUntilRelease) {
    // Still within the quiet first second, so the offset seen next can come only from the press.
    run_for(500);
    EXPECT_TRUE(send(InputKeyStart, InputTypePress));
    EXPECT_EQ(translate_y(&target_->base), PROMPT_OVERLAY_PRESSED_OFFSET);
    EXPECT_TRUE(overlay_->is_pressed);
    // No wave moves it and no callback runs while held.
    EXPECT_EQ(run_watching(6000), PROMPT_OVERLAY_PRESSED_OFFSET);
    EXPECT_EQ(translate_y(&target_->base), PROMPT_OVERLAY_PRESSED_OFFSET);
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(send(InputKeyStart, InputTypeRelease));
    EXPECT_EQ(translate_y(&target_->base), 0);
    // The short press that follows is the scene's.
    EXPECT_FALSE(send(InputKeyStart, InputTypeShort));
    // Keys other than Start pass through, so the scene still gets them.
    EXPECT_FALSE(send(InputKeyOk, InputTypePress));
    // The cycle starts over: the callback a cycle's second step after the release.
    const uint32_t released = gui_test::g_now;
    // Long enough for the second step at 2 s and too short for the next callback at 5 s, so
    // exactly one call is expected. A cycle that merely resumed would call earlier than 2000 ms
    // after the release and fail the last check.
    run_for(2100);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_GE(calls_[0] - released, 2000u);
}

// ---- SummaryLabel -------------------------------------------------------------------------------

TEST_F(FlowWidgetsTest, SummaryLabelShowsWellDoneOrTheCyclesAndCrossFades) {
    SummaryLabel* label = summary_label_alloc(front());
    EXPECT_EQ(text_of(label->text_label), "Well done!");
    EXPECT_EQ(opa(label->text_label), LV_OPA_COVER);
    EXPECT_EQ(opa(label->cycles_row), LV_OPA_TRANSP);
    EXPECT_FALSE(summary_label_is_showing_cycles(label));

    // Setting the count shows the cycles at once: the opacities are checked without advancing the
    // clock. Only switch_display fades.
    summary_label_set_cycles_count(label, 4);
    EXPECT_EQ(text_of(label->cycles_label), "4/4");
    EXPECT_EQ(opa(label->cycles_row), LV_OPA_COVER);
    EXPECT_EQ(opa(label->text_label), LV_OPA_TRANSP);
    EXPECT_TRUE(summary_label_is_showing_cycles(label));

    summary_label_switch_display(label);
    EXPECT_FALSE(summary_label_is_showing_cycles(label));
    run_for(120); // half way: both part visible, the new one still below its place
    EXPECT_GT(opa(label->text_label), 0);
    EXPECT_LT(opa(label->text_label), 255);
    // Both move upward: the new text rises from below into its place while the old row leaves
    // above it.
    EXPECT_GT(translate_y(label->text_label), 0);
    EXPECT_LT(translate_y(label->cycles_row), 0);
    run_for(150);
    EXPECT_EQ(opa(label->text_label), LV_OPA_COVER);
    EXPECT_EQ(translate_y(label->text_label), 0);
    EXPECT_EQ(opa(label->cycles_row), LV_OPA_TRANSP);
    // The hidden row stays above its place after the fade, not at 0.
    EXPECT_EQ(translate_y(label->cycles_row), -SUMMARY_LABEL_SLIDE_PX);
    // And back.
    summary_label_switch_display(label);
    run_for(270);
    EXPECT_EQ(opa(label->cycles_row), LV_OPA_COVER);
    EXPECT_EQ(translate_y(label->cycles_row), 0);
    EXPECT_EQ(opa(label->text_label), LV_OPA_TRANSP);
    summary_label_free(label);
}

// ---- SummaryView --------------------------------------------------------------------------------

TEST(SummaryViewSequence, DurationGrowsByTheStepOfEachFurtherElement) {
    // The first element takes 500 ms, and the steps after it match 340 divided by 1, 2, 3 and so
    // on in whole numbers: 340, 170, 113, 85. Ten elements have nine such steps and come to 1633
    // ms.
    EXPECT_EQ(summary_view_sequence_duration(1), 500u);
    EXPECT_EQ(summary_view_sequence_duration(2), 500u + 340u);
    EXPECT_EQ(summary_view_sequence_duration(3), 500u + 340u + 170u);
    EXPECT_EQ(summary_view_sequence_duration(4), 500u + 340u + 170u + 113u);
    // From k = 5 on the step is the 85 ms floor.
    EXPECT_EQ(summary_view_sequence_duration(10), 500u + 340u + 170u + 113u + 85u + 85u * 5);
}

// Records the clock at each completion, so that the tests can tell a missing, early or repeated
// callback apart.
class SummaryViewTest : public FlowWidgetsTest {
protected:
    // Static, because the view takes a plain function pointer; the context carries the fixture.
    static void completed(void* context) {
        static_cast<SummaryViewTest*>(context)->completed_at_.push_back(gui_test::g_now);
    }
    std::vector<uint32_t> completed_at_;
};

TEST_F(SummaryViewTest, ElementsPerCycleCountAndTheirWidths) {
    struct Case {
        uint32_t cycles, elements;
        int32_t width;
    };
    SummaryView* view = summary_view_alloc(front());
    // The elements share 70 pixels in whole numbers, as in 70 / 3 = 23. Their number stops at ten,
    // so twelve cycles look like ten.
    for(const Case& c : {Case{1, 1, 70}, Case{3, 3, 23}, Case{7, 7, 10}, Case{10, 10, 7}, Case{12, 10, 7}}) {
        summary_view_set_cycles_count(view, c.cycles);
        lv_obj_update_layout(&view->base.base);
        ASSERT_EQ(lv_obj_get_child_count(view->row), c.elements) << c.cycles;
        for(uint32_t k = 0; k < c.elements; k++) {
            EXPECT_EQ(lv_obj_get_width(view->elements[k]), c.width);
            EXPECT_EQ(lv_obj_get_height(view->elements[k]), SUMMARY_VIEW_ELEMENT_HEIGHT);
            // New elements start transparent, also after the view was filled before, so each new
            // count begins its sequence from dark.
            EXPECT_EQ(opa(view->elements[k]), LV_OPA_TRANSP);
        }
    }
    summary_view_free(view);
}

TEST_F(SummaryViewTest, ElementsLightInOrderAndTheCallbackRunsWhenTheLastHasFadedIn) {
    SummaryView* view = summary_view_alloc(front());
    summary_view_set_completed_callback(view, completed, this);
    const uint32_t start = gui_test::g_now;
    summary_view_set_cycles_count(view, 3);
    // The sequence waits 500 ms before the first element lights, so all three must still be dark
    // here.
    run_for(490);
    for(uint32_t k = 0; k < 3; k++) EXPECT_EQ(opa(view->elements[k]), LV_OPA_TRANSP) << k;
    run_for(100);
    EXPECT_GT(opa(view->elements[0]), 0); // the first lights as the sequence starts
    EXPECT_EQ(opa(view->elements[2]), LV_OPA_TRANSP);
    // The white layer flashes up and down within 340 ms.
    bool flashed = false;
    // The 100 passes cover 400 ms, more than the flash lasts. The limit of 200 leaves room for a
    // peak that falls between two samples.
    for(int i = 0; i < 100; i++) {
        run_for(4);
        if(opa(view->flashes[0]) > 200) flashed = true;
    }
    EXPECT_TRUE(flashed);
    // The sequence (500 + 340 + 170 ms) starts the last element at its end; its fade takes 340 ms.
    const uint32_t last_start = start + 500 + summary_view_sequence_duration(3);
    while(gui_test::g_now < last_start + SUMMARY_VIEW_FADE_MS - 20) run_for(4);
    EXPECT_TRUE(completed_at_.empty());
    run_for(60);
    ASSERT_EQ(completed_at_.size(), 1u);
    for(uint32_t k = 0; k < 3; k++) {
        EXPECT_EQ(opa(view->elements[k]), LV_OPA_COVER) << k;
        EXPECT_EQ(opa(view->flashes[k]), LV_OPA_TRANSP) << k;
    }
    // A long further wait shows that the callback does not repeat.
    run_for(2000);
    EXPECT_EQ(completed_at_.size(), 1u);
    summary_view_free(view);
}

TEST_F(SummaryViewTest, NoCyclesCompletesAtOnce) {
    SummaryView* view = summary_view_alloc(front());
    summary_view_set_completed_callback(view, completed, this);
    // With nothing to animate the callback runs inside this call, with no clock pass, so it has to
    // be set beforehand.
    summary_view_set_cycles_count(view, 0);
    EXPECT_EQ(completed_at_.size(), 1u);
    EXPECT_EQ(lv_obj_get_child_count(view->row), 0u);
    summary_view_free(view);
}

// ---- ThemePicker --------------------------------------------------------------------------------

class ThemePickerTest : public FlowWidgetsTest {
protected:
    void SetUp() override {
        FlowWidgetsTest::SetUp();
        // A still-image theme beside the bundled animated ones (which picture it holds does not matter).
        const std::string dir = "/ext/apps_assets/kivo/themes/still/";
        module_test::Card::get().put(dir + "bg.png", "not really a picture");
        // The files must be on the card before theme_picker_model_load, which scans the theme
        // folders only once, when it is called.
        module_test::Card::get().put(dir + "theme.json",
                                     R"({"bg_path":"/ext/apps_assets/kivo/themes/still/bg.png","order":15})");
        model_ = theme_picker_model_alloc();
        theme_picker_model_load(model_);
        picker_ = theme_picker_alloc(front());
        theme_picker_set_model(picker_, model_);
        theme_picker_set_callback(
            picker_, [](size_t index, void* c) { static_cast<ThemePickerTest*>(c)->reported_.push_back(index); }, this);
    }
    void TearDown() override {
        // The picker holds a pointer to the model, so it goes first; the base fixture is torn down
        // last, after the widgets that were made on its display.
        theme_picker_free(picker_);
        theme_picker_model_free(model_);
        FlowWidgetsTest::TearDown();
    }
    // Sends a single event with no press or release around it; a short press is the default
    // because it is the type the picker acts on.
    bool press(InputKey k, InputType t = InputTypeShort) {
        const InputEvent e = key(k, t);
        return widget_input(theme_picker_get_base(picker_), &e);
    }
    std::string name_at(size_t index) {
        return kivo_theme_get_name(theme_picker_model_get_item(model_, index));
    }
    ThemePickerModel* model_ = nullptr;
    ThemePicker* picker_ = nullptr;
    std::vector<size_t> reported_;
};

TEST_F(ThemePickerTest, UpAndDownWrapRoundAndOkStartBackReportTheThemeShown) {
    const size_t count = theme_picker_model_get_item_count(model_);
    ASSERT_GE(count, 4u); // the default, three bundled themes and the still one
    EXPECT_EQ(theme_picker_get_current_item(picker_), 0u);
    // Down steps back and Up steps forward through the list, so Down at index 0 wraps to count -
    // 1.
    EXPECT_TRUE(press(InputKeyDown)); // before the first comes the last
    EXPECT_EQ(theme_picker_get_current_item(picker_), count - 1);
    EXPECT_TRUE(press(InputKeyUp)); // after the last comes the first
    EXPECT_EQ(theme_picker_get_current_item(picker_), 0u);
    // Two steps from index 0 lead to 2, the index that all three keys must report. Reporting does
    // not move the selection.
    EXPECT_TRUE(press(InputKeyUp));
    EXPECT_TRUE(press(InputKeyUp));
    for(InputKey k : {InputKeyOk, InputKeyStart, InputKeyBack}) EXPECT_TRUE(press(k));
    EXPECT_EQ(reported_, (std::vector<size_t>{2, 2, 2}));
    // Only short presses; other keys are not the picker's.
    EXPECT_FALSE(press(InputKeyUp, InputTypeLong));
    EXPECT_FALSE(press(InputKeyBack, InputTypePress));
    EXPECT_FALSE(press(InputKeyLeft));
    EXPECT_EQ(theme_picker_get_current_item(picker_), 2u);
}

TEST_F(ThemePickerTest, StillThemesShowInTheImageAndAnimatedOnesInThePlayer) {
    // Looked up by name, because the index depends on how the loaded themes were sorted.
    const size_t still = theme_picker_model_get_item_index_by_name(model_, "still");
    ASSERT_NE(still, THEME_PICKER_MODEL_INDEX_NONE);
    theme_picker_set_current_item(picker_, still);
    EXPECT_TRUE(widget_is_visible(image_get_base(picker_->image)));
    EXPECT_FALSE(widget_is_visible(anim_player_get_base(picker_->player)));
    // The default theme is animated, so going back to it must hide the image and show the player
    // again.
    theme_picker_set_current_item(picker_, 0);
    EXPECT_EQ(name_at(0), "kivo");
    EXPECT_FALSE(widget_is_visible(image_get_base(picker_->image)));
    EXPECT_TRUE(widget_is_visible(anim_player_get_base(picker_->player)));
    // The count itself is the first index out of range, so this checks the exact limit.
    EXPECT_DEATH(theme_picker_set_current_item(picker_, theme_picker_model_get_item_count(model_)),
                 "orvo_check failed");
}

TEST_F(ThemePickerTest, DecorationsSitAtBothSidesOverThePicture) {
    // LVGL computes positions lazily, so the layout has to be brought up to date before they are
    // read.
    lv_obj_update_layout(&picker_->base.base);
    EXPECT_EQ(lv_obj_get_width(&picker_->base.base), 72);
    EXPECT_EQ(lv_obj_get_height(&picker_->base.base), 16);
    lv_obj_t* left = picker_->decorations[0];
    lv_obj_t* right = picker_->decorations[1];
    EXPECT_EQ(lv_obj_get_x(left), 0);
    EXPECT_EQ(lv_obj_get_x(right), 72 - THEME_PICKER_DECORATION_WIDTH);
    EXPECT_EQ(lv_obj_get_width(left), THEME_PICKER_DECORATION_WIDTH);
    EXPECT_EQ(lv_obj_get_height(right), THEME_PICKER_DECORATION_HEIGHT);
    EXPECT_EQ(text_of(lv_obj_get_child(left, 0)), "<");
    EXPECT_EQ(text_of(lv_obj_get_child(right, 0)), ">");
    // LVGL draws later siblings on top, so a higher index puts the arrow over the picture.
    EXPECT_GT(lv_obj_get_index(left), lv_obj_get_index(&anim_player_get_base(picker_->player)->base));
}

// ---- Position animations ------------------------------------------------------------------------

TEST_F(FlowWidgetsTest, PositionSlidesReachTheirEndAndTheVerticalOneOvershootsAfterItsDelay) {
    Widget* w = widget_alloc(front());
    widget_set_size(w, 10, 4);
    animate_pos_x(w, -20, 5, 300);
    run_for(150, 1);
    EXPECT_GT(lv_obj_get_x(&w->base), -20);
    EXPECT_LE(lv_obj_get_x(&w->base), 5);
    // 150 + 200 = 350 ms, past the 300 ms slide, so the widget must stand exactly at its end.
    run_for(200, 1);
    EXPECT_EQ(lv_obj_get_x(&w->base), 5);

    animate_pos_y(w, -6, 0, 300);
    run_for(8, 1);
    EXPECT_EQ(lv_obj_get_y(&w->base), -6); // at the start, for 10 ms
    // Starts below the slide's lowest value of -6, so that the first reading replaces it.
    int32_t most = -100;
    // Looks at each millisecond to catch the overshoot. 8 + 320 = 328 ms covers the 10 ms delay
    // and the 300 ms slide, so the final check sees the widget at rest.
    for(int i = 0; i < 320; i++) {
        run_for(1, 1);
        most = std::max(most, lv_obj_get_y(&w->base));
    }
    EXPECT_GT(most, 0); // beyond the end, then back
    EXPECT_EQ(lv_obj_get_y(&w->base), 0);
    widget_free(w);
}

} // namespace
