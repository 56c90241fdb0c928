// The console commands "display" (brightness, showing an image, the back display's gamma) and
// "light_sensor" (the sensor's raw channels and lux, read through the hardware layer).
#include "brightness_control_internal.h"

#include <back_display.h>
#include <cli/args.h>
#include <core/kernel.h>
#include <core/record.h>
#include <core/string.h>
#include <gui.h>
#include <image.h>
#include <orvo_hal_i2c.h>
#include <orvo_hal_light_sensor.h>
#include <storage.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <print/firmware_stdio.h>

namespace {

using Word = ArgsWord;

// A missing or unknown action or display name ends here, as does a missing path or brightness
// value; unusable numbers get error lines of their own.
void display_usage() {
    printf("Incorect arguments\r\nUsage: display <action> <action_args>\r\n");
    printf("Actions:\r\n");
    printf("\tshow <front|back> <path_file> - show image from path_file\r\n");
    printf("\tbrightness <0-100|auto> - set display brightness value or 'auto'\r\n");
}

// A whole decimal word (sign allowed); false for anything else.
bool parse_int(const char* text, long* out) {
    if(!*text) return false;
    char* end = nullptr;
    // strtol reports overflow only through errno, which it never clears itself, so an old error
    // must be wiped first.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // The end pointer must reach the terminator, so "30x" is refused although strtol reads 30 from
    // it.
    if(errno != 0 || *end != '\0') return false;
    *out = v;
    return true;
}

void display_brightness(OrvoString* args) {
    Word value;
    if(!args_read_string_and_trim(args, value.get())) {
        display_usage();
        return;
    }
    auto* control = static_cast<BrightnessControl*>(orvo_record_open(RECORD_BRIGHTNESS_CONTROL));
    long number = 0;
    if(value.is("auto")) {
        brightness_control_set_auto_brightness(control);
    } else if(parse_int(value.c_str(), &number)) {
        // The first clamp keeps the number within int before the cast, as long may be wider; the
        // service then clamps to 0..100. So 5000 goes in as 1000 and ends as 100, and -5 ends as
        // 0.
        brightness_control_set_manual_brightness(control, (int)std::clamp(number, -1000L, 1000L));
    } else {
        printf("Error! Unable to parse '%s' as brightness value \r\n", value.c_str());
    }
    orvo_record_close(RECORD_BRIGHTNESS_CONTROL);
}

// Shows the image on the system layer until the user ends the command or the pipe breaks. The path
// is checked first, so a missing file never touches the GUI.
void display_show(PipeSide* pipe, GuiDisplayId display, const char* path) {
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    const bool exists = storage_file_exists(storage, path);
    orvo_record_close(RECORD_STORAGE);
    if(!exists) {
        printf("Error! File not found '%s'\r\n", path);
        return;
    }
    auto* gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    gui_lock(gui);
    Image* image = image_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display));
    const bool shown = image_set_source(image, path);
    // A refused image is freed under the same lock that created it, so the widget tree is not left
    // holding it.
    if(!shown) image_free(image);
    gui_unlock(gui);
    if(!shown) {
        printf("Error! Unable to set '%s' as image source\r\n", path);
    } else {
        while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) orvo_delay_ms(50);
        // The lock is not held during the wait above, which would otherwise keep other users of
        // the GUI out for as long as the image is shown. It is taken again to change the widget
        // tree.
        gui_lock(gui);
        image_free(image);
        gui_unlock(gui);
    }
    orvo_record_close(RECORD_GUI);
}

void display_gamma(GuiDisplayId display, OrvoString* args) {
    if(display == GuiDisplayIdFront) {
        printf("Front display gamma setting is not implemented\r\n");
        return;
    }
    uint32_t max = 0, gamma = 0;
    if(!args_read_int_and_trim(args, &max)) {
        printf("Error: missing maximum value\r\n");
        return;
    }
    // The number arrives unsigned, so the cast shows a negative one: -1 is read as 4294967295 and
    // turns back into -1.
    if((int32_t)max < 0 || max > 63) {
        printf("Error: maximum value is out of range\r\n");
        return;
    }
    if(!args_read_int_and_trim(args, &gamma)) {
        printf("Error: missing gamma value\r\n");
        return;
    }
    if((int32_t)gamma < 1) {
        printf("Error: gamma value is out of range\r\n");
        return;
    }
    BackDisplayGammaTable table;
    printf("New gamma table: ");
    for(int i = 0; i < 15; i++) {
        // Gamma is given in hundredths, so 220 means an exponent of 2.2. With a maximum of 63 the
        // first entry is 63 x (1/15)^2.2 = 0.16, raised to 1 by the ceiling; the eighth is 15.8,
        // raised to 16, and the last is exactly 63.
        table.data[i] = (uint8_t)std::ceil(max * std::pow((i + 1) / 15.0, gamma / 100.0));
        printf("0x%02hhX, ", table.data[i]);
    }
    printf("\r\n");
    auto* back = static_cast<BackDisplaySrv*>(orvo_record_open(RECORD_BACK_DISPLAY));
    back_display_set_gamma_table(back, &table);
    orvo_record_close(RECORD_BACK_DISPLAY);
}

// False for a missing word as well as an unknown one, leaving the output unset; callers must not
// use it then.
bool read_display(OrvoString* args, GuiDisplayId* display) {
    Word which;
    if(!args_read_string_and_trim(args, which.get())) return false;
    if(which.is("front")) {
        *display = GuiDisplayIdFront;
    } else if(which.is("back")) {
        *display = GuiDisplayIdBack;
    } else {
        return false;
    }
    return true;
}

} // namespace

extern "C" void cli_command_display(PipeSide* pipe, OrvoString* args, void* context) {
    (void)context;
    Word action;
    if(!args_read_string_and_trim(args, action.get())) {
        display_usage();
        return;
    }
    if(action.is("brightness")) {
        display_brightness(args);
        return;
    }
    GuiDisplayId display;
    if(action.is("show")) {
        Word path;
        // Each read takes its word off the front of the arguments, so the order fixes the syntax:
        // display first, then path.
        if(!read_display(args, &display) || !args_read_string_and_trim(args, path.get())) {
            display_usage();
            return;
        }
        display_show(pipe, display, path.c_str());
    } else if(action.is("gamma")) {
        if(!read_display(args, &display)) {
            display_usage();
            return;
        }
        display_gamma(display, args);
    } else {
        display_usage();
    }
}

extern "C" void cli_command_light_sensor(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    uint16_t data0 = 0, data1 = 0;
    float lux = 0;
    // The driver takes the shared bus for each of its transfers
    OrvoHalI2cBusHandle* bus = &orvo_hal_i2c_handle_1;
    // The chain stops at the first failed transfer, and nothing is printed unless all three
    // succeed, so a partial reading never appears.
    const bool ok = orvo_hal_light_sensor_read_raw(bus, OrvoHalLightSensorLightWavelength600nm, &data0) &&
                    orvo_hal_light_sensor_read_raw(bus, OrvoHalLightSensorLightWavelength840nm, &data1) &&
                    orvo_hal_light_sensor_read_lux(bus, &lux);
    if(!ok) {
        printf("Error: Can't reach sensor via I2C.\r\n");
        return;
    }
    printf("data0: %d\r\n", (int)data0);
    printf("data1: %d\r\n", (int)data1);
    printf("lux  : %.2f\r\n", (double)lux);
}
