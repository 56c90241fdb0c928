// Command shell: welcome text, prompt, ANSI key decoding, line editing with history, Tab completion of
// command names, notifications from other threads, and the command runner.
#include "cli_shell.h"

#include "cli_ansi.h"
#include "cli_registry_internal.h"

#include <toolbox/utf8_cut.h>
#include <core/check.h>
#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/message_queue.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/thread.h>
#include <toolbox/api_lock.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstring>
#include <string>
#include <vector>

#include <print/firmware_stdio.h>

#define TAG "CliShell"

namespace {

// The registered command lock (the loader's), read by every shell.
std::mutex g_command_lock_mutex;
CliShellCommandLock g_command_lock{};

CliShellCommandLock command_lock() {
    std::lock_guard<std::mutex> guard(g_command_lock_mutex);
    return g_command_lock;
}

constexpr size_t kShellStack = 4096;
constexpr uint32_t kApiQueueSize = 4;
constexpr uint32_t kAnsiTimeoutMs = 10;
constexpr size_t kHistoryDepth = 10;
// Longest line the editor holds. The terminal is outside input: a client that never sends Enter
// must not grow the line without bound. Further characters ring the bell.
constexpr size_t kMaxLineLength = 4096;
constexpr size_t kPromptNewCut = 30;
constexpr size_t kPromptRedrawCut = 63;
constexpr size_t kCompletionColumns = 3;
constexpr size_t kCompletionWidth = 30;
constexpr const char* kTrim = " \r\n\t";

typedef enum {
    CliShellApiRequestTypeNotification = 0,
} CliShellApiRequestType;

struct CliShellApiRequest {
    CliShellApiRequestType type;
    OrvoApiLock api_lock;
    OrvoString* notification;
};

std::string trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(kTrim);
    if(begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(kTrim) - begin + 1);
}

