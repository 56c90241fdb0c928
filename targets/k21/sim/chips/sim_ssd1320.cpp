/*
 * Simulates a greyscale OLED controller fed by SPI bytes and renders what its panel would show.
 * The chip-select and data/command pins route each byte either to command_byte, which collects a
 * command with its parameters before execute applies it, or to data_byte, which fills memory
 * through a moving window. frame() derives the picture from memory and the display flags at the
 * time of the call, and the PNG functions encode that picture.
 */
#include "sim_ssd1320.h"

#include <sim_board.h>
#include <spng.h>

#include <cstdio>
#include <cstring>

namespace {
constexpr uint32_t kColumns = 80; // column addresses (two pixels each)
constexpr uint32_t kRows = 160;
constexpr uint32_t kCsPort = 0, kCsPin = 6; // PA6
constexpr uint32_t kDcPort = 2, kDcPin = 4; // PC4
constexpr uint32_t kVccPort = 2, kVccPin = 0; // PC0
} // namespace

// command_byte relies on this table to find where a command ends: a wrong count would make it take
// parameters for commands from there on. Codes not listed count as having no parameters.
size_t sim_ssd1320_parameter_count(uint8_t command) {
    switch(command) {
    case 0x20: // addressing mode
    case 0x81: // contrast
    case 0xA2: // start line
    case 0xA8: // multiplex ratio
    case 0xAD: // current reference
    case 0xBC: // pre-charge voltage
    case 0xD3: // display offset
    case 0xD5: // clock
    case 0xD9: // pre-charge period
    case 0xDA: // COM pins
    case 0xDB: // VCOMH
    case 0xFD: // command lock
        return 1;
    case 0x21: // column window
    case 0x22: // row window
        return 2;
    case 0xD8:
        return 3;
    case 0xBE: // grey-scale table
        return 15;
    default:
        return 0;
    }
}

// 80 x 160 = 12800 bytes, twice what a frame shows.
SimSsd1320::SimSsd1320() : memory_(kColumns * kRows, 0) {}

bool SimSsd1320::supply_on() const {
    return sim_gpio_level(kVccPort, kVccPin);
}

void SimSsd1320::byte(uint8_t value) {
    // Being deselected does not discard a half-received command; its remaining parameters are
    // still awaited afterwards.
    if(sim_gpio_level(kCsPort, kCsPin)) return; // not selected
    if(sim_gpio_level(kDcPort, kDcPin)) {
        data_byte(value);
    } else {
        command_byte(value);
    }
}

void SimSsd1320::bytes(const uint8_t* data, size_t size) {
    if(sim_gpio_level(kCsPort, kCsPin)) return; // not selected
    if(sim_gpio_level(kDcPort, kDcPin)) {
        for(size_t i = 0; i < size; i++) data_byte(data[i]);
    } else {
        // A block may hold several commands or stop in the middle of one, since pending_ carries
        // over to the next call.
        for(size_t i = 0; i < size; i++) command_byte(data[i]);
    }
}

void SimSsd1320::command_byte(uint8_t value) {
    if(pending_.empty()) {
        pending_.push_back(value);
        pending_expected_ = sim_ssd1320_parameter_count(value);
    } else {
        pending_.push_back(value);
    }
    // For 0x21 two parameters are expected, so 0x21, 8, 10 completes at the third byte; a command
    // without parameters completes at once.
    if(pending_.size() == pending_expected_ + 1) {
        commands_.push_back(pending_);
        execute(pending_);
        pending_.clear();
    }
}

// Expects a complete command, so c[1] and c[2] exist where they are used. Codes without a case
// change no state but are still in the commands_ log.
void SimSsd1320::execute(const std::vector<uint8_t>& c) {
    switch(c[0]) {
    case 0xAE:
        display_on_ = false;
        // The supply is sampled as the command arrives, so a later change of the pin does not
        // alter the answer.
        last_off_with_supply_ = supply_on();
        break;
    case 0xAF:
        display_on_ = true;
        break;
    case 0xA0:
        segment_remap_ = false;
        break;
    case 0xA1:
        segment_remap_ = true;
        break;
    case 0xA4:
        all_on_ = false;
        break;
    case 0xA5:
        all_on_ = true;
        break;
    case 0xA6:
        inverted_ = false;
        break;
    case 0xA7:
        inverted_ = true;
        break;
    case 0x81:
        contrast_ = c[1];
        break;
    case 0xBE:
        // Copies 15 bytes, which matches the parameter count given for 0xBE; the two must stay
        // equal.
        std::memcpy(grayscale_, &c[1], sizeof(grayscale_));
        break;
    case 0x21:
        // Clamping keeps data_byte inside memory_: an end column of 96 becomes 79. Setting the
        // window also moves the write position to its start.
        col_start_ = c[1] < kColumns ? c[1] : kColumns - 1;
        col_end_ = c[2] < kColumns ? c[2] : kColumns - 1;
        col_ = col_start_;
        break;
    case 0x22:
        row_start_ = c[1] < kRows ? c[1] : kRows - 1;
        row_end_ = c[2] < kRows ? c[2] : kRows - 1;
        row_ = row_start_;
        break;
    default:
        break;
    }
}

