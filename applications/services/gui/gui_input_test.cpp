// The GUI's subscriber on the input channel runs in the publisher's thread: it waits a bounded
// time for room in the GUI's input queue, then drops the event with a counted log line.
#include "gui_internal.h"

#include <core/event_loop_test_support.h>
#include <core/log_test_support.h>
#include <core/message_queue.h>
#include <core/pubsub.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Key and type are the same for every event, so the sequence number alone tells the tests which
// event they hold.
InputEvent event_of(uint32_t n) {
    InputEvent e{};
    e.key = InputKeyOk;
    e.type = InputTypeShort;
    e.sequence_number = n;
    return e;
}

// The Gui here is a bare zeroed struct with only its input queue filled in. A publish on the
// fixture's channel runs gui_input_pubsub_callback against it, and no GUI thread drains the queue,
// so a test decides when room appears.
class GuiInputSubscriberTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        orvo_test::runtime_init();
        orvo::test::start_kernel_virtual();
    }
    void SetUp() override {
        // Zeroing also sets the dropped-event count to 0, from which the tests count.
        std::memset(&gui_, 0, sizeof(gui_));
        gui_.input_queue = orvo_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
        pubsub_ = orvo_pubsub_alloc();
        subscription_ = orvo_pubsub_subscribe(pubsub_, gui_input_pubsub_callback, &gui_);
    }
    void TearDown() override {
        // Unsubscribing comes first, so no publish can reach the callback once the queue is freed.
        orvo_pubsub_unsubscribe(pubsub_, subscription_);
        orvo_pubsub_free(pubsub_);
        orvo_message_queue_free(gui_.input_queue);
    }
    // Fills the queue with events numbered from 0, so the oldest is number 0. The zero timeout
    // makes a put without room fail at once instead of blocking the test thread.
    void fill_queue() {
        for(uint32_t i = 0; i < GUI_INPUT_QUEUE_SIZE; i++) {
            const InputEvent e = event_of(i);
            ASSERT_EQ(orvo_message_queue_put(gui_.input_queue, &e, 0), OrvoStatusOk);
        }
    }
    Gui gui_;
    OrvoPubSub* pubsub_ = nullptr;
    OrvoPubSubSubscription* subscription_ = nullptr;
};

TEST_F(GuiInputSubscriberTest, EventsAreCopiedIntoTheQueueInOrder) {
    orvo_test::TestThread publisher("Publisher", [&] {
        for(uint32_t i = 1; i <= 3; i++) {
            const InputEvent e = event_of(i);
            orvo_pubsub_publish(pubsub_, &e);
        }
    });
    publisher.start();
    ASSERT_TRUE(publisher.wait_done());
    ASSERT_EQ(orvo_message_queue_get_count(gui_.input_queue), 3u);
    for(uint32_t i = 1; i <= 3; i++) {
        InputEvent e{};
        ASSERT_EQ(orvo_message_queue_get(gui_.input_queue, &e, 0), OrvoStatusOk);
        // Each published event was a loop local that is gone by now, so a matching number shows
        // that the queue holds copies.
        EXPECT_EQ(e.sequence_number, i);
    }
    EXPECT_EQ(gui_get_dropped_input_count(&gui_), 0u);
}

TEST_F(GuiInputSubscriberTest, FullQueueWaitsForRoomWithinTheBound) {
    fill_queue();
    orvo_test::TestThread publisher("Publisher", [&] {
        const InputEvent e = event_of(100);
        orvo_pubsub_publish(pubsub_, &e);
    });
    publisher.start(); // blocked in the put
    // Lets the publisher reach its wait. Otherwise done() could be false merely because the thread
    // had not run yet.
    orvo::test::settle();
    EXPECT_FALSE(publisher.done());
    // Stops one millisecond short of the bound, the last moment at which the put must still be
    // waiting.
    orvo::test::advance(GUI_INPUT_PUT_TIMEOUT_MS - 1);
    EXPECT_FALSE(publisher.done());
    InputEvent first{};
    ASSERT_EQ(orvo_message_queue_get(gui_.input_queue, &first, 0), OrvoStatusOk); // the GUI drains one
    ASSERT_TRUE(publisher.wait_done());
    EXPECT_EQ(gui_get_dropped_input_count(&gui_), 0u);
    // One event left and the waiting one took its place, so the queue is full again.
    EXPECT_EQ(orvo_message_queue_get_count(gui_.input_queue), GUI_INPUT_QUEUE_SIZE);
}

TEST_F(GuiInputSubscriberTest, QueueThatStaysFullDropsTheEventWithACountedLogLine) {
    fill_queue();
    orvo_test::LogCapture log;
    orvo_test::TestThread publisher("Publisher", [&] {
        for(uint32_t i = 0; i < 2; i++) {
            const InputEvent e = event_of(200 + i);
            orvo_pubsub_publish(pubsub_, &e);
        }
    });
    publisher.start();
    // The waits follow one another: the second put starts only after the first has timed out, so
    // each needs its own full advance.
    orvo::test::advance(GUI_INPUT_PUT_TIMEOUT_MS); // the first event is given up
    orvo::test::advance(GUI_INPUT_PUT_TIMEOUT_MS); // and the second
    ASSERT_TRUE(publisher.wait_done());
    EXPECT_EQ(gui_get_dropped_input_count(&gui_), 2u);
    const std::string text = log.text();
    EXPECT_NE(text.find("Input queue full, event dropped (key 4, type 2, 1 dropped)"), std::string::npos) << text;
    EXPECT_NE(text.find("2 dropped)"), std::string::npos) << text;
    // What was queued is untouched.
    InputEvent e{};
    ASSERT_EQ(orvo_message_queue_get(gui_.input_queue, &e, 0), OrvoStatusOk);
    // Number 0 is the oldest event of fill_queue(). A drop loses the newcomer, not the head of the
    // queue.
    EXPECT_EQ(e.sequence_number, 0u);
}

} // namespace
