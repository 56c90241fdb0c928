/*
 * Gives raw device state the form a viewer reads: names for numeric codes, a running record of the
 * status lights, and display pictures. sim_panel_lights_apply folds commands into the record one
 * at a time, so they have to be applied in the order they arrive. The picture functions ask the
 * device's optional callbacks first and fall back to black when a callback is empty or its result
 * has the wrong size.
 */
#include "sim_panel_device.h"

const char* sim_panel_switch_name(int position) {
    static const char* const names[] = {"kivo", "status", "off", "apps", "settings"};
    return position >= 0 && position < 5 ? names[position] : "";
}

std::string sim_panel_preset_name(uint8_t preset) {
    static const char* const names[] = {"Off", "StaticColor", "Fade", "RainbowGradient", "Blink", "Notification"};
    // The bound comes from the table itself: 5 gives "Notification", 6 gives "Preset6".
    if(preset < sizeof(names) / sizeof(names[0])) return names[preset];
    return "Preset" + std::to_string(preset);
}

void sim_panel_lights_apply(SimPanelLights& lights, const std::array<uint8_t, 6>& command) {
    // Counted before the switch, so a command with an unknown first byte still raises the count.
    lights.commands++;
    lights.last = command;
    lights.last_valid = true;
    switch(command[0]) {
    case 0: // run preset: preset, then the colour as b, g, r, a
        lights.preset_valid = true;
        lights.preset = command[1];
        lights.b = command[2];
        lights.g = command[3];
        lights.r = command[4];
        lights.a = command[5];
        break;
    case 1: // brightness 0..100
        // A value of 250 is stored as 100.
        lights.brightness = command[1] > 100 ? 100 : command[1];
        break;
    default:
        break; // not a command the lights know: only recorded as the last one
    }
}

SimPanelPicture sim_panel_front(const SimPanelDevice& device) {
    if(device.front_picture) {
        SimPanelPicture picture = device.front_picture();
        if(picture.width == SIM_PANEL_FRONT_WIDTH && picture.height == SIM_PANEL_FRONT_HEIGHT) return picture;
    }
    return sim_panel_picture_black(SIM_PANEL_FRONT_WIDTH, SIM_PANEL_FRONT_HEIGHT);
}

SimPanelPicture sim_panel_back(const SimPanelDevice& device) {
    std::vector<uint8_t> frame;
    if(device.back_frame) frame = device.back_frame();
    // The frame size is 160 * 80 / 2 = 6400 bytes; a frame of another length is zeroed whole, not
    // padded or cut.
    if(frame.size() != SIM_PANEL_BACK_FRAME_BYTES) frame.assign(SIM_PANEL_BACK_FRAME_BYTES, 0);
    return sim_panel_picture_from_grey4(frame.data(), frame.size(), SIM_PANEL_BACK_WIDTH, SIM_PANEL_BACK_HEIGHT);
}