/** Word classes of Ctrl+Left/Right and Ctrl+W. */
int char_class(char c) {
    if((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') return 0;
    if(c == ' ') return 1;
    return 2;
}

void out(const std::string& text) {
    printf("%s", text.c_str());
}

std::string format(const char* fmt, size_t a) {
    char buffer[32];
    snprintf(buffer, sizeof(buffer), fmt, a);
    return buffer;
}

std::string padded(const std::string& name) {
    char buffer[128];
    snprintf(buffer, sizeof(buffer), "%-30s", name.c_str());
    return buffer;
}

} // namespace

struct CliShellLine {
    std::vector<std::string> history; // [0] the line being edited, then earlier commands, newest first
    size_t history_position = 0;
    size_t line_position = 0;
    bool about_to_exit = false;
};

struct CliShellCompletions {
    std::vector<std::string> variants;
    size_t selected = 0;
    bool is_displaying = false;
    size_t segment_start = 0;
    size_t segment_length = 0;
};

struct CliShell {
    CliShellMotd motd;
    void* callback_context;
    bool free_pipe_on_exit;
    CliRegistry* registries[2];
    CliCommandExternalConfig ext_config;
    OrvoThread* thread;
    std::string prompt;
    bool has_prompt;
    OrvoMessageQueue* api_queue;
    OrvoEventLoop* event_loop;
    CliAnsiParser* ansi_parser;
    OrvoEventLoopTimer* ansi_parsing_timer;
    CliShellCompletions completions;
    CliShellLine line;
    PipeSide* pipe;
    // Requests are taken only while the shell's loop runs; the lock keeps a late request from
    // slipping in after the final drain.
    std::mutex request_mutex;
    bool accepting_requests;
    std::atomic<int> running_commands{0}; // nested runs too; read by other threads (the TCP shell's eviction)
};

namespace {

// ---- Prompt and line ----------------------------------------------------------------------------

std::string formatted_prompt(CliShell* shell, size_t cut) {
    std::string prompt = shell->prompt + ">: ";
    utf8_cut(prompt, cut);
    return prompt;
}

size_t prompt_length(CliShell* shell) {
    return formatted_prompt(shell, kPromptRedrawCut).size();
}

std::string& shown_line(CliShell* shell) {
    return shell->line.history[shell->line.history_position];
}

void print_prompt(CliShell* shell) {
    out("\r\n" + formatted_prompt(shell, kPromptNewCut));
    fflush(stdout);
}

size_t cursor_column(CliShell* shell) {
    return prompt_length(shell) + shell->line.line_position + 1;
}

/** Before a change a shown history line becomes the line being edited. */
void prepare_edit(CliShell* shell) {
    CliShellLine& line = shell->line;
    if(line.history_position > 0) {
        line.history[0] = line.history[line.history_position];
        line.history_position = 0;
    }
    line.line_position = std::min(line.line_position, line.history[0].size());
}

// ---- Completions --------------------------------------------------------------------------------

void collect_names(CliShell* shell, const std::string& prefix, std::vector<std::string>& names) {
    for(CliRegistry* registry : shell->registries) {
        cli_registry_lock(registry);
        for(const auto& [name, command] : cli_registry_get_commands(registry)->map) {
            if(name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
        }
        cli_registry_unlock(registry);
    }
}

void completions_render(CliShell* shell) {
    CliShellCompletions& c = shell->completions;
    std::string text = "\n\r";
    size_t line_ends = 0;
    if(c.variants.empty()) {
        text += "\033[31mno completions\033[0m";
    }
    for(size_t i = 0; i < c.variants.size(); i++) {
        if(i == c.selected) {
            text += "\033[7m" + padded(c.variants[i]) + "\033[0m";
        } else {
            text += padded(c.variants[i]);
        }
        if(i % kCompletionColumns == kCompletionColumns - 1) {
            text += "\r\n";
            line_ends++;
        }
    }
    text += "\033[0J";
    text += format("\033[%zuA", line_ends + 1);
    text += format("\033[%zuG", cursor_column(shell));
    out(text);
}

/** Finds the command word before the cursor; false when the cursor is in the arguments. */
bool completion_segment(CliShell* shell, size_t* start, size_t* length) {
    const std::string& text = shown_line(shell);
    size_t cursor = std::min(shell->line.line_position, text.size());
    size_t begin = 0;
    while(begin < cursor && text[begin] == ' ') begin++;
    if(text.find(' ', begin) < cursor) return false;
    *start = begin;
    *length = cursor - begin;
    return true;
}

void completions_insert(CliShell* shell) {
    CliShellCompletions& c = shell->completions;
    if(c.variants.empty()) return;
    std::string& text = shown_line(shell);
    const std::string& candidate = c.variants[c.selected];
    size_t start = std::min(c.segment_start, text.size());
    size_t length = std::min(c.segment_length, text.size() - start);
    text.replace(start, length, candidate);
    long moved =
        static_cast<long>(shell->line.line_position) + static_cast<long>(candidate.size()) - static_cast<long>(length);
    shell->line.line_position = std::min(static_cast<size_t>(std::max(moved, 0L)), text.size());
    std::string redraw = format("\033[%zuG", prompt_length(shell) + 1) + text + "\033[0K";
    if(shell->line.line_position != text.size()) redraw += format("\033[%zuG", cursor_column(shell));
    out(redraw);
}

void completions_close(CliShell* shell) {
    CliShellCompletions& c = shell->completions;
    orvo_check(c.is_displaying);
    out(format("\033[%zuG", prompt_length(shell) + shown_line(shell).size() + 1) + "\033[0J" +
        format("\033[%zuG", cursor_column(shell)));
    c.is_displaying = false;
    c.variants.clear();
}

void completions_open(CliShell* shell) {
    CliShellCompletions& c = shell->completions;
    orvo_check(!c.is_displaying);
    c.variants.clear();
    c.selected = 0;
    size_t start = 0, length = 0;
    if(completion_segment(shell, &start, &length)) {
        c.segment_start = start;
        c.segment_length = length;
        collect_names(shell, shown_line(shell).substr(start, length), c.variants);
    }
    if(c.variants.size() == 1) {
        completions_insert(shell);
        c.variants.clear();
        return;
    }
    c.is_displaying = true;
    completions_render(shell);
}

void completions_draw_entry(CliShell* shell, size_t index, bool selected) {
    CliShellCompletions& c = shell->completions;
    size_t row = index / kCompletionColumns;
    size_t column = index % kCompletionColumns;
    std::string text = format("\033[%zuB", row + 1) + format("\033[%zuG", kCompletionWidth * column + 1);
    text += selected ? "\033[7m" + padded(c.variants[index]) + "\033[0m" : padded(c.variants[index]);
    text += format("\033[%zuA", row + 1);
    out(text);
}

void completions_move(CliShell* shell, CliKey key) {
    CliShellCompletions& c = shell->completions;
    const long n = static_cast<long>(c.variants.size());
    if(n == 0) return;
    const long cols = kCompletionColumns;
    long index = static_cast<long>(c.selected);
    long column = index % cols;
    auto bottom_of = [&](long col) {
        long last = ((n - 1 - col) / cols) * cols + col;
        return last;
    };
    switch(key) {
    case CliKeyLeft:
        index--;
        break;
    case CliKeyRight:
        index++;
        break;
    case CliKeyDown:
        index += cols;
        if(index >= n) {
            column++;
            index = (column >= cols || column >= n) ? 0 : column;
        }
        break;
    case CliKeyUp:
        index -= cols;
        if(index < 0) {
            column--;
            if(column < 0) column = std::min(cols, n) - 1;
            index = bottom_of(column);
        }
        break;
    default:
        return;
    }
    if(index < 0) index = n - 1;
    if(index >= n) index = 0;
    if(static_cast<size_t>(index) == c.selected) return;
    completions_draw_entry(shell, c.selected, false);
    c.selected = static_cast<size_t>(index);
    completions_draw_entry(shell, c.selected, true);
    out("\033[1G" + format("\033[%zuG", prompt_length(shell) + shown_line(shell).size() + 1));
    shell->line.line_position = shown_line(shell).size();
}

bool completions_handle(CliShell* shell, CliKeyCombo combo) {
    CliShellCompletions& c = shell->completions;
    if(combo.modifiers == CliModKeyNo) {
        switch(combo.key) {
        case CliKeyCR:
            if(!c.is_displaying) return false;
            completions_insert(shell);
            completions_close(shell);
            return true;
        case CliKeyUp:
        case CliKeyDown:
        case CliKeyLeft:
        case CliKeyRight:
            if(!c.is_displaying) return false;
            completions_move(shell, combo.key);
            return true;
        case CliKeyTab:
            if(c.is_displaying) {
                completions_move(shell, CliKeyRight);
            } else {
                completions_open(shell);
            }
            return true;
        case CliKeyEsc:
            if(!c.is_displaying) return false;
            completions_close(shell);
            return true;
        default:
            break;
        }
    }
    if(c.is_displaying) completions_close(shell);
    return false;
}

// ---- Line editor --------------------------------------------------------------------------------

void line_enter(CliShell* shell);

void line_insert(CliShell* shell, char ch) {
    prepare_edit(shell);
    CliShellLine& line = shell->line;
    std::string& text = line.history[0];
    if(text.size() >= kMaxLineLength) {
        printf("%c", CliKeyBell);
        return;
    }
    if(line.line_position == text.size()) {
        text.push_back(ch);
        printf("%c", ch);
    } else {
        text.insert(text.begin() + static_cast<long>(line.line_position), ch);
        printf("\033[4h%c\033[4l", ch);
    }
    line.line_position++;
}

void line_backspace(CliShell* shell) {
    prepare_edit(shell);
    CliShellLine& line = shell->line;
    std::string& text = line.history[0];
    if(line.line_position == 0) {
        printf("%c", CliKeyBell);
        return;
    }
    text.erase(line.line_position - 1, 1);
    line.line_position--;
    std::string rest = text.substr(line.line_position);
    out("\033[1D" + rest + "\033[0K");
    if(!rest.empty()) out(format("\033[%zuD", rest.size()));
}

/** Start of the run of same-class characters before `position`. */
size_t run_start_before(const std::string& text, size_t position) {
    if(position == 0) return 0;
    int cls = char_class(text[position - 1]);
    while(position > 0 && char_class(text[position - 1]) == cls) position--;
    return position;
}

size_t run_end_after(const std::string& text, size_t position) {
    if(position >= text.size()) return text.size();
    int cls = char_class(text[position]);
    while(position < text.size() && char_class(text[position]) == cls) position++;
    return position;
}

void line_ctrl_w(CliShell* shell) {
    prepare_edit(shell);
    CliShellLine& line = shell->line;
    std::string& text = line.history[0];
    size_t start = run_start_before(text, line.line_position);
    if(start == line.line_position) return;
    text.erase(start, line.line_position - start);
    line.line_position = start;
    out(format("\033[%zuG", cursor_column(shell)) + text.substr(start) + "\033[0K" +
        format("\033[%zuG", cursor_column(shell)));
}

void line_move_to(CliShell* shell, size_t position) {
    shell->line.line_position = position;
    out(format("\033[%zuG", cursor_column(shell)));
}

void line_redraw_history(CliShell* shell) {
    shell->line.line_position = shown_line(shell).size();
    out("\033[1G" + formatted_prompt(shell, kPromptRedrawCut) + shown_line(shell) + "\033[0K");
}

bool line_handle(CliShell* shell, CliKeyCombo combo) {
    CliShellLine& line = shell->line;
    std::string& text = shown_line(shell);
    line.line_position = std::min(line.line_position, text.size());

    if(combo.modifiers == CliModKeyCtrl) {
        if(combo.key == CliKeyLeft) {
            line_move_to(shell, run_start_before(text, line.line_position));
            return true;
        }
        if(combo.key == CliKeyRight) {
            line_move_to(shell, run_end_after(text, line.line_position));
            return true;
        }
        return false;
    }
    if(combo.modifiers != CliModKeyNo) return false;

    switch(combo.key) {
    case CliKeyETX:
        line.history[0].clear();
        line.history_position = 0;
        line.line_position = 0;
        out("^C");
        print_prompt(shell);
        return true;
    case CliKeyEOT: {
        line.about_to_exit = true;
        out("^D");
        OrvoString* exit_line = orvo_string_alloc_set_str("exit");
        cli_shell_execute_command(shell, exit_line);
        orvo_string_free(exit_line);
        return true;
    }
    case CliKeyCR:
        line_enter(shell);
        return true;
    case CliKeyUp:
        if(line.history_position + 1 < line.history.size()) {
            line.history_position++;
            line_redraw_history(shell);
        }
        return true;
    case CliKeyDown:
        if(line.history_position > 0) {
            line.history_position--;
            line_redraw_history(shell);
        }
        return true;
    case CliKeyLeft:
        if(line.line_position > 0) {
            line.line_position--;
            out("\033[1D");
        }
        return true;
    case CliKeyRight:
        if(line.line_position < text.size()) {
            line.line_position++;
            out("\033[1C");
        }
        return true;
    case CliKeyHome:
        line_move_to(shell, 0);
        return true;
    case CliKeyEnd:
        line_move_to(shell, text.size());
        return true;
    case CliKeyBackspace:
    case CliKeyDEL:
        line_backspace(shell);
        return true;
    case CliKeyFF:
        out("\033[2J\033[3J\033[1;1H" + formatted_prompt(shell, kPromptRedrawCut) + text +
            format("\033[%zuG", cursor_column(shell)));
        return true;
    case CliKeyETB:
        line_ctrl_w(shell);
        return true;
    default:
        if(combo.key >= 0x20 && combo.key <= 0x7E) {
            line_insert(shell, static_cast<char>(combo.key));
            return true;
        }
        return false;
    }
}

void line_enter(CliShell* shell) {
    CliShellLine& line = shell->line;
    std::string command = trimmed(shown_line(shell));
    if(command.empty()) {
        line.history[0].clear();
        line.history_position = 0;
        line.line_position = 0;
        print_prompt(shell);
        return;
    }
    if(line.history_position == 0) {
        for(size_t i = 1; i < line.history.size(); i++) {
            if(line.history[i] == command) {
                line.history_position = i;
                break;
            }
        }
    }
    if(line.history_position > 0) {
        line.history.erase(line.history.begin() + static_cast<long>(line.history_position));
    }
    line.history[0] = command;
    if(line.history.size() == kHistoryDepth) line.history.pop_back();
    line.history.insert(line.history.begin(), std::string());
    line.history_position = 0;
    line.line_position = 0;

    out("\r\n");
    OrvoString* text = orvo_string_alloc_set_str(command.c_str());
    cli_shell_execute_command(shell, text);
    orvo_string_free(text);
    if(line.about_to_exit) return;
    print_prompt(shell);
}

void dispatch(CliShell* shell, CliKeyCombo combo) {
    if(combo.key == CliKeyUnrecognized) return;
    if(!completions_handle(shell, combo)) line_handle(shell, combo);
    fflush(stdout);
}

// ---- Pipe and event loop ------------------------------------------------------------------------

void on_data_arrived(PipeSide* pipe, void* context);
void on_pipe_broken(PipeSide* pipe, void* context);

void install_pipe(CliShell* shell) {
    pipe_install_as_stdio(shell->pipe);
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, on_data_arrived, static_cast<OrvoEventLoopEvent>(0));
    pipe_set_broken_callback(shell->pipe, on_pipe_broken, static_cast<OrvoEventLoopEvent>(0));
}

void detach_pipe(CliShell* shell) {
    pipe_detach_from_event_loop(shell->pipe);
    orvo_thread_set_stdout_callback(nullptr, nullptr);
    orvo_thread_set_stdin_callback(nullptr, nullptr);
}

void stop_if_drained(CliShell* shell) {
    if(pipe_state(shell->pipe) == PipeStateBroken && pipe_bytes_available(shell->pipe) == 0) {
        orvo_event_loop_stop(shell->event_loop);
    }
}

void on_data_arrived(PipeSide* pipe, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    if(pipe_bytes_available(pipe) == 0) {
        stop_if_drained(shell);
        return;
    }
    orvo_event_loop_timer_start(shell->ansi_parsing_timer, kAnsiTimeoutMs);
    char c = 0;
    orvo_check(orvo_thread_stdin_read(&c, 1, OrvoWaitForever) == 1);
    CliAnsiParserResult result = cli_ansi_parser_feed(shell->ansi_parser, c);
    if(result.is_done) dispatch(shell, result.result);
    stop_if_drained(shell);
}

void on_pipe_broken(PipeSide* pipe, void* context) {
    (void)pipe;
    stop_if_drained(static_cast<CliShell*>(context));
}

void on_ansi_timeout(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    CliAnsiParserResult result = cli_ansi_parser_feed_timeout(shell->ansi_parser);
    if(result.is_done) dispatch(shell, result.result);
}

void print_notification(CliShell* shell, OrvoString* text) {
    std::string body = orvo_string_get_cstr(text);
    std::string tag = shell->has_prompt ? shell->prompt : "notification";
    std::string output = "\033[1G";
    size_t start = 0;
    while(true) {
        size_t end = body.find("\r\n", start);
        std::string piece = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        output += "\033[96m[" + tag + "]\033[0m " + piece + "\033[0m\033[0K\r\n";
        if(end == std::string::npos) break;
        start = end + 2;
    }
    output += "\033[1G" + formatted_prompt(shell, kPromptRedrawCut) + shown_line(shell) + "\033[0K" +
              format("\033[%zuG", cursor_column(shell));
    out(output);
    if(shell->completions.is_displaying) completions_render(shell);
    fflush(stdout);
}

void on_api_request(OrvoEventLoopObject* object, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    CliShellApiRequest request{};
    if(orvo_message_queue_get(static_cast<OrvoMessageQueue*>(object), &request, 0) != OrvoStatusOk) return;
    if(request.type == CliShellApiRequestTypeNotification) print_notification(shell, request.notification);
    api_lock_unlock(request.api_lock);
}

// ---- Built-ins ----------------------------------------------------------------------------------

void cli_command_help(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)args;
    auto* shell = static_cast<CliShell*>(context);
    std::string text = "Available commands:\r\n\033[32m";
    size_t count = 0;
    for(CliRegistry* registry : shell->registries) {
        cli_registry_lock(registry);
        for(const auto& [name, command] : cli_registry_get_commands(registry)->map) {
            text += padded(name);
            if(++count % kCompletionColumns == 0) text += "\r\n";
        }
        cli_registry_unlock(registry);
    }
    text += "\033[0m\r\nFind out more: ";
    text += CLI_MANUAL_URL;
    out(text);
}

void cli_command_exit(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)args;
    auto* shell = static_cast<CliShell*>(context);
    shell->line.about_to_exit = true;
    orvo_event_loop_stop(shell->event_loop);
}

