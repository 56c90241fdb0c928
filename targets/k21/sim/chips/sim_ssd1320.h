// Board model: the SSD1320 controller of the 160 x 80 greyscale OLED on SPI1.
//
// Bytes count only while chip select (PA6) is low; the data/command pin (PC4) tells commands
// (low) from display-memory data (high). Commands are decoded with their parameter counts; the
// display memory is 80 column bytes (two 4-bit pixels each, left pixel in the high nibble) by 160
// rows, written through the column and row window in horizontal addressing. The visible picture is
// rows 0-79 of memory while the panel supply (PC0) is on and the display is on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_spi.h"

#define SIM_SSD1320_WIDTH 160u
#define SIM_SSD1320_HEIGHT 80u
#define SIM_SSD1320_FRAME_BYTES (SIM_SSD1320_WIDTH * SIM_SSD1320_HEIGHT / 2u)

class SimSsd1320 : public SimSpiDevice {
public:
    SimSsd1320();

    void byte(uint8_t value) override;
    // A block with chip select and data/command as they stand at its start.
    void bytes(const uint8_t* data, size_t size) override;

    // Every command with its parameters, in the order received (first byte = the command)
    std::vector<std::vector<uint8_t>> commands() const;
    void clear_commands();

    bool display_on() const {
        return display_on_;
    }
    bool supply_on() const;
    uint8_t contrast() const {
        return contrast_;
    }
    const uint8_t* grayscale_table() const {
        return grayscale_;
    }
    // Whether the supply was on when the last display-off command arrived
    bool last_off_with_supply() const {
        return last_off_with_supply_;
    }
    uint32_t data_bytes() const {
        return data_bytes_;
    }

    // The 6400-byte picture as shown (rows 0-79 of memory), two pixels a byte with the left one in
    // the high nibble (under the segment re-map the memory holds it in the low nibble); all zero
    // while the panel is dark
    std::vector<uint8_t> frame() const;
    // Display memory rows 0-79 regardless of the panel's state
    std::vector<uint8_t> memory_frame() const;
    // The picture as a 160 x 80, 4-bit greyscale PNG
    std::vector<uint8_t> png() const;
    bool write_png(const std::string& path) const;

private:
    void command_byte(uint8_t value);
    void execute(const std::vector<uint8_t>& command);
    void data_byte(uint8_t value);

    std::vector<uint8_t> memory_;
    std::vector<std::vector<uint8_t>> commands_;
    std::vector<uint8_t> pending_;
    size_t pending_expected_ = 0;
    uint8_t col_start_ = 0, col_end_ = 79, row_start_ = 0, row_end_ = 159;
    uint8_t col_ = 0, row_ = 0;
    bool display_on_ = false;
    bool inverted_ = false;
    bool segment_remap_ = false; // 0xA1: the low nibble of a column address is the left pixel
    bool all_on_ = false;
    bool last_off_with_supply_ = false;
    uint8_t contrast_ = 0x7F;
    uint8_t grayscale_[15] = {};
    uint32_t data_bytes_ = 0;
};

// Parameter count of an SSD1320 command byte (the bytes that follow it)
size_t sim_ssd1320_parameter_count(uint8_t command);

// PNG of a 160 x 80, 4-bit frame (left pixel in the high nibble)
std::vector<uint8_t> sim_ssd1320_frame_png(const std::vector<uint8_t>& frame);
