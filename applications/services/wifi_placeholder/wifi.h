// Wi-Fi as other services see it. Record "wifi". Until the Wi-Fi service is built this is a
// placeholder: its state stays Unknown ("not available") unless a test sets another.
#pragma once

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

typedef struct {
    struct {
        uint32_t address; /**< network order */
        uint32_t netmask;
        uint32_t gateway;
        uint32_t dns; /**< 0 when none */
    } ip4;
} WifiIpConfig;

/** The observable value. */
typedef struct {
    char ssid[34];
    uint8_t bssid[6];
    int32_t rssi;
    uint16_t channel;
    uint8_t security_mode;
    WifiIpConfig ip_config;
    WifiState state;
} WifiInfo;

typedef struct OrvoState OrvoState;
typedef struct Wifi Wifi;

/** The observable WifiInfo; subscribers run in the Wi-Fi thread. A NULL record stops the system. */
OrvoState* wifi_get_state(Wifi* wifi);

/** Placeholder entry (thread "WifiSrv"): publishes the record with the state Unknown. */
int32_t wifi_srv(void* context);

#ifdef __cplusplus
}
#endif
