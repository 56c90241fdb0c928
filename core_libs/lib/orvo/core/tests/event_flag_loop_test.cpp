// An event loop watching an event flag that interrupts set: every setting reaches the loop.
#include "kernel_test_support.h"

#include <core/event_loop.h>

#include <atomic>
#include <vector>

using orvo::test::KernelFixture;

namespace {

// The test fills flag before the thread starts, loop_body fills loop, and on_flag appends to seen.
// Only subscribed is atomic: the vector has no lock, so the test reads it after a quiescence wait
// or the join.
struct Watch {
    OrvoEventFlag* flag = nullptr;
    OrvoEventLoop* loop = nullptr;
    std::vector<uint32_t> seen;
    std::atomic<bool> subscribed{false};
};

void on_flag(OrvoEventLoopObject* object, void* context) {
    auto* watch = static_cast<Watch*>(context);
    // With time-out 0 this polls all 24 usable bits and, lacking OrvoFlagNoClear, clears what it
    // finds, so each entry in seen holds the bits of one raise. Called before the bits were set,
    // it would record an error code instead.
    uint32_t bits = orvo_event_flag_wait(static_cast<OrvoEventFlag*>(object), 0x00FFFFFF, OrvoFlagWaitAny, 0);
    watch->seen.push_back(bits);
    // The test raises three bits; the third callback ends the loop, and without that the join in
    // the test would never return.
    if(watch->seen.size() == 3) orvo_event_loop_stop(watch->loop);
}

int32_t loop_body(void* context) {
    auto* watch = static_cast<Watch*>(context);
    watch->loop = orvo_event_loop_alloc();
    orvo_event_loop_subscribe_event_flag(watch->loop, watch->flag, OrvoEventLoopEventIn, on_flag, watch);
    // Published after the subscription, so no interrupt is raised before the loop watches the
    // flag.
    watch->subscribed = true;
    orvo_event_loop_run(watch->loop);
    // The test frees the flag after the join, and freeing a flag that is still linked to a loop
    // stops the system.
    orvo_event_loop_unsubscribe(watch->loop, watch->flag);
    orvo_event_loop_free(watch->loop);
    return 0;
}

// Blocks the timer service itself, so a flag set queued behind this callback stays pending until
// the test releases the semaphore.
void hold_timer_service(void* context, uint32_t) {
    orvo_semaphore_acquire(static_cast<OrvoSemaphore*>(context), OrvoWaitForever);
}

TEST_F(KernelFixture, EveryInterruptSetReachesTheWatchingLoop) {
    Watch watch;
    watch.flag = orvo_event_flag_alloc();
    OrvoSemaphore* hold = orvo_semaphore_alloc(1, 0);
    OrvoThread* thread = orvo_thread_alloc_ex("Watcher", 4096, loop_body, &watch);
    orvo_thread_start(thread);
    while(!watch.subscribed.load()) ASSERT_TRUE(sim_clock_wait_quiescent(5000));
    struct Raise {
        OrvoEventFlag* flag;
        uint32_t bit;
    };
    size_t expected = 0;
    for(uint32_t bit : {0x1u, 0x100u, 0x800000u}) {
        // The timer service is kept busy, so the deferred set waits behind it while the loop
        // looks at the flag: the loop must hear of the bits once they are really set.
        ASSERT_TRUE(orvo_timer_pending_callback(hold_timer_service, hold, 0, OrvoWaitForever));
        Raise raise{watch.flag, bit};
        sim_isr_run(
            [](void* p) {
                auto* r = static_cast<Raise*>(p);
                orvo_event_flag_set(r->flag, r->bit);
            },
            &raise);
        ASSERT_TRUE(sim_clock_wait_quiescent(5000));
        EXPECT_EQ(watch.seen.size(), expected) << "the bits are not set yet";
        orvo_semaphore_release(hold);
        ASSERT_TRUE(sim_clock_wait_quiescent(5000));
        ASSERT_EQ(watch.seen.size(), ++expected) << "the loop missed the interrupt's bits";
    }
    orvo_thread_join(thread);
    EXPECT_EQ(watch.seen, (std::vector<uint32_t>{0x1u, 0x100u, 0x800000u}));
    orvo_thread_free(thread);
    orvo_semaphore_free(hold);
    orvo_event_flag_free(watch.flag);
}

} // namespace
