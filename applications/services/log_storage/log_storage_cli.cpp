// The console command "log_dump [-h] [path]".
#include "log_storage.h"

#include <cli/args.h>
#include <core/record.h>

#include <print/firmware_stdio.h>

#include <cstring>
#include <string>

namespace {

// Parses the command's words, then either prints the help or asks the log storage service for a
// dump and reports the result. Help and a surplus argument both return before the record is
// opened, so neither writes a file.
void print_help() {
    printf("Usage: log_dump [-h] [path]\r\n");
    printf("Dump captured logs to <path>, or " LOG_STORAGE_DEFAULT_DUMP_PATH " if omitted.\r\n");
    printf("  -h, --help    Show this help message\r\n");
}

} // namespace

extern "C" void log_storage_cli_command_entry(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)context;
    OrvoString* word = orvo_string_alloc();
    std::string path;
    bool help = false;
    while(!help && args_read_string_and_trim(args, word)) {
        const char* w = orvo_string_get_cstr(word);
        if(strcmp(w, "-h") == 0 || strcmp(w, "--help") == 0) {
            help = true;
        } else if(path.empty()) {
            // Copied because w points into word, which the next read refills and which is freed
            // before the path is used.
            path = w;
        } else {
            printf("Unexpected argument: %s\r\n", w);
            // Ends the loop too: with "/ext/a.txt /ext/b.txt" not even the first path is written.
            help = true;
        }
    }
    orvo_string_free(word);
    if(help) {
        print_help();
        return;
    }
    auto* storage = static_cast<LogStorage*>(orvo_record_open(RECORD_LOG_STORAGE));
    const bool ok = log_storage_dump(storage, path.empty() ? nullptr : path.c_str());
    orvo_record_close(RECORD_LOG_STORAGE);
    if(ok) {
        printf("Log successfully saved to %s.\r\n", path.empty() ? LOG_STORAGE_DEFAULT_DUMP_PATH : path.c_str());
    } else {
        printf("Failed to save log.\r\n");
    }
}
