// Kernel primitives: contracts, time-outs on the virtual clock, interrupt variants and misuse.
#include <core/core.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

class KernelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_kernel_start_for_tests();
    }
};

TEST_F(KernelTest, MessageQueueRoundTripBetweenThreads) {
    OrvoMessageQueue* queue = orvo_message_queue_alloc(4, sizeof(uint32_t));
    OrvoThread* thread = orvo_thread_alloc_ex(
        "Echo", 2048,
        [](void* ctx) -> int32_t {
            auto* q = static_cast<OrvoMessageQueue*>(ctx);
            uint32_t v = 0;
            orvo_check(orvo_message_queue_get(q, &v, OrvoWaitForever) == OrvoStatusOk);
            return (int32_t)v * 2;
        },
        queue);
    orvo_thread_start(thread);
    uint32_t v = 21;
    ASSERT_EQ(orvo_message_queue_put(queue, &v, OrvoWaitForever), OrvoStatusOk);
    ASSERT_TRUE(orvo_thread_join(thread));
    EXPECT_EQ(orvo_thread_get_return_code(thread), 42);
    orvo_thread_free(thread);
    orvo_message_queue_free(queue);
}

} // namespace
