// Message-queue round trip between two threads: a request queue and a reply queue.
#include <core/core.h>

#include <benchmark/benchmark.h>

namespace {

// Lives on the benchmark's stack and is borrowed by the echo thread, which must therefore be
// joined before the benchmark returns.
struct Echo {
    OrvoMessageQueue* requests;
    OrvoMessageQueue* replies;
};

// Answers each request with its value plus one, so 1 comes back as 2. Zero is the stop signal and
// gets no answer.
int32_t echo_body(void* ctx) {
    auto* echo = static_cast<Echo*>(ctx);
    for(;;) {
        uint32_t value = 0;
        orvo_check(orvo_message_queue_get(echo->requests, &value, OrvoWaitForever) == OrvoStatusOk);
        if(value == 0) break;
        value++;
        orvo_check(orvo_message_queue_put(echo->replies, &value, OrvoWaitForever) == OrvoStatusOk);
    }
    return 0;
}

void BM_MessageQueueRoundTrip(benchmark::State& state) {
    sim_kernel_start_for_tests();
    // The argument is the queue's capacity, 1 or 16; the loop keeps only one message under way at
    // a time.
    Echo echo{orvo_message_queue_alloc((uint32_t)state.range(0), sizeof(uint32_t)),
              orvo_message_queue_alloc((uint32_t)state.range(0), sizeof(uint32_t))};
    OrvoThread* thread = orvo_thread_alloc_ex("Echo", 2048, echo_body, &echo);
    orvo_thread_start(thread);
    uint32_t value = 1;
    for(auto _ : state) {
        orvo_message_queue_put(echo.requests, &value, OrvoWaitForever);
        orvo_message_queue_get(echo.replies, &value, OrvoWaitForever);
        // Going back to 1 keeps the growing value from ever reaching the stop signal, 0.
        if(value > 1000000) value = 1;
    }
    uint32_t stop = 0;
    // The thread has to leave its loop and be joined before its queues are freed.
    orvo_message_queue_put(echo.requests, &stop, OrvoWaitForever);
    orvo_thread_join(thread);
    orvo_thread_free(thread);
    orvo_message_queue_free(echo.requests);
    orvo_message_queue_free(echo.replies);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageQueueRoundTrip)->Arg(1)->Arg(16)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
