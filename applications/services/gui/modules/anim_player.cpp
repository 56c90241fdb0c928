// Animation player and animated title card.
#include "anim_player_internal.h"
#include "widget_module_internal.h"

#include <algorithm>
#include <cstring>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

namespace {

// Each player is a widget with a canvas child, a pixel buffer, an open animation file and a
// library timer. Loading a source opens the file, gives reader and canvas the same buffer and
// starts the timer; each tick then fetches a frame, marks the canvas for redrawing and calls the
// owner's callback. The timer may run only while a file is loaded, so unloading pauses it first.
// The title card holds two players and a label, and uses its background player's callback to shift
// icon and title together.
constexpr const char* kTag = "AnimPlayer";
constexpr const char* kCardTag = "AnimTitleCard";

void player_constructor(const lv_obj_class_t*, lv_obj_t* obj);
void player_destructor(const lv_obj_class_t*, lv_obj_t* obj);
void player_event(const lv_obj_class_t* class_p, lv_event_t* event);
void card_constructor(const lv_obj_class_t*, lv_obj_t* obj);

} // namespace

extern "C" {
const lv_obj_class_t anim_player_lvgl_class =
    widget_module::make_class(&widget_lvgl_class, player_constructor, player_destructor, player_event, nullptr,
                              "widget-anim-play", LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(AnimPlayer));
// No destructor is given: the card's players and label are child objects, which the library
// deletes with the card.
const lv_obj_class_t anim_title_card_lvgl_class =
    widget_module::make_class(&widget_lvgl_class, card_constructor, nullptr, nullptr, nullptr, "widget-anim-title-card",
                              LV_PCT(100), LV_PCT(100), sizeof(AnimTitleCard));
const lv_obj_class_t anim_title_card_label_lvgl_class =
    widget_module::make_class(&lv_label_class, nullptr, nullptr, nullptr, nullptr, "anim-title-card-label",
                              LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(lv_label_t));
// Frames 2 to 5 shift by 1 pixel, 6 and 7 by 2, 12 to 23 by none, and 24 to 29 by 1 again.
const int8_t card_offset_animation[30] = {0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
}

namespace {

// The cast relies on the library object lying at the very start of the player, so base must stay
// the first member.
AnimPlayer* player_of(lv_obj_t* obj) {
    return reinterpret_cast<AnimPlayer*>(obj);
}

void timer_cb(lv_timer_t* timer) {
    AnimPlayer* player = static_cast<AnimPlayer*>(lv_timer_get_user_data(timer));
    orvo_check(player);
    // Holds because the constructor leaves the timer paused, unloading pauses it before the file
    // is freed, and anim_player_start refuses to resume it without a file.
    orvo_check(player->file);
    AnimFileFrameInfo info = anim_file_frame(player->file);
    // The reader writes into the buffer directly, so the library has to be told that the pixels
    // changed.
    lv_obj_invalidate(player->canvas);
    // Paused before the callback runs, so a callback that calls anim_player_start leaves the timer
    // running.
    if(info.flags & AnimFileFrameFlagFinished) lv_timer_pause(player->timer);
    if(player->frame_cb) player->frame_cb(player, &info, player->frame_cb_context);
}

void player_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    AnimPlayer* player = player_of(obj);
    player->canvas = lv_canvas_create(obj);
    lv_obj_set_size(player->canvas, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    player->canvas_buf = nullptr;
    player->canvas_w = player->canvas_h = 0;
    player->file_path = nullptr;
    player->file = nullptr;
    player->frame_cb = nullptr;
    player->frame_cb_context = nullptr;
    player->storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    // The 1000 ms are a placeholder; loading a file sets the real period.
    player->timer = lv_timer_create(timer_cb, 1000, player);
    lv_timer_set_repeat_count(player->timer, -1);
    lv_timer_pause(player->timer);
}

void player_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    AnimPlayer* player = player_of(obj);
    // The timer goes first so that no tick can reach a freed file, and the file goes before the
    // buffer it draws into and the storage record it was opened through.
    lv_timer_delete(player->timer);
    if(player->file) anim_file_free(player->file);
    orvo_free(player->file_path);
    orvo_free(player->canvas_buf);
    orvo_record_close(RECORD_STORAGE);
}

/** Canvas of min(w, animation width) x min(h, animation height) pixels, handed to the reader. */
void resize_canvas(AnimPlayer* player, int32_t w, int32_t h) {
    // Size events also arrive while the error picture is shown, when there is no file to ask for
    // its dimensions.
    if(!player->file) return;
    const AnimFileInfo info = anim_file_info(player->file);
    // Sizes of 0 or less become 1 before the conversion, since a negative value would turn into a
    // huge size_t. A 40 x 12 widget over a 5 x 3 animation gives a 5 x 3 canvas.
    const size_t width = std::min<size_t>(w <= 0 ? 1 : size_t(w), info.width);
    const size_t height = std::min<size_t>(h <= 0 ? 1 : size_t(h), info.height);
    if(player->canvas_buf && width == player->canvas_w && height == player->canvas_h) return;
    // From here until both calls below are done, reader and canvas still point at the freed
    // buffer, so no frame may be fetched or drawn in between.
    orvo_free(player->canvas_buf);
    player->canvas_buf = static_cast<uint8_t*>(orvo_calloc(width * height, 4));
    player->canvas_w = width;
    player->canvas_h = height;
    anim_file_set_out_buf(player->file, width, height, player->canvas_buf);
    lv_canvas_set_buffer(player->canvas, player->canvas_buf, int32_t(width), int32_t(height), LV_COLOR_FORMAT_ARGB8888);
}

void player_event(const lv_obj_class_t* class_p, lv_event_t* event) {
    lv_obj_event_base(class_p, event);
    lv_obj_t* obj = lv_event_get_current_target_obj(event);
    // Events passed on from a child have a different target; only the player's own size counts.
    if(lv_event_get_code(event) != LV_EVENT_SIZE_CHANGED || obj != lv_event_get_target_obj(event)) return;
    const int32_t w = lv_obj_get_width(obj);
    const int32_t h = lv_obj_get_height(obj);
    if(w > 0 && h > 0) resize_canvas(player_of(obj), w, h);
}

void show_error_icon(AnimPlayer* player) {
    lv_image_set_src(player->canvas, &I_load_error_9x9);
    lv_obj_invalidate(player->canvas);
}

} // namespace

