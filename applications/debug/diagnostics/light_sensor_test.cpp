// "LightSensorTest": the sensor's two raw channels, lux and level on the back display.
#include "diagnostics.h"

#include <flex.h>
#include <gui.h>
#include <label.h>
#include <light_sensor.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/message_queue.h>
#include <core/record.h>
#include <core/state.h>

// Shows readings that arrive by two routes. The service's state, lux and level, comes through a
// subscription whose callback queues a copy for the application's event loop; the raw channels are
// polled by a periodic timer on that same loop. Both routes end in update, which rewrites all the
// labels under the GUI lock. Since the stored readings are written on the application thread only,
// they need no lock of their own.
#define TAG "LightSensorTest"

namespace {

typedef enum : uint8_t {
    LightSensorTestAppEventExit = 0,
    LightSensorTestAppEventLightLevelUpdate = 1,
} LightSensorTestAppEventType;

struct LightSensorTestAppEvent {
    LightSensorTestAppEventType type;
    // Carried by value, so a queued event does not depend on the service's copy. It has no meaning
    // for an exit event.
    LightSensorState state;
};

struct LightSensorTestApp {
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* event_queue;
    OrvoEventLoopTimer* timer;
    Gui* gui;
    LightSensor* light_sensor;
    OrvoStateSub* light_sensor_events;
    LightSensorState light_sensor_state;
    FlexLayout* flex;
    Label* label_light_raw_600nm;
    Label* label_light_raw_840nm;
    Label* label_lux_instant;
    Label* label_lux_mean;
    Label* label_light_level;
    uint16_t raw_600nm;
    uint16_t raw_840nm;
};

// Called from the GUI thread and the sensor service's thread. A queue still full after the wait
// returns false and the caller logs the loss; another failure stops in orvo_check.
bool send(LightSensorTestApp* app, const LightSensorTestAppEvent& event) {
    const OrvoStatus status = orvo_message_queue_put(app->event_queue, &event, 10);
    if(status == OrvoStatusErrorTimeout) return false;
    orvo_check(status == OrvoStatusOk);
    return true;
}

void read_raw(LightSensorTestApp* app) {
    light_sensor_get_raw_data(app->light_sensor, LightSensorLightWavelength600nm, &app->raw_600nm);
    light_sensor_get_raw_data(app->light_sensor, LightSensorLightWavelength840nm, &app->raw_840nm);
}

void update(LightSensorTestApp* app) {
    const LightSensorState& s = app->light_sensor_state;
    gui_lock(app->gui);
    label_set_text_fmt(app->label_light_raw_600nm, "600nm: %d", app->raw_600nm);
    label_set_text_fmt(app->label_light_raw_840nm, "840nm: %d", app->raw_840nm);
    label_set_text_fmt(app->label_lux_instant, "Lux instant: %.2f", double(s.lux.instant));
    label_set_text_fmt(app->label_lux_mean, "Lux mean: %.2f", double(s.lux.mean));
    label_set_text_fmt(app->label_light_level, "Light level: %hhu", s.level.val);
    gui_unlock(app->gui);
}

// Each tick reads fresh raw values but prints lux and level from the last state received.
void timer_callback(void* context) {
    auto* app = static_cast<LightSensorTestApp*>(context);
    read_raw(app);
    update(app);
}

// The light sensor service's thread (and once on this one when subscribing).
void state_callback(const void* value, void* context) {
    LightSensorTestAppEvent event{LightSensorTestAppEventLightLevelUpdate, *static_cast<const LightSensorState*>(value)};
    // After a dropped event the display keeps the previous lux and level until the next one
    // arrives.
    if(!send(static_cast<LightSensorTestApp*>(context), event)) ORVO_LOG_W(TAG, "Light sensor event dropped");
}

// GUI thread.
bool input_callback(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort || event->key != InputKeyBack) return false;
    if(!send(static_cast<LightSensorTestApp*>(context), LightSensorTestAppEvent{LightSensorTestAppEventExit, {}}))
        ORVO_LOG_W(TAG, "Input event dropped");
    // Back counts as handled even if the exit event did not fit in the queue; it then has to be
    // pressed again.
    return true;
}

