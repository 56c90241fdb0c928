// Brightness model over the brightness control service.
#include "brightness_model.h"

#include <brightness_control.h>

#include <core/check.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <core/state.h>

// Translates between the brightness control and the two-mode view of the settings. Levels and
// modes are not cached: each getter takes a fresh copy of the control's state, and setters go
// straight to the control. While a callback is set, a subscription passes state changes on to it.
// The control's record stays open from alloc to free.
struct BrightnessModel {
    BrightnessControl* ctrl;
    BrightnessModelBrightnessChangedCallback callback;
    void* callback_context;
    OrvoStateSub* state_sub;
};

namespace {

// Every control mode other than Auto is reported as manual.
BrightnessMode mode_of(const BrightnessControlState& state) {
    return state.mode == BrightnessControlBrightnessModeAuto ? BrightnessModeAuto : BrightnessModeManual;
}

// Mode and level from one call belong together; brightness_model_get_mode followed by
// brightness_model_get takes two copies, between which the control may change.
BrightnessControlState read(BrightnessModel* model) {
    BrightnessControlState state;
    orvo_state_get(brightness_control_get_state(model->ctrl), &state);
    return state;
}

void state_callback(const void* value, void* context) {
    auto* model = static_cast<BrightnessModel*>(context);
    const auto* state = static_cast<const BrightnessControlState*>(value);
    if(model->callback) model->callback(mode_of(*state), state->brightness_setting, model->callback_context);
}

} // namespace

extern "C" {

BrightnessModel* brightness_model_alloc(void) {
    // state_sub is not set here, yet free and set_callback test it, so both count on orvo_malloc
    // returning zeroed memory.
    auto* model = static_cast<BrightnessModel*>(orvo_malloc(sizeof(BrightnessModel)));
    model->ctrl = static_cast<BrightnessControl*>(orvo_record_open(RECORD_BRIGHTNESS_CONTROL));
    return model;
}

void brightness_model_free(BrightnessModel* model) {
    orvo_check(model);
    // The subscription holds the model as its context, so it has to end before the memory is
    // freed.
    if(model->state_sub) orvo_state_unsubscribe(model->state_sub);
    orvo_record_close(RECORD_BRIGHTNESS_CONTROL);
    orvo_free(model);
}

void brightness_model_set_callback(BrightnessModel* model, BrightnessModelBrightnessChangedCallback callback,
                                   void* context) {
    orvo_check(model);
    if(model->state_sub) orvo_state_unsubscribe(model->state_sub);
    model->state_sub = nullptr;
    model->callback = callback;
    model->callback_context = context;
    // Subscribing comes last because state_callback can run during the call and needs both fields
    // set.
    if(callback)
        model->state_sub = orvo_state_subscribe(brightness_control_get_state(model->ctrl), state_callback, model);
}

BrightnessMode brightness_model_get_mode(BrightnessModel* model) {
    orvo_check(model);
    return mode_of(read(model));
}

uint8_t brightness_model_get(BrightnessModel* model) {
    orvo_check(model);
    return read(model).brightness_setting;
}

void brightness_model_set_auto_mode(BrightnessModel* model) {
    orvo_check(model);
    brightness_control_set_auto_brightness(model->ctrl);
}

void brightness_model_set(BrightnessModel* model, uint8_t level) {
    orvo_check(model);
    brightness_control_set_manual_brightness(model->ctrl, level);
}

void brightness_model_format(BrightnessModel* model, OrvoString* out) {
    // A single copy for both the test and the text: manual at 45 gives "45%", while in automatic
    // mode the level is left out.
    const BrightnessControlState state = read(model);
    if(mode_of(state) == BrightnessModeAuto) {
        orvo_string_set_str(out, "Auto");
    } else {
        orvo_string_printf(out, "%hhu%%", state.brightness_setting);
    }
}

} // extern "C"