extern "C" {

AnimPlayer* anim_player_alloc(Widget* parent) {
    orvo_check(parent);
    return player_of(widget_module::create(&anim_player_lvgl_class, &parent->base));
}

void anim_player_free(AnimPlayer* player) {
    orvo_check(player);
    // Deleting the object runs player_destructor. A player whose parent was deleted is already
    // gone and must not be freed again.
    lv_obj_delete(&player->base.base);
}

Widget* anim_player_get_base(AnimPlayer* player) {
    orvo_check(player);
    return &player->base;
}

bool anim_player_set_source(AnimPlayer* player, const char* path) {
    return anim_player_set_source_ex(player, path, AnimPlayerOptionNone);
}

bool anim_player_set_source_ex(AnimPlayer* player, const char* path, AnimPlayerOption option) {
    orvo_check(player);
    orvo_check(option < AnimPlayerOptionMAX);
    // For the same path the option is ignored too: changing it takes an unload with NULL first.
    // The result then tells whether the earlier load succeeded.
    const bool same = player->file_path && path && std::strcmp(player->file_path, path) == 0;
    if(!same) {
        orvo_free(player->file_path);
        player->file_path = nullptr;
        lv_timer_pause(player->timer);
        if(player->file) {
            anim_file_free(player->file);
            player->file = nullptr;
        }
        // The old buffer stays allocated after an unload; the next successful load or the
        // destructor frees it.
        if(!path) {
            lv_image_set_src(player->canvas, nullptr);
            return false;
        }
        // Kept even when loading fails, so the same path is not tried again.
        player->file_path = orvo_strdup(path);
        // The option is passed on by a plain cast, so AnimPlayerOption has to keep the numbering
        // of AnimFileOption.
        player->file = anim_file_alloc(player->storage, path, static_cast<AnimFileOption>(option));
        if(player->file && anim_file_info(player->file).fps == 0) {
            // No frame period follows from a rate of 0: the file is refused.
            ORVO_LOG_E(kTag, "%s has a frame rate of 0", path);
            anim_file_free(player->file);
            player->file = nullptr;
        }
        if(player->file) {
            const AnimFileInfo info = anim_file_info(player->file);
            // A new file gets a new buffer: the reader's picture starts from it.
            orvo_free(player->canvas_buf);
            // A null buffer gets resize_canvas past its same-size check.
            player->canvas_buf = nullptr;
            resize_canvas(player, int32_t(info.width), int32_t(info.height));
            anim_file_set_section(player->file, AnimFilePlayFlagLoop, ANIM_FILE_DEFAULT_SECTION);
            // Whole milliseconds, remainder dropped: 30 frames per second give 33 ms, 3 give 333
            // ms.
            lv_timer_set_period(player->timer, uint32_t(1000 / info.fps));
            anim_player_start(player);
        }
    }
    // Reached both after a load that just failed and when a path that failed earlier is set again.
    if(player->file_path && !player->file) show_error_icon(player);
    return player->file != nullptr;
}

// Leaves the timer as it is: after a finished section the new one shows only once
// anim_player_start is called.
bool anim_player_set_section(AnimPlayer* player, uint8_t play_flags, const char* name) {
    orvo_check(player);
    if(!player->file) return false;
    return anim_file_set_section(player->file, play_flags, name);
}

bool anim_player_start(AnimPlayer* player) {
    orvo_check(player);
    if(!player->file) return false;
    lv_timer_resume(player->timer);
    // Makes the timer due at once; resuming alone could leave up to a full period to wait, 100 ms
    // at 10 frames per second.
    lv_timer_ready(player->timer);
    return true;
}

bool anim_player_pause(AnimPlayer* player) {
    orvo_check(player);
    if(!player->file) return false;
    lv_timer_pause(player->timer);
    return true;
}

bool anim_player_set_offset(AnimPlayer* player, float x, float y) {
    orvo_check(player);
    if(!player->file) return false;
    // The reader redraws the buffer during this call, so the shift shows even while the player is
    // paused.
    anim_file_set_offset(player->file, x, y);
    lv_obj_invalidate(player->canvas);
    return true;
}

void anim_player_set_frame_callback(AnimPlayer* player, AnimPlayerFrameCallback callback, void* context) {
    orvo_check(player);
    orvo_check(callback || !context);
    player->frame_cb = callback;
    player->frame_cb_context = context;
}

} // extern "C"

