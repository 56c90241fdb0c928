// Delayed one-shot calls on an event loop, on the virtual clock.
#include "kivo_anim.h"

#include <core/event_loop_test_support.h>

#include <gtest/gtest.h>

#include <atomic>

using orvo::test::advance;
using orvo::test::LoopThread;

namespace {

struct Scene {
    RunLater* handle = nullptr;
    std::atomic<int> calls{0};
    uint32_t started = 0;
    std::atomic<uint32_t> called_at{0};

    static void callback(void* context) {
        auto* scene = static_cast<Scene*>(context);
        scene->calls++;
        scene->called_at = orvo_get_tick() - scene->started;
    }
    /** Custom event: cancel now. */
    static void cancel(uint32_t, void* context) {
        auto* scene = static_cast<Scene*>(context);
        run_later_cancel(scene->handle);
        scene->handle = nullptr;
    }
};

class RunLaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvo::test::start_kernel_virtual();
    }
};

TEST_F(RunLaterTest, RunsOnceAfterTheDelayAndStaysAllocatedUntilCancelled) {
    Scene scene;
    LoopThread thread(
        [&](OrvoEventLoop* loop) {
            scene.started = orvo_get_tick();
            scene.handle = run_later(loop, Scene::callback, &scene, 2250);
        },
        [&](OrvoEventLoop*) {
            if(scene.handle) run_later_cancel(scene.handle);
        });
    thread.start();
    advance(2249);
    EXPECT_EQ(scene.calls, 0);
    advance(1);
    EXPECT_EQ(scene.calls, 1);
    EXPECT_EQ(scene.called_at, 2250u);
    advance(10000);
    EXPECT_EQ(scene.calls, 1);
    EXPECT_NE(scene.handle, nullptr); // the scene's exit handler frees it
    thread.stop_and_join();
}

TEST_F(RunLaterTest, CancelBeforeTheDelayMeansTheCallIsNeverMade) {
    Scene scene;
    LoopThread thread([&](OrvoEventLoop* loop) {
        orvo_event_loop_set_custom_event_callback(loop, Scene::cancel, &scene);
        scene.handle = run_later(loop, Scene::callback, &scene, 2000);
    });
    thread.start();
    advance(1000);
    orvo_event_loop_set_custom_event(thread.loop(), 1);
    advance(5000);
    EXPECT_EQ(scene.calls, 0);
    EXPECT_EQ(scene.handle, nullptr);
    thread.stop_and_join();
}

} // namespace
