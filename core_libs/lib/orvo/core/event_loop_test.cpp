// Event loop: ordering of one pass, subscriptions, pending callbacks, custom events and stopping.
#include "event_loop.h"
#include "event_loop_test_support.h"
#include "isr.h"
#include "log.h"
#include "log_test_support.h"

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <string>
#include <vector>

using orvo::test::advance;
using orvo::test::CallLog;
using orvo::test::LoopThread;
using orvo::test::settle;

namespace {

/** Objects a scenario works with, created by the test thread, used on the loop thread. */
struct Scene {
    // Filled in by the test's setup, so that callbacks which receive only the Scene can subscribe,
    // unsubscribe or pend on the loop.
    OrvoEventLoop* loop = nullptr;
    OrvoMessageQueue* queues[3] = {};
    OrvoStreamBuffer* stream = nullptr;
    OrvoSemaphore* semaphore = nullptr;
    OrvoEventFlag* flag = nullptr;
    // A null entry means the case uses no such timer; teardown skips it.
    OrvoEventLoopTimer* timers[2] = {};
    // Tick at which setup began. Log entries such as "A@5" count from here, so they do not depend
    // on the tick the kernel has reached.
    uint32_t base = 0;
    CallLog log;

    Scene() {
        // The eight slots matter to the Out case: after six messages it expects "room:2".
        for(auto& queue : queues) queue = orvo_message_queue_alloc(8, sizeof(uint32_t));
        stream = orvo_stream_buffer_alloc(16, 4);
        // Starts without a count, so the loop sees only the releases a case makes itself.
        semaphore = orvo_semaphore_alloc(3, 0);
        flag = orvo_event_flag_alloc();
    }

    // Needs every subscription gone: freeing a watched queue stops the system, as
    // FreeingAWatchedObject shows. The tests therefore end the LoopThread, whose cleanup runs
    // teardown, before the Scene goes out of scope.
    ~Scene() {
        for(auto& queue : queues) orvo_message_queue_free(queue);
        orvo_stream_buffer_free(stream);
        orvo_semaphore_free(semaphore);
        orvo_event_flag_free(flag);
    }

    // Compares addresses only and does not touch the object. An object that is not part of the
    // scene gives "?", which then shows up as a mismatch in the log.
    std::string name_of(const void* object) const {
        for(int i = 0; i < 3; i++) {
            if(object == queues[i]) return "q" + std::to_string(i);
        }
        if(object == stream) return "stream";
        if(object == semaphore) return "semaphore";
        if(object == flag) return "flag";
        return "?";
    }

    // Unsigned subtraction, so the result stays right even if the tick counter wraps after base
    // was taken.
    uint32_t elapsed() const {
        return orvo_get_tick() - base;
    }

    // Queues the values 0 to count - 1. The zero timeout turns a full queue into a test failure
    // instead of a blocked loop thread. ASSERT_EQ leaves only this function, so the caller's setup
    // still continues.
    void put(int queue, uint32_t count) {
        for(uint32_t i = 0; i < count; i++) {
            ASSERT_EQ(orvo_message_queue_put(queues[queue], &i, 0), OrvoStatusOk);
        }
    }

