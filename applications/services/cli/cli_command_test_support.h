// Test helpers: run a console command on a firmware thread whose stdio is one end of a pipe and
// collect what it printed. Private to tests.
#pragma once

#include <cli/cli_registry.h>
#include <containers/pipe.h>
#include <core/event_loop_test_support.h>
#include <core/string.h>
#include <core/thread.h>

#include <functional>
#include <string>

namespace cli_test {

/** Runs `body` on a firmware thread whose stdio is one end of a pipe; returns what it printed. The
 * terminal's input (`input`) is waiting in the pipe before the command starts; the terminal hangs up
 * after it when `hang_up` is set. */
inline std::string run(std::function<void(PipeSide*)> body, const std::string& input = "", bool hang_up = false) {
    struct Run {
        std::function<void(PipeSide*)> body;
        PipeSide* pipe;
        static int32_t thread(void* context) {
            auto* self = static_cast<Run*>(context);
            pipe_install_as_stdio(self->pipe);
            self->body(self->pipe);
            orvo_thread_stdout_flush();
            return 0;
        }
    };
    PipeSideBundle bundle = pipe_alloc(1 << 20, 1);
    if(!input.empty()) pipe_send(bundle.alices_side, input.data(), input.size());
    if(hang_up) pipe_close(bundle.alices_side);
    Run r{std::move(body), bundle.bobs_side};
    OrvoThread* thread = orvo_thread_alloc_ex("CommandTest", 32 * 1024, &Run::thread, &r);
    orvo_thread_set_appid(thread, "tests");
    orvo_thread_start(thread);
    orvo::test::wait_stopped(thread);
    orvo_thread_free(thread);
    std::string text(pipe_bytes_available(bundle.alices_side), '\0');
    pipe_receive(bundle.alices_side, text.data(), text.size());
    pipe_free(bundle.alices_side);
    pipe_free(bundle.bobs_side);
    return text;
}

/** Runs one command callback with `args` as its argument text. */
inline std::string command(CliCommandExecuteCallback callback, const std::string& args, const std::string& input = "",
                           bool hang_up = false) {
    return run(
        [&](PipeSide* pipe) {
            OrvoString* a = orvo_string_alloc_set_str(args.c_str());
            callback(pipe, a, nullptr);
            orvo_string_free(a);
        },
        input, hang_up);
}

} // namespace cli_test
