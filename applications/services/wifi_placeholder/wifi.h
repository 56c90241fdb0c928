// Wi-Fi as other services see it. Record "wifi". Until the Wi-Fi service is built this is a
// placeholder: its state stays Unknown ("not available") unless a test sets another.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_WIFI "wifi"

typedef enum : uint8_t {
    WifiStateUnknown = 0,
    WifiStateDisconnected = 1,
    WifiStateConnected = 2,
    WifiStateConnecting = 3,
    WifiStateDisconnecting = 4,
    WifiStateReconnecting = 5,
    WifiStateMax = 6,
} WifiState;

typedef enum : uint8_t {
    WifiSecurityModeOpen = 0,
    WifiSecurityModeWpa = 1,
    WifiSecurityModeWpa2 = 2,
    WifiSecurityModeWep = 3,
    WifiSecurityModeWpaWpa2Mixed = 4,
    WifiSecurityModeWpa3 = 5,
    WifiSecurityModeWpa3Transition = 6,
    WifiSecurityModeUnsupported = 7,
    WifiSecurityModeMax = 8,
} WifiSecurityMode;

typedef enum : uint8_t {
    WifiIpManagementStatic = 0,
    WifiIpManagementDynamic = 1, /**< DHCP */
} WifiIpManagement;

typedef enum : uint8_t {
    WifiIpTypeV4 = 0,
    WifiIpTypeV6 = 1,
} WifiIpType;

/** Network order, first byte first. */
typedef union {
    uint32_t value;
    uint8_t bytes[4];
} WifiIpv4;

typedef union {
    uint32_t value[4];
    uint16_t words[8]; /**< network order */
    uint8_t bytes[16];
} WifiIpv6;

typedef struct {
    WifiIpv4 address;
    WifiIpv4 gateway;
    WifiIpv4 mask;
    WifiIpv4 dns; /**< 0 when none */
} WifiIpv4Settings;

typedef struct {
    WifiIpv6 local;
    WifiIpv6 global;
    WifiIpv6 gateway;
} WifiIpv6Settings;

typedef struct {
    WifiIpManagement mgmt;
    WifiIpType type;
    WifiIpv4Settings ip4;
    WifiIpv6Settings ip6;
} WifiIpConfig;

/** The observable value. */
typedef struct {
    char ssid[34];
    uint8_t bssid[6];
    int32_t rssi; /**< dBm */
    uint16_t channel;
    WifiSecurityMode security_mode;
    WifiIpConfig ip_config;
    WifiState state;
} WifiInfo;

typedef struct OrvoState OrvoState;
typedef struct Wifi Wifi;

/** The observable WifiInfo; subscribers run in the Wi-Fi thread. A NULL record stops the system. */
OrvoState* wifi_get_state(Wifi* wifi);

/** The BSSID as upper-case hexadecimal pairs separated by colons ("0A:1B:2C:3D:4E:5F"), cut to
 * fit `size` bytes with the terminator. */
void wifi_format_bssid(const uint8_t bssid[6], char* out, size_t size);

/** Placeholder entry (thread "WifiSrv"): publishes the record with the state Unknown. */
int32_t wifi_srv(void* context);

#ifdef __cplusplus
}
#endif