    /** On the loop thread: unsubscribes what is left and frees the timers. */
    void teardown(OrvoEventLoop* l) {
        // Once subscriptions and self-unsubscribing callbacks may already have removed theirs, and
        // unsubscribing an unknown object stops the system, hence the query before each removal.
        const void* objects[] = {queues[0], queues[1], queues[2], stream, semaphore, flag};
        for(const void* object : objects) {
            auto* o = const_cast<void*>(object);
            if(orvo_event_loop_is_subscribed(l, o)) orvo_event_loop_unsubscribe(l, o);
        }
        // A loop must not be freed while it still has timers, including ones that have already
        // run, so each allocated timer is released here.
        for(auto& timer : timers) {
            if(timer) orvo_event_loop_timer_free(timer);
            timer = nullptr;
        }
    }
};

// Callbacks used by the scenarios; the context is always the Scene.

void take_one_message(OrvoEventLoopObject* object, void* context) {
    auto* scene = static_cast<Scene*>(context);
    uint32_t message;
    scene->log.add(scene->name_of(object));
    // Takes exactly one message. With more of them queued the object stays ready, which is what
    // makes a level subscription run again. The zero timeout keeps the callback from blocking the
    // loop.
    orvo_message_queue_get(static_cast<OrvoMessageQueue*>(object), &message, 0);
}

// Leaves the remaining messages in the queue on purpose: the object is still ready, so a call made
// after the unsubscription would appear in the log.
void take_one_and_unsubscribe(OrvoEventLoopObject* object, void* context) {
    take_one_message(object, context);
    orvo_event_loop_unsubscribe(static_cast<Scene*>(context)->loop, object);
}

// Asks from inside the callback, which tells whether a Once subscription is removed before its
// callback or after it.
void take_one_and_report_subscription(OrvoEventLoopObject* object, void* context) {
    auto* scene = static_cast<Scene*>(context);
    take_one_message(object, context);
    scene->log.add(orvo_event_loop_is_subscribed(scene->loop, object) ? "subscribed" : "unsubscribed");
}

// Logs the fill level before reading a single byte, so the entry shows how much earlier calls left
// behind: with four bytes sent it logs "stream:4" and leaves three.
void read_one_byte(OrvoEventLoopObject* object, void* context) {
    auto* scene = static_cast<Scene*>(context);
    auto* stream = static_cast<OrvoStreamBuffer*>(object);
    scene->log.add("stream:" + std::to_string(orvo_stream_buffer_bytes_available(stream)));
    uint8_t byte;
    orvo_stream_buffer_receive(stream, &byte, 1, 0);
}

void take_semaphore(OrvoEventLoopObject* object, void* context) {
    auto* scene = static_cast<Scene*>(context);
    scene->log.add("semaphore");
    // Takes one count per call, so two releases give two calls of a level subscription.
    orvo_semaphore_acquire(static_cast<OrvoSemaphore*>(object), 0);
}

void clear_flag(OrvoEventLoopObject* object, void* context) {
    auto* scene = static_cast<Scene*>(context);
    auto* flag = static_cast<OrvoEventFlag*>(object);
    scene->log.add("flag:" + std::to_string(orvo_event_flag_get(flag)));
    // Clears the low 24 bits, which include the 0x5 its case sets. Bits left set would keep the
    // level subscription ready and call this again.
    orvo_event_flag_clear(flag, 0x00FFFFFF);
}

void log_pending(void* context) {
    static_cast<Scene*>(context)->log.add("pending");
}

// Adds to the queue of pending callbacks while the loop is working through it. The second entry is
// expected in the same pass, ahead of the custom event.
void log_pending_and_pend_again(void* context) {
    auto* scene = static_cast<Scene*>(context);
    scene->log.add("pending1");
    // The lambda captures nothing, since it has to convert to a plain function pointer; the scene
    // travels through the context argument.
    orvo_event_loop_pend_callback(
        scene->loop, [](void* c) { static_cast<Scene*>(c)->log.add("pending2"); }, scene);
}

// Bits are logged as a decimal number, so 0x100 appears as "custom:256".
void log_custom(uint32_t events, void* context) {
    static_cast<Scene*>(context)->log.add("custom:" + std::to_string(events));
}

// Under the virtual clock the elapsed time is exact, so the log can be compared with fixed ticks.
void log_timer_a(void* context) {
    auto* scene = static_cast<Scene*>(context);
    scene->log.add("A@" + std::to_string(scene->elapsed()));
}

void log_timer_b(void* context) {
    auto* scene = static_cast<Scene*>(context);
    scene->log.add("B@" + std::to_string(scene->elapsed()));
}

void log_tick(void* context) {
    auto* scene = static_cast<Scene*>(context);
    scene->log.add("tick@" + std::to_string(scene->elapsed()));
}

// One row of the ordering table: what to prepare, how far to move the clock and the complete log
// that must result.
struct OrderingCase {
    const char* name;
    /** Runs on the loop thread before the loop runs. */
    std::function<void(Scene&, OrvoEventLoop*)> setup;
    /** Virtual milliseconds moved on after the loop first blocked. */
    std::vector<uint32_t> advances;
    // Compared as a whole and in order, so a surplus call fails the case just as a lacking one
    // does.
    std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const OrderingCase& c, std::ostream* os) {
    *os << c.name;
}

class EventLoopOrdering : public ::testing::TestWithParam<OrderingCase> {
protected:
    // Starts the kernel on virtual time, so timers and ticks come due only as the test moves the
    // clock.
    void SetUp() override {
        orvo::test::start_kernel_virtual();
    }
};

// Runs one table row: setup on the loop's thread, then the clock steps, then a stop and a
// comparison. Cases with no steps expect all their calls at the starting tick.
TEST_P(EventLoopOrdering, CallsInContractOrder) {
    const OrderingCase& c = GetParam();
    // Declared outside the inner block so that it outlives the loop thread, whose callbacks and
    // teardown work on it.
    Scene scene;
    {
        LoopThread thread(
            [&](OrvoEventLoop* loop) {
                scene.loop = loop;
                // Taken before setup starts any timer, so an interval of 5 is due at elapsed time
                // 5.
                scene.base = orvo_get_tick();
                c.setup(scene, loop);
            },
            [&](OrvoEventLoop* loop) { scene.teardown(loop); });
        thread.start();
        for(uint32_t ms : c.advances) advance(ms);
        // Lets the loop finish what is due before the stop, because a stop makes run return with
        // queued callbacks still unprocessed.
        settle();
        thread.stop_and_join();
    }
    // Read only after the loop thread has been joined, so no callback can add entries during the
    // comparison.
    EXPECT_EQ(scene.log.entries(), c.expected);
}

// Each row checks one ordering or subscription rule. Setups run before the loop does, so
// everything they raise is waiting together when the first pass begins.
const OrderingCase kOrderingCases[] = {
    {"ReadyBeforeSubscribeRunsOnFirstPass",
     [](Scene& s, OrvoEventLoop* loop) {
         // The message arrives while nobody watches the queue, so no later signal announces it.
         // The level subscription has to look at the queue's state when it is made.
         s.put(0, 1);
         orvo_event_loop_subscribe_message_queue(loop, s.queues[0], OrvoEventLoopEventIn, take_one_message, &s);
     },
     {},
     {"q0"}},
    {"LevelItemsAreRequeuedBehindOthers",
     [](Scene& s, OrvoEventLoop* loop) {
         // Three messages each, one taken per call. An item that is still ready goes behind the
         // other one, so the calls alternate instead of draining the first queue.
         s.put(0, 3);
         s.put(1, 3);
         orvo_event_loop_subscribe_message_queue(loop, s.queues[0], OrvoEventLoopEventIn, take_one_message, &s);
         orvo_event_loop_subscribe_message_queue(loop, s.queues[1], OrvoEventLoopEventIn, take_one_message, &s);
     },
     {},
     {"q0", "q1", "q0", "q1", "q0", "q1"}},
    {"OnePassIsItemThenTimerRequestsPendingCustomExpiredTimerAndTickLast",
     [](Scene& s, OrvoEventLoop* loop) {
         // Raised in the reverse of the processing order.
         orvo_event_loop_tick_set(loop, 1, log_tick, &s);
         orvo_event_loop_set_custom_event_callback(loop, log_custom, &s);
         orvo_event_loop_set_custom_event(loop, 2);
         orvo_event_loop_pend_callback(loop, log_pending, &s);
         s.timers[0] = orvo_event_loop_timer_alloc(loop, log_timer_a, OrvoEventLoopTimerTypeOnce, &s);
         // With an interval of zero the timer is due as soon as its start request is applied,
         // hence "A@0" in the first pass.
         orvo_event_loop_timer_start(s.timers[0], 0);
         // The second queue is filled first to show that this order does not count. Neither queue
         // is watched yet, and the calls follow the order of the subscriptions below.
         s.put(1, 1);
         s.put(0, 1);
         orvo_event_loop_subscribe_message_queue(loop, s.queues[0], OrvoEventLoopEventIn, take_one_message, &s);
         orvo_event_loop_subscribe_message_queue(loop, s.queues[1], OrvoEventLoopEventIn, take_one_message, &s);
     },
     {1},
     // Pass 1: one item, the timer request (its timer expires at once), pending, custom, then the
     // expired timer instead of the tick. Pass 2: the second item. The tick when it is due.
     {"q0", "pending", "custom:2", "A@0", "q1", "tick@1"}},
    {"PendingQueuedDuringPendingRunsInSamePassBeforeCustom",
     [](Scene& s, OrvoEventLoop* loop) {
         orvo_event_loop_set_custom_event_callback(loop, log_custom, &s);
         // Raised before the callback is queued, yet expected last: the kind of wake-up decides
         // the order, not the time it was raised.
         orvo_event_loop_set_custom_event(loop, 1);
         orvo_event_loop_pend_callback(loop, log_pending_and_pend_again, &s);
     },
     {},
     {"pending1", "pending2", "custom:1"}},
    {"OneExpiredTimerPerPassInInsertionOrderBeforeTick",
     [](Scene& s, OrvoEventLoop* loop) {
         // Due at the same moment as both timers. Each pass runs one expired timer in place of the
         // tick, so the tick follows "A@5" and "B@5", still at elapsed time 5.
         orvo_event_loop_tick_set(loop, 5, log_tick, &s);
         s.timers[0] = orvo_event_loop_timer_alloc(loop, log_timer_a, OrvoEventLoopTimerTypeOnce, &s);
         s.timers[1] = orvo_event_loop_timer_alloc(loop, log_timer_b, OrvoEventLoopTimerTypeOnce, &s);
         // Both timers are due at tick 5, and the tie goes to the one started first.
         orvo_event_loop_timer_start(s.timers[0], 5);
         orvo_event_loop_timer_start(s.timers[1], 5);
     },
     {5},
     {"A@5", "B@5", "tick@5"}},
    {"SoonerTimerRunsFirstWhateverTheStartOrder",
     [](Scene& s, OrvoEventLoop* loop) {
         s.timers[0] = orvo_event_loop_timer_alloc(loop, log_timer_a, OrvoEventLoopTimerTypeOnce, &s);
         s.timers[1] = orvo_event_loop_timer_alloc(loop, log_timer_b, OrvoEventLoopTimerTypeOnce, &s);
         // The later timer is started first. The single advance of 30 passes both due times, and
         // the log expects each timer at its own tick, 10 and 20, rather than both at 30.
         orvo_event_loop_timer_start(s.timers[0], 20);
         orvo_event_loop_timer_start(s.timers[1], 10);
     },
     {30},
     {"B@10", "A@20"}},
    {"TimerRequestsApplyInOrderAndTheLastOneWins",
     [](Scene& s, OrvoEventLoop* loop) {
         s.timers[0] = orvo_event_loop_timer_alloc(loop, log_timer_a, OrvoEventLoopTimerTypeOnce, &s);
         s.timers[1] = orvo_event_loop_timer_alloc(loop, log_timer_b, OrvoEventLoopTimerTypeOnce, &s);
         // Four requests queue up before the loop runs. The stop cancels the first timer's start,
         // so it stays silent, and the second start of the other timer replaces 5 with 20, leaving
         // only "B@20".
         orvo_event_loop_timer_start(s.timers[0], 10);
         orvo_event_loop_timer_stop(s.timers[0]);
         orvo_event_loop_timer_start(s.timers[1], 5);
         orvo_event_loop_timer_start(s.timers[1], 20);
     },
     {30},
     {"B@20"}},
    {"OnceIsCalledOnceAndUnsubscribedBeforeItsCallback",
     [](Scene& s, OrvoEventLoop* loop) {
         // Two messages, so the queue is still ready after the call. That no second call follows
         // is due to the Once flag and not to an empty queue.
         s.put(0, 2);
         orvo_event_loop_subscribe_message_queue(
             loop, s.queues[0], static_cast<OrvoEventLoopEvent>(OrvoEventLoopEventIn | OrvoEventLoopEventFlagOnce),
             take_one_and_report_subscription, &s);
     },
     {},
     {"q0", "unsubscribed"}},
    {"OnceMayBeSubscribedAgainFromItsCallback",
     [](Scene& s, OrvoEventLoop* loop) {
         s.put(0, 2);
         // Static storage lets the lambda name itself without a capture, which it needs in order
         // to subscribe itself again while still being a plain function pointer.
         static const OrvoEventLoopEventCallback again = [](OrvoEventLoopObject* object, void* context) {
             auto* scene = static_cast<Scene*>(context);
             take_one_message(object, context);
             // Allowed because the Once subscription is already gone when its callback runs;
             // otherwise this would be a double subscription. The first call leaves one message,
             // so the new subscription runs at once. The second leaves none, and teardown removes
             // what remains.
             orvo_event_loop_subscribe_message_queue(
                 scene->loop, static_cast<OrvoMessageQueue*>(object),
                 static_cast<OrvoEventLoopEvent>(OrvoEventLoopEventIn | OrvoEventLoopEventFlagOnce), again, scene);
         };
         orvo_event_loop_subscribe_message_queue(
             loop, s.queues[0], static_cast<OrvoEventLoopEvent>(OrvoEventLoopEventIn | OrvoEventLoopEventFlagOnce),
             again, &s);
     },
     {},
     {"q0", "q0"}},
    {"CallbackMayUnsubscribeAndFreeItsObject",
     [](Scene& s, OrvoEventLoop* loop) {
         // Belongs to this case and not to the Scene, because the callback frees it and the
         // Scene's destructor would free it a second time.
         OrvoMessageQueue* own = orvo_message_queue_alloc(4, sizeof(uint32_t));
         uint32_t message = 7;
         orvo_message_queue_put(own, &message, 0);
         // The second message keeps the queue ready after the call, so a loop that looked at the
         // object again would be touching freed memory.
         orvo_message_queue_put(own, &message, 0);
         orvo_event_loop_subscribe_message_queue(
             loop, own, OrvoEventLoopEventIn,
             [](OrvoEventLoopObject* object, void* context) {
                 auto* scene = static_cast<Scene*>(context);
                 scene->log.add("own");
                 // Has to come before the free, since a queue with a subscription must not be
                 // freed.
                 orvo_event_loop_unsubscribe(scene->loop, object);
                 orvo_message_queue_free(static_cast<OrvoMessageQueue*>(object));
             },
             &s);
         // Shows that the loop carries on after the object has disappeared.
         orvo_event_loop_pend_callback(loop, log_pending, &s);
     },
     {},
     {"own", "pending"}},
    {"SelfUnsubscribeEndsTheCalls",
     [](Scene& s, OrvoEventLoop* loop) {
         // Two of these messages stay behind. A subscription that survived its own removal would
         // add further "q0" entries between or after those of the second queue.
         s.put(0, 3);
         s.put(1, 2);
         orvo_event_loop_subscribe_message_queue(loop, s.queues[0], OrvoEventLoopEventIn, take_one_and_unsubscribe, &s);
         orvo_event_loop_subscribe_message_queue(loop, s.queues[1], OrvoEventLoopEventIn, take_one_message, &s);
     },
     {},
     {"q0", "q1", "q1"}},
    {"StaleLevelNotificationCallsNothing",
     [](Scene& s, OrvoEventLoop* loop) {
         orvo_event_loop_subscribe_message_queue(loop, s.queues[0], OrvoEventLoopEventIn, take_one_message, &s);
         // Signals the watched queue, and the message is taken back below before the loop runs.
         // The item is then marked as waiting although there is nothing to take, and the loop must
         // check the level before calling.
         s.put(0, 1);
         uint32_t message;
         ASSERT_EQ(orvo_message_queue_get(s.queues[0], &message, 0), OrvoStatusOk);
         orvo_event_loop_pend_callback(loop, log_pending, &s);
     },
     {},
     {"pending"}},
    {"StaleNotificationDoesNotUseUpAOnceSubscription",
     [](Scene& s, OrvoEventLoop* loop) {
         // The same empty wake-up as in the previous case, now with Once. If it used up the
         // subscription, the message sent later from the pending callback would go unnoticed.
         orvo_event_loop_subscribe_message_queue(
             loop, s.queues[0], static_cast<OrvoEventLoopEvent>(OrvoEventLoopEventIn | OrvoEventLoopEventFlagOnce),
             take_one_and_report_subscription, &s);
         s.put(0, 1);
         uint32_t message;
         ASSERT_EQ(orvo_message_queue_get(s.queues[0], &message, 0), OrvoStatusOk);
         orvo_event_loop_pend_callback(
             loop,
             [](void* context) {
                 auto* scene = static_cast<Scene*>(context);
                 scene->log.add("pending");
                 // The first message the loop can really see. It triggers the one call, which
                 // finds itself already unsubscribed.
                 scene->put(0, 1);
             },
             &s);
     },
     {},
     {"pending", "q0", "unsubscribed"}},
    {"EdgeIsCalledOncePerSignalEvenWithBytesLeft",
     [](Scene& s, OrvoEventLoop* loop) {
         orvo_event_loop_subscribe_stream_buffer(
             loop, s.stream, static_cast<OrvoEventLoopEvent>(OrvoEventLoopEventIn | OrvoEventLoopEventFlagEdge),
             read_one_byte, &s);
         const uint8_t bytes[4] = {1, 2, 3, 4};
         // Four bytes but one signal, hence one call. It reads one byte and leaves three, and the
         // Edge subscription stays quiet until the next send.
         ASSERT_EQ(orvo_stream_buffer_send(s.stream, bytes, 4, 0), 4U);
         orvo_event_loop_pend_callback(
             loop,
             [](void* context) {
                 auto* scene = static_cast<Scene*>(context);
                 scene->log.add("pending");
                 const uint8_t more[2] = {5, 6};
                 // A new signal. The two bytes join the three left over, so the second call logs
                 // "stream:5".
                 orvo_stream_buffer_send(scene->stream, more, 2, 0);
             },
             &s);
     },
     {},
     {"stream:4", "pending", "stream:5"}},
    {"EdgeSubscriptionIgnoresWhatWasReadyBefore",
     [](Scene& s, OrvoEventLoop* loop) {
         // Already queued when the Edge subscription is made, and no signal follows. The pending
         // callback below shows that the loop ran without calling for it.
         s.put(0, 1);
         orvo_event_loop_subscribe_message_queue(
             loop, s.queues[0], static_cast<OrvoEventLoopEvent>(OrvoEventLoopEventIn | OrvoEventLoopEventFlagEdge),
             take_one_message, &s);
         orvo_event_loop_pend_callback(loop, log_pending, &s);
     },
     {},
     {"pending"}},
    {"SemaphoreAndEventFlagLevels",
     [](Scene& s, OrvoEventLoop* loop) {
         orvo_event_loop_subscribe_semaphore(loop, s.semaphore, OrvoEventLoopEventIn, take_semaphore, &s);
         orvo_event_loop_subscribe_event_flag(loop, s.flag, OrvoEventLoopEventIn, clear_flag, &s);
         // Two releases leave the semaphore ready after the first call. It is queued again behind
         // the event flag, which gives semaphore, flag, semaphore.
         orvo_semaphore_release(s.semaphore);
         orvo_semaphore_release(s.semaphore);
         orvo_event_flag_set(s.flag, 0x5);
     },
     {},
     {"semaphore", "flag:5", "semaphore"}},
    {"OutSubscriptionRunsWhileThereIsRoom",
     [](Scene& s, OrvoEventLoop* loop) {
         // Six of eight slots taken: two calls fill the queue, then the loop goes quiet.
         s.put(0, 6);
         // An Out subscription is ready while there is space. The calls see 8 - 6 = 2 free slots,
         // then 1; each fills one, and at 0 the queue is no longer ready.
         orvo_event_loop_subscribe_message_queue(
             loop, s.queues[0], OrvoEventLoopEventOut,
             [](OrvoEventLoopObject* object, void* context) {
                 auto* scene = static_cast<Scene*>(context);
                 auto* queue = static_cast<OrvoMessageQueue*>(object);
                 scene->log.add("room:" + std::to_string(orvo_message_queue_get_space(queue)));
                 uint32_t message = 0;
                 orvo_message_queue_put(queue, &message, 0);
             },
             &s);
     },
     {},
     {"room:2", "room:1"}},
};

// GoogleTest appends the returned name to the test name, so each row needs a unique one made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, EventLoopOrdering, ::testing::ValuesIn(kOrderingCases),
                         [](const ::testing::TestParamInfo<OrderingCase>& info) { return std::string(info.param.name); });

