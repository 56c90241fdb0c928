// The front matrix's hardware: the chain of three LED driver chips fed over OCTOSPI1 (data, latch
// enable, clock) and the 595 row-scan chain fed over SPI2, paced by TIM5, with TIM8 as the chips'
// grey-scale clock. Called from the front display service's thread only; the done callback runs
// in the DMA interrupt.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_DRIVER_SPI_BUF_SIZE 13824u
#define FRONT_DISPLAY_DRIVER_LATCHES 384u
#define FRONT_DISPLAY_DRIVER_LATCH_BYTES 36u
#define FRONT_DISPLAY_DRIVER_PIXELS 1152u
#define FRONT_DISPLAY_DRIVER_REG_WRITE_SIZE 40u
#define FRONT_DISPLAY_SCAN_LINES 24u

typedef void (*FrontDisplayCallback)(void* context);

/** The value is the number of closing clocks during which the latch-enable line is high. */
typedef enum {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand_Values;
typedef uint8_t LedDriverCommand;

/** Chip configuration registers (bit fields from bit 0 upward). */
typedef union {
    struct {
        uint16_t test_0_2 : 3;
        uint16_t pwm_c : 1;
        uint16_t data_mapping_en : 2;
        uint16_t opt_lvl : 2;
        uint16_t scan_line : 5;
        uint16_t test_13 : 1;
        uint16_t open_det_en : 1;
        uint16_t reserved : 1;
    };
    uint16_t raw;
} LedDriverCfg1;

typedef union {
    struct {
        uint16_t text_ghost_opt_dis : 1;
        uint16_t igain : 8;
        uint16_t i_div4n : 1;
        uint16_t blanking : 5;
        uint16_t reserved : 1;
    };
    uint16_t raw;
} LedDriverCfg2;

typedef union {
    struct {
        uint16_t test_cfg : 2;
        uint16_t up_sel : 1;
        uint16_t test_3 : 1;
        uint16_t pwm_add : 4;
        uint16_t reg_en : 1;
        uint16_t reg_map_sel : 1;
        uint16_t test_10_11 : 2;
        uint16_t test_12_14 : 3;
        uint16_t reserved_15 : 1;
    };
    uint16_t raw;
} LedDriverCfg3;

typedef union {
    struct {
        uint16_t mapping_en : 1;
        uint16_t trim_adj : 2;
        uint16_t trim_add_en : 1;
        uint16_t dn_sel : 2;
        uint16_t dn_en : 1;
        uint16_t open_scan : 1;
        uint16_t test_8_9 : 2;
        uint16_t test_10_11 : 2;
        uint16_t test_12 : 1;
        uint16_t test_13 : 1;
        uint16_t pwm_add_en : 1;
        uint16_t reserved : 1;
    };
    uint16_t raw;
} LedDriverCfg4;

// ---- LED driver chain ---------------------------------------------------------------------------

/** Clears the driver state, builds the index and gamma tables, sets up OCTOSPI1 and its DMA
 * channel, writes the chips' configuration, then sends one black frame and waits for it. */
void front_display_driver_init(uint8_t brightness);
/** Sends black frames 5 ms apart until ten transfers have completed (eleven in all); the eleventh
 * completion switches the scan outputs on. */
void front_display_driver_start(void);
/** Encodes the 72 x 16 frame (3 bytes a pixel, row by row) and starts its transfer in step with
 * the scan. */
void front_display_driver_send_frame(const uint8_t* frame);
/** Rebuilds the gamma table; the next encoded frame uses it. */
void front_display_driver_set_brightness(uint8_t brightness);
void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context);
void front_display_driver_deinit(void);

// ---- Row scan -----------------------------------------------------------------------------------

void front_display_scan_init(void);
void front_display_scan_start(void);
void front_display_scan_deinit(void);
void front_display_scan_output_enable(bool enable);
/** The next frame transfer starts at the next pass boundary of the scan. */
void front_display_scan_data_sync_enable(void);

// ---- Encoders (pure; used by the driver and its tests) ------------------------------------------

/** The 16-entry nibble-to-data-bits table. */
extern const uint8_t front_display_interleave_lut[16];
/** Scan order table bytes with outputs on. */
extern const uint8_t front_display_scan_order_on[FRONT_DISPLAY_SCAN_LINES];
/** Stream position to pixel index (y * 72 + x). */
void front_display_index_lut_generate(uint16_t index_lut[FRONT_DISPLAY_DRIVER_PIXELS]);
/** Gamma 2.5 near black to 2.8 at full brightness; brightness 0 gives all zeros. */
float front_display_gamma_adjust_for_brightness(uint8_t brightness);
void front_display_gamma_lut_generate(uint16_t gamma_lut[256], uint8_t brightness);
/** One 16-bit word as four stream bytes, with LE on the word's last `le_clocks` clocks (<= 16). */
void led_driver_encode_word(uint8_t out[4], uint16_t value, uint32_t le_clocks);
/** The 40-byte register write: Preactive, then three rounds of values[2], values[1], values[0]; the
 * command's LE clocks close the last word. */
void led_driver_build_reg_write(uint8_t out[FRONT_DISPLAY_DRIVER_REG_WRITE_SIZE], LedDriverCommand cmd,
                                const uint16_t values[3]);
/** The 13,824-byte stream of a frame. */
void led_driver_encode_buffer(uint8_t* out, const uint8_t* frame, const uint16_t* gamma_lut, const uint16_t* index_lut);

#ifdef __cplusplus
}
#endif
