// The "js" command: runs a script file as a module, or a read-eval-print loop, in the runner, with
// the script's console on the shell.
#include "cli_command_js.h"

#include "js_runner.h"

#include <cli/args.h>
#include <containers/pipe.h>
#include <toolbox/argparse.h>
#include <toolbox/get_line.h>

#include <core/kernel.h>
#include <core/record.h>

#include <string>

#include <print/firmware_stdio.h>

namespace {

constexpr const char* kDefaultAppId = "app.kivo.cli";
constexpr size_t kHeapSize = 0x18000;
constexpr size_t kLineLengthMax = 200;
// How often a wait for the script looks for Ctrl+C or a closed connection.
constexpr uint32_t kWaitSliceMs = 100;

struct JsCliParams {
    std::string script_path; // empty: the REPL
    std::string app_id; // empty: the default
    bool has_script = false;
    bool has_app_id = false;
    bool abort_scripts = false;
    bool help = false;
    bool extra = false; // a second file name
};

void on_option(char opt, const char* optarg, void* context) {
    auto* params = static_cast<JsCliParams*>(context);
    switch(opt) {
    case 'h':
        params->help = true;
        break;
    case 'i':
        params->has_app_id = true;
        params->app_id = optarg ? optarg : "";
        break;
    case 'k':
        params->abort_scripts = true;
        break;
    case 0:
        if(params->has_script) params->extra = true;
        params->has_script = true;
        params->script_path = optarg ? optarg : "";
        break;
    default:
        params->help = true;
        break;
    }
}

void print_usage() {
    printf("Usage: js [-i app_id] [filename]\r\n");
    printf("       js -k\r\n");
    printf("       js -h\r\n");
}

// The script's console on the shell pipe (called on the app thread).
void js_console_cb(JsRunnerConsoleSeverity severity, const char* text, size_t length,
                   JsRunnerConsoleSeparator separator, void* context) {
    auto* pipe = static_cast<PipeSide*>(context);
    static const char* const kPrefix[] = {"", "\033[1;32m", "\033[1;33m", "\033[1;31m"};
    std::string out = kPrefix[severity];
    out.append(text, length);
    if(severity != JsRunnerConsoleSeverityLog) out += "\033[0m";
    if(separator == JsRunnerConsoleSeparatorSpace) out += " ";
    if(separator == JsRunnerConsoleSeparatorNewline) out += "\r\n";
    pipe_send(pipe, out.data(), out.size());
}

void on_file_event(const JsRunnerEvent* event, void* context) {
    auto* pipe = static_cast<PipeSide*>(context);
    if(event->type != JsRunnerEventTypeScriptFinished || event->error == JsRunnerErrorNone) return;
    const std::string text = std::string("Error running script: ") + js_runner_get_error_message(event->error) + "\r\n";
    pipe_send(pipe, text.data(), text.size());
}

// Waits until the run is over; Ctrl+C or a closed connection aborts it first.
void wait_for(JsRunnerExecutionHandle* run, PipeSide* pipe) {
    bool aborted = false;
    while(js_runner_join(run, orvo_ms_to_ticks(kWaitSliceMs)) == JsRunnerErrorTimeout) {
        if(!aborted && cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
            js_runner_abort(run);
            aborted = true;
        }
    }
}

void print_banner() {
    const char* orange = "\033[38;2;255;130;0m";
    const char* red = "\033[91m";
    const char* green = "\033[92m";
    const char* white = "\033[97m";
    printf("%s+------------------------------------+\r\n", orange);
    printf("|  %s _    _%s                            %s|\r\n", red, green, orange);
    printf("|  %s| | _(_)%s__   _____               %s|\r\n", red, green, orange);
    printf("|  %s| |/ / |%s \\ \\ / / _ \\   %s> REPL    %s|\r\n", red, green, white, orange);
    printf("|  %s|   <| |%s  \\ V / (_) |            %s|\r\n", red, green, orange);
    printf("|  %s|_|\\_\\_|%s   \\_/ \\___/             %s|\r\n", red, green, orange);
    printf("+------------------------------------+\r\n");
    printf("\r\n");
    printf("%sType 'exit' to exit.\033[0m\r\n", white);
}

void run_repl(JsRunnerContextHandle* context, PipeSide* pipe) {
    print_banner();
    bool prompt = true;
    for(;;) {
        if(prompt) {
            printf("JS>: ");
            fflush(stdout);
        }
        GetLineResult line = get_line(kLineLengthMax + 1);
        if(line.error == GetLineErrorTooLong) {
            printf("\r\nToo long\r\n");
            prompt = false;
            continue;
        }
        if(line.error != GetLineErrorNone) break;
        printf("\r\n");
        const std::string text = orvo_string_get_cstr(line.line);
        orvo_string_free(line.line);
        if(text == "exit") break;
        if(text.empty()) {
            prompt = false;
            continue;
        }
        prompt = true;
        JsRunnerRunResult run = js_runner_run_snippet(context, text.c_str(), true, nullptr, nullptr);
        if(run.error != JsRunnerErrorNone) {
            printf("Error: %s\r\n", js_runner_get_error_message(run.error));
            continue;
        }
        wait_for(run.handle, pipe);
    }
}

} // namespace

extern "C" void cli_command_js(PipeSide* pipe, OrvoString* args, void* context) {
    (void)context;
    JsCliParams params;
    const bool parsed = parse_args(args, "hi:k", on_option, &params);
    if(!parsed || params.help || params.extra || (params.abort_scripts && (params.has_app_id || params.has_script))) {
        print_usage();
        return;
    }
    auto* runner = static_cast<JsRunner*>(orvo_record_open(RECORD_JS_RUNNER));
    if(params.abort_scripts) {
        js_runner_abort_all(runner);
        orvo_record_close(RECORD_JS_RUNNER);
        return;
    }
    const std::string app_id = params.has_app_id ? params.app_id : kDefaultAppId;
    JsRunnerContextInitResult init = js_runner_context_alloc(runner, app_id.c_str(), kHeapSize, js_console_cb, pipe);
    if(init.error != JsRunnerErrorNone) {
        printf("Error allocating JS context: %s\r\n", js_runner_get_error_message(init.error));
        orvo_record_close(RECORD_JS_RUNNER);
        return;
    }
    if(params.has_script) {
        JsRunnerRunResult run = js_runner_run(init.handle, params.script_path.c_str(), on_file_event, pipe);
        if(run.error != JsRunnerErrorNone) {
            printf("Error running script: %s\r\n", js_runner_get_error_message(run.error));
        } else {
            wait_for(run.handle, pipe);
        }
    } else {
        run_repl(init.handle, pipe);
    }
    js_runner_context_free(init.handle);
    orvo_record_close(RECORD_JS_RUNNER);
}
