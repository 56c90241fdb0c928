// The frame the apps menu and the settings menu share: the application's event loop with its Back
// queue and custom-event queue feeding the scene manager, the thread-signal handler (Exit stops
// the loop, AboutToExit posts a custom event), the Main-layer Back callback, the front scene
// window and the back column of a hidden navigation bar over the scene window; and the start
// screen both open on (an animated title card in front, a title card at the back, the card's
// background animation 1 s after entry and then every 5 s).
//
// Everything runs on the application's thread but the GUI callbacks, which only queue (without
// waiting: a full queue drops the key or event with a log line).
#pragma once

#include <anim_player.h>
#include <dialog.h>
#include <flex.h>
#include <gui.h>
#include <scene_manager.h>
#include <title_card.h>

#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/message_queue.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MENU_APP_FRAME_QUEUE_SIZE 8u

typedef struct {
    const char* tag; /**< log tag of the application */
    const char* nav_bar_image;
    const char* nav_bar_text;
    int32_t nav_bar_height;
    int32_t nav_bar_margin_left, nav_bar_margin_right, nav_bar_margin_top, nav_bar_margin_bottom;
    int32_t back_spacing; /**< between the bar and the scene window */
    uint32_t about_to_exit_event; /**< custom event posted on OrvoSignalAboutToExit */
} MenuAppFrameConfig;

typedef struct {
    const MenuAppFrameConfig* config;
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* input_queue; /**< InputEvents: short Back presses */
    OrvoMessageQueue* event_queue; /**< uint32_t custom events */
    Gui* gui;
    SceneManager* scene_manager;
    Widget* front_scene_window;
    FlexLayout* back_container;
    NavBar* back_nav_bar;
    Widget* back_scene_window;
} MenuAppFrame;

/** Builds the frame on the calling application thread; `scene_context` goes to every scene handler. */
void menu_app_frame_alloc(MenuAppFrame* frame, const MenuAppFrameConfig* config, const SceneArray* scenes,
                          uint32_t scene_count, void* scene_context);
/** Runs the event loop until OrvoSignalExit. */
void menu_app_frame_run(MenuAppFrame* frame);
/** Tears down in reverse order (the current scene's exit handler runs first). */
void menu_app_frame_free(MenuAppFrame* frame);

/** Posts a custom event without waiting (any thread); false (logged) when the queue is full. */
bool menu_app_frame_post(MenuAppFrame* frame, uint32_t event);
/** Shows or hides the back navigation bar (application thread). */
void menu_app_frame_show_nav_bar(MenuAppFrame* frame, bool show);

typedef struct {
    const char* title;
    const char* front_icon_anim; /**< ".anim" with sections "enter", "steady" and "exit" */
    const char* back_icon_image;
    uint32_t start_event; /**< posted on a short Ok or Start */
} MenuStartSceneConfig;

/** The start screen's scene data. */
typedef struct {
    AnimTitleCard* front_card;
    TitleCard* back_card;
    OrvoEventLoopTimer* timer;
    bool is_not_first_enter;
    bool is_timer_initial_run;
    MenuAppFrame* frame; /**< for the GUI callback */
    uint32_t start_event;
} MenuStartScene;

#define MENU_START_SCENE_FIRST_ANIM_MS 1000u
#define MENU_START_SCENE_ANIM_PERIOD_MS 5000u

void menu_start_scene_enter(MenuStartScene* scene, MenuAppFrame* frame, const MenuStartSceneConfig* config);
/** The desktop is about to switch applications: the icon plays "exit". */
void menu_start_scene_play_exit(MenuStartScene* scene, MenuAppFrame* frame);
void menu_start_scene_exit(MenuStartScene* scene, MenuAppFrame* frame);

#ifdef __cplusplus
}
#endif
