// Flash controller: option-byte fix-up, OTP programming, flash geometry.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    OrvoHalOtpBlockOtp1 = 1,
    OrvoHalOtpBlockOtp2 = 2,
    OrvoHalOtpBlockOtp3 = 3,
    OrvoHalOtpBlockOtp4 = 4,
} OrvoHalFlashOtpBlock;

#define ORVO_HAL_FLASH_OTP_START 0x0BFA0000u
#define ORVO_HAL_FLASH_OTP_END 0x0BFA0200u
#define ORVO_HAL_FLASH_OTP_BLOCK_SIZE 128u

/** Clears option bit PA15_PUPEN once (programming the option bytes resets the chip). */
void orvo_hal_flash_init(void);

void orvo_hal_flash_unlock(void);
void orvo_hal_flash_lock(void);
void orvo_hal_flash_ob_unlock(void);

uint32_t orvo_hal_flash_otp_get_block_address(OrvoHalFlashOtpBlock block);
/** Copies the block's ORVO_HAL_FLASH_OTP_BLOCK_SIZE bytes into data. */
void orvo_hal_flash_otp_read(OrvoHalFlashOtpBlock block, uint8_t* data);
/** False when the target range is not erased (OTP is programmed once). */
bool orvo_hal_flash_otp_program(OrvoHalFlashOtpBlock block, const uint8_t* data, uint16_t length);
bool orvo_hal_flash_program_otp_block(uint32_t address, const uint8_t* data, uint16_t length);

uint32_t orvo_hal_flash_get_base(void);
const void* orvo_hal_flash_get_free_end_address(void);

#ifdef __cplusplus
}
#endif
