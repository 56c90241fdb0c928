/*
 * Reports the firmware's build details and the hardware's identity as a stream of key and value
 * pairs to a callback given by the caller. The values come from the version record and the
 * orvo_hal_version getters; small helpers turn bytes and flags into text. One context carries the
 * callback, the separator and two scratch strings through the whole run, so the pairs are produced
 * strictly one after another. The final pair is flagged as the last, which makes the order of the
 * calls matter.
 */
#include "orvo_hal_info.h"

#include <core/check.h>
#include <core/string.h>
#include <version/version.h>

#include <string>

#include "orvo_hal_version.h"

namespace {

// Writes two lowercase digits per byte, high half first, so the bytes 0x3C 0x0A become "3c0a". A
// null pointer gives the text "null", while a size of zero gives an empty string.
std::string hex(const uint8_t* bytes, size_t size) {
    if(!bytes) return "null";
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for(size_t i = 0; i < size; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

// Returns string literals, so the result stays valid and must not be freed.
const char* boolean(bool v) {
    return v ? "true" : "false";
}

} // namespace

// Both pointers are required and are checked before either is written. The reported version is
// 0.0.
extern "C" void orvo_hal_info_get_api_version(uint16_t* major, uint16_t* minor) {
    orvo_check(major && minor);
    *major = 0;
    *minor = 0;
}

// The callback is mandatory. Without a version record the function returns before allocating
// anything, and the callback is not called at all.
extern "C" void orvo_hal_info_get(PropertyValueCallback out, char sep, void* context) {
    orvo_check(out);
    const Version* v = version_get();
    if(!v) return;

    PropertyValueContext ctx = {};
    // Both strings are shared by all the pairs below and released once at the end, so a return
    // added in between would leak them.
    ctx.key = orvo_string_alloc();
    ctx.value = orvo_string_alloc();
    ctx.out = out;
    ctx.sep = sep;
    ctx.last = false;
    ctx.context = context;

    // With '.' the keys form a tree, and commit also has the child commit.dirty. The hash
    // therefore goes to u5.firmware.commit.hash, so that commit is not both a value and a parent.
    // With another separator such as '_' the hash is simply u5_firmware_commit.
    const bool dotted = sep == '.';
    if(dotted) {
        // The number states how many key parts follow, here four, and must be changed together
        // with them. A NULL format goes with a single string value.
        property_value_out(&ctx, NULL, 4, "u5", "firmware", "commit", "hash", version_get_githash(v));
        property_value_out(&ctx, NULL, 4, "u5", "firmware", "branch", "name", version_get_gitbranch(v));
    } else {
        property_value_out(&ctx, NULL, 3, "u5", "firmware", "commit", version_get_githash(v));
        property_value_out(&ctx, NULL, 3, "u5", "firmware", "branch", version_get_gitbranch(v));
    }
    property_value_out(&ctx, NULL, 4, "u5", "firmware", "commit", "dirty", boolean(version_get_dirty_flag(v)));
    property_value_out(&ctx, NULL, 3, "u5", "firmware", "version", version_get_version(v));
    property_value_out(&ctx, NULL, 3, "u5", "firmware", "builddate", version_get_builddate(v));
    property_value_out(&ctx, "%d", 3, "u5", "firmware", "target", (int)version_get_target(v));
    uint16_t major, minor;
    orvo_hal_info_get_api_version(&major, &minor);
    property_value_out(&ctx, "%d", 4, "u5", "firmware", "api", "major", (int)major);
    property_value_out(&ctx, "%d", 4, "u5", "firmware", "api", "minor", (int)minor);
    property_value_out(&ctx, NULL, 4, "u5", "firmware", "origin", "fork", version_get_firmware_origin(v));
    property_value_out(&ctx, NULL, 4, "u5", "firmware", "origin", "git", version_get_git_origin(v));

    // Six bytes are read without a length check, so the getter has to supply at least that many.
    // The format pads each to two digits: 0x0A prints as "0a".
    const uint8_t* mac = orvo_hal_version_get_usb_mac();
    property_value_out(&ctx, "%02x:%02x:%02x:%02x:%02x:%02x", 3, "u5", "usb", "mac", mac[0], mac[1], mac[2], mac[3],
                       mac[4], mac[5]);
    // The temporary string lives until the end of this full statement, so its c_str() is valid
    // during the call. Keeping that pointer in a variable first would leave it dangling.
    property_value_out(&ctx, NULL, 3, "u5", "hardware", "uid",
                       hex(orvo_hal_version_uid(), orvo_hal_version_uid_size()).c_str());

    // The fields of a block are sent whether or not the block is valid, so a reader has to consult
    // this flag before relying on them.
    property_value_out(&ctx, NULL, 3, "u5", "otp1", "valid", boolean(orvo_hal_version_is_otp_valid(OrvoHalOtpBlockOtp1)));
    property_value_out(&ctx, NULL, 3, "u5", "otp1", "model", orvo_hal_version_get_model_code());
    property_value_out(&ctx, "%d", 3, "u5", "otp1", "version", (int)orvo_hal_version_get_hw_version());
    property_value_out(&ctx, "%d", 3, "u5", "otp1", "target", (int)orvo_hal_version_get_hw_target_otp());
    property_value_out(&ctx, "%d", 3, "u5", "otp1", "body", (int)orvo_hal_version_get_hw_body());
    property_value_out(&ctx, "%d", 3, "u5", "otp1", "connect", (int)orvo_hal_version_get_hw_connect());
    property_value_out(&ctx, NULL, 3, "u5", "otp1", "version_code", orvo_hal_version_get_hw_version_code());
    // The cast makes the argument match %lu whatever the width of the getter's type.
    property_value_out(&ctx, "%lu", 3, "u5", "otp1", "timestamp", (unsigned long)orvo_hal_version_get_hw_timestamp());

    property_value_out(&ctx, NULL, 3, "u5", "otp2", "valid", boolean(orvo_hal_version_is_otp_valid(OrvoHalOtpBlockOtp2)));
    property_value_out(&ctx, "%d", 3, "u5", "otp2", "color", (int)orvo_hal_version_get_hw_color());
    property_value_out(&ctx, "%d", 3, "u5", "otp2", "region", (int)orvo_hal_version_get_hw_region());
    property_value_out(&ctx, "%lu", 3, "u5", "otp2", "timestamp", (unsigned long)orvo_hal_version_get_hw_timestamp_qc());

    property_value_out(&ctx, NULL, 3, "u5", "otp3", "valid", boolean(orvo_hal_version_is_otp_valid(OrvoHalOtpBlockOtp3)));
    property_value_out(&ctx, "%d", 3, "u5", "otp3", "curve", (int)orvo_hal_version_get_sign_curve());
    property_value_out(&ctx, NULL, 3, "u5", "otp3", "pubkey",
                       hex(orvo_hal_version_get_sign_pubkey(), orvo_hal_version_get_sign_pubkey_size()).c_str());

    property_value_out(&ctx, NULL, 3, "u5", "otp4", "valid", boolean(orvo_hal_version_is_otp_valid(OrvoHalOtpBlockOtp4)));
    // Uses the same length as the hardware uid above, so the two hex strings can be compared
    // directly.
    property_value_out(&ctx, NULL, 3, "u5", "otp4", "mcu_uid",
                       hex(orvo_hal_version_get_otp_mcu_uid(), orvo_hal_version_uid_size()).c_str());
    property_value_out(&ctx, NULL, 3, "u5", "otp4", "otp1_sig",
                       hex(orvo_hal_version_get_otp1_signature(), orvo_hal_version_get_signature_size()).c_str());
    // Must stay directly before the final pair. A new pair belongs above this line, or it would
    // follow one already marked as last.
    ctx.last = true;
    property_value_out(&ctx, NULL, 3, "u5", "otp4", "otp2_sig",
                       hex(orvo_hal_version_get_otp2_signature(), orvo_hal_version_get_signature_size()).c_str());

    orvo_string_free(ctx.key);
    orvo_string_free(ctx.value);
}
