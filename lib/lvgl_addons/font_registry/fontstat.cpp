// The console command "fontstat": the font registry's cache, one row per loaded card font.
#include <cli/args.h>
#include <core/record.h>

#include <string>
#include <vector>

#include "font_registry_internal.h"

#include <print/firmware_stdio.h>

namespace {

// Turns a locked copy of the registry's entries into a text table: each path is cut to a bare font
// name, rows gather in one string while sizes are summed, and the totals are printed ahead of
// them. An argument leads to the usage text instead, without opening the registry.
void fontstat_print_usage(void) {
    printf("Usage: fontstat [options]\r\n");
    printf("Print font registry cache state.\r\n");
    printf("Options:\r\n");
    printf("  -h, --help    Show this help message\r\n");
}

// "/ext/apps_assets/shared/fonts/kivo_bold_10.font" -> "kivo_bold_10".
std::string font_name_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Searching after the directory part is gone keeps a dot in a folder name from cutting the
    // result. Only the last suffix goes, so "a.b.font" gives "a.b".
    const size_t dot = name.find_last_of('.');
    if(dot != std::string::npos) name.erase(dot);
    return name;
}

} // namespace

extern "C" void fontstat_cli_command_entry(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)context;
    orvo_string_trim(args, ARGS_TRIM_CHARS);
    OrvoString* word = orvo_string_alloc();
    const bool has_argument = args_read_string_and_trim(args, word);
    if(has_argument) {
        const char* text = orvo_string_get_cstr(word);
        if(!orvo_string_equal_str(word, "-h") && !orvo_string_equal_str(word, "--help")) {
            printf("Unknown argument: %s\r\n", text);
        }
        fontstat_print_usage();
        orvo_string_free(word);
        return;
    }
    orvo_string_free(word);

    FontRegistry* registry = static_cast<FontRegistry*>(orvo_record_open(RECORD_FONT_REGISTRY));
    // The copy owns its strings, so printing runs without the registry's lock, and loads made
    // meanwhile do not show.
    const std::vector<FontRegistryLoadedFont> fonts = font_registry_snapshot(registry);
    std::string rows;
    size_t total = 0;
    for(const FontRegistryLoadedFont& entry : fonts) {
        // "%-35s %4zu %8zu\r\n", without a limit on the name's length.
        std::string name = font_name_of(entry.key);
        if(name.size() < 35) name.append(35 - name.size(), ' ');
        char numbers[48];
        // Two 20-digit numbers, two spaces, the line end and the terminator take 45 bytes, so 48
        // hold the widest 64-bit row.
        snprintf(numbers, sizeof(numbers), " %4zu %8zu\r\n", entry.references, entry.estimated_memory_size);
        rows += name;
        rows += numbers;
        total += entry.estimated_memory_size;
    }
    printf("Loaded: %zu fonts, %zu bytes\r\n", fonts.size(), total);
    printf("%-35s %4s %8s\r\n", "Font", "Refs", "Size");
    printf("%s", rows.c_str());
    orvo_record_close(RECORD_FONT_REGISTRY);
}
