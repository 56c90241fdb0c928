// Benchmark helper: runs a body in a firmware thread (kernel waits need one) and waits for it.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include <core/thread.h>

namespace bench {

inline void run_in_thread(std::function<void()> body, const char* name = "Bench", uint32_t stack = 64 * 1024) {
    struct Call {
        std::function<void()> body;
    } call{std::move(body)};
    OrvoThread* thread = orvo_thread_alloc_ex(
        name, stack,
        [](void* context) -> int32_t {
            static_cast<Call*>(context)->body();
            return 0;
        },
        &call);
    orvo_thread_start(thread);
    orvo_thread_join(thread);
    orvo_thread_free(thread);
}

} // namespace bench
