// The graphics library's OS layer on the core runtime: threads with mapped priorities, the normal
// mutex, the one-waiter thread sync, and the stops for what it does not support.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <core/critical.h>
#include <core/log_test_support.h>
#include <core/thread.h>

#include "lvgl.h"

namespace {

// Starts the core runtime before each test, then drives the library's OS calls from the test
// thread and from helper threads, and compares the outcome with what the runtime itself reports,
// such as a mutex owner or a thread's priority. The sync tests look inside the object:
// sync_pending keeps a signal that no one was waiting for, and sync_thread names the blocked
// waiter. Calls that must stop the system run as death tests, in a child process whose stderr is
// matched.
class LvOrvo : public ::testing::Test {
protected:
    void SetUp() override {
        orvo_test::runtime_init();
    }
};

// The waiter's thread writes this field while the test polls it, so the read is made inside a
// critical section and only the copy leaves it.
OrvoThreadId sync_waiter(lv_thread_sync_t* sync) {
    ORVO_CRITICAL_ENTER();
    OrvoThreadId waiter = sync->sync_thread;
    ORVO_CRITICAL_EXIT();
    return waiter;
}

TEST_F(LvOrvo, ASignalBeforeAnyWaitLetsTheNextWaitReturnAtOnce) {
    lv_thread_sync_t sync;
    ASSERT_EQ(lv_thread_sync_init(&sync), LV_RESULT_OK);
    EXPECT_EQ(lv_thread_sync_signal(&sync), LV_RESULT_OK);
    EXPECT_TRUE(sync.sync_pending);
    // Same thread as the signal: if the signal were not remembered, this would block forever
    // rather than fail.
    EXPECT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK);
    EXPECT_FALSE(sync.sync_pending);
    EXPECT_EQ(sync.sync_thread, nullptr);
    EXPECT_EQ(lv_thread_sync_delete(&sync), LV_RESULT_OK);
}

// The thread gets a pointer to this object, so it has to outlive the thread; the test joins before
// it goes out of scope.
struct SyncWaiter {
    lv_thread_sync_t* sync;
    std::atomic<int> woken{0};
    static int32_t run(void* context) {
        auto* self = static_cast<SyncWaiter*>(context);
        EXPECT_EQ(lv_thread_sync_wait(self->sync), LV_RESULT_OK);
        // Counts only after the wait has returned, so 0 means still blocked and 1 means released.
        self->woken++;
        return 0;
    }
};

// Pending is a flag, not a count. A counter would stand at 2 - 1 = 1 after the first wait and let
// the second waiter straight through.
TEST_F(LvOrvo, TwoSignalsBeforeOneWaitCountOnce) {
    lv_thread_sync_t sync;
    lv_thread_sync_init(&sync);
    lv_thread_sync_signal(&sync);
    lv_thread_sync_signal(&sync);
    lv_thread_sync_wait(&sync); // takes both

    SyncWaiter waiter{&sync};
    OrvoThread* thread = orvo_thread_alloc_ex("SyncWaiter", 4096, SyncWaiter::run, &waiter);
    orvo_thread_start(thread);
    // The waiter registers itself and blocks: no signal is left over.
    while(sync_waiter(&sync) == nullptr) orvo_thread_yield();
    EXPECT_EQ(sync_waiter(&sync), orvo_thread_get_id(thread));
    EXPECT_EQ(waiter.woken.load(), 0);
    lv_thread_sync_signal(&sync);
    // The join guarantees that the increment of woken is done before it is read below.
    orvo_thread_join(thread);
    orvo_thread_free(thread);
    EXPECT_EQ(waiter.woken.load(), 1);
    EXPECT_EQ(sync.sync_thread, nullptr);
    EXPECT_FALSE(sync.sync_pending);
}

// What the callback saw. The starting priority, Idle, and the null pointer differ from every
// expected value, so a callback that never ran cannot pass.
struct ThreadProbe {
    lv_thread_sync_t done;
    std::string name;
    OrvoThreadPriority priority = OrvoThreadPriorityIdle;
    void* user_data = nullptr;
};

void probe_body(void* user_data) {
    auto* probe = static_cast<ThreadProbe*>(user_data);
    probe->name = orvo_thread_get_name(orvo_thread_get_current_id());
    probe->priority = orvo_thread_get_current_priority();
    probe->user_data = user_data;
    // Signalled last, after the results are written, because the test wakes on it.
    lv_thread_sync_signal(&probe->done);
}

