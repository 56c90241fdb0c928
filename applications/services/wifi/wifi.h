// The Wi-Fi service (record "wifi", thread "WifiSrv"): drives the co-processor's station over the
// WifiControl channel, owns the "WL" interface, keeps an observable WifiInfo, saves the last joined
// network and joins it again at start.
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

typedef enum : uint8_t {
    WifiStatusOk = 0,
    WifiStatusError = 1,
    WifiStatusTimeout = 2,
    WifiStatusAlreadyConnected = 3,
    WifiStatusAlreadyDisconnected = 4,
    WifiStatusScanNotPossible = 5,
    WifiStatusAccessPointNotFound = 6,
    WifiStatusAuthenticationFailed = 7,
    WifiStatusConfigurationFailed = 8,
    WifiStatusMax = 9, /**< inside the service: no result yet */
} WifiStatus;

typedef enum : uint8_t {
    WifiRequestTypeInit = 0,
    WifiRequestTypeScan = 1,
    WifiRequestTypeConnect = 2,
    WifiRequestTypeDisconnect = 3,
    WifiRequestTypeBackendInfo = 4,
    WifiRequestTypeForget = 5,
    WifiRequestTypeDeinit = 6,
} WifiRequestType;

#define WIFI_SSID_SIZE 34
#define WIFI_PASSPHRASE_SIZE 64
#define WIFI_SCAN_RESULTS_MAX 28

typedef struct __attribute__((packed)) {
    char ssid[WIFI_SSID_SIZE];
    char passphrase[WIFI_PASSPHRASE_SIZE];
    WifiSecurityMode security_mode;
} WifiCredentials;

typedef struct {
    char ssid[WIFI_SSID_SIZE];
    uint8_t security_mode;
    uint8_t rssi; /**< magnitude: the level is minus this in dBm */
} WifiScanResult;

typedef struct {
    WifiCredentials credentials;
    WifiIpConfig ip_config;
} WifiSettingsV1;

typedef struct OrvoState OrvoState;
typedef struct Wifi Wifi;

/** The observable WifiInfo; subscribers run in the Wi-Fi thread. A NULL record stops the system. */
OrvoState* wifi_get_state(Wifi* wifi);

/** Copies the current value; WifiStatusOk. */
WifiStatus wifi_get_info(Wifi* wifi, WifiInfo* info);
/** Blocking. Only while Disconnected (else ScanNotPossible): the first min(max_count, found, 28)
 * networks and their number. */
WifiStatus wifi_scan(Wifi* wifi, WifiScanResult* results, uint8_t* count, uint8_t max_count);
/** Blocking. Only while Disconnected (AlreadyConnected while connected or connecting, Error before
 * the co-processor is initialised): Ok once joined and the address is configured. */
WifiStatus wifi_connect(Wifi* wifi, const WifiCredentials* credentials, const WifiIpConfig* ip_config);
/** Blocking. Only while Connected, Connecting or Reconnecting (else AlreadyDisconnected); also gets
 * through while a Connect is under way. */
WifiStatus wifi_disconnect(Wifi* wifi);
/** Blocking. Only while Disconnected (else Error): the saved network is dropped. */
WifiStatus wifi_forget(Wifi* wifi);
/** The same calls with a limit on the wait for the answer: WifiStatusMax when it passes without an
 * answer (the request still runs; its result is then dropped). */
WifiStatus wifi_scan_timeout(Wifi* wifi, WifiScanResult* results, uint8_t* count, uint8_t max_count, uint32_t timeout_ms);
WifiStatus wifi_connect_timeout(Wifi* wifi, const WifiCredentials* credentials, const WifiIpConfig* ip_config,
                                uint32_t timeout_ms);
WifiStatus wifi_disconnect_timeout(Wifi* wifi, uint32_t timeout_ms);
WifiStatus wifi_forget_timeout(Wifi* wifi, uint32_t timeout_ms);

/** "%hhu.%hhu.%hhu.%hhu". */
void wifi_format_ipv4(const uint8_t bytes[4], char* out, size_t size);
/** Eight words in network order, "%hx" joined by ":", the longest zero run (two words or more) as "::". */
void wifi_format_ipv6(const uint16_t words[8], char* out, size_t size);
/** The DHCP host name for a device name: "Quilbex" for "Quilbex", else "Quilbex <name>" in DNS
 * label form (letters, digits and hyphens; other characters become hyphens). */
void wifi_host_name(const char* device_name, char* out, size_t size);

/** The BSSID as upper-case hexadecimal pairs separated by colons ("0A:1B:2C:3D:4E:5F"), cut to
 * fit `size` bytes with the terminator. */
void wifi_format_bssid(const uint8_t bssid[6], char* out, size_t size);

/** Service entry (thread "WifiSrv"). Never returns. */
int32_t wifi_srv(void* context);

#ifdef __cplusplus
}
#endif
