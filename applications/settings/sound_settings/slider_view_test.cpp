// SliderView against the GUI service in-process: probe pixels of both displays for the bar, the
// arrows and the level image, Up and Down through the input channel, and the volume conversions.
#include "slider_view.h"
#include "volume_model.h"

#include <gui_service_test_support.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace gui_service_test;

// Checks the percent conversions as plain calls, then drives two sliders, one per display, inside
// a GUI started in the test process. SetUp builds both under the GUI lock and gives just the front
// one a callback, which leaves its value in an atomic for the test to read. The tests set values
// or publish keys and then poll, because drawing and key handling may finish after the call that
// caused them. Most results are read as pixels: the lit columns of the front's top row and the
// white part of the back's bar.
TEST(VolumeModel, PercentFromTheServicesVolume) {
    const struct {
        float volume;
        uint8_t percent;
    } cases[] = {{0.42f, 45}, {0.40f, 40}, {0.001f, 0}, {0.006f, 5}, {0.0f, 0}, {1.0f, 100}, {0.995f, 100}, {0.5f, 50}};
    for(const auto& c : cases) EXPECT_EQ(volume_to_model(c.volume), c.percent) << c.volume;
    EXPECT_FLOAT_EQ(volume_from_model(35), 0.35f);
}

class SliderViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui_ = start_gui(0);
        gui_lock(gui_);
        GuiLayer* main = gui_get_layer(gui_, GuiLayerIdMain);
        front_ = slider_view_alloc(gui_layer_get_root_widget(main, GuiDisplayIdFront));
        back_ = slider_view_alloc(gui_layer_get_root_widget(main, GuiDisplayIdBack));
        for(SliderView* s : {front_, back_}) {
            slider_view_set_range(s, 0, 100);
            slider_view_set_step(s, 5);
            slider_view_set_suffix(s, "%");
            // An image is active from its level up to the next one: 50 shows the level 1 image and
            // 100 the level 100 one. No level is set for 0, so the active image there is null.
            slider_view_add_level_image(s, 100, "/ext/apps_assets/shared/images/info_front_8x8.image");
            slider_view_add_level_image(s, 1, "/ext/apps_assets/shared/images/error_front_8x8.image");
        }
        slider_view_set_bar_gradient(front_, color_hex_to_rgb(0x104224), color_hex_to_rgb(0x16A34A));
        slider_view_set_callback(front_, callback, this);
        gui_unlock(gui_);
    }
    void TearDown() override {
        gui_lock(gui_);
        slider_view_free(front_);
        slider_view_free(back_);
        gui_unlock(gui_);
    }
    static void callback(int32_t value, void* context) {
        static_cast<SliderViewTest*>(context)->last_.store(value);
    }
    void set(int32_t value) {
        gui_lock(gui_);
        slider_view_set_value(front_, value);
        slider_view_set_value(back_, value);
        gui_unlock(gui_);
    }
    uint32_t front(int x, int y) {
        return front_pixel(gui_, x, y);
    }
    uint8_t back(int x, int y) {
        return back_pixel(gui_, x, y);
    }
    /** The back bar's row (its grey track) and the columns of it that are white. */
    int back_white() {
        // A row is taken for the bar when over 100 of its 148 columns are grey or white. Both
        // colours count, so the bar is found at 0 as well as at 100; -1 means that no such row was
        // seen.
        for(int y = 79; y >= 40; y--) {
            int track = 0, white = 0;
            for(int x = 0; x < 148; x++) {
                track += back(x, y) == 0x44;
                white += back(x, y) == 0xFF;
            }
            if(track + white > 100) return white;
        }
        return -1;
    }
    int front_bar() {
        int lit = 0;
        for(int x = 0; x < 72; x++) lit += front(x, 0) != 0;
        return lit;
    }
    const char* image(SliderView* s) {
        gui_lock(gui_);
        const char* path = slider_view_get_active_image(s);
        gui_unlock(gui_);
        return path;
    }

    Gui* gui_ = nullptr;
    SliderView* front_ = nullptr;
    SliderView* back_ = nullptr;
    // Starts outside 0..100, so a wait cannot succeed before the callback has run.
    std::atomic<int32_t> last_{-1};
};

TEST_F(SliderViewTest, TheBarsFollowTheValueOnBothDisplays) {
    // Half of the front's 72 columns is 36, hence 34 to 38; the ranges leave a few pixels for how
    // the bar's end is drawn.
    const struct {
        int32_t value;
        int front_min, front_max; // lit columns of row 0 on the front
        int back_min, back_max; // white pixels of the back bar
        const char* image;
    } cases[] = {
        {0, 0, 0, 0, 0, nullptr},
        {50, 34, 38, 66, 76, "/ext/apps_assets/shared/images/error_front_8x8.image"},
        {100, 72, 72, 138, 146, "/ext/apps_assets/shared/images/info_front_8x8.image"},
        {150, 72, 72, 138, 146, "/ext/apps_assets/shared/images/info_front_8x8.image"}, // clamped
    };
    for(const auto& c : cases) {
        set(c.value);
        EXPECT_TRUE(eventually([&] {
            return front_bar() >= c.front_min && front_bar() <= c.front_max && back_white() >= c.back_min &&
                   back_white() <= c.back_max;
        })) << c.value
            << ": front " << front_bar() << " back " << back_white();
        EXPECT_STREQ(image(front_), c.image) << c.value;
        EXPECT_STREQ(image(back_), c.image) << c.value;
    }
    // The front gradient runs from dark green at the left to bright green at the right.
    set(100);
    ASSERT_TRUE(eventually([&] { return front_bar() == 72; }));
    // Shifting by 8 leaves the green byte, which rises from 0x42 to 0xA3 along the gradient.
    EXPECT_LT((front(1, 0) >> 8) & 0xFF, (front(70, 0) >> 8) & 0xFF) << std::hex << front(1, 0) << " " << front(70, 0);
}

TEST_F(SliderViewTest, UpAndDownStepClampAndCallBackFromTheFrontOnly) {
    set(90);
    publish_keys({short_press(InputKeyUp)});
    EXPECT_TRUE(eventually([&] { return last_.load() == 95; }));
    // Sent after 95 was seen: the first press reaches 100 and the second has no room left.
    publish_keys({short_press(InputKeyUp), short_press(InputKeyUp)});
    EXPECT_TRUE(eventually([&] { return last_.load() == 100; })); // clamped at the maximum, still reported
    gui_lock(gui_);
    EXPECT_EQ(slider_view_get_value(back_), 100); // the back one follows the same keys
    gui_unlock(gui_);
    set(5);
    // 5 steps to 0 and the second press stays there.
    publish_keys({short_press(InputKeyDown), short_press(InputKeyDown)});
    EXPECT_TRUE(eventually([&] { return last_.load() == 0; }));
    EXPECT_TRUE(eventually([&] { return front_bar() == 0 && back_white() == 0; }));
}

} // namespace
