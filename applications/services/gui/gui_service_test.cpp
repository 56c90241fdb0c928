// The GUI service started as in the firmware, over a card with the asset bundle (fonts of the
// themes), the font registry and the power record: the record, the displays and their layers,
// frames handed over from the GUI thread's tick, key events from the input channel reaching a
// layer's callback in the GUI thread, the debug overlays of ui debug mode 2 and the log bridge.
#include "gui_service_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace std::chrono_literals;
using namespace gui_service_test;

class GuiServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The argument is the ui debug mode. Mode 2 puts an overlay on every layer root, which the
        // overlay test needs and which also changes the edge pixels of what other tests draw.
        gui_ = start_gui(2);
    }
    Gui* gui_ = nullptr;
};

TEST_F(GuiServiceTest, StartsBothDisplaysWithTheirFormatsAndHandsFramesOverFromItsTick) {
    EXPECT_EQ(gui_->displays[GuiDisplayIdFront].driver, &g_front_display);
    EXPECT_EQ(gui_->displays[GuiDisplayIdBack].driver, &g_back_display);
    // The GUI thread is already running and uses the library too, so library calls from the test
    // thread are made under the GUI's lock.
    gui_lock(gui_);
    lv_display_t* front = gui_->displays[GuiDisplayIdFront].lv_display;
    lv_display_t* back = gui_->displays[GuiDisplayIdBack].lv_display;
    EXPECT_EQ(lv_display_get_horizontal_resolution(front), 72);
    EXPECT_EQ(lv_display_get_vertical_resolution(front), 16);
    EXPECT_EQ(lv_display_get_color_format(front), LV_COLOR_FORMAT_RGB888);
    EXPECT_EQ(lv_display_get_horizontal_resolution(back), 160);
    EXPECT_EQ(lv_display_get_vertical_resolution(back), 80);
    EXPECT_EQ(lv_display_get_color_format(back), LV_COLOR_FORMAT_L8);
    EXPECT_NE(lv_display_get_theme(front), nullptr);
    EXPECT_NE(lv_display_get_theme(back), nullptr);
    EXPECT_EQ(lv_display_get_refr_timer(front)->period, 16u);
    gui_unlock(gui_);

    // A change on each display reaches its display service from the GUI thread.
    const int before_front = g_frames[GuiDisplayIdFront], before_back = g_frames[GuiDisplayIdBack];
    gui_lock(gui_);
    for(GuiDisplayId id : {GuiDisplayIdFront, GuiDisplayIdBack}) {
        Widget* w = widget_alloc(gui_layer_get_root_widget(gui_get_layer(gui_, GuiLayerIdTop), id));
        widget_set_size(w, 4, 4);
        widget_set_background_color(w, Color{255, 255, 255, 255});
    }
    // The lock has to be given back before waiting. The GUI thread needs it to draw, so the frame
    // counts could not rise while the test held it.
    gui_unlock(gui_);
    ASSERT_TRUE(eventually(
        [&] { return g_frames[GuiDisplayIdFront] > before_front && g_frames[GuiDisplayIdBack] > before_back; }));
    // The sinks noted the thread they ran in. It must be the GUI thread, not the test thread that
    // made the change.
    EXPECT_EQ(g_sink_thread.load(), orvo_thread_get_id(g_gui_thread));
    EXPECT_EQ(g_sink_priority.load(), OrvoThreadPriorityHigh);
    gui_lock(gui_);
    for(GuiDisplayId id : {GuiDisplayIdFront, GuiDisplayIdBack})
        EXPECT_EQ(g_last[id].load(), gui_display_get_frame_buffer(gui_, id)) << id;
    // Inside the square (its edge carries the debug overlay's outline).
    EXPECT_EQ(gui_display_get_frame_buffer(gui_, GuiDisplayIdBack)[160 + 1], 0xFF);
    // Index 0 is the square's corner, where the grey outline darkens the white. With one byte per
    // pixel and 160 per row, index 160 + 1 is column 1 of row 1, just inside the outline.
    EXPECT_LT(gui_display_get_frame_buffer(gui_, GuiDisplayIdBack)[0], 0xFF);
    gui_unlock(gui_);
}

// Written by the GUI thread in main_callback while the test thread polls, hence atomics.
std::atomic<int> g_seen{0};
std::atomic<OrvoThreadId> g_callback_thread{nullptr};
std::atomic<uint32_t> g_last_sequence{0};

bool main_callback(const InputEvent* event, void* context) {
    (void)context;
    g_callback_thread = orvo_thread_get_current_id();
    g_last_sequence = event->sequence_number;
    // Counted last, so a test that sees the fifth call here also sees the thread and sequence
    // number stored for it.
    g_seen++;
    return true;
}

