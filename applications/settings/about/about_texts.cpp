// The About screens' texts.
#include "about.h"

#include <cstdio>
#include <string>

extern "C" {

void about_format_general(OrvoString* out, const char* device_name, const uint8_t* uid, size_t uid_size,
                          uint8_t hw_version, uint8_t hw_target, uint8_t hw_body, uint8_t hw_connect,
                          const char* wifi_mac, const char* ble_mac, const uint8_t* usb_mac) {
    // A "#" of the name is doubled so that it shows as itself.
    std::string name;
    for(const char* c = device_name; *c; c++) {
        name += *c;
        if(*c == '#') name += '#';
    }
    std::string serial;
    for(size_t i = 0; i < uid_size; i++) {
        char pair[3];
        snprintf(pair, sizeof(pair), "%02x", uid[i]);
        serial += pair;
        if(i == 8 && i + 1 < uid_size) serial += '\n';
    }
    orvo_string_printf(out, "#888888 Name:# %s\n", name.c_str());
    orvo_string_cat_printf(out, "#888888 Serial number:#\n%s\n", serial.c_str());
    orvo_string_cat_printf(out, "#888888 Hardware version:#\n%u.K%uB%uC%u\n", hw_version, hw_target, hw_body, hw_connect);
    if(wifi_mac) orvo_string_cat_printf(out, "#888888 Mac address [Wi-Fi]:#\n%s\n", wifi_mac);
    if(ble_mac) orvo_string_cat_printf(out, "#888888 Mac address [BLE]:#\n%s\n", ble_mac);
    orvo_string_cat_printf(out, "#888888 Mac address [USB]:#\n%02x:%02x:%02x:%02x:%02x:%02x\n", usb_mac[0], usb_mac[1],
                           usb_mac[2], usb_mac[3], usb_mac[4], usb_mac[5]);
    orvo_string_cat_printf(out, "#888888 Front display:#\n%dx%d (LED)\n", 72, 16);
    orvo_string_cat_printf(out, "#888888 Back display:#\n%dx%d (OLED)", 160, 80);
}

void about_format_firmware(OrvoString* out, const char* version, const char* branch, const char* hash,
                           const char* api_version, const char* build_date, uint32_t ticks, uint32_t tick_frequency) {
    const unsigned long minutes = tick_frequency ? (unsigned long)(ticks / tick_frequency) / 60 : 0;
    orvo_string_printf(out, "#888888 Version:# %s\n", version);
    orvo_string_cat_printf(out, "#888888 Branch:#\n%s\n", branch);
    orvo_string_cat_printf(out, "#888888 Commit hash:#\n%s\n", hash);
    orvo_string_cat_printf(out, "#888888 API version:# %s\n", api_version);
    orvo_string_cat_printf(out, "#888888 Build date:#\n%s\n", build_date);
    orvo_string_cat_printf(out, "#888888 Uptime:# %lud %02luh %02lum\n", minutes / 1440, (minutes / 60) % 24,
                           minutes % 60);
}

} // extern "C"