// Fixture for the scenarios that need their own threads, interrupts or handlers and do not fit the
// table.
class EventLoop : public ::testing::Test {
protected:
    void SetUp() override {
        orvo::test::start_kernel_virtual();
    }
};

/** Raises every kind of wake-up: a waiting item, a timer request, a pending callback, custom bits. */
void s_setup_all_wakeups(Scene& scene, OrvoEventLoop* loop) {
    scene.base = orvo_get_tick();
    scene.put(0, 1);
    orvo_event_loop_subscribe_message_queue(loop, scene.queues[0], OrvoEventLoopEventIn, take_one_message, &scene);
    scene.timers[0] = orvo_event_loop_timer_alloc(loop, log_timer_a, OrvoEventLoopTimerTypeOnce, &scene);
    orvo_event_loop_timer_start(scene.timers[0], 0);
    orvo_event_loop_pend_callback(loop, log_pending, &scene);
    orvo_event_loop_set_custom_event_callback(loop, log_custom, &scene);
    // The value 4 is raised once the receiver is set, and it reappears as "custom:4".
    orvo_event_loop_set_custom_event(loop, 4);
}

// Stopping returns at once, and what that wake also carried is processed by the next run.
TEST_F(EventLoop, StopKeepsTheOtherWakeUpsForTheNextRun) {
    Scene scene;
    {
        LoopThread thread(
            [&](OrvoEventLoop* loop) {
                scene.loop = loop;
                s_setup_all_wakeups(scene, loop);
                // Raised before the loop runs, so the first run wakes with the stop and all other
                // wake-ups together. It has to return without losing the others.
                orvo_event_loop_stop(loop);
            },
            [&](OrvoEventLoop* loop) { scene.teardown(loop); });
        // Runs the loop twice on the same thread. The entry added between the runs divides what
        // the first run did from what the second did.
        thread.set_runs(2, [&](OrvoEventLoop*) { scene.log.add("between runs"); });
        thread.start();
        settle();
        thread.stop_and_join();
    }
    // The marker comes first, so the first run called nothing. The rest follows in the usual order
    // of a pass, and "A@0" holds because the virtual clock was not moved.
    EXPECT_EQ(scene.log.entries(), (std::vector<std::string>{"between runs", "q0", "pending", "custom:4", "A@0"}));
}

} // namespace

