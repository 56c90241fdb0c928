// Text form of colour values: "#RRGGBB" or "#RRGGBBAA".
#include "js_app_settings.h"

#include <toolbox/hex.h>

#include <cstring>

bool js_app_settings_color_parse(const char* text, Color* color) {
    if(text == nullptr || text[0] != '#') return false;
    const size_t length = strlen(text);
    if(length != 7 && length != 9) return false;
    uint8_t bytes[4] = {0, 0, 0, 255};
    for(size_t i = 0; i < (length - 1) / 2; i++) {
        if(!hex_char_to_uint8(text[1 + 2 * i], text[2 + 2 * i], &bytes[i])) return false;
    }
    color->r = bytes[0];
    color->g = bytes[1];
    color->b = bytes[2];
    color->a = bytes[3];
    return true;
}

void js_app_settings_color_format(const Color* color, OrvoString* text) {
    if(color->a == 255) {
        orvo_string_printf(text, "#%02X%02X%02X", color->r, color->g, color->b);
    } else {
        orvo_string_printf(text, "#%02X%02X%02X%02X", color->r, color->g, color->b, color->a);
    }
}
