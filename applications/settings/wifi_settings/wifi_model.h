// What the Wi-Fi settings know of Wi-Fi: the service's state reduced to three, the joined network's
// name and address, and the one request they make (forget the network).
#pragma once

#include <core/string.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    WifiModelStateNotConfigured = 0,
    WifiModelStateDisconnected = 1,
    WifiModelStateConnected = 2,
} WifiModelState;

/** The longest the forget request waits for each of its two service answers. */
#define WIFI_MODEL_REQUEST_TIMEOUT_MS 20000u

typedef struct WifiModel WifiModel;
/** Runs on the thread that changed the Wi-Fi state: it must only post. */
typedef void (*WifiModelStateCallback)(void* context);

/** Opens "wifi" and follows its state; no callback yet. */
WifiModel* wifi_model_alloc(void);
void wifi_model_free(WifiModel* model);
void wifi_model_set_state_callback(WifiModel* model, WifiModelStateCallback callback, void* context);

/** From the service's WifiState: Disconnected is NotConfigured, Connected is Connected, the
 * rest (unknown and every transition) Disconnected. */
WifiModelState wifi_model_state_from_service(uint8_t wifi_state);
WifiModelState wifi_model_get_state(WifiModel* model);
void wifi_model_get_ssid(WifiModel* model, OrvoString* out);
/** "%d.%d.%d.%d" for an IPv4 configuration, else "IP v6". */
void wifi_model_get_ip(WifiModel* model, OrvoString* out);
/** Disconnects, then forgets the saved network; each answer is waited for at most
 * WIFI_MODEL_REQUEST_TIMEOUT_MS and neither result is looked at. */
void wifi_model_forget(WifiModel* model);

#ifdef __cplusplus
}
#endif
