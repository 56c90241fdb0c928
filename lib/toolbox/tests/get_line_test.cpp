/*
 * Feeds scripted key presses to get_line and compares the error, the line and the echoed text.
 * LineRunner keeps one OrvoThread for all cases: run posts a job, the thread swaps in console
 * callbacks, calls get_line and hands the outcome back. One mutex and one condition variable serve
 * both directions, and there is room for a single pending job, so cases must run one after
 * another.
 */
#include <toolbox/get_line.h>

#include "toolbox_test_util.h"

#include <core/sim_kernel.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

using namespace toolbox_test;

namespace {

struct Console {
    std::string input;
    size_t pos = 0;
    std::string echo;
};

// Never waits, whatever the timeout. The 0 it returns after the last character is what get_line
// reports as EOF.
size_t console_read(char* buffer, size_t size, uint32_t timeout, void* context) {
    auto* c = static_cast<Console*>(context);
    size_t n = 0;
    while(n < size && c->pos < c->input.size()) buffer[n++] = c->input[c->pos++];
    return n;
}

void console_write(const char* data, size_t size, void* context) {
    static_cast<Console*>(context)->echo.append(data, size);
}

struct Outcome {
    GetLineError error;
    std::string line;
    std::string echo;
    // Tells a null line from an empty one, since both leave line as "".
    bool has_line;
};

// get_line reads the standard input of the calling OrvoThread, so the cases run in
// one. That thread is left blocked when the cases are done instead of ending:
// the kernel layer's reaping of ended threads can still race with a thread that
// is suspending itself, and these cases are not about thread endings.
struct LineJob {
    std::string input;
    size_t max_length;
    Outcome outcome;
    bool done = false;
};

class LineRunner {
public:
    static LineRunner& instance() {
        // Never deleted, because the thread loops forever on this object's mutex and condition
        // variable.
        static LineRunner* runner = new LineRunner();
        return *runner;
    }

    Outcome run(const std::string& input, size_t max_length) {
        LineJob job{input, max_length, {}};
        std::unique_lock lock(mutex_);
        job_ = &job;
        cv_.notify_all();
        // The job lives on this stack frame, so run may not return before the thread has finished
        // with it.
        cv_.wait(lock, [&] { return job.done; });
        return job.outcome;
    }

private:
    LineRunner() {
        sim_kernel_start_for_tests();
        // The thread may enter body before the constructor returns. That works because the members
        // are already initialized here.
        OrvoThread* thread = orvo_thread_alloc_ex("ToolboxGetLineTest", 4096, body, this);
        orvo_thread_start(thread);
    }

    static int32_t body(void* context) {
        auto* self = static_cast<LineRunner*>(context);
        for(;;) {
            LineJob* job;
            {
                std::unique_lock lock(self->mutex_);
                self->cv_.wait(lock, [&] { return self->job_ != nullptr; });
                job = self->job_;
                // Cleared so that the next wait does not take the same job again.
                self->job_ = nullptr;
            }
            Console console{job->input};
            orvo_thread_set_stdin_callback(console_read, &console);
            orvo_thread_set_stdout_callback(console_write, &console);
            GetLineResult r = get_line(job->max_length);
            // The callbacks point at console, which goes away at the end of this round.
            orvo_thread_set_stdout_callback(nullptr, nullptr);
            orvo_thread_set_stdin_callback(nullptr, nullptr);
            Outcome outcome{r.error, r.line ? str(r.line) : "", console.echo, r.line != nullptr};
            if(r.line) orvo_string_free(r.line);
            std::unique_lock lock(self->mutex_);
            job->outcome = outcome;
            // Once the lock is released after this, the caller may return and the job is gone.
            job->done = true;
            self->cv_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    LineJob* job_ = nullptr;
};

Outcome run_get_line(const std::string& input, size_t max_length) {
    return LineRunner::instance().run(input, max_length);
}

TEST(ToolboxGetLineTest, Table) {
    struct {
        std::string input;
        // Leaves room for a terminator: 4 admits "abc" but not "abcd". The length is judged at the
        // carriage return, so "abcdef" with three erasures still passes as "abc".
        size_t max;
        GetLineError error;
        const char* line;
        // Erasing echoes "\b \b", but nothing on an empty line. Non-ASCII bytes are neither stored
        // nor echoed.
        const char* echo;
    } cases[] = {
        {"abc\r", 4, GetLineErrorNone, "abc", "abc\r"},
        {"abcd\r", 4, GetLineErrorTooLong, nullptr, "abcd\r"},
        {"ab\x08x\r", 8, GetLineErrorNone, "ax", "ab\b \bx\r"},
        {"\x7f\x7fz\r", 8, GetLineErrorNone, "z", "z\r"},
        {"ab\x03", 8, GetLineErrorInterrupt, nullptr, "ab"},
        {"ab\x04", 8, GetLineErrorEOF, nullptr, "ab"},
        {"ab", 8, GetLineErrorEOF, nullptr, "ab"},
        {"a\xc3\xa9"
         "b\r",
         8, GetLineErrorNone, "ab", "ab\r"},
        {"\n x\r", 8, GetLineErrorNone, " x", "\n x\r"},
        {"abcdef\x08\x08\x08\r", 4, GetLineErrorNone, "abc", "abcdef\b \b\b \b\b \b\r"},
    };
    for(const auto& c : cases) {
        Outcome o = run_get_line(c.input, c.max);
        EXPECT_EQ(o.error, c.error) << c.input;
        EXPECT_EQ(o.has_line, c.line != nullptr) << c.input;
        if(c.line) {
            EXPECT_EQ(o.line, c.line) << c.input;
        }
        EXPECT_EQ(o.echo, c.echo) << c.input;
    }
}

} // namespace
