// Board model, owner's side: the displays' pictures as the panel shows and saves them.
//
// A picture is 24-bit RGB, row by row. The front matrix gives one directly (72 x 16); the back
// OLED's packed 4-bit frame (160 x 80, left pixel in the high nibble) becomes grey levels 0..255.
// In the terminal each text cell shows two pixels stacked: the upper half block U+2580 in the
// upper pixel's colour (foreground) over the lower pixel's colour (background), 24-bit colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SimPanelPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // width * height * 3

    bool operator==(const SimPanelPicture&) const = default;
};

// A black picture.
SimPanelPicture sim_panel_picture_black(int width, int height);
// From RGB bytes (width * height * 3 of them; a shorter buffer gives an empty picture).
SimPanelPicture sim_panel_picture_from_rgb(const uint8_t* rgb, size_t size, int width, int height);
// From a packed 4-bit grey frame (width * height / 2 bytes): level v becomes v * 17.
SimPanelPicture sim_panel_picture_from_grey4(const uint8_t* frame, size_t size, int width, int height);

// Half the size each way, every pixel the average of a 2 x 2 block (an odd last row or column is
// dropped).
SimPanelPicture sim_panel_picture_half(const SimPanelPicture& picture);

// The terminal rows of the picture: ceil(height / 2) strings, each at most `max_columns` cells wide
// (the rest of the row is cut), colours set only where they change, attributes reset at the end.
// An odd last pixel row is drawn over black.
std::vector<std::string> sim_panel_render_halfblocks(const SimPanelPicture& picture, int max_columns);

// The picture as an 8-bit RGB PNG (empty on failure).
std::vector<uint8_t> sim_panel_picture_png(const SimPanelPicture& picture);

// Replaces `path` atomically with `data` (temporary file beside it, then rename).
bool sim_panel_write_file_atomic(const std::string& path, const std::vector<uint8_t>& data);

// Text encodings of bytes for the control socket.
std::string sim_panel_hex(const std::vector<uint8_t>& data);
std::string sim_panel_base64(const std::vector<uint8_t>& data);
