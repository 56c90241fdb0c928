// The console command "loader": open an application by name, stop the running one.
#include "loader_internal.h"

#include <desktop.h>

#include <cli/args.h>
#include <core/record.h>

#include <print/firmware_stdio.h>

namespace {

void loader_cli_print_usage() {
    printf("Usage:\r\n");
    printf("loader <cmd> <args>\r\n");
    printf("Cmd list:\r\n");
    printf("\topen <Application Name:string>\t - Open application by name\r\n");
    printf("\tkill\t - Kill the current application\r\n");
}

// Trims blanks, tabs and line ends at both ends.
void trim(OrvoString* text) {
    const char* s = orvo_string_get_cstr(text);
    size_t begin = 0;
    size_t end = orvo_string_size(text);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while(begin < end && blank(s[begin])) begin++;
    while(end > begin && blank(s[end - 1])) end--;
    OrvoString* copy = orvo_string_alloc();
    orvo_string_set_n(copy, text, begin, end - begin);
    orvo_string_move(text, copy);
}

void loader_cli_open(Desktop* desktop, OrvoString* args) {
    OrvoString* name = orvo_string_alloc();
    if(!args_read_probably_quoted_string_and_trim(args, name)) {
        printf("No application provided\r\n");
        orvo_string_free(name);
        return;
    }
    trim(args);
    const char* app_args = orvo_string_empty(args) ? nullptr : orvo_string_get_cstr(args);
    // The desktop replaces the running application; a failed start shows through "message".
    if(!desktop_replace_current_app(desktop, orvo_string_get_cstr(name), app_args)) {
        printf("Failed to launch %s", orvo_string_get_cstr(name));
    }
    orvo_string_free(name);
}

void loader_cli_kill(Loader* loader) {
    switch(loader_stop(loader)) {
    case LoaderStatusOk:
        printf("App stopped successfully");
        break;
    case LoaderStatusErrorAppNotRunning:
        printf("No app running");
        break;
    case LoaderStatusErrorNoSignalHandler:
        printf("Failed to stop: update app to support signals");
        break;
    default:
        printf("Failed to stop: unexpected loader status");
        break;
    }
}

} // namespace

extern "C" void loader_cli_command(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)context;
    auto* loader = static_cast<Loader*>(orvo_record_open(RECORD_LOADER));
    auto* desktop = static_cast<Desktop*>(orvo_record_open(RECORD_DESKTOP));
    OrvoString* cmd = orvo_string_alloc();
    if(!args_read_string_and_trim(args, cmd)) {
        loader_cli_print_usage();
    } else if(orvo_string_equal_str(cmd, "open")) {
        loader_cli_open(desktop, args);
    } else if(orvo_string_equal_str(cmd, "kill")) {
        loader_cli_kill(loader);
    } else {
        loader_cli_print_usage();
    }
    orvo_string_free(cmd);
    orvo_record_close(RECORD_DESKTOP);
    orvo_record_close(RECORD_LOADER);
}