namespace {

struct CustomScene {
    CallLog log;
    // Starts without a count, so the callback blocks until the test releases it.
    OrvoSemaphore* gate = orvo_semaphore_alloc(1, 0);
    ~CustomScene() {
        orvo_semaphore_free(gate);
    }
};

/** Logs the bits; on 0x100 it blocks on the gate, so bits raised meanwhile pile up. */
void custom_with_gate(uint32_t events, void* context) {
    auto* scene = static_cast<CustomScene*>(context);
    scene->log.add("custom:" + std::to_string(events));
    // Tests a single bit, so the second call with 0x1 and 0x4 does not block again.
    if(events & 0x100) {
        orvo_semaphore_acquire(scene->gate, OrvoWaitForever);
    }
}

// Context shared by the interrupt and the thread variant. It lives on the test's stack, so the
// raising code has to finish before the test ends.
struct RaiseRequest {
    OrvoEventLoop* loop;
    uint32_t events;
};

void raise_from_isr(void* context) {
    auto* request = static_cast<RaiseRequest*>(context);
    // Confirms that the simulated interrupt really counts as one for the kernel; otherwise the
    // test would only exercise another ordinary call.
    EXPECT_TRUE(orvo_kernel_is_irq_or_masked());
    orvo_event_loop_set_custom_event(request->loop, request->events);
}

int32_t raise_from_thread(void* context) {
    auto* request = static_cast<RaiseRequest*>(context);
    orvo_event_loop_set_custom_event(request->loop, request->events);
    return 0;
}

// Bits raised from an interrupt and from another thread while the loop is busy arrive as one call.
TEST_F(EventLoop, CustomBitsFromInterruptAndThreadArriveAsOneUnion) {
    // Declared before the loop thread, so it is destroyed after it and the gate remains valid for
    // as long as the callback can run.
    CustomScene scene;
    LoopThread thread(
        [&](OrvoEventLoop* loop) { orvo_event_loop_set_custom_event_callback(loop, custom_with_gate, &scene); });
    thread.start();

    // The bit that makes the callback block. It is sent alone, so that the first logged value is
    // exactly 256.
    orvo_event_loop_set_custom_event(thread.loop(), 0x100);
    settle(); // the loop now waits on the gate inside its callback

    RaiseRequest from_isr{thread.loop(), 0x1};
    sim_isr_run(raise_from_isr, &from_isr);
    RaiseRequest from_thread{thread.loop(), 0x4};
    OrvoThread* raiser = orvo_thread_alloc_ex("Raiser", 2048, raise_from_thread, &from_thread);
    orvo_thread_start(raiser);
    // Both raises must be complete before the gate opens. A thread still running could deliver 0x4
    // later, as a third call.
    orvo::test::wait_stopped(raiser);
    orvo_thread_free(raiser);

    orvo_semaphore_release(scene.gate);
    settle();
    // 0x1 from the interrupt and 0x4 from the thread merge into 5. Two separate calls would show
    // that bits are passed on one by one instead of being accumulated.
    EXPECT_EQ(scene.log.entries(), (std::vector<std::string>{"custom:256", "custom:5"}));
    thread.stop_and_join();
}

// Bits raised before a callback is set wait for it and are delivered once it is set.
TEST_F(EventLoop, CustomBitsWaitForTheirCallback) {
    struct Context {
        // The receiver may only be set on the loop's own thread. The test thread therefore
        // releases this semaphore, and the loop's callback does the setting.
        OrvoSemaphore* trigger = orvo_semaphore_alloc(1, 0);
        OrvoEventLoop* loop = nullptr;
        CallLog log;
    } context;
    LoopThread thread(
        [&](OrvoEventLoop* loop) {
            context.loop = loop;
            // Raised by the owner thread before the loop runs and without a receiver, so it has to
            // be kept.
            orvo_event_loop_set_custom_event(loop, 0x8);
            orvo_event_loop_subscribe_semaphore(
                loop, context.trigger, OrvoEventLoopEventIn,
                [](OrvoEventLoopObject* object, void* c) {
                    auto* ctx = static_cast<Context*>(c);
                    // Takes the count back, so the level subscription runs only once for the one
                    // release.
                    orvo_semaphore_acquire(static_cast<OrvoSemaphore*>(object), 0);
                    orvo_event_loop_set_custom_event_callback(
                        ctx->loop,
                        [](uint32_t events, void* c2) {
                            static_cast<Context*>(c2)->log.add("custom:" + std::to_string(events));
                        },
                        ctx);
                },
                &context);
        },
        [&](OrvoEventLoop* loop) { orvo_event_loop_unsubscribe(loop, context.trigger); });
    thread.start();
    // Now raised from another thread while the loop is running, still without a receiver.
    orvo_event_loop_set_custom_event(thread.loop(), 0x10);
    settle();
    // No receiver, so nothing may be logged yet. That the bits were kept and not dropped shows
    // only after the release.
    EXPECT_TRUE(context.log.entries().empty());

    orvo_semaphore_release(context.trigger);
    settle();
    // 0x8 and 0x10 arrive together as 24, although they were raised by different threads and at
    // different times.
    EXPECT_EQ(context.log.entries(), (std::vector<std::string>{"custom:24"}));
    thread.stop_and_join();
    // Only after the join, when the loop thread's cleanup has removed the subscription.
    orvo_semaphore_free(context.trigger);
}

// An object signalled from an interrupt wakes the loop; the callback runs on the loop's thread.
TEST_F(EventLoop, SemaphoreReleasedFromInterruptWakesTheLoop) {
    struct Context {
        OrvoSemaphore* semaphore = orvo_semaphore_alloc(1, 0);
        OrvoThreadId loop_thread = nullptr;
        OrvoThreadId called_on = nullptr;
        int calls = 0;
    } context;
    LoopThread thread(
        [&](OrvoEventLoop* loop) {
            // Setup runs on the loop's thread, so this is the identity the callback is compared
            // with.
            context.loop_thread = orvo_thread_get_current_id();
            orvo_event_loop_subscribe_semaphore(
                loop, context.semaphore, OrvoEventLoopEventIn,
                [](OrvoEventLoopObject* object, void* c) {
                    auto* ctx = static_cast<Context*>(c);
                    ctx->called_on = orvo_thread_get_current_id();
                    ctx->calls++;
                    // Without taking the count the semaphore would stay ready and the level
                    // subscription would call again, breaking the expected single call.
                    orvo_semaphore_acquire(static_cast<OrvoSemaphore*>(object), 0);
                },
                &context);
        },
        [&](OrvoEventLoop* loop) { orvo_event_loop_unsubscribe(loop, context.semaphore); });
    thread.start();
    // The semaphore is empty so far, so subscribing must not have caused a call.
    EXPECT_EQ(context.calls, 0);

    sim_isr_run([](void* s) { orvo_semaphore_release(static_cast<OrvoSemaphore*>(s)); }, context.semaphore);
    settle();
    EXPECT_EQ(context.calls, 1);
    // The interrupt only wakes the loop; the callback itself has to run on the thread that owns
    // it.
    EXPECT_EQ(context.called_on, context.loop_thread);
    thread.stop_and_join();
    orvo_semaphore_free(context.semaphore);
}

// Event-flag bits set from an interrupt reach the loop's callback: the wake-up comes after the bits.
TEST_F(EventLoop, EventFlagSetFromInterruptReachesTheCallback) {
    struct Context {
        OrvoEventFlag* flag = orvo_event_flag_alloc();
        CallLog log;
    } context;
    LoopThread thread(
        [&](OrvoEventLoop* loop) {
            orvo_event_loop_subscribe_event_flag(
                loop, context.flag, OrvoEventLoopEventIn,
                [](OrvoEventLoopObject* object, void* c) {
                    auto* flag = static_cast<OrvoEventFlag*>(object);
                    // Logs what the clearing call returns, expected to be the bits as they were
                    // before. Reading and clearing in one call leaves no gap in which new bits
                    // could be lost.
                    static_cast<Context*>(c)->log.add("flag:" + std::to_string(orvo_event_flag_clear(flag, 0xFF)));
                },
                &context);
        },
        [&](OrvoEventLoop* loop) { orvo_event_loop_unsubscribe(loop, context.flag); });
    thread.start();
    // The second round sets the same bits again, which works only if the first one cleared them
    // and the subscription is still in place. A wake-up ahead of the bits would find an empty
    // flag, and an entry would be lacking.
    for(int round = 0; round < 2; round++) {
        sim_isr_run([](void* f) { orvo_event_flag_set(static_cast<OrvoEventFlag*>(f), 0x3); }, context.flag);
        settle();
    }
    EXPECT_EQ(context.log.entries(), (std::vector<std::string>{"flag:3", "flag:3"}));
    thread.stop_and_join();
    orvo_event_flag_free(context.flag);
}

// The loop installs itself as the thread's signal handler: the exit signal stops it.
TEST_F(EventLoop, ExitSignalStopsAPlainLoop) {
    LoopThread thread([](OrvoEventLoop*) {});
    thread.start();
    EXPECT_EQ(orvo_thread_get_signal_callback(thread.thread()), orvo_event_loop_signal_callback);
    // The handler acts on the exit signal only. For this one it returns false, and the thread must
    // still be running afterwards.
    EXPECT_FALSE(orvo_thread_signal(thread.thread(), OrvoSignalAboutToExit, nullptr));
    settle();
    EXPECT_EQ(orvo_thread_get_state(thread.thread()), OrvoThreadStateRunning);
    EXPECT_TRUE(orvo_thread_signal(thread.thread(), OrvoSignalExit, nullptr));
    // Joins without asking for a stop, so the exit signal alone has to end the loop.
    thread.join();
    // Freeing the loop removed its handler again.
    EXPECT_EQ(orvo_thread_get_signal_callback(thread.thread()), nullptr);
}

// An interrupt handler may stop the loop.
TEST_F(EventLoop, StopFromInterrupt) {
    LoopThread thread([](OrvoEventLoop*) {});
    thread.start();
    // The only stop request in this test, so the join below depends on it having reached the loop.
    sim_isr_run([](void* loop) { orvo_event_loop_stop(static_cast<OrvoEventLoop*>(loop)); }, thread.loop());
    thread.join();
    EXPECT_EQ(orvo_thread_get_state(thread.thread()), OrvoThreadStateStopped);
}

// A thread with its own signal handler keeps it.
TEST_F(EventLoop, OwnSignalHandlerIsKept) {
    // Declines every signal; only its address matters here.
    OrvoThreadSignalCallback own = [](uint32_t, void*, void*) { return false; };
    OrvoThread* thread = orvo_thread_alloc_ex(
        "OwnSignal", 4096,
        [](void*) -> int32_t {
            OrvoEventLoop* loop = orvo_event_loop_alloc();
            // The loop is allocated and freed without running. Allocation must not replace the
            // thread's handler, and freeing must not remove one that the loop did not install.
            orvo_event_loop_free(loop);
            return 0;
        },
        nullptr);
    // Set before the thread starts, because the loop decides at its allocation whether to install
    // its own handler.
    orvo_thread_set_signal_callback(thread, own, nullptr);
    orvo_thread_start(thread);
    orvo::test::wait_stopped(thread);
    EXPECT_EQ(orvo_thread_get_signal_callback(thread), own);
    orvo_thread_free(thread);
}

// Stopped from another thread while callbacks are queued: run returns without running them.
TEST_F(EventLoop, StopFromAnotherThreadSkipsQueuedCallbacks) {
    struct Context {
        OrvoSemaphore* gate = orvo_semaphore_alloc(1, 0);
        OrvoEventLoop* loop = nullptr;
        CallLog log;
    } context;
    LoopThread thread([&](OrvoEventLoop* loop) {
        context.loop = loop;
        orvo_event_loop_set_custom_event_callback(
            loop,
            [](uint32_t, void* c) {
                auto* ctx = static_cast<Context*>(c);
                ctx->log.add("custom");
                // Queue a callback, then block until the test has asked the loop to stop.
                orvo_event_loop_pend_callback(
                    ctx->loop, [](void* c2) { static_cast<Context*>(c2)->log.add("pending"); }, ctx);
                // Holds the loop inside the callback, so that the queued callback and the stop
                // request are both present when it looks for work again.
                orvo_semaphore_acquire(ctx->gate, OrvoWaitForever);
            },
            &context);
    });
    // A single run: a second one would execute the queued callback and log "pending".
    thread.set_runs(1);
    thread.start();
    orvo_event_loop_set_custom_event(thread.loop(), 1);
    settle();
    // Must come before the release. In the other order the loop could reach the queued callback
    // before it learned of the stop.
    orvo_event_loop_stop(thread.loop());
    orvo_semaphore_release(context.gate);
    thread.join();
    // Only the first callback ran. The queued one was still there when run returned, and it is
    // dropped with the loop.
    EXPECT_EQ(context.log.entries(), (std::vector<std::string>{"custom"}));
    orvo_semaphore_free(context.gate);
}

// Freeing a loop reports wake-ups that were never processed, at Debug level.
TEST_F(EventLoop, FreeReportsUnprocessedWakeUps) {
    orvo_test::runtime_init();
    // The message is written at Debug level, so a higher setting would hide it and the second case
    // would fail.
    orvo_log_set_level(OrvoLogLevelDebug);
    orvo_test::LogCapture capture;
    // Covers both sides: a loop with nothing outstanding stays silent, and one with an unprocessed
    // stop reports it.
    struct Case {
        bool stop_before_free;
        bool expect_line;
    };
    for(const Case c : {Case{false, false}, Case{true, true}}) {
        // Drops the text of the previous case, so that each search covers only its own output.
        capture.clear();
        OrvoThread* thread = orvo_thread_alloc_ex(
            "FreeLog", 4096,
            [](void* context) -> int32_t {
                OrvoEventLoop* loop = orvo_event_loop_alloc();
                // Sets a wake bit that nothing consumes, since the loop is freed without having
                // run.
                if(*static_cast<bool*>(context)) orvo_event_loop_stop(loop);
                orvo_event_loop_free(loop);
                return 0;
            },
            const_cast<bool*>(&c.stop_before_free));
        orvo_thread_start(thread);
        orvo::test::wait_stopped(thread);
        orvo_thread_free(thread);
        // The stop flag is 1 << 1, which the message shows as 0x2.
        const bool logged =
            capture.text().find("[OrvoEventLoop] \033[0mSome events were not processed: 0x2") != std::string::npos;
        EXPECT_EQ(logged, c.expect_line) << capture.text();
    }
    // The level is global, so it is put back for the tests that follow.
    orvo_log_set_level(OrvoLogLevelInfo);
}

// Producers on several threads and an interrupt keep the loop busy while it re-subscribes: nothing is
// lost and nothing is processed twice.
TEST_F(EventLoop, ConcurrentProducersLoseNothing) {
    constexpr int kProducers = 4;
    constexpr uint32_t kMessages = 300;
    struct Context {
        OrvoEventLoop* loop = nullptr;
        OrvoMessageQueue* queues[kProducers] = {};
        // Written on the loop's thread and read by the test thread, hence atomic. The
        // expected_next values need no such care, because only the loop's thread uses them.
        std::atomic<uint32_t> received[kProducers] = {};
        std::atomic<uint32_t> custom_bits{0};
        uint32_t expected_next[kProducers] = {};
        std::atomic<bool> in_order{true};
    } context;
    // Four slots for 300 messages: producers keep filling the queue and blocking, so their signals
    // constantly overlap with the loop taking messages.
    for(auto& queue : context.queues) queue = orvo_message_queue_alloc(4, sizeof(uint32_t));

    // Static, so that the lambda can subscribe itself again without a capture.
    static const OrvoEventLoopEventCallback take = [](OrvoEventLoopObject* object, void* c) {
        auto* ctx = static_cast<Context*>(c);
        // Finds the producer by its queue. The search ends because only queues from this array are
        // subscribed with this callback.
        int index = 0;
        while(ctx->queues[index] != object) index++;
        uint32_t message;
        if(orvo_message_queue_get(ctx->queues[index], &message, 0) != OrvoStatusOk) return;
        // Each queue has one producer that sends 0, 1, 2 and so on. A lost, repeated or swapped
        // message therefore differs from the expected number.
        if(message != ctx->expected_next[index]) ctx->in_order = false;
        ctx->expected_next[index] = message + 1;
        const uint32_t count = ++ctx->received[index];
        if(count % 7 == 0) {
            // Churn: drop the subscription and take it again, alternating level and Once.
            orvo_event_loop_unsubscribe(ctx->loop, object);
            // Call 7 subscribes as level, 14 as Once, 21 as level, 28 as Once. After a Once, the
            // next call finds itself unsubscribed and takes the branch below, so the subscription
            // exists again when the next multiple of 7 removes it.
            const uint32_t once = (count % 14 == 0) ? static_cast<uint32_t>(OrvoEventLoopEventFlagOnce) : 0U;
            orvo_event_loop_subscribe_message_queue(ctx->loop, static_cast<OrvoMessageQueue*>(object),
                                                    static_cast<OrvoEventLoopEvent>(OrvoEventLoopEventIn | once), take,
                                                    ctx);
        } else if(!orvo_event_loop_is_subscribed(ctx->loop, object)) {
            orvo_event_loop_subscribe_message_queue(ctx->loop, static_cast<OrvoMessageQueue*>(object),
                                                    OrvoEventLoopEventIn, take, ctx);
        }
    };

    LoopThread thread(
        [&](OrvoEventLoop* loop) {
            context.loop = loop;
            for(auto* queue : context.queues) {
                orvo_event_loop_subscribe_message_queue(loop, queue, OrvoEventLoopEventIn, take, &context);
            }
            // Collects with OR because the number of calls depends on timing; only the union of
            // the bits is fixed.
            orvo_event_loop_set_custom_event_callback(
                loop, [](uint32_t events, void* c) { static_cast<Context*>(c)->custom_bits |= events; }, &context);
        },
        [&](OrvoEventLoop* loop) {
            for(auto* queue : context.queues) {
                if(orvo_event_loop_is_subscribed(loop, queue)) orvo_event_loop_unsubscribe(loop, queue);
            }
        });
    thread.start();

    // Each thread gets a pointer to its own array element, so the array has to outlive the
    // producers, which are all waited for below.
    struct Producer {
        Context* context;
        int index;
    } producers[kProducers];
    std::vector<OrvoThread*> threads;
    for(int i = 0; i < kProducers; i++) {
        producers[i] = {&context, i};
        OrvoThread* producer = orvo_thread_alloc_ex(
            "Producer", 4096,
            [](void* p) -> int32_t {
                auto* self = static_cast<Producer*>(p);
                for(uint32_t n = 0; n < kMessages; n++) {
                    // Waits for room as long as it takes. A timeout here could drop a message and
                    // look like a loss in the loop.
                    orvo_message_queue_put(self->context->queues[self->index], &n, OrvoWaitForever);
                    // True for n = 0, 50, 100, 150, 200 and 250, so each producer raises its own
                    // bit six times.
                    if(n % 50 == 0) orvo_event_loop_set_custom_event(self->context->loop, 1U << self->index);
                }
                return 0;
            },
            &producers[i]);
        threads.push_back(producer);
        orvo_thread_start(producer);
    }
    struct IsrRaise {
        OrvoEventLoop* loop;
    } isr_raise{thread.loop()};
    // Interrupts raise a bit of their own while the producers are at work.
    for(int i = 0; i < 20; i++) {
        sim_isr_run([](void* r) { orvo_event_loop_set_custom_event(static_cast<IsrRaise*>(r)->loop, 0x100); },
                    &isr_raise);
    }
    for(OrvoThread* producer : threads) {
        // A stopped producer has put all its messages in the queue. The settle after this loop
        // lets the event loop take the last of them before the counts are compared.
        orvo::test::wait_stopped(producer);
        orvo_thread_free(producer);
    }
    settle();
    for(int i = 0; i < kProducers; i++) {
        EXPECT_EQ(context.received[i].load(), kMessages) << "producer " << i;
    }
    EXPECT_TRUE(context.in_order.load());
    // The producers contribute bits 0 to 3, which is 0xF, and the interrupts 0x100.
    EXPECT_EQ(context.custom_bits.load(), 0x10FU);
    thread.stop_and_join();
    for(auto* queue : context.queues) orvo_message_queue_free(queue);
}

// Misuse stops the system.

struct MisuseCase {
    // Also serves as the test's name suffix.
    const char* name;
    std::function<void(OrvoEventLoop*, OrvoMessageQueue*)> misuse;
    const char* message;
};

void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

// Body of the child process: starts the kernel there, allocates a loop on a thread of its own and
// commits the misuse. It is expected not to come back.
void run_misuse(const MisuseCase& c) {
    orvo::test::start_kernel_virtual();
    // Static, so that the captureless thread function below can reach it; the same goes for the
    // current case.
    static OrvoMessageQueue* queue = orvo_message_queue_alloc(2, 4);
    static const MisuseCase* current;
    current = &c;
    OrvoThread* thread = orvo_thread_alloc_ex(
        "Misuse", 4096,
        [](void*) -> int32_t {
            OrvoEventLoop* loop = orvo_event_loop_alloc();
            current->misuse(loop, queue);
            return 0;
        },
        nullptr);
    orvo_thread_start(thread);
    orvo::test::wait_stopped(thread);
    // Reached only when the misuse went unnoticed. The child then ends without the expected
    // message, so the test fails. Ending through _exit skips destructors and exit handlers while
    // kernel threads may still exist.
    _exit(0);
}

class EventLoopMisuse : public ::testing::TestWithParam<MisuseCase> {};

// The halt ends the whole process, so GoogleTest runs the statement in a child and checks its exit
// code and error output. This fixture starts no kernel itself; run_misuse does so in the child.
TEST_P(EventLoopMisuse, StopsTheSystem) {
    const MisuseCase& c = GetParam();
    EXPECT_EXIT(run_misuse(c), ::testing::ExitedWithCode(ORVO_CRASH_HALT_EXIT_CODE), c.message);
}

void nop_event(OrvoEventLoopObject*, void*) {}
// Also stands in as tick and pending callback, which have the same signature.
void nop_timer(void*) {}

// Every row has to end in the system stop. Most fail a check in the call itself, and the pattern
// tells this from a different kind of crash.
const MisuseCase kMisuseCases[] = {
    {"DoubleSubscription",
     [](OrvoEventLoop* loop, OrvoMessageQueue* q) {
         orvo_event_loop_subscribe_message_queue(loop, q, OrvoEventLoopEventIn, nop_event, nullptr);
         // The other direction does not help: a loop accepts one subscription per object, whatever
         // its event.
         orvo_event_loop_subscribe_message_queue(loop, q, OrvoEventLoopEventOut, nop_event, nullptr);
     },
     "orvo_check failed"},
    {"SubscriptionWithoutDirection",
     [](OrvoEventLoop* loop, OrvoMessageQueue* q) {
         // Edge is only a modifier. 0x4 has no bit in common with the direction mask 0x3, so no
         // direction is named.
         orvo_event_loop_subscribe_message_queue(loop, q, OrvoEventLoopEventFlagEdge, nop_event, nullptr);
     },
     "orvo_check failed"},
    {"SubscriptionWithBothDirections",
     [](OrvoEventLoop* loop, OrvoMessageQueue* q) {
         // The mask is In and Out together, while a subscription must name exactly one of them.
         orvo_event_loop_subscribe_message_queue(loop, q, OrvoEventLoopEventMask, nop_event, nullptr);
     },
     "orvo_check failed"},
    {"SubscriptionWithoutCallback",
     [](OrvoEventLoop* loop, OrvoMessageQueue* q) {
         orvo_event_loop_subscribe_message_queue(loop, q, OrvoEventLoopEventIn, nullptr, nullptr);
     },
     "orvo_check failed"},
    {"UnsubscribeUnknownObject", [](OrvoEventLoop* loop, OrvoMessageQueue* q) { orvo_event_loop_unsubscribe(loop, q); },
     "orvo_check failed"},
    {"FreeingAWatchedObject",
     [](OrvoEventLoop* loop, OrvoMessageQueue* q) {
         orvo_event_loop_subscribe_message_queue(loop, q, OrvoEventLoopEventIn, nop_event, nullptr);
         // The queue's link still refers to the subscription, which would be left pointing at a
         // freed object.
         orvo_message_queue_free(q);
     },
     "orvo_check failed"},
    {"FreeingALoopWithATimer",
     [](OrvoEventLoop* loop, OrvoMessageQueue*) {
         OrvoEventLoopTimer* timer = orvo_event_loop_timer_alloc(loop, nop_timer, OrvoEventLoopTimerTypeOnce, nullptr);
         orvo_event_loop_timer_start(timer, 10);
         orvo_event_loop_free(loop);
     },
     "orvo_check failed"},
    {"FreeingALoopWithASubscription",
     [](OrvoEventLoop* loop, OrvoMessageQueue* q) {
         orvo_event_loop_subscribe_message_queue(loop, q, OrvoEventLoopEventIn, nop_event, nullptr);
         orvo_event_loop_free(loop);
     },
     "orvo_check failed"},
    {"FreeingARunningLoop",
     [](OrvoEventLoop* loop, OrvoMessageQueue*) {
         // The free happens inside a callback, while run is still active on the same thread and
         // would go on using the loop.
         orvo_event_loop_pend_callback(
             loop, [](void* l) { orvo_event_loop_free(static_cast<OrvoEventLoop*>(l)); }, loop);
         orvo_event_loop_run(loop);
     },
     "orvo_check failed"},
    {"TimerRequestAfterFree",
     [](OrvoEventLoop* loop, OrvoMessageQueue*) {
         OrvoEventLoopTimer* timer = orvo_event_loop_timer_alloc(loop, nop_timer, OrvoEventLoopTimerTypeOnce, nullptr);
         orvo_event_loop_timer_free(timer);
         // The timer was handed over for freeing above, so it must not accept another request.
         orvo_event_loop_timer_start(timer, 10);
     },
     "orvo_check failed"},
    {"TimerWithBadType",
     [](OrvoEventLoop* loop, OrvoMessageQueue*) {
         // The cast gets the value past the compiler, so the check at run time has to catch it.
         orvo_event_loop_timer_alloc(loop, nop_timer, static_cast<OrvoEventLoopTimerType>(2), nullptr);
     },
     "orvo_check failed"},
    {"TickWithoutInterval",
     [](OrvoEventLoop* loop, OrvoMessageQueue*) { orvo_event_loop_tick_set(loop, 0, nop_timer, nullptr); },
     "orvo_check failed"},
    {"PendWithoutCallback",
     [](OrvoEventLoop* loop, OrvoMessageQueue*) { orvo_event_loop_pend_callback(loop, nullptr, nullptr); },
     "orvo_check failed"},
    {"OwnerOnlyCallFromAnotherThread",
     [](OrvoEventLoop* loop, OrvoMessageQueue*) {
         // Static, because the second thread's captureless function has to reach the loop.
         static OrvoEventLoop* target = loop;
         OrvoThread* other = orvo_thread_alloc_ex(
             "Other", 4096,
             [](void*) -> int32_t {
                 // The other thread is a valid kernel thread, just not the loop's owner, and that
                 // alone must fail.
                 orvo_event_loop_pend_callback(target, nop_timer, nullptr);
                 return 0;
             },
             nullptr);
         orvo_thread_start(other);
         orvo::test::wait_stopped(other);
     },
     "orvo_check failed"},
    {"SecondLoopOnTheSameDirection",
     [](OrvoEventLoop* loop, OrvoMessageQueue* q) {
         // The first loop takes the queue's In side, which leaves the Out side of the link free.
         orvo_event_loop_subscribe_message_queue(loop, q, OrvoEventLoopEventIn, nop_event, nullptr);
         static OrvoMessageQueue* shared = q;
         OrvoThread* other = orvo_thread_alloc_ex(
             "Other", 4096,
             [](void*) -> int32_t {
                 OrvoEventLoop* second = orvo_event_loop_alloc();
                 // The other direction is free for a second loop...
                 orvo_event_loop_subscribe_message_queue(second, shared, OrvoEventLoopEventOut, nop_event, nullptr);
                 // ...the same direction is not.
                 const char marker[] = "second loop subscribed\n";
                 // Proves that the Out subscription went through. The expected pattern wants this
                 // text ahead of the failure, so a check that failed too early would not match.
                 // The length leaves out the terminating zero.
                 orvo::test::crash_output_to_stderr(marker, sizeof(marker) - 1);
                 // A fresh loop, because the second one already has a subscription for this queue
                 // and would fail on that rule instead of on the occupied direction.
                 OrvoEventLoop* third = orvo_event_loop_alloc();
                 orvo_event_loop_subscribe_message_queue(third, shared, OrvoEventLoopEventIn, nop_event, nullptr);
                 return 0;
             },
             nullptr);
         orvo_thread_start(other);
         orvo::test::wait_stopped(other);
     },
     "second loop subscribed.*orvo_check failed"},
    {"LinkNotifyWithoutDirection",
     [](OrvoEventLoop*, OrvoMessageQueue*) {
         OrvoEventLoopLink link = {nullptr, nullptr};
         // The link has no subscriptions, yet an event without In or Out is still refused. This
         // row expects "Fatal Error" where the others expect a failed check.
         orvo_event_loop_link_notify(&link, OrvoEventLoopEventFlagEdge);
     },
     "Fatal Error"},
};

INSTANTIATE_TEST_SUITE_P(Table, EventLoopMisuse, ::testing::ValuesIn(kMisuseCases),
                         [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

} // namespace