// ---- Animated title card ----------------------------------------------------------------------

namespace {

AnimTitleCard* card_of(lv_obj_t* obj) {
    return reinterpret_cast<AnimTitleCard*>(obj);
}

void card_frame(AnimPlayer*, const AnimFileFrameInfo* info, void* context) {
    AnimTitleCard* card = static_cast<AnimTitleCard*>(context);
    if(info->flags & AnimFileFrameFlagError) return;
    // Indexes past the table mean no shift; index 6 gives 2 pixels.
    const int32_t offset = info->index < 30 ? card_offset_animation[info->index] : 0;
    lv_obj_set_style_translate_y(card->title_label, offset, 0);
    lv_obj_set_style_translate_y(&card->icon_anim->base.base, offset, 0);
    if(info->flags & AnimFileFrameFlagFinished) {
        widget_set_visible(&card->background_anim->base, false);
        anim_player_pause(card->background_anim);
    }
}

void card_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    AnimTitleCard* card = card_of(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    // Creation order sets both the place in the row and the drawing order: icon, title, then the
    // wave on top.
    card->icon_anim = anim_player_alloc(&card->base);
    card->title_label = widget_module::create(&anim_title_card_label_lvgl_class, obj);
    lv_obj_set_style_text_color(card->title_label, lv_color_white(), 0);
    card->background_anim = anim_player_alloc(&card->base);
    Widget* background = &card->background_anim->base;
    // Keeps the wave out of the row, so that only icon and title are centred.
    widget_set_ignore_layout(background, true);
    widget_set_visible(background, false);
    widget_set_blend_mode(background, WidgetBlendModeAdditive);
    anim_player_set_frame_callback(card->background_anim, card_frame, card);
    anim_player_set_source(card->background_anim, ANIM_TITLE_CARD_BACKGROUND_PATH);
    // Setting the source has started a loop; left running, the hidden wave would keep moving icon
    // and title through card_frame.
    anim_player_pause(card->background_anim);
}

} // namespace

extern "C" {

AnimTitleCard* anim_title_card_alloc(Widget* parent) {
    orvo_check(parent);
    return card_of(widget_module::create(&anim_title_card_lvgl_class, &parent->base));
}

void anim_title_card_free(AnimTitleCard* card) {
    orvo_check(card);
    lv_obj_delete(&card->base.base);
}

void anim_title_card_set_icon(AnimTitleCard* card, const char* path) {
    orvo_check(card);
    orvo_check(path);
    anim_player_set_source(card->icon_anim, path);
    // Stops the loop that loading started before any timer pass, so a newly loaded icon has drawn
    // nothing yet.
    anim_player_pause(card->icon_anim);
}

void anim_title_card_set_title(AnimTitleCard* card, const char* text) {
    orvo_check(card);
    orvo_check(text);
    lv_label_set_text(card->title_label, text);
}

void anim_title_card_run_background_anim(AnimTitleCard* card) {
    orvo_check(card);
    widget_set_visible(&card->background_anim->base, true);
    // Without the loop flag the section ends in a Finished report, on which card_frame hides the
    // wave again.
    if(!anim_player_set_section(card->background_anim, AnimFilePlayFlagNone, ANIM_FILE_DEFAULT_SECTION)) {
        ORVO_LOG_E(kCardTag, "failed to reset icon animation");
    }
    anim_player_start(card->background_anim);
}

void anim_title_card_run_icon_anim(AnimTitleCard* card, const char* section) {
    orvo_check(card);
    orvo_check(section);
    if(!anim_player_set_section(card->icon_anim, AnimFilePlayFlagNone, section)) {
        // A missing section is only logged; the player is started all the same.
        ORVO_LOG_E(kCardTag, "icon doesn't have \"%s\" section", section);
    }
    anim_player_start(card->icon_anim);
}

} // extern "C"
