// Board model: the simulated hardware behind the hardware layer.
//
// One process is one board. The device folder holds what survives a reset: `nvm.bin` (backup SRAM),
// `otp.bin` (the flash information block: OTP area, option word, unique id, flash size) and
// `rtc.json` (the backup domain: RTC offset from the clock's wall time, its registers and the TAMP
// backup registers). A reset re-executes the program in place with the same arguments; power-off
// exits.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "sim_regs.h"

#ifdef __cplusplus
extern "C" {
#endif

// The first thing a program that is the board does: closes every descriptor above stderr (left by
// a reset's old image or by whoever started it) and blocks SIGHUP, the reset button, in the calling
// thread (and the threads it starts) until sim_board_init has its handler.
void sim_board_block_reset_signal(void);

// Opens the board on a device folder (created and provisioned on first use) and keeps argv so a
// reset can re-execute the program in place. Installs the SIGHUP handler (an external reset).
// Calling it again re-opens the board on another folder (tests).
void sim_board_init(const char* device_dir, int argc, char** argv);

// Where the board's own notices go besides stderr: the console (stdout or the --console file). Set
// it before sim_board_init, which reports what it found in the device folder.
typedef void (*SimBoardConsoleSink)(const char* text, size_t size);
void sim_board_set_console(SimBoardConsoleSink sink);

// One line of the board's own ("board: ..."), to stderr and the console; a newline is added.
void sim_board_notice(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Keeps an unusable state file (or whatever stands at its path) aside as `<path>.bad` (`.bad.1`,
// `.bad.2`, ... when that is taken) and says so; false when it could not be moved.
bool sim_board_keep_aside(const char* path);

// The core's own time in microseconds: the one clock, plus (in virtual time) what busy waits on the
// cycle counter have spun. A chip model that times what the core waits for by spinning reads this.
uint64_t sim_board_core_time_us(void);

// The device folder ("" before sim_board_init).
const char* sim_board_device_dir(void);

// True once sim_board_init ran.
bool sim_board_is_open(void);

// Resets the chip: re-executes the program (/proc/self/exe with the saved argv) with every
// descriptor above stderr closed and the signal mask cleared. Never returns.
__attribute__((noreturn)) void sim_board_reset(void);

// Replaces what a reset does (tests): the hook runs instead of the re-exec and must not return.
typedef void (*SimBoardResetHook)(void);
void sim_board_set_reset_hook(SimBoardResetHook hook);

// Work of a board model that a reset or power-off must let finish first (a factory step that writes
// the device folder, the co-processor's state): each hook runs before either and waits for it. One hook per model (`slot`); NULL removes it.
typedef void (*SimBoardSettleHook)(void);
typedef enum {
    SimBoardSettleCard = 0,
    SimBoardSettleCoprocessor = 1,
    SimBoardSettleCount
} SimBoardSettleSlot;
void sim_board_set_settle_hook(SimBoardSettleSlot slot, SimBoardSettleHook hook);

// Claims the end of this image for an orderly power-off: false when a reset is already under way
// (its new image is to take the power-off); after true, a reset asked for meanwhile is folded into
// the power-off.
bool sim_board_begin_power_off(void);

// Power-off: runs the power-off hook, then exits the process with the given status.
__attribute__((noreturn)) void sim_board_power_off(int status);

// Runs in the power-off, just before the exit: the owner's side removes what it left on the host
// (its control socket). It must not block. One hook; NULL removes it.
typedef void (*SimBoardPowerOffHook)(void);
void sim_board_set_power_off_hook(SimBoardPowerOffHook hook);

// ---- Time ---------------------------------------------------------------------------------------

// Microseconds of the one clock since the board model started.
uint64_t sim_board_now_us(void);

// Wall time of the one clock in Unix microseconds (host time at start + clock time since).
int64_t sim_board_wall_us(void);

// ---- Processor ----------------------------------------------------------------------------------

// The core clock the processor runs at, as the clock tree is programmed (4 MHz at reset).
uint32_t sim_board_core_clock_hz(void);

// Sets whether a debugger is attached (DHCSR C_DEBUGEN).
void sim_board_set_debugger_attached(bool attached);

// Branches to the image whose vector table is at address: the application flash (re-executes the
// program) or the system boot loader (leaves the process with the DFU exit status). Returns only
// when there is no image at that address.
void sim_board_branch(uint32_t vector_table_address);

// Exit status of a jump into the chip's system boot loader.
#define SIM_BOARD_EXIT_DFU 3
// Exit status of a power-off that found leaked memory (sanitizer builds run with detect_leaks=1).
#define SIM_BOARD_EXIT_LEAKS 23

// ---- Interrupts ---------------------------------------------------------------------------------

// A handler of the vector table. Exception number = 16 + device interrupt line.
typedef void (*SimVector)(void);
#define SIM_VECTOR_COUNT (16u + SIM_NVIC_LINES)

// Installs the vector table (copied). Lines without a handler are ignored when raised.
void sim_nvic_set_vectors(const SimVector* table, size_t count);

// Raises device interrupt line irq: it is made pending and, when enabled, its handler runs in the
// kernel layer's interrupt context before this returns (unless the line is already running).
void sim_nvic_raise(uint32_t irq);

// The exception number being served on this thread (0 in thread mode), as IPSR reads.
uint32_t sim_nvic_active_exception(void);

bool sim_nvic_is_enabled(uint32_t irq);
bool sim_nvic_is_pending(uint32_t irq);
uint8_t sim_nvic_get_priority(uint32_t irq); // 4-bit NVIC priority

// ---- Pins ---------------------------------------------------------------------------------------

// Drives an input pin from outside (a chip or the test). Edges reach EXTI like on the board.
void sim_gpio_drive(uint32_t port, uint32_t pin_number, bool level);
// Stops driving the pin: it floats to its pull (or keeps its last level without one).
void sim_gpio_release(uint32_t port, uint32_t pin_number);
// The pin's level as the outside sees it (outputs: the output latch; inputs: IDR).
bool sim_gpio_level(uint32_t port, uint32_t pin_number);
// Whether the chip drives the pin (an output, or open drain pulled low) and, if so, at which level.
bool sim_gpio_output_level(uint32_t port, uint32_t pin_number, bool* level);
// A chip outside the board watching a port: the hook runs after every change of the port's
// registers or inputs, with the board lock held (it may read pins; it must not block). NULL
// removes it. One hook per port.
typedef void (*SimGpioPortHook)(uint32_t port, void* context);
void sim_gpio_set_port_hook(uint32_t port, SimGpioPortHook hook, void* context);
// A chip outside the board watching the EXTI interrupt mask: the hook runs after every write of
// EXTI_IMR1, with the new mask and the board lock held (it must not block). NULL removes it.
typedef void (*SimExtiMaskHook)(uint32_t imr, void* context);
void sim_exti_set_mask_hook(SimExtiMaskHook hook, void* context);

// ---- Memories -----------------------------------------------------------------------------------

#define SIM_BKPSRAM_ADDRESS 0x40036400u
#define SIM_BKPSRAM_SIZE 2048u
#define SIM_INFO_BLOCK_ADDRESS 0x0BFA0000u // OTP, option word, unique id, flash size
#define SIM_INFO_BLOCK_SIZE 2048u
#define SIM_OTP_SIZE 512u
#define SIM_INFO_OPTION_OFFSET 0x600u // the board model keeps the option word here
#define SIM_INFO_UID_OFFSET 0x700u
#define SIM_INFO_FLASH_SIZE_OFFSET 0x7A0u

// Backup SRAM: 2 KiB, loaded from nvm.bin at start. Writers call sim_bkpsram_commit after a change
// (the file is replaced atomically).
uint8_t* sim_bkpsram(void);
void sim_bkpsram_commit(void);

// Reads from the flash information block (OTP, unique id, flash size). NULL outside it.
const uint8_t* sim_info_block_ptr(uint32_t address);

// Writes one word through the flash controller's programming sequence (4 words make a quad-word).
void sim_flash_write_word(uint32_t address, uint32_t value);

// The factory programmer: writes the option word directly (as a debugger probe would).
void sim_flash_set_option_word(uint32_t optr);

// Drops the RTC's backup domain and the backup SRAM contents (battery removed), on disk too.
void sim_board_lose_backup_power(void);

// Test hook of the RTC: while stalled, its initialisation and synchronisation flags never come.
void sim_rtc_stall(bool stalled);

// Test hooks of the random generator: the next read reports a seed error / a clock error.
void sim_rng_inject_seed_error(void);
void sim_rng_inject_clock_error(void);

#ifdef __cplusplus
}
#endif
