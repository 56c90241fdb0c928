// The API modules "display" (display elements through the canvas service, brightness) and "audio"
// (play, stop, volume). Rows of the API root's module table. Private to the web server and its
// tests.
#pragma once

#include "web_server.h"

#include <canvas_srv.h>

#include <string>

/** The modules' contexts: lists of their sub-table rows (served by http_api_sub_table_*). */
void* http_api_display_alloc(void);
void* http_api_audio_alloc(void);

/** A draw request checked and turned into canvas elements. */
struct HttpApiDrawRequest {
    std::string application_name;
    size_t priority = 50;
    bool has_led_color = false;
    Color led_color{};
    CanvasElementsArray_t elements{};
};

/** Checks a draw request body in the order of its rules; false with the error text. `request`'s
 * elements are initialised either way (clear them with canvas_elements_array_clear). */
bool http_api_draw_parse(const char* body, size_t length, HttpApiDrawRequest* request, std::string& error);