void queue_callback(OrvoEventLoopObject*, void* context) {
    auto* app = static_cast<LightSensorTestApp*>(context);
    LightSensorTestAppEvent event;
    orvo_check(orvo_message_queue_get(app->event_queue, &event, 0) == OrvoStatusOk);
    if(event.type == LightSensorTestAppEventExit) {
        orvo_event_loop_stop(app->event_loop);
        return;
    }
    // Compared before the stored state is overwritten below. Only a change of level is logged, so
    // lux changes within one level reach the display but not the log.
    if(event.state.level.val != app->light_sensor_state.level.val)
        ORVO_LOG_I(TAG, "Light level %hhu, %.2f lux", event.state.level.val, double(event.state.lux.instant));
    app->light_sensor_state = event.state;
    update(app);
}

} // namespace

extern "C" int32_t light_sensor_test_app(void*) {
    auto* app = static_cast<LightSensorTestApp*>(orvo_malloc(sizeof(LightSensorTestApp)));
    app->event_loop = orvo_event_loop_alloc();
    app->event_queue = orvo_message_queue_alloc(16, sizeof(LightSensorTestAppEvent));
    orvo_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, OrvoEventLoopEventIn, queue_callback, app);
    app->timer = orvo_event_loop_timer_alloc(app->event_loop, timer_callback, OrvoEventLoopTimerTypePeriodic, app);
    app->light_sensor = static_cast<LightSensor*>(orvo_record_open(RECORD_LIGHT_SENSOR));
    // Subscribing calls state_callback at once on this thread, so the queue has to exist by now.
    // That first event waits in the queue until the loop runs.
    app->light_sensor_events = orvo_state_subscribe(light_sensor_get_state(app->light_sensor), state_callback, app);
    app->gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    gui_lock(app->gui);
    GuiLayer* main = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(main, input_callback, app);
    app->flex = flex_layout_alloc(gui_layer_get_root_widget(main, GuiDisplayIdBack), FlexLayoutTypeColumn);
    Widget* column = flex_layout_get_base(app->flex);
    app->label_light_raw_600nm = label_alloc(column);
    app->label_light_raw_840nm = label_alloc(column);
    app->label_lux_instant = label_alloc(column);
    app->label_lux_mean = label_alloc(column);
    app->label_light_level = label_alloc(column);
    // Gives the instant lux label a growth factor of 2 within the column.
    flex_layout_set_child_widget_grow(app->flex, label_get_base(app->label_lux_instant), 2);
    gui_unlock(app->gui);
    // Fills in the raw channels and labels once, so the screen does not wait for the first timer
    // tick.
    read_raw(app);
    update(app);
    // A 16 ms period redraws about 60 times a second.
    orvo_event_loop_timer_start(app->timer, orvo_ms_to_ticks(16));

    orvo_event_loop_run(app->event_loop);

    gui_lock(app->gui);
    gui_layer_remove_input_callback(main, input_callback);
    // The labels were allocated inside the column, so freeing the layout takes them too.
    flex_layout_free(app->flex);
    gui_unlock(app->gui);
    orvo_record_close(RECORD_GUI);
    // state_callback writes to the queue from the service's thread, so the subscription ends
    // before the queue is freed and before the sensor's record is closed.
    orvo_state_unsubscribe(app->light_sensor_events);
    orvo_record_close(RECORD_LIGHT_SENSOR);
    orvo_event_loop_unsubscribe(app->event_loop, reinterpret_cast<OrvoEventLoopObject*>(app->event_queue));
    orvo_message_queue_free(app->event_queue);
    // The timer belongs to the event loop and is freed ahead of it.
    orvo_event_loop_timer_free(app->timer);
    orvo_event_loop_free(app->event_loop);
    orvo_free(app);
    return 0;
}
