// "Message": shows one text (the argument, or "Hello There") with an information mark on both
// displays until a short Back press or the loader's stop.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MESSAGE_APP_DEFAULT_TEXT "Hello There"
#define MESSAGE_APP_FRONT_ICON "/ext/apps_assets/shared/images/info_front_8x8.image"
#define MESSAGE_APP_BACK_ICON "/ext/apps_assets/shared/images/info_back_11x11.image"

/** Application entry (system table row "Message"); 0 once the message is dismissed. */
int32_t message_app(void* arg);

#ifdef __cplusplus
}
#endif