TEST_F(GuiServiceTest, KeyEventsFromTheInputChannelReachALayerCallbackInTheGuiThread) {
    gui_lock(gui_);
    // The GUI thread walks this list when it routes, so adding and removing callbacks is done
    // under the lock.
    gui_layer_add_input_callback(gui_get_layer(gui_, GuiLayerIdMain), main_callback, nullptr);
    gui_unlock(gui_);
    publish_keys({short_press(InputKeyOk, 1), short_press(InputKeyOk, 2), short_press(InputKeyOk, 3),
                  short_press(InputKeyOk, 4), short_press(InputKeyOk, 5)});
    ASSERT_TRUE(eventually([] { return g_seen == 5; }));
    // Five calls with number 5 as the latest fit events arriving in the order of publishing with
    // none lost.
    EXPECT_EQ(g_last_sequence.load(), 5u);
    EXPECT_EQ(g_callback_thread.load(), orvo_thread_get_id(g_gui_thread));
    EXPECT_EQ(gui_get_dropped_input_count(gui_), 0u);
    gui_lock(gui_);
    // Takes the callback off again, because registering the same function twice on a layer stops
    // the system.
    gui_layer_remove_input_callback(gui_get_layer(gui_, GuiLayerIdMain), main_callback);
    gui_unlock(gui_);
}

TEST_F(GuiServiceTest, UiDebugModeTwoPutsAnOverlayOnEveryLayerRoot) {
    gui_lock(gui_);
    for(uint32_t layer = 0; layer < GuiLayerIdMax; layer++) {
        for(uint32_t display = 0; display < GuiDisplayIdMax; display++) {
            lv_obj_t* root =
                &gui_layer_get_root_widget(gui_get_layer(gui_, GuiLayerId(layer)), GuiDisplayId(display))->base;
            bool found = false;
            for(uint32_t i = 0; i < lv_obj_get_child_count(root); i++) {
                lv_obj_t* child = lv_obj_get_child(root, int32_t(i));
                // An overlay is recognised by these two flags together: it floats above its
                // siblings and takes no part in the root's layout.
                if(lv_obj_has_flag(child, LV_OBJ_FLAG_FLOATING) && lv_obj_has_flag(child, LV_OBJ_FLAG_IGNORE_LAYOUT))
                    found = true;
            }
            EXPECT_TRUE(found) << "layer " << layer << " display " << display;
            // A lower bound is enough, since a root may carry handlers besides the overlay's.
            EXPECT_GE(lv_obj_get_event_count(root), 1u);
        }
    }
    gui_unlock(gui_);
}

TEST_F(GuiServiceTest, LibraryLogLinesAppearUnderTheGuiTagAtTheirLevel) {
    orvo_test::LogCapture log;
    const struct {
        lv_log_level_t level;
        const char* text;
        const char* expected;
    } cases[] = {
        {LV_LOG_LEVEL_INFO, "[Info] info line\n", "[I][Gui]"},
        {LV_LOG_LEVEL_WARN, "[Warn] warn line\n", "[W][Gui]"},
        {LV_LOG_LEVEL_ERROR, "[Error] error line\n", "[E][Gui]"},
    };
    const OrvoLogLevel previous = orvo_log_get_level();
    // At a stricter level the info and debug lines would be filtered out before the capture. The
    // level is shared by the whole process, so the previous one is put back at the end.
    orvo_log_set_level(OrvoLogLevelDebug);
    for(const auto& c : cases) {
        log.clear();
        gui_log_callback(c.level, c.text);
        const std::string text = log.text();
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        // Cuts off the final newline but keeps the library's own prefix, for example "[Info] info
        // line", which must survive in the output.
        const std::string body(c.text, std::strlen(c.text) - 1);
        EXPECT_NE(text.find(body), std::string::npos) << text;
        // Two line ends after the text would mean that the library's newline was passed on in
        // addition to the log's own.
        EXPECT_EQ(text.find(body + "\n\n"), std::string::npos) << "the library's line end is dropped: " << text;
    }
    // Levels other than info, warning and error come out as debug lines, including 9, which is no
    // level of the library.
    for(lv_log_level_t level :
        {lv_log_level_t(LV_LOG_LEVEL_TRACE), lv_log_level_t(LV_LOG_LEVEL_USER), lv_log_level_t(9)}) {
        log.clear();
        gui_log_callback(level, "other\n");
        EXPECT_NE(log.text().find("[D][Gui]"), std::string::npos) << int(level) << log.text();
    }
    orvo_log_set_level(previous);
}

} // namespace
