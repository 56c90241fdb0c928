// The boot-side update stage of the board model, and the image it installs in the main flash.
//
// The update boot path copies the stage image of a bundle to the start of SRAM and jumps there.
// A stage image of ours begins with SIM_UPDATE_STAGE_MAGIC; the board model then runs this
// program: it reads the pointer file, the manifest and the session file on the card, records the
// main firmware image as the flash content (its version comes from the image's first line,
// "QBXFW <version>"), unpacks the resources archive (plain tar) over "/ext", removes the pointer
// and session files and resets the board into a normal start. The co-processor images that the
// session asks for are left to the firmware, which sends them through the co-processor's boot
// loader after the reset: their paths go into SIM_UPDATE_COPROCESSOR_PATH.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SIM_UPDATE_STAGE_MAGIC "QBXSTAGE"
#define SIM_FIRMWARE_IMAGE_MAGIC "QBXFW "
/** The co-processor images left to the firmware: {"updater_sil_radio_fw": path, "updater_sil_fw": path}. */
#define SIM_UPDATE_COPROCESSOR_PATH "/ext/.update_coprocessor.json"

/** Writes an image to the start of SRAM (what a jump to 0x20000000 runs). */
void sim_board_sram_load(const void* image, size_t size);

/** The version text of the firmware image installed by a stage ("" when the flash holds the
 * factory build). Valid for the whole run. */
const char* sim_board_flash_image_version(void);

#ifdef __cplusplus
}
#endif
