// SSD1320 controller of the 160 x 80 greyscale OLED on the back, on the back-display SPI handle.
// Each command or frame acquires the handle for its own transfers.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <orvo_hal_spi.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SSD1320_WIDTH 160u
#define SSD1320_HEIGHT 80u
/** 4 bits per pixel, two pixels per byte, rows one after another. */
#define SSD1320_FRAME_SIZE (SSD1320_WIDTH * SSD1320_HEIGHT / 2u)
#define SSD1320_SPI_TIMEOUT_MS 100u

/** Grey levels 1 to 15. */
typedef struct {
    uint8_t data[15];
} SSD1320GrayscaleTable;

/** Entries: n (0x00-0x0F) then a command of n + 1 bytes; 0xFE then a delay in ms; 0xFF ends. */
extern const uint8_t display_init_table_ssd1320[66];

/** Powers the panel up: pins, initialisation table, cleared memory, supply, display on. */
void ssd1320_init(void);
/** Data/command pin low, then one transfer of the bytes; the caller holds the handle. */
bool ssd1320_send_command(OrvoHalSpiBusHandle* handle, const uint8_t* command, size_t len);
/** Runs an initialisation table (one acquisition per command). */
void ssd1320_send_init_sequence(const uint8_t* init_table, size_t table_len);
/** Window, then 6400 zero bytes, under one acquisition. */
bool ssd1320_clear(void);
/** Window, then the 6400-byte frame as data in one transfer, under one acquisition. */
bool ssd1320_draw(const uint8_t* buf);
bool ssd1320_set_contrast(uint8_t contrast);
bool ssd1320_set_grayscale_table(const SSD1320GrayscaleTable* table);
/** true: display off, then the panel supply off; false: supply on, then display on. */
void ssd1320_sleep_mode(bool sleep);

#ifdef __cplusplus
}
#endif
