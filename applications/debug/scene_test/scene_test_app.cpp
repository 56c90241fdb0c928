// "SceneTest": scenes on both displays, driven from the application's event loop.
#include "scene_test_app.h"

#include <gui.h>
#include <scene_manager.h>
#include <widget.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/message_queue.h>
#include <core/record.h>

#include <cstdio>

// Runs two coloured, labelled scenes on both displays, with a scene manager deciding which one is
// shown. Short Ok and Back presses go from the GUI thread through input_queue to the application's
// thread. There Back goes straight to the scene manager, while Ok becomes a custom event that
// passes through custom_queue to the current scene's event handler. Entering a scene creates its
// widgets and leaving it frees them, both under the GUI lock, so the scene manager must be called
// without that lock held.
#define TAG "SceneTest"

namespace {

constexpr uint32_t kQueueSize = 8;

struct SceneTestApp {
    Gui* gui;
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* input_queue; /**< InputEvents from the GUI thread */
    OrvoMessageQueue* custom_queue; /**< uint32_t custom events */
    SceneManager* scene_manager;
    // There is one set for both scenes, so the old scene's exit must free it before the next enter
    // fills it.
    Widget* views[GuiDisplayIdMax]; /**< the current scene's widgets */
};

void post_custom(SceneTestApp* app, uint32_t event) {
    // Posted from the application thread itself: the queue has room unless events pile up, and a
    // dropped event only loses a key press.
    if(orvo_message_queue_put(app->custom_queue, &event, 0) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "Custom event %lu dropped", static_cast<unsigned long>(event));
    }
}

// Builds one full background with a centred label per display. It overwrites the slots in views
// without freeing them, so they must be empty on entry.
void views_create(SceneTestApp* app, uint32_t scene, uint32_t front_rgb, uint8_t back_grey) {
    char text[32]; // "Scene " and any 32-bit number
    snprintf(text, sizeof(text), "Scene %lu", static_cast<unsigned long>(scene + 1));
    gui_lock(app->gui);
    for(uint32_t id = 0; id < GuiDisplayIdMax; id++) {
        Widget* root = gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdMain), GuiDisplayId(id));
        Widget* view = widget_alloc(root);
        // The multiplication copies the grey level into all three colour bytes: 0x40 becomes
        // 0x404040.
        const uint32_t rgb = id == GuiDisplayIdFront ? front_rgb : back_grey * 0x010101u;
        // Color takes the low byte first, which is blue: 0x0000C0 becomes {0xC0, 0, 0, 255}.
        widget_set_background_color(view, Color{uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 255});
        // Without a border and rounded corners the background reaches the very edge; the tests
        // read the corner pixels.
        lv_obj_set_style_border_width(&view->base, 0, LV_PART_MAIN);
        lv_obj_set_style_radius(&view->base, 0, LV_PART_MAIN);
        lv_obj_t* label = lv_label_create(&view->base);
        // LVGL copies the text, so one stack buffer can serve both labels and go away on return.
        lv_label_set_text(label, text);
        lv_obj_set_style_text_color(label, lv_color_white(), LV_PART_MAIN);
        lv_obj_align(label, LV_ALIGN_CENTER, 0, 0);
        app->views[id] = view;
    }
    gui_unlock(app->gui);
    // Logged once the widgets exist, which can be before they are drawn; the system test therefore
    // polls the frames after seeing this line.
    ORVO_LOG_I(TAG, "Scene %lu entered", static_cast<unsigned long>(scene + 1));
}

void views_free(SceneTestApp* app) {
    gui_lock(app->gui);
    for(Widget*& view : app->views) {
        if(view) widget_free(view);
        // A cleared slot makes a second call harmless.
        view = nullptr;
    }
    gui_unlock(app->gui);
}

void first_enter(void* context) {
    views_create(static_cast<SceneTestApp*>(context), SceneTestSceneFirst, SCENE_TEST_FIRST_FRONT_COLOR,
                 SCENE_TEST_FIRST_BACK_GREY);
}

bool first_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SceneTestApp*>(context);
    // The type is tested as well as the number, since an event of another type could carry the
    // same value.
    if(event->type == SceneManagerEventTypeCustom && event->event == SCENE_TEST_EVENT_NEXT) {
        scene_manager_next_scene(app->scene_manager, SceneTestSceneSecond);
        return true;
    }
    return false;
}

void second_enter(void* context) {
    views_create(static_cast<SceneTestApp*>(context), SceneTestSceneSecond, SCENE_TEST_SECOND_FRONT_COLOR,
                 SCENE_TEST_SECOND_BACK_GREY);
}

