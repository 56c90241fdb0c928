// The console command "status_lights <red> <green> <blue>": a static colour on the status lights.
#include "status_lights_internal.h"

#include <cli/args.h>
#include <core/record.h>

#include <cerrno>
#include <cstdlib>

#include <print/firmware_stdio.h>

namespace {

// Turns three decimal words into one static-colour request to the status lights service. The
// command reads red, green and blue from the front of the argument string in that order, and opens
// the service record only once all three are valid.
void status_lights_cli_print_usage() {
    printf("Usage:\r\n");
    printf("status_lights <0-255> <0-255> <0-255>\r\n");
}

// One decimal word of 0..255; false for anything else (signs, letters, a missing word).
bool status_lights_cli_read_channel(OrvoString* args, uint8_t* value) {
    OrvoString* word = orvo_string_alloc();
    bool ok = args_read_string_and_trim(args, word);
    if(ok) {
        const char* text = orvo_string_get_cstr(word);
        char* end = nullptr;
        errno = 0;
        const long number = std::strtol(text, &end, 10);
        // strtol itself accepts leading signs and stops at the first non-digit, hence the tests on
        // the first character and on the end: "-1", "12a" and "256" fail, "007" gives 7.
        ok = text[0] >= '0' && text[0] <= '9' && *end == '\0' && errno == 0 && number <= 255;
        if(ok) *value = static_cast<uint8_t>(number);
    }
    orvo_string_free(word);
    return ok;
}

} // namespace

extern "C" void status_lights_cli_command(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)context;
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    orvo_string_trim(args, ARGS_TRIM_CHARS);
    // Reading stops at the first bad word, and text left after the third also leads to the usage
    // message.
    if(!status_lights_cli_read_channel(args, &red) || !status_lights_cli_read_channel(args, &green) ||
       !status_lights_cli_read_channel(args, &blue) || !orvo_string_empty(args)) {
        status_lights_cli_print_usage();
        return;
    }
    auto* status_lights = static_cast<StatusLights*>(orvo_record_open(RECORD_STATUS_LIGHTS));
    const Color color = {.b = blue, .g = green, .r = red, .a = 255};
    if(status_lights_run_preset(status_lights, StatusLightsPresetStaticColor, color) != StatusLightsStatusOk) {
        printf("Failed to set status lights color\r\n");
    }
    orvo_record_close(RECORD_STATUS_LIGHTS);
}
