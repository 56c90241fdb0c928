/*
 * Turns display calls into SPI transfers in which the data/command pin tells the controller how to
 * read the bytes. Single commands go through a helper that holds the bus for one transfer, while
 * clear and draw hold it across the window command and the pixel data that follows. Power-up walks
 * a byte-coded table, clears the memory and only then switches the panel on. Transfer failures are
 * logged and come back as false from the functions that return a result.
 */
#include "ssd1320.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <orvo_hal_resources.h>

#include <cstring>

#define TAG "SSD1320"

// clang-format off
const uint8_t display_init_table_ssd1320[66] = {
    0x00, 0xAE,                   // display off
    0x01, 0xD5, 0x22,             // clock divide ratio / oscillator
    0x01, 0xA8, 0x4F,             // multiplex ratio: 80 rows
    0x01, 0xD3, 0x78,             // display offset
    0x01, 0xA2, 0x00,             // start line 0
    0x00, 0xA1,                   // segment re-map
    0x00, 0xC0,                   // common output scan direction
    0x01, 0xDA, 0x32,             // common pins configuration
    0x01, 0x81, 0x27,             // contrast
    0x01, 0xBC, 0x0C,             // pre-charge voltage
    0x01, 0xD9, 0x62,             // pre-charge period
    0x01, 0xDB, 0x30,             // VCOMH level
    0x01, 0xAD, 0x10,             // current reference
    0x03, 0xD8, 0xD5, 0xF0, 0x21,
    0x0F, 0xBE, 0x02, 0x04, 0x07, 0x0A, 0x0E, 0x12, 0x16, 0x1B, 0x1F, 0x24, 0x29, 0x2F, 0x34, 0x3A, 0x3F, // grey levels
    0x01, 0x20, 0x00,             // horizontal addressing
    0x00, 0xA4,                   // display follows memory
    0x00, 0xA6,                   // normal display
    0xFF,
};
// clang-format on

namespace {

OrvoHalSpiBusHandle* const handle = &orvo_hal_spi_bus_handle_back_display;

// Two three-byte commands sent as one transfer. The first spans addresses 0 to 0x4F, which is 80
// bytes or one row of 160 pixels at two per byte.
constexpr uint8_t kWindow[6] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};
constexpr uint8_t kDisplayOff = 0xAE;
constexpr uint8_t kDisplayOn = 0xAF;
constexpr size_t kClearChunk = 32;
constexpr size_t kMaxCommand = 16;

// Ties the bus to a scope, so early returns and failed transfers release it too. Copying is
// deleted because a copy would release the handle a second time.
class Hold {
public:
    Hold() {
        orvo_hal_spi_acquire(handle);
    }
    ~Hold() {
        orvo_hal_spi_release(handle);
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

bool command(const uint8_t* bytes, size_t len) {
    Hold hold;
    return ssd1320_send_command(handle, bytes, len);
}

// The caller must already hold the handle; unlike command(), this takes no hold of its own.
bool data(const uint8_t* bytes, size_t len) {
    orvo_hal_gpio_write(&gpio_back_display_dc, true);
    const bool ok = orvo_hal_spi_bus_tx(handle, bytes, len, SSD1320_SPI_TIMEOUT_MS);
    if(!ok) ORVO_LOG_E(TAG, "data transfer failed");
    return ok;
}

} // namespace

extern "C" bool ssd1320_send_command(OrvoHalSpiBusHandle* spi, const uint8_t* bytes, size_t len) {
    orvo_check(spi);
    orvo_hal_gpio_write(&gpio_back_display_dc, false);
    const bool ok = orvo_hal_spi_bus_tx(spi, bytes, len, SSD1320_SPI_TIMEOUT_MS);
    // The log reads bytes[0], so a command needs at least one byte.
    if(!ok) ORVO_LOG_E(TAG, "command 0x%02X failed", bytes[0]);
    return ok;
}

extern "C" void ssd1320_send_init_sequence(const uint8_t* table, size_t table_len) {
    orvo_check(table);
    size_t i = 0;
    for(;;) {
        // Checked on each round, so a table lacking 0xFF stops here instead of being read past its
        // end.
        orvo_assert(i < table_len, "SSD1320 table without end");
        const uint8_t entry = table[i];
        if(entry == 0xFF) return;
        if(entry == 0xFE) {
            orvo_assert(i + 1 < table_len);
            orvo_delay_ms(table[i + 1]);
            i += 2;
        } else {
            orvo_assert(entry <= 0x0F, "SSD1320 table: bad entry");
            // For the entry 0x01, 0xD5, 0x22 the length is 2, and i moves on by 3 to the next
            // entry.
            const size_t len = (size_t)entry + 1;
            orvo_assert(len <= kMaxCommand && i + 1 + len <= table_len);
            command(&table[i + 1], len);
            i += len + 1;
        }
    }
}

extern "C" bool ssd1320_clear(void) {
    static const uint8_t zeros[kClearChunk] = {};
    Hold hold;
    bool ok = ssd1320_send_command(handle, kWindow, sizeof(kWindow));
    // 6400 bytes go out as 200 chunks of 32. The frame size must stay a multiple of the chunk, or
    // the last one would send too much. The first failure ends the loop.
    for(size_t sent = 0; ok && sent < SSD1320_FRAME_SIZE; sent += kClearChunk) ok = data(zeros, kClearChunk);
    return ok;
}

extern "C" bool ssd1320_draw(const uint8_t* buf) {
    orvo_check(buf);
    Hold hold;
    // If the window command fails, the frame is not sent.
    return ssd1320_send_command(handle, kWindow, sizeof(kWindow)) && data(buf, SSD1320_FRAME_SIZE);
}

extern "C" bool ssd1320_set_contrast(uint8_t contrast) {
    const uint8_t bytes[2] = {0x81, contrast};
    return command(bytes, sizeof(bytes));
}

extern "C" bool ssd1320_set_grayscale_table(const SSD1320GrayscaleTable* table) {
    orvo_check(table);
    uint8_t bytes[16];
    bytes[0] = 0xBE;
    // The opcode and 15 levels fill the 16-byte array exactly.
    std::memcpy(&bytes[1], table->data, sizeof(table->data));
    return command(bytes, sizeof(bytes));
}

extern "C" void ssd1320_sleep_mode(bool sleep) {
    if(sleep) {
        // The controller must hear the display-off command while it still has its supply
        command(&kDisplayOff, 1);
        orvo_hal_gpio_write(&gpio_back_display_vcc_en, false);
    } else {
        orvo_hal_gpio_write(&gpio_back_display_vcc_en, true);
        command(&kDisplayOn, 1);
    }
}

extern "C" void ssd1320_init(void) {
    orvo_hal_gpio_init(&gpio_back_display_vcc_en, GpioModeOutputPushPull, GpioPullNo, GpioSpeedMedium);
    orvo_hal_gpio_write(&gpio_back_display_vcc_en, false);
    orvo_hal_gpio_write(&gpio_back_display_dc, true);
    orvo_hal_gpio_init(&gpio_back_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
    orvo_delay_ms(1);
    ssd1320_send_init_sequence(display_init_table_ssd1320, sizeof(display_init_table_ssd1320));
    // Clearing before the supply and display come on keeps leftover memory contents from being
    // shown.
    ssd1320_clear();
    orvo_hal_gpio_write(&gpio_back_display_vcc_en, true);
    orvo_delay_ms(5);
    // Sets the supply pin high once more, which changes nothing, and sends display on.
    ssd1320_sleep_mode(false);
    orvo_delay_ms(10);
}
