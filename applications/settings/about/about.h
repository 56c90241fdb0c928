// About device: the device (name, serial number, hardware version, addresses, displays), the
// running firmware (version, branch, commit, API version, build date, uptime), the regulatory
// identifiers and marks, and the libraries this firmware is built with, each with its licence and a
// QR code of its home page.
#pragma once

#include <core/string.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ABOUT_APPID "about"
#define ABOUT_COMPLIANCE_URL "https://quilbex.com/compliance"

typedef struct {
    const char* name;
    const char* license;
    const char* url;
    /** How the program carries it, checked against the built executable: "so:<name prefix>" for
     * each shared library it needs ("so?:" for one that the JavaScript engine brings in when it is
     * loaded, or that a build links statically instead), "sym:<text>" for a library linked in
     * statically (a symbol of it, named also where the program binds it at run time),
     * "asset:<CMake variable>" for the fonts the card's assets are built from (the folder variable of
     * assets/CMakeLists.txt). Space-separated. */
    const char* linked_as;
} AboutLibInfo;

size_t about_get_libs_count(void);
/** Stops the system for an index past the table. */
const AboutLibInfo* about_get_lib_info(size_t index);

/** The screens' texts (inline grey formatting). */
void about_format_general(OrvoString* out, const char* device_name, const uint8_t* uid, size_t uid_size,
                          uint8_t hw_version, uint8_t hw_target, uint8_t hw_body, uint8_t hw_connect,
                          const char* wifi_mac, const char* ble_mac, const uint8_t* usb_mac);
void about_format_firmware(OrvoString* out, const char* version, const char* branch, const char* hash,
                           const char* api_version, const char* build_date, uint32_t ticks, uint32_t tick_frequency);

int32_t about_entry(void* arg);

#ifdef __cplusplus
}
#endif
