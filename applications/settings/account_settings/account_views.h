// The Account settings' two views, each styled for the display it is created on.
//
// LinkPinView: the lock, then either a spinner (waiting for a PIN) or the PIN with the time it
// stays valid; on the back two grey lines say where to enter it.
// AccountInfoView: "Connected", the linked account's e-mail (scrolling when long) and ">".
// GUI thread or GUI lock; NULL views stop the system.
#pragma once

#include <widget.h>

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LINK_PIN_VIEW_FONT_PIN "/ext/apps_assets/shared/fonts/kivo_bold_10.font"
#define LINK_PIN_VIEW_FONT_SMALL "/ext/apps_assets/shared/fonts/kivo_regular_7.font"
#define LINK_PIN_VIEW_FONT_SUPERSCRIPT "/ext/apps_assets/shared/fonts/kivo_superscript_7.font"
/** Where the owner enters the PIN, shown under it on the back display. */
#define LINK_PIN_VIEW_ACCOUNT_SITE_HOST "account.quilbex.com"

typedef struct LinkPinView LinkPinView;
typedef struct AccountInfoView AccountInfoView;

/** The countdown ran out (GUI thread; once per shown PIN). */
typedef void (*LinkPinViewTimeoutCallback)(void* context);

extern const lv_obj_class_t link_pin_view_lvgl_class;
extern const lv_obj_class_t account_info_view_lvgl_class;

LinkPinView* link_pin_view_alloc(Widget* parent);
void link_pin_view_free(LinkPinView* view);
Widget* link_pin_view_get_base(LinkPinView* view);
/** With a PIN: the PIN and the countdown towards `valid_untill` (seconds since 1970); with NULL:
 * the spinner, no PIN and no countdown. */
void link_pin_view_set_state(LinkPinView* view, const char* pin, time_t valid_untill);
void link_pin_view_set_timeout_callback(LinkPinView* view, LinkPinViewTimeoutCallback callback, void* context);
/** The PIN shown ("" while waiting), for tests and diagnostics. */
const char* link_pin_view_get_pin(LinkPinView* view);

AccountInfoView* account_info_view_alloc(Widget* parent);
void account_info_view_free(AccountInfoView* view);
Widget* account_info_view_get_base(AccountInfoView* view);
void account_info_view_set_email(AccountInfoView* view, const char* email);

#ifdef __cplusplus
}
#endif