// ---- Command threads ----------------------------------------------------------------------------

struct CommandRun {
    CliRegistryCommand command;
    PipeSide* pipe;
    OrvoString* args;
};

int32_t command_thread(void* context) {
    auto* run = static_cast<CommandRun*>(context);
    if(!(run->command.flags & CliCommandFlagDontAttachStdio)) pipe_install_as_stdio(run->pipe);
    run->command.execute_callback(run->pipe, run->args, run->command.context);
    fflush(stdout);
    return 0;
}

// ---- Shell thread -------------------------------------------------------------------------------

int32_t shell_thread(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    if(pipe_state(shell->pipe) == PipeStateBroken) {
        if(shell->free_pipe_on_exit) pipe_free(shell->pipe);
        return 0;
    }

    CliRegistry* builtins = cli_registry_alloc();
    cli_registry_add_command(builtins, "help", CliCommandFlagUseShellThread, cli_command_help, shell);
    cli_registry_add_command(builtins, "?", CliCommandFlagUseShellThread, cli_command_help, shell);
    cli_registry_add_command(builtins, "exit", CliCommandFlagUseShellThread, cli_command_exit, shell);
    shell->registries[1] = builtins;

    shell->line = CliShellLine{};
    shell->line.history.push_back(std::string());
    shell->completions = CliShellCompletions{};
    shell->ansi_parser = cli_ansi_parser_alloc();
    shell->event_loop = orvo_event_loop_alloc();
    shell->ansi_parsing_timer =
        orvo_event_loop_timer_alloc(shell->event_loop, on_ansi_timeout, OrvoEventLoopTimerTypeOnce, shell);
    orvo_event_loop_subscribe_message_queue(shell->event_loop, shell->api_queue, OrvoEventLoopEventIn, on_api_request,
                                            shell);
    install_pipe(shell);

    {
        std::lock_guard<std::mutex> lock(shell->request_mutex);
        shell->accepting_requests = true;
    }
    ORVO_LOG_D(TAG, "Started");
    shell->motd(shell->callback_context);
    print_prompt(shell);
    orvo_event_loop_run(shell->event_loop);
    ORVO_LOG_D(TAG, "Stopped");
    fflush(stdout);

    // Requests that arrived after the loop stopped are answered so that no caller waits for ever.
    {
        std::lock_guard<std::mutex> lock(shell->request_mutex);
        shell->accepting_requests = false;
        CliShellApiRequest request{};
        while(orvo_message_queue_get(shell->api_queue, &request, 0) == OrvoStatusOk) {
            api_lock_unlock(request.api_lock);
        }
    }

    orvo_event_loop_unsubscribe(shell->event_loop, shell->api_queue);
    detach_pipe(shell);
    orvo_event_loop_timer_free(shell->ansi_parsing_timer);
    shell->ansi_parsing_timer = nullptr;
    orvo_event_loop_free(shell->event_loop);
    shell->event_loop = nullptr;
    cli_ansi_parser_free(shell->ansi_parser);
    shell->ansi_parser = nullptr;
    shell->registries[1] = nullptr;
    cli_registry_free(builtins);
    if(shell->free_pipe_on_exit) pipe_free(shell->pipe);
    return 0;
}

} // namespace

CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config) {
    orvo_check(motd);
    orvo_check(pipe);
    orvo_check(registry);
    void* memory = orvo_malloc(sizeof(CliShell));
    auto* shell = new(memory) CliShell{};
    shell->motd = motd;
    shell->callback_context = context;
    shell->pipe = pipe;
    shell->registries[0] = registry;
    if(ext_config) shell->ext_config = *ext_config;
    shell->api_queue = orvo_message_queue_alloc(kApiQueueSize, sizeof(CliShellApiRequest));
    shell->thread = orvo_thread_alloc_ex("CliShell", kShellStack, shell_thread, shell);
    return shell;
}

void cli_shell_free(CliShell* shell) {
    orvo_check(shell);
    orvo_message_queue_free(shell->api_queue);
    orvo_thread_free(shell->thread);
    shell->~CliShell();
    orvo_free(shell);
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
    orvo_check(shell);
    orvo_check(orvo_thread_get_state(shell->thread) == OrvoThreadStateStopped);
    shell->has_prompt = prompt != nullptr;
    shell->prompt = prompt ? prompt : "";
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
    orvo_check(shell);
    orvo_check(orvo_thread_get_state(shell->thread) == OrvoThreadStateStopped);
    shell->free_pipe_on_exit = true;
}

const char* cli_shell_get_prompt(CliShell* shell) {
    orvo_check(shell);
    return shell->has_prompt ? shell->prompt.c_str() : nullptr;
}