// Claims no event, so an Ok on the second scene requests no further scene.
bool second_event(const SceneManagerEvent* event, void* context) {
    (void)event;
    (void)context;
    return false;
}

void scene_exit(void* context) {
    views_free(static_cast<SceneTestApp*>(context));
}

// Enter, exit, event handler, in that order. Enter and exit have the same signature, so the
// compiler would not notice them swapped.
const Scene kFirst = {first_enter, scene_exit, first_event, 0};
const Scene kSecond = {second_enter, scene_exit, second_event, 0};
// Position is the scene's number: SceneTestSceneSecond is 1 and finds &kSecond, so the order must
// follow the enum.
const SceneArray kScenes[SceneTestSceneCount] = {&kFirst, &kSecond};

// GUI thread, GUI lock held: hand the key over without waiting.
bool scene_test_input_callback(const InputEvent* event, void* context) {
    auto* app = static_cast<SceneTestApp*>(context);
    // Other keys and press types are left untaken, so a long Ok changes nothing here.
    if(event->type != InputTypeShort || (event->key != InputKeyOk && event->key != InputKeyBack)) return false;
    // Waiting is not an option: this thread holds the GUI lock, and the application's thread may
    // need it in views_create or views_free before it can empty the queue.
    if(orvo_message_queue_put(app->input_queue, event, 0) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "Input queue full, key dropped");
    }
    return true;
}

void input_queue_callback(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* app = static_cast<SceneTestApp*>(context);
    InputEvent event;
    while(orvo_message_queue_get(app->input_queue, &event, 0) == OrvoStatusOk) {
        if(event.key == InputKeyBack) {
            // False means there was no scene to go back to: Back on the second scene returns to
            // the first, and Back there ends the loop.
            if(!scene_manager_handle_back_event(app->scene_manager)) orvo_event_loop_stop(app->event_loop);
        } else if(event.key == InputKeyOk) {
            // Takes effect later than a Back, once custom_queue_callback runs on this same thread.
            post_custom(app, SCENE_TEST_EVENT_NEXT);
        }
    }
}

void custom_queue_callback(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* app = static_cast<SceneTestApp*>(context);
    uint32_t event;
    while(orvo_message_queue_get(app->custom_queue, &event, 0) == OrvoStatusOk) {
        // With two NEXT events waiting, first_event answers one by moving to the second scene, and
        // second_event then declines the other.
        scene_manager_handle_custom_event(app->scene_manager, event);
    }
}

} // namespace

extern "C" int32_t scene_test_app(void* args) {
    (void)args;
    auto* app = static_cast<SceneTestApp*>(orvo_malloc(sizeof(SceneTestApp)));
    app->event_loop = orvo_event_loop_alloc();
    app->input_queue = orvo_message_queue_alloc(kQueueSize, sizeof(InputEvent));
    app->custom_queue = orvo_message_queue_alloc(kQueueSize, sizeof(uint32_t));
    orvo_event_loop_subscribe_message_queue(app->event_loop, app->input_queue, OrvoEventLoopEventIn,
                                            input_queue_callback, app);
    orvo_event_loop_subscribe_message_queue(app->event_loop, app->custom_queue, OrvoEventLoopEventIn,
                                            custom_queue_callback, app);
    app->gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    // The app pointer is the context that the scene functions cast back to SceneTestApp.
    app->scene_manager = scene_manager_alloc(kScenes, SceneTestSceneCount, app);

    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), scene_test_input_callback, app);
    gui_unlock(app->gui);

    // Enters the first scene, and so needs app->gui set and the GUI lock released, because
    // views_create takes it.
    scene_manager_next_scene(app->scene_manager, SceneTestSceneFirst);
    orvo_event_loop_run(app->event_loop); // until Back leaves the first scene or the loader stops us

    // From here on no key can reach input_queue, which is freed further down.
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), scene_test_input_callback);
    gui_unlock(app->gui);
    scene_manager_free(app->scene_manager); // exits the current scene: its widgets go
    // Stays after scene_manager_free, whose scene exit still locks app->gui in views_free.
    orvo_record_close(RECORD_GUI);

    // Both queues leave the loop before they are freed, and the app goes last because it holds all
    // these pointers.
    orvo_event_loop_unsubscribe(app->event_loop, reinterpret_cast<OrvoEventLoopObject*>(app->custom_queue));
    orvo_event_loop_unsubscribe(app->event_loop, reinterpret_cast<OrvoEventLoopObject*>(app->input_queue));
    orvo_message_queue_free(app->custom_queue);
    orvo_message_queue_free(app->input_queue);
    orvo_event_loop_free(app->event_loop);
    orvo_free(app);
    ORVO_LOG_I(TAG, "Done");
    return 0;
}
