/*
 * Builds RGB pictures from raw RGB bytes or packed grey frames, halves them, and turns them into
 * terminal rows or PNG bytes, which can then be saved to a file or spelled as text. A
 * SimPanelPicture passes between the steps as a plain value, and no state is kept between calls.
 * Its fields are public and can disagree, so the functions that read a picture check its size and
 * its buffer first and answer with an empty result when they do not fit. Bad input is therefore
 * seen as emptiness, not as an exception or an error code.
 */
#include "sim_panel_picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spng.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

SimPanelPicture sim_panel_picture_black(int width, int height) {
    SimPanelPicture picture;
    picture.width = width;
    picture.height = height;
    // The factors are widened before multiplying, so the product is formed in size_t and not in
    // int.
    picture.rgb.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3u, 0);
    return picture;
}

SimPanelPicture sim_panel_picture_from_rgb(const uint8_t* rgb, size_t size, int width, int height) {
    // May wrap for a negative size, but the next line rejects such sizes before the value is used
    // to read anything.
    const size_t needed = static_cast<size_t>(width) * static_cast<size_t>(height) * 3u;
    if(width <= 0 || height <= 0 || rgb == nullptr || size < needed) return {};
    SimPanelPicture picture;
    picture.width = width;
    picture.height = height;
    // Copies exactly the bytes needed: a longer buffer is accepted and its tail ignored, and the
    // picture does not depend on the caller's memory afterwards.
    picture.rgb.assign(rgb, rgb + needed);
    return picture;
}

SimPanelPicture sim_panel_picture_from_grey4(const uint8_t* frame, size_t size, int width, int height) {
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    // An even width makes every row start on a fresh byte. With an odd width the running index
    // below would start the second row in the middle of a byte.
    if(width <= 0 || height <= 0 || (width % 2) != 0 || frame == nullptr || size < pixels / 2u) return {};
    SimPanelPicture picture = sim_panel_picture_black(width, height);
    for(size_t i = 0; i < pixels; i++) {
        const uint8_t byte = frame[i / 2u];
        const uint8_t level = (i % 2u == 0) ? static_cast<uint8_t>(byte >> 4) : static_cast<uint8_t>(byte & 0x0F);
        // 17 is 255 / 15, so the sixteen levels spread evenly with both ends exact: 0 stays 0, 8
        // gives 136 and 15 gives 255.
        const auto grey = static_cast<uint8_t>(level * 17u);
        picture.rgb[i * 3u] = grey;
        picture.rgb[i * 3u + 1u] = grey;
        picture.rgb[i * 3u + 2u] = grey;
    }
    return picture;
}

// Integer division drops an odd last row or column, so 3 x 3 becomes 1 x 1, and a side of one
// pixel gives an empty picture. The highest column read is 2 * width - 1, which stays inside the
// source.
SimPanelPicture sim_panel_picture_half(const SimPanelPicture& picture) {
    const int width = picture.width / 2;
    const int height = picture.height / 2;
    if(width <= 0 || height <= 0 ||
       picture.rgb.size() < static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3u) {
        return {};
    }
    SimPanelPicture half = sim_panel_picture_black(width, height);
    const auto at = [&](int x, int y, int c) {
        return static_cast<unsigned>(
            picture.rgb[(static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x)) * 3u +
                        static_cast<size_t>(c)]);
    };
    for(int y = 0; y < height; y++) {
        for(int x = 0; x < width; x++) {
            for(int c = 0; c < 3; c++) {
                const unsigned sum = at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) + at(2 * x, 2 * y + 1, c) +
                                     at(2 * x + 1, 2 * y + 1, c);
                // Adding 2 before dividing by 4 rounds to the nearest value, with halves going up:
                // a sum of 25 gives 6 and a sum of 26 gives 7. Four times 255 plus 2 still divides
                // down to 255, so the cast loses nothing.
                half.rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3u +
                         static_cast<size_t>(c)] = static_cast<uint8_t>((sum + 2u) / 4u);
            }
        }
    }
    return half;
}

namespace {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// A row below the picture reads as black, which supplies the lower half of the last cell when the
// height is odd. x is not checked, so callers must keep it within the width.
Rgb pixel(const SimPanelPicture& picture, int x, int y) {
    if(y >= picture.height) return {};
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x)) * 3u;
    return {picture.rgb[i], picture.rgb[i + 1u], picture.rgb[i + 2u]};
}

// Writes no leading zeros but keeps inner ones: 205 gives 2, then 20 % 10 = 0, then 5. It handles
// up to three digits, enough for a colour byte.
void append_decimal(std::string& out, unsigned value) {
    if(value >= 100) out.push_back(static_cast<char>('0' + value / 100));
    if(value >= 10) out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

// ESC [ 38 (foreground) or 48 (background) ; 2 ; r ; g ; b m
void append_colour(std::string& out, int layer, const Rgb& c) {
    out += layer == 38 ? "\033[38;2;" : "\033[48;2;";
    append_decimal(out, c.r);
    out.push_back(';');
    append_decimal(out, c.g);
    out.push_back(';');
    append_decimal(out, c.b);
    out.push_back('m');
}

} // namespace

