// Screens the settings applications build twice, once per display, in the frame's two scene
// windows: a status (icon or animation, a text, an extra line on the back), a menu of fixed items
// and a two-option question. The action callback goes on one widget only (the front one unless
// asked otherwise), so that each choice happens once. Each function takes the GUI lock itself;
// application thread.
#pragma once

#include "settings_frame.h"

#include <dialog.h>
#include <menu.h>
#include <status_view.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The colour of a destructive option (the front dialog's first option). */
#define SETTINGS_VIEWS_DESTRUCTIVE_COLOR 0xED0018u

typedef struct {
    StatusView* front;
    StatusView* back;
} SettingsStatusPair;

typedef struct {
    const char* front_icon;
    bool front_animated;
    const char* back_icon;
    bool back_animated;
    const char* text;
    const char* back_extra; /**< NULL: none */
} SettingsStatusContent;

void settings_status_pair_show(SettingsFrame* frame, SettingsStatusPair* pair, const SettingsStatusContent* content);
/** Replaces the back view's extra line. */
void settings_status_pair_set_back_extra(SettingsFrame* frame, SettingsStatusPair* pair, const char* text);
/** Frees what was shown (nothing when nothing was) and empties the pair. */
void settings_status_pair_free(SettingsFrame* frame, SettingsStatusPair* pair);

typedef struct {
    Submenu* front;
    Submenu* back;
} SettingsMenuPair;

typedef struct {
    const char* text;
    uint32_t index;
} SettingsMenuItem;

/** A submenu on each display with the items; `callback` on the back menu when `callback_on_back`,
 * else on the front one. Scroll bars on. */
void settings_menu_pair_show(SettingsFrame* frame, SettingsMenuPair* pair, const SettingsMenuItem* items, size_t count,
                             SubmenuItemCallback callback, void* context, bool callback_on_back);
void settings_menu_pair_free(SettingsFrame* frame, SettingsMenuPair* pair);

typedef struct {
    Dialog* front;
    Dialog* back;
} SettingsDialogPair;

typedef struct {
    const char* front_text;
    const char* back_text;
    const char* sub_text; /**< NULL: none */
    const char* option_0; /**< the destructive option, red on the front */
    const char* option_1; /**< white on the front */
    int selected; /**< 0 or 1; any other value leaves the first option focused */
} SettingsConfirmContent;

/** The question on each display; the callback (option index) on the front dialog. */
void settings_confirm_pair_show(SettingsFrame* frame, SettingsDialogPair* pair, const SettingsConfirmContent* content,
                                DialogCallback callback, void* context);
void settings_dialog_pair_free(SettingsFrame* frame, SettingsDialogPair* pair);

#ifdef __cplusplus
}
#endif
