/*
 * Copies the four OTP records and the MCU's unique id out of flash once, checks them, and answers
 * later questions from those copies. orvo_hal_version_init must run first: the getters read the
 * file-level state without a lock and without loading anything themselves. A record that fails its
 * check leaves its flag false, and the getters that depend on it then give a neutral value (0,
 * Unknown, None or nullptr) or a fallback. The model code, version code and USB MAC are worked out
 * in init, so their getters return a filled buffer in either case.
 */
#include "orvo_hal_version.h"

#include <core/check.h>
#include <core/log.h>
#include <sim_board.h>
#include <version/version.h>

#include <cstdio>
#include <cstring>

#define TAG "OrvoHalVersion"

// load_record copies raw flash bytes over these structs, so a changed field would shift what
// follows it. The build stops here instead.
static_assert(sizeof(Otp1Data) == 26 && sizeof(Otp2Data) == 10 && sizeof(Otp3Data) == 61 && sizeof(Otp4Data) == 128,
              "OTP record sizes");

namespace {

// First three bytes of the USB MAC address when OTP1 holds none (locally administered "QX")
constexpr uint8_t kFallbackOui[3] = {0x02, 0x51, 0x58};
constexpr uint32_t kUidAddress = 0x0BFA0700u;

OrvoHalVersionState orvo_hal_version = {};
Otp1Data otp1 = {};
Otp2Data otp2 = {};
Otp3Data otp3 = {};
Otp4Data otp4 = {};

// Copies first and checks afterwards, so `out` holds the raw bytes even when the result is false;
// readers must test the valid flag before using it. A block full of 0xFF counts as empty.
// Otherwise the magic must match and the header's index must equal the block's enum value, which
// rejects a record written to the wrong block.
template <typename T>
bool load_record(OrvoHalFlashOtpBlock block, T& out) {
    const uint8_t* p = sim_info_block_ptr(orvo_hal_flash_otp_get_block_address(block));
    std::memcpy(&out, p, sizeof(T));
    bool all_ff = true;
    for(size_t i = 0; i < sizeof(T); i++) {
        if(p[i] != 0xFF) {
            all_ff = false;
            break;
        }
    }
    return !all_ff && out.header.magic == ORVO_HAL_OTP_MAGIC && out.header.index == (uint8_t)block;
}

// Builds the word byte by byte, lowest address in the lowest bits, so alignment does not matter:
// the bytes 01 02 03 04 give 0x04030201.
uint32_t uid_word(uint32_t address) {
    const uint8_t* p = sim_info_block_ptr(address);
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

} // namespace

extern "C" void orvo_hal_version_init(void) {
    OrvoHalVersionState& s = orvo_hal_version;
    const uint8_t* uid = sim_info_block_ptr(kUidAddress);
    // The id is kept in reverse: flash byte 11 becomes hw_uid[0], and byte 0 becomes hw_uid[11].
    for(int i = 0; i < 12; i++) s.hw_uid[i] = uid[11 - i];

    s.otp1_valid = load_record(OrvoHalOtpBlockOtp1, otp1);
    s.otp2_valid = load_record(OrvoHalOtpBlockOtp2, otp2);
    s.otp3_valid = load_record(OrvoHalOtpBlockOtp3, otp3);
    s.otp4_valid = load_record(OrvoHalOtpBlockOtp4, otp4);

    if(s.otp1_valid) {
        // The OTP field may use all 8 characters without a terminator, so the ninth byte of
        // model_code is set by hand.
        std::memcpy(s.model_code, otp1.hw_model, 8);
        s.model_code[8] = '\0';
        // Version 12, target 7, body 2 and connect 1 give "12.K7.B2.C1". The longest result,
        // "255.K255.B255.C255", takes 19 bytes with its terminator and fits the 20-byte buffer.
        std::snprintf(s.hw_version_code, sizeof(s.hw_version_code), "%hhu.K%hhu.B%hhu.C%hhu", otp1.hw_version,
                      otp1.hw_target, otp1.hw_body, otp1.hw_connect);
        std::memcpy(s.usb_mac, otp1.u5_usb_mac, 6);
    } else {
        std::snprintf(s.model_code, sizeof(s.model_code), "%s", "Unknown");
        std::snprintf(s.hw_version_code, sizeof(s.hw_version_code), "%s", "Unknown");
        const uint32_t w0 = uid_word(kUidAddress);
        const uint32_t w1 = uid_word(kUidAddress + 4);
        s.usb_mac[0] = kFallbackOui[0];
        s.usb_mac[1] = kFallbackOui[1];
        s.usb_mac[2] = kFallbackOui[2];
        // The last three bytes are UID bytes 2, 0 and 6, so a board without OTP1 shows the same
        // address at each start.
        s.usb_mac[3] = (uint8_t)(w0 >> 16);
        s.usb_mac[4] = (uint8_t)(w0 >> 0);
        s.usb_mac[5] = (uint8_t)(w1 >> 16);
    }
    auto state = [](bool valid) { return valid ? "valid" : "empty"; };
    ORVO_LOG_I(TAG, "OTP1: %s, OTP2: %s, OTP3: %s, OTP4: %s", state(s.otp1_valid), state(s.otp2_valid),
               state(s.otp3_valid), state(s.otp4_valid));
}

extern "C" bool orvo_hal_version_is_otp_valid(OrvoHalFlashOtpBlock block) {
    switch(block) {
    case OrvoHalOtpBlockOtp1:
        return orvo_hal_version.otp1_valid;
    case OrvoHalOtpBlockOtp2:
        return orvo_hal_version.otp2_valid;
    case OrvoHalOtpBlockOtp3:
        return orvo_hal_version.otp3_valid;
    case OrvoHalOtpBlockOtp4:
        return orvo_hal_version.otp4_valid;
    }
    // Reached only with a value outside the four enumerators; the switch has no default on purpose
    // of listing them all.
    orvo_crash("Invalid OTP block");
}

extern "C" uint8_t orvo_hal_version_get_hw_version(void) {
    return orvo_hal_version.otp1_valid ? otp1.hw_version : 0;
}
extern "C" uint8_t orvo_hal_version_get_hw_body(void) {
    return orvo_hal_version.otp1_valid ? otp1.hw_body : 0;
}
extern "C" uint8_t orvo_hal_version_get_hw_connect(void) {
    return orvo_hal_version.otp1_valid ? otp1.hw_connect : 0;
}
extern "C" uint8_t orvo_hal_version_get_hw_target_otp(void) {
    return orvo_hal_version.otp1_valid ? otp1.hw_target : 0;
}
// Unlike the _otp variant, which gives 0 without OTP1, this one falls back to the target the
// firmware was built for.
extern "C" uint8_t orvo_hal_version_get_hw_target(void) {
    return orvo_hal_version.otp1_valid ? otp1.hw_target : version_get_target(version_get());
}
extern "C" uint32_t orvo_hal_version_get_hw_timestamp(void) {
    return orvo_hal_version.otp1_valid ? otp1.hw_timestamp : 0;
}
extern "C" uint32_t orvo_hal_version_get_hw_timestamp_qc(void) {
    return orvo_hal_version.otp2_valid ? otp2.hw_timestamp_qc : 0;
}
extern "C" OrvoHalVersionColor orvo_hal_version_get_hw_color(void) {
    return orvo_hal_version.otp2_valid ? (OrvoHalVersionColor)otp2.hw_color : OrvoHalVersionColorUnknown;
}
extern "C" uint8_t orvo_hal_version_get_hw_region(void) {
    return orvo_hal_version.otp2_valid ? otp2.hw_region : 0;
}
extern "C" OrvoHalVersionKeyCurve orvo_hal_version_get_sign_curve(void) {
    return orvo_hal_version.otp3_valid ? (OrvoHalVersionKeyCurve)otp3.hw_otp3_curve : OrvoHalVersionKeyCurveNone;
}
// The pointer leads into the static copy of the record, so it stays usable and the caller must not
// free it.
extern "C" const uint8_t* orvo_hal_version_get_sign_pubkey(void) {
    return orvo_hal_version.otp3_valid ? otp3.hw_otp3_pkey : nullptr;
}
// The size is given even when the key pointer is null, and must stay equal to the length of
// hw_otp3_pkey.
extern "C" size_t orvo_hal_version_get_sign_pubkey_size(void) {
    return 56;
}
extern "C" const uint8_t* orvo_hal_version_get_otp_mcu_uid(void) {
    return orvo_hal_version.otp4_valid ? otp4.hw_otp4_mcu_uid : nullptr;
}
extern "C" const uint8_t* orvo_hal_version_get_otp1_signature(void) {
    return orvo_hal_version.otp4_valid ? otp4.hw_otp1_signature : nullptr;
}
extern "C" const uint8_t* orvo_hal_version_get_otp2_signature(void) {
    return orvo_hal_version.otp4_valid ? otp4.hw_otp2_signature : nullptr;
}
// Holds for both signatures, and must stay equal to the length of the two arrays in Otp4Data.
extern "C" size_t orvo_hal_version_get_signature_size(void) {
    return 56;
}
extern "C" const char* orvo_hal_version_get_model_code(void) {
    return orvo_hal_version.model_code;
}
// The device name is the model code: both getters return the same buffer.
extern "C" const char* orvo_hal_version_get_name_ptr(void) {
    return orvo_hal_version.model_code;
}
extern "C" const char* orvo_hal_version_get_hw_version_code(void) {
    return orvo_hal_version.hw_version_code;
}
extern "C" const uint8_t* orvo_hal_version_get_usb_mac(void) {
    return orvo_hal_version.usb_mac;
}
extern "C" const uint8_t* orvo_hal_version_uid(void) {
    return orvo_hal_version.hw_uid;
}
extern "C" size_t orvo_hal_version_uid_size(void) {
    return 12;
}
extern "C" const char* orvo_hal_version_get_fcc_id(void) {
    return "2ZZZZ-QX1";
}
extern "C" const char* orvo_hal_version_get_ic_id(void) {
    return "00000-QX1";
}