std::vector<std::string> sim_panel_render_halfblocks(const SimPanelPicture& picture, int max_columns) {
    std::vector<std::string> rows;
    if(picture.width <= 0 || picture.height <= 0 ||
       picture.rgb.size() < static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3u) {
        return rows;
    }
    // The limit is clamped to 0..width. A negative one gives rows without cells, and the row count
    // does not depend on it.
    const int columns = max_columns < picture.width ? (max_columns < 0 ? 0 : max_columns) : picture.width;
    for(int y = 0; y < picture.height; y += 2) {
        std::string row;
        Rgb fg, bg;
        // Forces both colours out in the first cell. fg and bg start as black, so a picture that
        // begins with black would otherwise inherit whatever colours the terminal had.
        bool first = true;
        for(int x = 0; x < columns; x++) {
            const Rgb upper = pixel(picture, x, y);
            const Rgb lower = pixel(picture, x, y + 1);
            if(first || !(upper == fg)) append_colour(row, 38, upper);
            if(first || !(lower == bg)) append_colour(row, 48, lower);
            fg = upper;
            bg = lower;
            first = false;
            row += "\u2580";
        }
        // Each row ends with a reset, so it can be printed alone without colouring the text after
        // it. That is also why colour tracking starts afresh for every row.
        row += "\033[0m";
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<uint8_t> sim_panel_picture_png(const SimPanelPicture& picture) {
    std::vector<uint8_t> out;
    const size_t size = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3u;
    if(picture.width <= 0 || picture.height <= 0 || picture.rgb.size() < size) return out;
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if(ctx == nullptr) return out;
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr = {};
    ihdr.width = static_cast<uint32_t>(picture.width);
    ihdr.height = static_cast<uint32_t>(picture.height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &ihdr);
    // SPNG_FMT_PNG means the pixels are already laid out as the header says, here three bytes
    // each. The exact size is passed, not rgb.size(), because the buffer may be longer than the
    // picture and the library wants a matching length.
    if(spng_encode_image(ctx, picture.rgb.data(), size, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        size_t png_size = 0;
        int error = 0;
        void* png = spng_get_png_buffer(ctx, &png_size, &error);
        if(png != nullptr && error == 0) out.assign(static_cast<uint8_t*>(png), static_cast<uint8_t*>(png) + png_size);
        // The caller owns the buffer handed out by the library, so it is freed here once copied;
        // freeing null does nothing.
        std::free(png);
    }
    spng_ctx_free(ctx);
    return out;
}

bool sim_panel_write_file_atomic(const std::string& path, const std::vector<uint8_t>& data) {
    // A fresh temporary name beside the file: whatever may lie at a fixed name is never opened.
    std::string tmp = path + ".XXXXXX";
    // mkostemp fills in the X's inside tmp itself, so from here tmp holds the real name. Being in
    // the same folder keeps the later rename within one file system.
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if(fd < 0) return false;
    // mkostemp creates the file readable by its owner only; this opens it for reading by others
    // before it appears under its final name.
    if(::fchmod(fd, 0644) != 0) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while(done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if(n < 0) {
            if(errno == EINTR) continue;
            ok = false;
            break;
        }
        // A write may take only part of the data, so the loop goes on from where it stopped.
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so the result counts before the old
    // file is replaced.
    if(::close(fd) != 0) ok = false;
    if(!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

std::string sim_panel_hex(const std::vector<uint8_t>& data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2u);
    for(uint8_t byte : data) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}

std::string sim_panel_base64(const std::vector<uint8_t>& data) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((data.size() + 2u) / 3u * 4u);
    for(size_t i = 0; i < data.size(); i += 3) {
        const uint32_t b0 = data[i];
        const uint32_t b1 = i + 1 < data.size() ? data[i + 1] : 0u;
        const uint32_t b2 = i + 2 < data.size() ? data[i + 2] : 0u;
        // Missing bytes count as zero bits, and '=' marks their places. The single byte 0x66 makes
        // 0x660000, whose first two six-bit groups are 25 and 32, so the text is "Zg==".
        const uint32_t triple = (b0 << 16) | (b1 << 8) | b2;
        out.push_back(table[(triple >> 18) & 63u]);
        out.push_back(table[(triple >> 12) & 63u]);
        out.push_back(i + 1 < data.size() ? table[(triple >> 6) & 63u] : '=');
        out.push_back(i + 2 < data.size() ? table[triple & 63u] : '=');
    }
    return out;
}
