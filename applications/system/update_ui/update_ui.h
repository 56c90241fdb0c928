// The update progress screen: while an update session downloads, verifies or unpacks a bundle, a
// short-lived UI thread ("UpdateUi") covers both displays on the GUI's System layer, takes every
// key (a short Back cancels a download) and shows the progress, then the preparation or the
// failure. Started by the start-up hook `update_ui_startup`, which follows the updater's state.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    UpdateUiSceneIdxDownload = 0,
    UpdateUiSceneIdxPrepare = 1,
    UpdateUiSceneIdxFailure = 2,
    UpdateUiSceneIdxCount = 3,
} UpdateUiSceneIdx;

/** Start-up hook: subscribes to the update state for the whole run. */
void update_ui_startup(void);

/** The percent of a download (0 when the total is not known), without overflow for any size. */
uint8_t update_ui_download_percent(uint32_t received, uint32_t total);

#ifdef __cplusplus
}
#endif
