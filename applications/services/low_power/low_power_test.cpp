// Low-power control: the hold count and what entering and leaving low power switches, through the
// service's queue on the virtual clock.
#include "low_power_internal.h"

#include <core/event_loop_test_support.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <string>

using orvo::test::CallLog;

namespace {

CallLog g_calls;

void front(void*, bool sleep) {
    g_calls.add(std::string("front ") + (sleep ? "sleep" : "wake"));
}
void back(void*, bool sleep) {
    g_calls.add(std::string("back ") + (sleep ? "sleep" : "wake"));
}
void light(void*, bool sleep) {
    g_calls.add(std::string("light ") + (sleep ? "sleep" : "wake"));
}

const LowPowerOutputs kOutputs = {front, back, light, &g_calls};

int32_t serve(void* context) {
    low_power_run(static_cast<LowPower*>(context));
    return 0;
}

class LowPowerTest : public ::testing::Test {
protected:
    LowPower* low_power = nullptr;

    void SetUp() override {
        orvo_log_init();
        orvo::test::start_kernel_virtual();
        g_calls.clear();
        low_power = low_power_alloc_with_outputs(&kOutputs);
        OrvoThread* thread = orvo_thread_alloc_service("LowPowerSrv", 1024, serve, low_power);
        orvo_thread_start(thread);
        orvo::test::settle();
    }

    // Sends the requests, lets the service take them, and returns what it switched.
    std::vector<std::string> run(const std::string& requests) {
        g_calls.clear();
        for(char r : requests) {
            if(r == 'L') low_power_lock(low_power);
            if(r == 'U') low_power_unlock(low_power);
        }
        orvo::test::settle();
        return g_calls.entries();
    }
};

const std::vector<std::string> kSleep = {"front sleep", "back sleep", "light sleep"};
const std::vector<std::string> kWake = {"front wake", "back wake", "light wake"};

TEST_F(LowPowerTest, BootHoldKeepsEverythingAwakeUntilItIsGivenUp) {
    EXPECT_EQ(low_power->lock_count, 1u);
    EXPECT_FALSE(low_power->in_low_power);
    EXPECT_TRUE(g_calls.entries().empty());
    EXPECT_EQ(run("U"), kSleep);
    EXPECT_TRUE(low_power->in_low_power);
    EXPECT_EQ(run("L"), kWake);
    EXPECT_FALSE(low_power->in_low_power);
    EXPECT_EQ(low_power->lock_count, 1u);
}

TEST_F(LowPowerTest, CountingTable) {
    struct Case {
        const char* requests;
        uint32_t count;
        bool asleep;
        size_t switches; // outputs switched, 3 per change
    };
    const Case cases[] = {
        {"LLU", 2, false, 0}, // two holds and one release from the boot state stay awake
        {"UU", 0, true, 3}, // a release at 0 leaves the count at 0 and changes nothing more
        {"UUL", 1, false, 6}, // ... and one hold wakes again
        {"ULUL", 1, false, 12}, // every crossing of 0 switches all three
        {"LULU", 1, false, 0},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.requests);
        // Back to the boot state.
        while(low_power->lock_count > 1) run("U");
        if(low_power->lock_count == 0) run("L");
        ASSERT_EQ(low_power->lock_count, 1u);
        EXPECT_EQ(run(c.requests).size(), c.switches);
        EXPECT_EQ(low_power->lock_count, c.count);
        EXPECT_EQ(low_power->in_low_power, c.asleep);
    }
}

TEST_F(LowPowerTest, AFullQueueDropsTheRequestAfterOneSecond) {
    // A service that does not take its messages: its own queue, nobody serving it.
    LowPower* stuck = low_power_alloc_with_outputs(&kOutputs);
    for(uint32_t i = 0; i < LOW_POWER_QUEUE_SIZE; i++) low_power_lock(stuck);
    EXPECT_EQ(orvo_message_queue_get_count(stuck->api_queue), LOW_POWER_QUEUE_SIZE);
    // The next put waits 1000 ms of the clock on a thread of its own, then gives up.
    OrvoThread* caller = orvo_thread_alloc_ex(
        "Caller", 2048,
        [](void* ctx) -> int32_t {
            low_power_unlock(static_cast<LowPower*>(ctx));
            return 0;
        },
        stuck);
    orvo_thread_start(caller);
    orvo::test::settle();
    EXPECT_NE(orvo_thread_get_state(caller), OrvoThreadStateStopped);
    orvo::test::advance(LOW_POWER_PUT_TIMEOUT_MS);
    orvo::test::wait_stopped(caller);
    EXPECT_EQ(orvo_message_queue_get_count(stuck->api_queue), LOW_POWER_QUEUE_SIZE);
    orvo_thread_free(caller);
}

TEST(LowPowerDeathTest, AnUnknownMessageStopsTheSystem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            orvo::test::start_kernel_virtual();
            LowPower* low_power = low_power_alloc_with_outputs(&kOutputs);
            low_power_handle_message(low_power, 2);
        },
        "Invalid LowPowerApiMessage value");
}

} // namespace
