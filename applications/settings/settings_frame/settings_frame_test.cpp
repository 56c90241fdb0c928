// The settings frame against the GUI service in-process: which keys reach the scenes, the
// thread-signal handler, and that a sender from another thread never waits long for an application
// that is busy (a full custom-event queue drops the event within the bound).
#include "settings_frame.h"

#include <gui_service_test_support.h>

#include <core/semaphore.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace gui_service_test;

struct Recorder {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(const std::string& e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

constexpr uint32_t kBlock = 7; // a custom event that keeps the application thread busy

struct TestApp {
    SettingsFrame frame;
    Recorder* recorder;
    OrvoSemaphore* busy; // released by the test to end a kBlock event
    OrvoSemaphore* blocked; // released by the application when it is busy
};

void on_enter(void* context) {
    static_cast<TestApp*>(context)->recorder->add("enter");
}
void on_exit(void* context) {
    static_cast<TestApp*>(context)->recorder->add("exit");
}
bool on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<TestApp*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        app->recorder->add("back");
        return true;
    }
    app->recorder->add("custom " + std::to_string(event->event));
    if(event->event == kBlock) {
        orvo_semaphore_release(app->blocked);
        orvo_semaphore_acquire(app->busy, OrvoWaitForever);
    }
    return true;
}

const Scene kScene = {on_enter, on_exit, on_event, 0};
const SceneArray kScenes[] = {&kScene};
const SettingsFrameConfig kConfig = {"FrameTest", 4, 4, "SETTINGS", "TEST", kScenes, 1, true};

int32_t app_thread(void* context) {
    auto* app = static_cast<TestApp*>(context);
    settings_frame_init(&app->frame, &kConfig, app);
    scene_manager_next_scene(app->frame.scene_manager, 0);
    settings_frame_run(&app->frame, true);
    settings_frame_deinit(&app->frame);
    return 0;
}

class SettingsFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui_ = start_gui(0);
        static int desktop_stand_in;
        static std::once_flag once;
        std::call_once(once, [] { orvo_record_create(RECORD_DESKTOP, &desktop_stand_in); });
        app_.recorder = &recorder_;
        app_.busy = orvo_semaphore_alloc(1, 0);
        app_.blocked = orvo_semaphore_alloc(1, 0);
        thread_ = orvo_thread_alloc_ex("FrameTest", 4096, app_thread, &app_);
        orvo_thread_start(thread_);
        ASSERT_TRUE(eventually([&] { return recorder_.get() == std::vector<std::string>{"enter"}; }));
    }
    void TearDown() override {
        orvo_thread_signal(thread_, OrvoSignalExit, nullptr);
        EXPECT_TRUE(eventually([&] { return orvo_thread_get_state(thread_) == OrvoThreadStateStopped; }));
        orvo_thread_free(thread_);
        orvo_semaphore_free(app_.busy);
        orvo_semaphore_free(app_.blocked);
        EXPECT_EQ(recorder_.get().back(), "exit");
    }
    Gui* gui_ = nullptr;
    Recorder recorder_;
    TestApp app_{};
    OrvoThread* thread_ = nullptr;
};

TEST_F(SettingsFrameTest, OnlyAShortBackReachesTheSceneAndTheSignalsMapToTheLoop) {
    InputEvent long_back = short_press(InputKeyBack);
    long_back.type = InputTypeLong;
    publish_keys({short_press(InputKeyUp), short_press(InputKeyOk), short_press(InputKeyStart), long_back,
                  short_press(InputKeyBack)});
    ASSERT_TRUE(eventually([&] { return recorder_.get().size() == 2; }));
    EXPECT_EQ(recorder_.get(), (std::vector<std::string>{"enter", "back"}));
    // The desktop's warning before a switch becomes custom event 0.
    EXPECT_TRUE(orvo_thread_signal(thread_, OrvoSignalAboutToExit, nullptr));
    EXPECT_TRUE(eventually([&] { return recorder_.get().back() == "custom 0"; }));
    EXPECT_FALSE(orvo_thread_signal(thread_, OrvoSignalCustom, nullptr));
}

TEST_F(SettingsFrameTest, ABusyApplicationMakesSendersDropNotWait) {
    ASSERT_TRUE(settings_frame_send_custom_event(&app_.frame, kBlock));
    ASSERT_EQ(orvo_semaphore_acquire(app_.blocked, 5000), OrvoStatusOk);
    // The application thread is busy: four events fill the queue, the fifth is dropped at once.
    for(uint32_t i = 1; i <= 4; i++) EXPECT_TRUE(settings_frame_send_custom_event(&app_.frame, i)) << i;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(settings_frame_send_custom_event(&app_.frame, 5));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // A short Back from the GUI thread is dropped the same way (the key hook never blocks the GUI).
    publish_keys({short_press(InputKeyBack), short_press(InputKeyBack), short_press(InputKeyBack),
                  short_press(InputKeyBack), short_press(InputKeyBack)});
    EXPECT_EQ(gui_get_dropped_input_count(gui_), 0u);
    orvo_semaphore_release(app_.busy);
    EXPECT_TRUE(eventually([&] { return recorder_.get().size() >= 2 + 4 + 4; }));
    // The queued events arrive in their order (the two queues' turns are the loop's business).
    const std::vector<std::string> got = recorder_.get();
    std::vector<std::string> customs;
    int backs = 0;
    for(const std::string& e : got) {
        if(e.rfind("custom", 0) == 0) customs.push_back(e);
        backs += e == "back";
    }
    EXPECT_EQ(customs, (std::vector<std::string>{"custom 7", "custom 1", "custom 2", "custom 3", "custom 4"}));
    EXPECT_GE(backs, 4);
    EXPECT_LE(backs, 5); // the GUI thread may take the last key after the application caught up
}

} // namespace
