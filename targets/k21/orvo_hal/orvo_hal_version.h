// OTP device records, the MCU unique id and the facts derived from them.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "orvo_hal_flash.h"

#ifdef __cplusplus
extern "C" {
#endif

// Compared as a 16-bit number; on a little-endian processor it lies in flash as the bytes 0x13,
// 0x37.
#define ORVO_HAL_OTP_MAGIC 0x3713u

// The 4 bytes that begin each record. Loading compares magic and index; version is carried along
// but not compared.
typedef struct __attribute__((packed)) {
    uint16_t magic;
    uint8_t index;
    uint8_t version;
} OrvoHalFlashOtpHeader;

// Packed, so the offsets are those in flash: timestamp at 4, MAC at 8, model at 14, and the four
// single bytes at 22 to 25, 26 bytes in all. Reordering or widening a field misreads boards
// already written.
typedef struct __attribute__((packed)) {
    OrvoHalFlashOtpHeader header;
    uint32_t hw_timestamp;
    uint8_t u5_usb_mac[6];
    char hw_model[8];
    uint8_t hw_version;
    uint8_t hw_target;
    uint8_t hw_body;
    uint8_t hw_connect;
} Otp1Data;

// The one-byte underlying type matches the hw_color byte that is cast to it.
typedef enum : uint8_t {
    OrvoHalVersionColorUnknown = 0,
    OrvoHalVersionColorWhite = 1,
} OrvoHalVersionColor;

typedef struct __attribute__((packed)) {
    OrvoHalFlashOtpHeader header;
    uint32_t hw_timestamp_qc;
    uint8_t hw_color;
    uint8_t hw_region;
} Otp2Data;

typedef enum : uint8_t {
    OrvoHalVersionKeyCurveNone = 0,
    OrvoHalVersionKeyCurveSecp224r1 = 1,
} OrvoHalVersionKeyCurve;

typedef struct __attribute__((packed)) {
    OrvoHalFlashOtpHeader header;
    uint8_t hw_otp3_curve;
    uint8_t hw_otp3_pkey[56];
} Otp3Data;

// 4 + 12 + 56 + 56 bytes make 128.
typedef struct __attribute__((packed)) {
    OrvoHalFlashOtpHeader header;
    uint8_t hw_otp4_mcu_uid[12];
    uint8_t hw_otp1_signature[56];
    uint8_t hw_otp2_signature[56];
} Otp4Data;

typedef struct {
    bool otp1_valid;
    bool otp2_valid;
    bool otp3_valid;
    bool otp4_valid;
    // Eight characters of hw_model and a terminator.
    char model_code[9];
    char hw_version_code[20];
    uint8_t usb_mac[6];
    uint8_t hw_uid[12];
} OrvoHalVersionState;

/** Reads the UID and the four records once, before the kernel starts. */
void orvo_hal_version_init(void);

bool orvo_hal_version_is_otp_valid(OrvoHalFlashOtpBlock block);

// The OTP1 getters return 0 without a valid record, which looks the same as a stored 0;
// orvo_hal_version_is_otp_valid tells the two apart.
uint8_t orvo_hal_version_get_hw_version(void);
uint8_t orvo_hal_version_get_hw_body(void);
uint8_t orvo_hal_version_get_hw_connect(void);
uint8_t orvo_hal_version_get_hw_target_otp(void);
/** OTP1 target, else the firmware's build target. */
uint8_t orvo_hal_version_get_hw_target(void);
uint32_t orvo_hal_version_get_hw_timestamp(void);
uint32_t orvo_hal_version_get_hw_timestamp_qc(void);
OrvoHalVersionColor orvo_hal_version_get_hw_color(void);
uint8_t orvo_hal_version_get_hw_region(void);
OrvoHalVersionKeyCurve orvo_hal_version_get_sign_curve(void);
// Null when OTP3 is not valid, so test it before reading the number of bytes given by the size
// getter.
const uint8_t* orvo_hal_version_get_sign_pubkey(void);
size_t orvo_hal_version_get_sign_pubkey_size(void);
const uint8_t* orvo_hal_version_get_otp_mcu_uid(void);
const uint8_t* orvo_hal_version_get_otp1_signature(void);
const uint8_t* orvo_hal_version_get_otp2_signature(void);
size_t orvo_hal_version_get_signature_size(void);
const char* orvo_hal_version_get_model_code(void);
const char* orvo_hal_version_get_name_ptr(void);
const char* orvo_hal_version_get_hw_version_code(void);
const uint8_t* orvo_hal_version_get_usb_mac(void);
const uint8_t* orvo_hal_version_uid(void);
size_t orvo_hal_version_uid_size(void);
const char* orvo_hal_version_get_fcc_id(void);
const char* orvo_hal_version_get_ic_id(void);

#ifdef __cplusplus
}
#endif
