// Co-processor firmware uploader: resets the network co-processor into its boot loader, runs the
// boot loader's text dialogue on the second serial port (USART2), raises the link speed, selects
// the image type and slot and sends the image with Kermit; in probe mode it only reads the boot
// loader's version line. A library object used synchronously by its caller's thread.
#pragma once

#include <core/string.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    SlUpdaterStatusOk = 0,
    SlUpdaterStatusFileNotFound = 1,
    SlUpdaterStatusFailure = 2,
} SlUpdaterStatus;

typedef enum : uint8_t {
    SlUpdaterProgressPhaseUploading = 0,
    SlUpdaterProgressPhaseAwaitingInstall = 1,
    SlUpdaterProgressPhaseNone = 2,
} SlUpdaterProgressPhase;

typedef enum : uint8_t {
    Si917BootloaderModeDefault = 0, /**< install */
    Si917BootloaderModeProbe = 1,
} Si917BootloaderMode;

typedef enum : uint8_t {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4,
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderState;

/** One row of the boot loader's rate menu. */
typedef struct {
    const char* choice;
    uint32_t baudrate;
} SlUpdaterBaudeRate;

typedef void (*SlUpdaterProgressCallback)(SlUpdaterProgressPhase phase, uint8_t percent, void* context);

typedef struct SlUpdater SlUpdater;

SlUpdater* sl_updater_alloc(void);
void sl_updater_free(SlUpdater* updater);
void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback, void* context);
/** Installs the image at `path` (network processor image when is_stack_image); Ok only when the
 * boot loader reported success. baud_throttle 0..6 picks the rate (above 5: the last row). */
SlUpdaterStatus sl_updater_run(SlUpdater* updater, const char* path, bool is_stack_image,
                               uint8_t install_timeout_seconds, uint8_t baud_throttle);
/** Reads the boot loader's version line into `version`. */
SlUpdaterStatus sl_update_probe(SlUpdater* updater, uint8_t baud_throttle, OrvoString* version);

/** The rate menu row for a throttle (above 5: the last row). */
const SlUpdaterBaudeRate* sl_updater_baud_rate(uint8_t baud_throttle);

#ifdef __cplusplus
}
#endif
