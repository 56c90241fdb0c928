#include <toolbox/get_line.h>

#include "toolbox_test_util.h"

#include <core/sim_kernel.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <string>

using namespace toolbox_test;

namespace {

struct Console {
    std::string input;
    size_t pos = 0;
    std::string echo;
};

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
    bool has_line;
};

// get_line reads the standard input of the calling OrvoThread: run it in one.
Outcome run_get_line(const std::string& input, size_t max_length) {
    sim_kernel_start_for_tests();
    struct Job {
        Console console;
        size_t max_length;
        Outcome outcome;
    } job{Console{input}, max_length, {}};
    OrvoThread* thread = orvo_thread_alloc_ex(
        "GetLineTest",
        4096,
        [](void* context) -> int32_t {
            auto* j = static_cast<Job*>(context);
            orvo_thread_set_stdin_callback(console_read, &j->console);
            orvo_thread_set_stdout_callback(console_write, &j->console);
            GetLineResult r = get_line(j->max_length);
            orvo_thread_set_stdout_callback(nullptr, nullptr);
            orvo_thread_set_stdin_callback(nullptr, nullptr);
            j->outcome = Outcome{r.error, r.line ? str(r.line) : "", "", r.line != nullptr};
            if(r.line) orvo_string_free(r.line);
            return 0;
        },
        &job);
    orvo_thread_start(thread);
    orvo_thread_join(thread);
    orvo_thread_free(thread);
    job.outcome.echo = job.console.echo;
    return job.outcome;
}

TEST(GetLineTest, Table) {
    struct {
        std::string input;
        size_t max;
        GetLineError error;
        const char* line;
        const char* echo;
    } cases[] = {
        {"abc\r", 4, GetLineErrorNone, "abc", "abc\r"},
        {"abcd\r", 4, GetLineErrorTooLong, nullptr, "abcd\r"},
        {"ab\x08x\r", 8, GetLineErrorNone, "ax", "ab\b \bx\r"},
        {"\x7f\x7fz\r", 8, GetLineErrorNone, "z", "z\r"},
        {"ab\x03", 8, GetLineErrorInterrupt, nullptr, "ab"},
        {"ab\x04", 8, GetLineErrorEOF, nullptr, "ab"},
        {"ab", 8, GetLineErrorEOF, nullptr, "ab"},
        {"a\xc3\xa9" "b\r", 8, GetLineErrorNone, "ab", "ab\r"},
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
