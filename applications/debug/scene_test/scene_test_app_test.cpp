// SceneTest against the GUI service in-process: both frames of each scene, keys from the input
// channel moving through the scenes, the end by Back and by the loader's stop signal.
#include "scene_test_app.h"

#include <gui_service_test_support.h>

#include <gtest/gtest.h>

namespace {

using namespace gui_service_test;

class SceneTestAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui_ = start_gui(0);
        thread_ = orvo_thread_alloc_ex("SceneTest", 4096, scene_test_app, nullptr);
        orvo_thread_set_appid(thread_, "scene_test");
        orvo_thread_start(thread_);
    }
    void TearDown() override {
        if(orvo_thread_get_state(thread_) != OrvoThreadStateStopped)
            orvo_thread_signal(thread_, OrvoSignalExit, nullptr);
        EXPECT_TRUE(stopped());
        orvo_thread_free(thread_);
    }
    bool stopped() {
        return eventually([this] { return orvo_thread_get_state(thread_) == OrvoThreadStateStopped; });
    }
    uint32_t front(int x, int y) {
        return front_pixel(gui_, x, y);
    }
    uint8_t back(int x, int y) {
        return back_pixel(gui_, x, y);
    }
    /** Waits until both frames show a scene's background (away from its label). */
    bool shows(uint32_t front_rgb, uint8_t back_grey) {
        return eventually([&] {
            return front(0, 0) == front_rgb && front(71, 15) == front_rgb && back(0, 0) == back_grey &&
                   back(147, 79) == back_grey;
        });
    }
    Gui* gui_ = nullptr;
    OrvoThread* thread_ = nullptr;
};

TEST_F(SceneTestAppTest, OkAndBackMoveThroughTheScenesOnBothDisplays) {
    ASSERT_TRUE(shows(SCENE_TEST_FIRST_FRONT_COLOR, SCENE_TEST_FIRST_BACK_GREY))
        << std::hex << front(0, 0) << " " << int(back(0, 0));
    // The status-bar column beside the back Main layer is not covered.
    EXPECT_EQ(back(148, 40), 0);
    EXPECT_EQ(back(159, 0), 0);
    // The label is drawn over the background in the middle of each display.
    bool label_front = false, label_back = false;
    for(int x = 0; x < 72; x++) label_front |= front(x, 8) != SCENE_TEST_FIRST_FRONT_COLOR;
    for(int x = 0; x < 148; x++) label_back |= back(x, 40) != SCENE_TEST_FIRST_BACK_GREY;
    EXPECT_TRUE(label_front);
    EXPECT_TRUE(label_back);

    publish_keys({short_press(InputKeyOk)});
    ASSERT_TRUE(shows(SCENE_TEST_SECOND_FRONT_COLOR, SCENE_TEST_SECOND_BACK_GREY));
    // Other keys and other press types change nothing.
    InputEvent long_ok = short_press(InputKeyOk);
    long_ok.type = InputTypeLong;
    publish_keys({long_ok, short_press(InputKeyUp)});
    publish_keys({short_press(InputKeyBack)});
    ASSERT_TRUE(shows(SCENE_TEST_FIRST_FRONT_COLOR, SCENE_TEST_FIRST_BACK_GREY));
    publish_keys({short_press(InputKeyBack)});
    ASSERT_TRUE(stopped());
    EXPECT_TRUE(shows(0x000000, 0x00));
    gui_lock(gui_);
    EXPECT_EQ(gui_->layers[GuiLayerIdMain].input_list.head, nullptr) << "the input callback was removed";
    gui_unlock(gui_);
}

TEST_F(SceneTestAppTest, StopSignalEndsItAndClearsTheDisplays) {
    ASSERT_TRUE(shows(SCENE_TEST_FIRST_FRONT_COLOR, SCENE_TEST_FIRST_BACK_GREY));
    publish_keys({short_press(InputKeyOk)});
    ASSERT_TRUE(shows(SCENE_TEST_SECOND_FRONT_COLOR, SCENE_TEST_SECOND_BACK_GREY));
    EXPECT_TRUE(orvo_thread_signal(thread_, OrvoSignalExit, nullptr));
    ASSERT_TRUE(stopped());
    EXPECT_TRUE(shows(0x000000, 0x00));
}

} // namespace
