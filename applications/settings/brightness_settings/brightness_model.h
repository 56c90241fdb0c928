// The Brightness settings' view of the brightness control: automatic, or a manual level in percent.
#pragma once

#include <core/string.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    BrightnessModeManual = 0,
    BrightnessModeAuto = 1,
} BrightnessMode;

typedef struct BrightnessModel BrightnessModel;

/** Runs on the thread that changed the control's state. */
typedef void (*BrightnessModelBrightnessChangedCallback)(BrightnessMode mode, uint8_t level, void* context);

BrightnessModel* brightness_model_alloc(void);
void brightness_model_free(BrightnessModel* model);
/** NULL clears it (and unsubscribes). */
void brightness_model_set_callback(BrightnessModel* model, BrightnessModelBrightnessChangedCallback callback,
                                   void* context);
BrightnessMode brightness_model_get_mode(BrightnessModel* model);
uint8_t brightness_model_get(BrightnessModel* model);
void brightness_model_set_auto_mode(BrightnessModel* model);
/** A fixed level; manual mode. */
void brightness_model_set(BrightnessModel* model, uint8_t level);
/** "Auto", or the level as "%hhu%%". */
void brightness_model_format(BrightnessModel* model, OrvoString* out);

#ifdef __cplusplus
}
#endif
