// The Wi-Fi settings' own widgets: the state row (state, network name, arrow), the address screen
// and the back display's not-connected card with the set-up QR code. Each has a front and a back
// class; GUI thread or GUI lock, NULL stops the system.
#pragma once

#include <widget.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WIFI_VIEWS_FONT_5 "/ext/apps_assets/shared/fonts/kivo_regular_5.font"
#define WIFI_VIEWS_FONT_7 "/ext/apps_assets/shared/fonts/kivo_regular_7.font"
#define WIFI_VIEWS_FONT_9 "/ext/apps_assets/shared/fonts/kivo_regular_9.font"
#define WIFI_IMAGES "/ext/apps_assets/wifi_settings/images/"
#define WIFI_FRONT_OK_IMAGE WIFI_IMAGES "wifi_front_ok_8x8.image"
#define WIFI_FRONT_ERROR_IMAGE WIFI_IMAGES "wifi_front_error_8x8.image"
#define WIFI_FRONT_GRAY_IMAGE WIFI_IMAGES "wifi_front_gray_8x8.image"
#define WIFI_BACK_OK_IMAGE WIFI_IMAGES "wifi_back_ok_11x11.image"
#define WIFI_BACK_ERROR_IMAGE WIFI_IMAGES "wifi_back_error_11x11.image"
#define WIFI_BACK_IMAGE WIFI_IMAGES "wifi_back_11x11.image"
#define WIFI_CONNECTED_COLOR 0x00B8D9
#define WIFI_OFFLINE_COLOR 0xED0018
/** The page the not-connected card's QR code leads to. */
#define WIFI_SETUP_HELP_URL "https://quilbex.com/help/wifi-setup"

typedef struct WifiStateView WifiStateView;
typedef struct WifiInfoView WifiInfoView;
typedef struct WifiNotConnectedView WifiNotConnectedView;

WifiStateView* wifi_state_view_front_alloc(Widget* parent);
WifiStateView* wifi_state_view_back_alloc(Widget* parent);
void wifi_state_view_free(WifiStateView* view);
/** "Connected" or "Offline" with the matching image (and, on the front, colour); `ssid` NULL
 * leaves the name as it is. */
void wifi_state_view_set_state(WifiStateView* view, bool connected, const char* ssid);
const char* wifi_state_view_get_state_text(const WifiStateView* view);
const char* wifi_state_view_get_ssid_text(const WifiStateView* view);

WifiInfoView* wifi_info_view_front_alloc(Widget* parent);
WifiInfoView* wifi_info_view_back_alloc(Widget* parent);
void wifi_info_view_free(WifiInfoView* view);
/** The address when connected, else "none". */
void wifi_info_view_set_address(WifiInfoView* view, bool connected, const char* address);
const char* wifi_info_view_get_address_text(const WifiInfoView* view);

WifiNotConnectedView* wifi_not_connected_view_alloc(Widget* parent);
void wifi_not_connected_view_free(WifiNotConnectedView* view);

#ifdef __cplusplus
}
#endif
