// The application endpoint on the virtual clock: bounded waits for room and for the answer, a late
// answer after the caller gave up, and the abort when the application leaves.
#include "kivo_app_api.h"

#include <core/event_loop_test_support.h>
#include <core/log_test_support.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using orvo::test::advance;
using orvo::test::settle;

namespace {

// Drives one endpoint from both sides: Call objects play the callers on threads of their own,
// while the test body plays the application with take, answer and abort. Time is virtual and moves
// through advance(), so each bound can be checked to the millisecond without real waiting. A new
// endpoint is made for each test, and the callers are locals of the test body, so they are gone
// before TearDown frees it.
class KivoAppApiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        orvo_test::runtime_init();
        sim_clock_set_virtual(true);
    }
    void SetUp() override {
        api_ = kivo_app_api_alloc();
    }
    void TearDown() override {
        kivo_app_api_free(api_);
    }
    KivoAppApi* api_ = nullptr;
};

// Runs one API call on its own thread; when the constructor returns, the call has finished or is
// blocked waiting. The status starts as Ok, so it means something only once thread.done() is true.
// It is declared before the thread because members are destroyed in reverse order, and the
// thread's function writes to it.
struct Call {
    std::atomic<KivoStatus> status{KivoStatusOk};
    orvo_test::TestThread thread;
    template <typename F>
    explicit Call(F f) : thread("Caller", [this, f] { status = f(); }) {
        thread.start();
        settle();
    }
};

KivoAppConfig config_named(const char* theme) {
    KivoAppConfig c{};
    strcpy(c.theme_name, theme);
    return c;
}

TEST_F(KivoAppApiTest, AnswerReachesTheCallerWithACopyOfTheConfiguration) {
    Call call([this] {
        const KivoAppConfig c = config_named("keep_out");
        return kivo_set_config(api_, &c);
    });
    KivoApiMessage m;
    ASSERT_TRUE(kivo_app_api_take(api_, &m));
    EXPECT_EQ(m.type, KivoApiMessageTypeSetConfig);
    EXPECT_STREQ(m.config.theme_name, "keep_out");
    EXPECT_FALSE(call.thread.done());
    kivo_app_api_answer(&m, KivoStatusOk);
    settle();
    ASSERT_TRUE(call.thread.done());
    EXPECT_EQ(call.status.load(), KivoStatusOk);
}

TEST_F(KivoAppApiTest, NoAnswerTimesOutAndALateAnswerIsHarmless) {
    Call call([this] { return kivo_show_timer(api_); });
    KivoApiMessage m;
    ASSERT_TRUE(kivo_app_api_take(api_, &m));
    // One millisecond before the bound, at 4999, the caller must still be waiting; the next one,
    // at 5000, ends the wait.
    advance(KIVO_APP_API_ANSWER_TIMEOUT_MS - 1);
    EXPECT_FALSE(call.thread.done());
    advance(1);
    ASSERT_TRUE(call.thread.done());
    EXPECT_EQ(call.status.load(), KivoStatusTimeout);
    // The application answers after the caller has gone: the shared slot is freed only now.
    kivo_app_api_answer(&m, KivoStatusOk);
}

TEST_F(KivoAppApiTest, FullQueueTimesOutAfterTheBound) {
    // Exit requests do not wait for an answer, so the test thread can fill all four places itself.
    // The fifth request has to wait for room.
    for(uint32_t i = 0; i < KIVO_APP_API_QUEUE_SIZE; i++) EXPECT_EQ(kivo_request_exit(api_), KivoStatusOk);
    Call call([this] { return kivo_request_exit(api_); });
    advance(KIVO_APP_API_PUT_TIMEOUT_MS - 1);
    EXPECT_FALSE(call.thread.done());
    advance(1);
    ASSERT_TRUE(call.thread.done());
    EXPECT_EQ(call.status.load(), KivoStatusTimeout);
}

TEST_F(KivoAppApiTest, LeavingAnswersQueuedCallsAbortedAndLaterCallsTimeOut) {
    Call waiting([this] { return kivo_show_timer(api_); });
    // The waiting call's message is still in the queue, as nothing took it, so the abort is what
    // answers it.
    kivo_app_api_abort(api_);
    settle();
    ASSERT_TRUE(waiting.thread.done());
    EXPECT_EQ(waiting.status.load(), KivoStatusAborted);
    Call late([this] { return kivo_show_timer(api_); });
    // The queue is full of fillers, so the late call fails while waiting for room. The 1000 ms
    // bound is enough here, and the 5000 ms wait for an answer is never reached.
    advance(KIVO_APP_API_PUT_TIMEOUT_MS);
    ASSERT_TRUE(late.thread.done());
    EXPECT_EQ(late.status.load(), KivoStatusTimeout);
    // What is left in the queue are fillers, which the application drops.
    KivoApiMessage m;
    ASSERT_TRUE(kivo_app_api_take(api_, &m));
    EXPECT_EQ(m.type, KivoApiMessageTypeMax);
    EXPECT_EQ(m.call, nullptr);
}

} // namespace