TEST_F(LvOrvo, LibraryThreadsRunTheirCallbackAtTheMappedPriority) {
    const struct {
        lv_thread_prio_t prio;
        OrvoThreadPriority expected;
    } cases[] = {
        {LV_THREAD_PRIO_LOWEST, OrvoThreadPriorityLowest},   {LV_THREAD_PRIO_LOW, OrvoThreadPriorityLow},
        {LV_THREAD_PRIO_MID, OrvoThreadPriorityNormal},      {LV_THREAD_PRIO_HIGH, OrvoThreadPriorityHigh},
        {LV_THREAD_PRIO_HIGHEST, OrvoThreadPriorityHighest},
    };
    for(const auto& c : cases) {
        ThreadProbe probe;
        lv_thread_sync_init(&probe.done);
        lv_thread_t thread;
        ASSERT_EQ(lv_thread_init(&thread, "swdraw", c.prio, probe_body, 4096, &probe), LV_RESULT_OK);
        lv_thread_sync_wait(&probe.done);
        // The signal comes before the thread ends, so the join is still needed: the return code is
        // final only then, and probe must not leave scope while the thread may be using it.
        orvo_thread_join(thread.orvo_thread);
        EXPECT_EQ(probe.name, "swdraw");
        EXPECT_EQ(probe.priority, c.expected) << "library priority " << c.prio;
        EXPECT_EQ(probe.user_data, &probe);
        EXPECT_EQ(orvo_thread_get_stack_size(thread.orvo_thread), 4096u);
        // The callback returns void, so this 0 is supplied by the layer that runs it.
        EXPECT_EQ(orvo_thread_get_return_code(thread.orvo_thread), 0);
    }
}

TEST_F(LvOrvo, TheMutexIsANormalOne) {
    lv_mutex_t mutex;
    ASSERT_EQ(lv_mutex_init(&mutex), LV_RESULT_OK);
    EXPECT_EQ(lv_mutex_lock(&mutex), LV_RESULT_OK);
    EXPECT_EQ(orvo_mutex_get_owner(mutex.orvo_mutex), orvo_thread_get_current_id());
    EXPECT_EQ(lv_mutex_unlock(&mutex), LV_RESULT_OK);
    EXPECT_EQ(lv_mutex_unlock(&mutex), LV_RESULT_INVALID); // not held
    EXPECT_EQ(lv_mutex_delete(&mutex), LV_RESULT_OK);
}

TEST_F(LvOrvo, TheGuiLockIsOneOfTheseMutexes) {
    lv_init();
    // Taken before the other thread starts, so that thread cannot store true until the unlock
    // below, however the two are scheduled.
    lv_lock();
    std::atomic<bool> taken{false};
    OrvoThread* other = orvo_thread_alloc_ex(
        "LockTaker", 4096,
        [](void* context) -> int32_t {
            lv_lock();
            static_cast<std::atomic<bool>*>(context)->store(true);
            lv_unlock();
            return 0;
        },
        &taken);
    orvo_thread_start(other);
    EXPECT_FALSE(taken.load());
    lv_unlock();
    orvo_thread_join(other);
    orvo_thread_free(other);
    EXPECT_TRUE(taken.load());
    lv_deinit();
}

TEST_F(LvOrvo, UnsupportedOrMisusedCallsStopTheSystem) {
    EXPECT_DEATH(
        {
            lv_thread_t thread{};
            lv_thread_delete(&thread);
        },
        "OrvoOsal: Cannot delete threads");
    EXPECT_DEATH(lv_mutex_lock(nullptr), "orvo_assert failed");
    EXPECT_DEATH(lv_thread_sync_wait(nullptr), "orvo_assert failed");
    EXPECT_DEATH(lv_thread_init(nullptr, "x", LV_THREAD_PRIO_MID, probe_body, 1024, nullptr), "orvo_assert failed");
    EXPECT_DEATH(
        {
            lv_thread_t thread;
            lv_thread_init(&thread, "x", LV_THREAD_PRIO_MID, nullptr, 1024, nullptr);
        },
        "orvo_assert failed");
}

TEST_F(LvOrvo, LibraryAssertionsLogAndStopTheSystem) {
    EXPECT_DEATH(
        {
            lv_log_register_print_cb([](lv_log_level_t level, const char* text) {
                // Death tests match stderr, so the library's error text is sent there; the (.|\n)*
                // in the pattern spans the lines between that text and the final stop message.
                if(level == LV_LOG_LEVEL_ERROR) fprintf(stderr, "%s", text);
            });
            LV_ASSERT_MSG(1 == 2, "numbers");
        },
        "Asserted at expression: 1 == 2 \\(numbers\\)(.|\n)*LVGL Assert");
}

} // namespace
