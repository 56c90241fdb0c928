#include "state.h"

#include "log_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Value {
    int32_t a;
    int32_t b;
};

struct Seen {
    std::string name;
    std::vector<std::string>* log;
    static void callback(const void* value, void* context) {
        auto* self = static_cast<Seen*>(context);
        const auto* v = static_cast<const Value*>(value);
        self->log->push_back(self->name + "=" + std::to_string(v->a) + "," + std::to_string(v->b));
    }
};

class State : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        orvo_test::runtime_init();
    }
};

TEST_F(State, SubscribersSeeTheCurrentValueAndEveryChangeInSubscriptionOrder) {
    OrvoState* state = orvo_state_alloc(sizeof(Value));
    std::vector<std::string> log;
    Seen first{"first", &log}, second{"second", &log};

    Value out{-1, -1};
    orvo_state_get(state, &out);
    EXPECT_EQ(out.a, 0);
    EXPECT_EQ(out.b, 0);

    OrvoStateSub* s1 = orvo_state_subscribe(state, Seen::callback, &first);
    EXPECT_EQ(log, (std::vector<std::string>{"first=0,0"})); // called once at once

    const Value v1{1, 2};
    orvo_state_set(state, &v1);
    Value copy{};
    OrvoStateSub* s2 = orvo_state_get_subscribe(state, &copy, Seen::callback, &second);
    EXPECT_EQ(copy.a, 1);
    EXPECT_EQ(copy.b, 2);
    EXPECT_EQ(log, (std::vector<std::string>{"first=0,0", "first=1,2"})); // no immediate call

    log.clear();
    auto* item = static_cast<Value*>(orvo_state_acquire(state));
    item->b = 9;
    orvo_state_release(state);
    EXPECT_EQ(log, (std::vector<std::string>{"first=1,9", "second=1,9"}));

    log.clear();
    orvo_state_unsubscribe(s1);
    const Value v2{3, 4};
    orvo_state_set(state, &v2);
    EXPECT_EQ(log, (std::vector<std::string>{"second=3,4"}));

    orvo_state_unsubscribe(s2);
    orvo_state_free(state);
}

TEST_F(State, GetSubscribeWithoutOutputOnlySubscribes) {
    OrvoState* state = orvo_state_alloc(sizeof(Value));
    std::vector<std::string> log;
    Seen only{"only", &log};
    OrvoStateSub* sub = orvo_state_get_subscribe(state, nullptr, Seen::callback, &only);
    EXPECT_TRUE(log.empty());
    const Value v{5, 6};
    orvo_state_set(state, &v);
    EXPECT_EQ(log, (std::vector<std::string>{"only=5,6"}));
    orvo_state_unsubscribe(sub);
    orvo_state_free(state);
}

TEST_F(State, ChangesFromOtherThreadsNotifyInThatThread) {
    OrvoState* state = orvo_state_alloc(sizeof(OrvoThreadId));
    struct Probe {
        OrvoThreadId expected = nullptr;
        int matches = 0;
    } probe;
    OrvoStateSub* sub = orvo_state_get_subscribe(
        state, nullptr,
        [](const void* value, void* context) {
            auto* p = static_cast<Probe*>(context);
            if(*static_cast<const OrvoThreadId*>(value) == orvo_thread_get_current_id()) p->matches++;
        },
        &probe);
    orvo_test::run_in_thread("Setter", [&] {
        const OrvoThreadId self = orvo_thread_get_current_id();
        orvo_state_set(state, &self);
    });
    EXPECT_EQ(probe.matches, 1);
    orvo_state_unsubscribe(sub);
    orvo_state_free(state);
}

using StateDeathTest = State;

TEST_F(StateDeathTest, MisuseStopsTheSystem) {
    EXPECT_DEATH(orvo_state_alloc(0), "orvo_check failed");
    EXPECT_DEATH(
        {
            OrvoState* state = orvo_state_alloc(4);
            orvo_test::run_in_thread("Releaser", [&] { orvo_state_release(state); });
        },
        "orvo_check failed");
    // A subscriber that uses its own state from its callback would wait on itself.
    EXPECT_DEATH(
        {
            OrvoState* state = orvo_state_alloc(4);
            orvo_state_get_subscribe(
                state, nullptr,
                [](const void*, void* context) {
                    int32_t out = 0;
                    orvo_state_get(static_cast<OrvoState*>(context), &out);
                },
                state);
            const int32_t v = 1;
            orvo_test::run_in_thread("Setter", [&] { orvo_state_set(state, &v); });
        },
        "its own subscriber");
}

// A lock held longer than the time-out by another thread stops the system instead of hanging.
TEST_F(StateDeathTest, LockHeldTooLongByAnotherThreadStopsTheSystem) {
    EXPECT_DEATH(
        {
            sim_clock_set_virtual(true);
            static OrvoState* state = orvo_state_alloc(4);
            orvo_test::TestThread holder("Holder", [] {
                orvo_state_acquire(state);
                orvo_thread_flags_wait(1, OrvoFlagWaitAny, OrvoWaitForever);
            });
            holder.start();
            orvo_test::TestThread reader("Reader", [] {
                int32_t out = 0;
                orvo_state_get(state, &out);
            });
            reader.start();
            sim_clock_advance(ORVO_STATE_LOCK_TIMEOUT_MS - 1);
            fprintf(stderr, "still waiting\n");
            sim_clock_advance(1);
            reader.wait_done();
        },
        "still waiting(.|\n)*\\[CRASH\\]\\[Reader\\] orvo_check failed");
}

} // namespace