void SimSsd1320::data_byte(uint8_t value) {
    data_bytes_++;
    memory_[(size_t)row_ * kColumns + col_] = value;
    // With columns 8-10 and rows 2-3, bytes go to offsets 168, 169, 170, then 248 to 250, then
    // back to 168. Testing with >= also keeps a window whose start lies past its end within
    // memory: the column stays at its start and each byte moves on a row.
    if(col_ >= col_end_) {
        col_ = col_start_;
        row_ = row_ >= row_end_ ? row_start_ : (uint8_t)(row_ + 1);
    } else {
        col_++;
    }
}

std::vector<std::vector<uint8_t>> SimSsd1320::commands() const {
    return commands_;
}

// A command still being collected is not affected and will be logged when complete.
void SimSsd1320::clear_commands() {
    commands_.clear();
}

std::vector<uint8_t> SimSsd1320::memory_frame() const {
    return std::vector<uint8_t>(memory_.begin(), memory_.begin() + SIM_SSD1320_FRAME_BYTES);
}

std::vector<uint8_t> SimSsd1320::frame() const {
    // The order of these checks matters: a dark panel wins over all-on, and all-on ignores both
    // memory and inversion.
    if(!display_on_ || !supply_on()) return std::vector<uint8_t>(SIM_SSD1320_FRAME_BYTES, 0);
    if(all_on_) return std::vector<uint8_t>(SIM_SSD1320_FRAME_BYTES, 0xFF);
    std::vector<uint8_t> out = memory_frame();
    // With the segment re-map on, the left pixel of each column address is its low nibble.
    if(segment_remap_) {
        // Swaps the two pixels of each byte, 0x3A becoming 0xA3, so callers find the left pixel in
        // the high nibble either way.
        for(auto& b : out) b = (uint8_t)((b << 4) | (b >> 4));
    }
    if(inverted_) {
        // Inverts both 4-bit levels at once: 0x3A becomes 0xC5, each level x turning into 15 - x.
        for(auto& b : out) b = (uint8_t)~b;
    }
    return out;
}

std::vector<uint8_t> sim_ssd1320_frame_png(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> out;
    // The encoder needs exactly 80 rows of 80 bytes; any other size gives an empty result, as an
    // encoding failure does.
    if(frame.size() != SIM_SSD1320_FRAME_BYTES) return out;
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if(!ctx) return out;
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr = {};
    ihdr.width = SIM_SSD1320_WIDTH;
    ihdr.height = SIM_SSD1320_HEIGHT;
    ihdr.bit_depth = 4;
    ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
    spng_set_ihdr(ctx, &ihdr);
    // Packed 4-bit greyscale rows: the high nibble is the left pixel, as in the controller's memory
    int ret = spng_encode_image(ctx, frame.data(), frame.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    if(ret == 0) {
        size_t size = 0;
        int error = 0;
        void* png = spng_get_png_buffer(ctx, &size, &error);
        if(png && !error) {
            out.assign((uint8_t*)png, (uint8_t*)png + size);
        }
        // libspng hands over ownership of the buffer, so it is freed here once copied; free
        // accepts null.
        free(png);
    }
    spng_ctx_free(ctx);
    return out;
}

std::vector<uint8_t> SimSsd1320::png() const {
    return sim_ssd1320_frame_png(frame());
}

bool SimSsd1320::write_png(const std::string& path) const {
    std::vector<uint8_t> data = png();
    // A dark panel still encodes as a black picture, so empty data means the encoding failed.
    if(data.empty()) return false;
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if(!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = std::fclose(f) == 0 && ok;
    // The target is replaced by a rename after a full write, so a failure leaves an earlier
    // picture at path as it was.
    if(!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}