void cli_shell_start(CliShell* shell) {
    orvo_check(shell);
    orvo_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
    orvo_check(shell);
    orvo_thread_join(shell->thread);
}

void cli_shell_notification_print(CliShell* shell, OrvoString* text) {
    orvo_check(shell);
    orvo_check(text);
    CliShellApiRequest request = {
        .type = CliShellApiRequestTypeNotification,
        .api_lock = api_lock_alloc_locked(),
        .notification = text,
    };
    {
        std::lock_guard<std::mutex> lock(shell->request_mutex);
        if(!shell->accepting_requests) {
            ORVO_LOG_D(TAG, "Shell not running, notification dropped");
            api_lock_free(request.api_lock);
            return;
        }
        if(orvo_message_queue_put(shell->api_queue, &request, 0) != OrvoStatusOk) {
            ORVO_LOG_W(TAG, "Notification queue full, notification dropped");
            api_lock_free(request.api_lock);
            return;
        }
    }
    api_lock_wait_unlock_and_free(request.api_lock);
}

void cli_shell_execute_command(CliShell* shell, OrvoString* line) {
    orvo_check(shell);
    orvo_check(line);
    std::string text = orvo_string_get_cstr(line);
    size_t space = text.find(' ');
    std::string name = text.substr(0, space);
    std::string arguments = space == std::string::npos ? std::string() : text.substr(space + 1);

    const CliShellCommandLock lock = command_lock();

    OrvoString* name_string = orvo_string_alloc_set_str(name.c_str());
    CliRegistryCommand command{};
    bool found = false;
    for(CliRegistry* registry : shell->registries) {
        if(registry && cli_registry_get_command(registry, name_string, &command)) {
            found = true;
            break;
        }
    }
    orvo_string_free(name_string);

    bool loader_locked = false;
    bool took_semaphore = false;
    shell->running_commands++;
    do {
        if(!found) {
            printf("\033[31mcould not find command `%s`, try `help`\033[0m", name.c_str());
            break;
        }
        if(command.flags & CliCommandFlagParallelUnsafe) {
            if(lock.lock && !lock.lock(lock.context)) {
                printf("\033[31mthis command cannot be run while an application is open\033[0m");
                break;
            }
            loader_locked = true;
        }
        if(command.flags & CliCommandFlagExclusive) {
            if(orvo_semaphore_acquire(command.run_semaphore, 0) != OrvoStatusOk) {
                printf("\033[31mcommand `%s` can only be run once, try closing other instances of the CLI shell\033[0m",
                       name.c_str());
                break;
            }
            took_semaphore = true;
        }

        OrvoString* args = orvo_string_alloc_set_str(arguments.c_str());
        if(command.flags & CliCommandFlagUseShellThread) {
            command.execute_callback(shell->pipe, args, command.context);
        } else {
            fflush(stdout);
            detach_pipe(shell);
            CommandRun run = {.command = command, .pipe = shell->pipe, .args = args};
            OrvoThread* thread =
                orvo_thread_alloc_ex(name.c_str(), static_cast<uint32_t>(command.stack_depth), command_thread, &run);
            orvo_thread_set_priority(thread, OrvoThreadPriorityNormal);
            orvo_thread_start(thread);
            orvo_thread_join(thread);
            orvo_thread_free(thread);
            install_pipe(shell);
        }
        orvo_string_free(args);
    } while(false);

    // Only the run that took the semaphore gives it back.
    if(took_semaphore) orvo_semaphore_release(command.run_semaphore);
    if(loader_locked && lock.unlock) lock.unlock(lock.context);
    fflush(stdout);
    shell->running_commands--;
}

extern "C" bool cli_shell_is_running_command(CliShell* shell) {
    orvo_check(shell);
    return shell->running_commands.load() > 0;
}

extern "C" void cli_shell_set_command_lock(const CliShellCommandLock* lock) {
    std::lock_guard<std::mutex> guard(g_command_lock_mutex);
    g_command_lock = lock ? *lock : CliShellCommandLock{};
}
