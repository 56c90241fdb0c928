// DisplayMirror and MirrorCard widgets.
#include "display_mirror.h"
#include "widget_module_internal.h"

#include <core/check.h>
#include <core/record.h>
#include <font_registry/font_registry.h>

// Implements two LVGL widget classes. The mirror's image descriptor points straight at the front
// display's frame buffer; a refresh event on that display sets a dirty flag, and a periodic timer
// turns the flag into a redraw, so several front refreshes within one period cost one. The card
// stacks a header row, a mirror and a footer row, and its setters change label text or opacity
// without rebuilding anything. Constructors open the system records they need, and destructors
// release them when LVGL deletes the object.
struct DisplayMirror {
    Widget base;
    // Kept so that the destructor can detach its callback from the front display.
    lv_display_t* display;
    lv_obj_t* mirror_image;
    // Lives in the widget because LVGL keeps a pointer to the descriptor, not a copy, for as long
    // as the image shows it.
    lv_image_dsc_t mirror_image_dsc;
    lv_timer_t* refresh_timer;
    // Set by front_refreshed and cleared by refresh_tick.
    bool is_dirty;
};

struct MirrorCard {
    // Must stay the first member: the class callbacks cast the lv_obj_t pointer to the whole
    // struct.
    Widget base;
    lv_obj_t* header_left_image;
    lv_obj_t* header_right_image;
    lv_obj_t* header_label;
    // Created as a child of the card, so it is deleted together with the card and needs no free of
    // its own.
    DisplayMirror* display_mirror;
    lv_obj_t* footer_primary_label;
    lv_obj_t* footer_secondary_label;
    FontRegistry* font_registry;
    const lv_font_t* font_kivo_regular_5;
    const lv_font_t* font_kivo_regular_7;
};

namespace {

constexpr int32_t kFrontWidth = 72;
constexpr int32_t kFrontHeight = 16;

// Just marks the change, leaving the redraw to the timer, which limits its rate.
void front_refreshed(lv_event_t* event) {
    static_cast<DisplayMirror*>(lv_event_get_user_data(event))->is_dirty = true;
}

void refresh_tick(lv_timer_t* timer) {
    DisplayMirror* mirror = static_cast<DisplayMirror*>(lv_timer_get_user_data(timer));
    if(!mirror->is_dirty) return;
    // Marks the image area for redrawing; the pixels are read from the front buffer when LVGL
    // draws it.
    lv_obj_invalidate(mirror->mirror_image);
    mirror->is_dirty = false;
}

void mirror_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    DisplayMirror* mirror = reinterpret_cast<DisplayMirror*>(obj);
    Gui* gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    mirror->display = gui_display_get_lv_display(gui, GuiDisplayIdFront);
    lv_image_dsc_t& dsc = mirror->mirror_image_dsc;
    dsc = lv_image_dsc_t{};
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc.header.cf = LV_COLOR_FORMAT_RGB888;
    dsc.header.w = kFrontWidth;
    dsc.header.h = kFrontHeight;
    // Bytes per row at 3 bytes per pixel: 72 * 3 = 216, so the 16 rows take 3456 bytes.
    dsc.header.stride = kFrontWidth * 3;
    dsc.data_size = kFrontWidth * kFrontHeight * 3;
    dsc.data = gui_display_get_frame_buffer(gui, GuiDisplayIdFront); // no copy: the front draw buffer
    mirror->mirror_image = lv_image_create(obj);
    // The 72x16 picture is stretched to 144x32. With antialiasing off, each front pixel becomes a
    // sharp 2x2 block.
    lv_obj_set_size(mirror->mirror_image, kFrontWidth * 2, kFrontHeight * 2);
    lv_obj_center(mirror->mirror_image);
    lv_image_set_inner_align(mirror->mirror_image, LV_IMAGE_ALIGN_STRETCH);
    lv_image_set_antialias(mirror->mirror_image, false);
    lv_image_set_src(mirror->mirror_image, &dsc);
    mirror->refresh_timer = lv_timer_create(refresh_tick, DISPLAY_MIRROR_REFRESH_MS, mirror);
    // Starts dirty so that the first timer tick redraws even if the front display has not
    // refreshed since.
    mirror->is_dirty = true;
    lv_display_add_event_cb(mirror->display, front_refreshed, LV_EVENT_REFR_READY, mirror);
}

// The display callback and the timer both hold a pointer to this mirror, so they must go before
// its memory is freed. Matching on the user data as well as the function leaves the callbacks of
// other mirrors in place.
void mirror_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    DisplayMirror* mirror = reinterpret_cast<DisplayMirror*>(obj);
    lv_display_remove_event_cb_with_user_data(mirror->display, front_refreshed, mirror);
    lv_timer_delete(mirror->refresh_timer);
    orvo_record_close(RECORD_GUI);
}

// Shrinks to its children and stays transparent, so the card's white background shows through.
lv_obj_t* row_container(lv_obj_t* parent) {
    lv_obj_t* row = lv_obj_create(parent);
    lv_obj_set_size(row, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_bg_opa(row, LV_OPA_TRANSP, 0);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    return row;
}

lv_obj_t* black_label(lv_obj_t* parent, const lv_font_t* font) {
    lv_obj_t* label = lv_label_create(parent);
    // Replaces the placeholder text that LVGL gives a new label.
    lv_label_set_text(label, "");
    lv_obj_set_style_text_font(label, font, 0);
    lv_obj_set_style_text_color(label, lv_color_black(), 0);
    return label;
}

void card_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    MirrorCard* card = reinterpret_cast<MirrorCard*>(obj);
    card->font_registry = static_cast<FontRegistry*>(orvo_record_open(RECORD_FONT_REGISTRY));
    // The fonts are loaded first because the labels created below take these pointers.
    card->font_kivo_regular_5 = font_registry_load_font(card->font_registry, MIRROR_CARD_FONT_SMALL);
    card->font_kivo_regular_7 = font_registry_load_font(card->font_registry, MIRROR_CARD_FONT_LARGE);

    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    // Packs the children from the top and centres them horizontally. The column follows creation
    // order, so header, mirror and footer must be created in that sequence.
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_row(obj, 8, 0);
    lv_obj_set_style_radius(obj, 4, 0);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(obj, lv_color_white(), 0);

    lv_obj_t* header = row_container(obj);
    lv_obj_set_style_flex_cross_place(header, LV_FLEX_ALIGN_CENTER, 0);
    lv_obj_set_style_pad_column(header, 4, 0);
    lv_obj_set_style_pad_top(header, 3, 0);
    lv_obj_set_style_pad_bottom(header, 1, 0);
    card->header_left_image = lv_image_create(header);
    lv_image_set_src(card->header_left_image, MIRROR_CARD_HEADER_LEFT_IMAGE);
    card->header_label = black_label(header, card->font_kivo_regular_5);
    lv_obj_set_style_pad_left(card->header_label, 1, 0);
    card->header_right_image = lv_image_create(header);
    lv_image_set_src(card->header_right_image, MIRROR_CARD_HEADER_RIGHT_IMAGE);

    card->display_mirror = display_mirror_alloc(&card->base);
    lv_obj_t* mirror = &card->display_mirror->base.base;
    // Overrides the class default of 100 %, so the mirror wraps its doubled image and the 1 px
    // padding shows as a thin black frame.
    lv_obj_set_size(mirror, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_pad_all(mirror, 1, 0);
    lv_obj_set_style_radius(mirror, 3, 0);
    // Cuts the square image corners to the rounded outline.
    lv_obj_set_style_clip_corner(mirror, true, 0);
    lv_obj_set_style_bg_opa(mirror, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(mirror, lv_color_black(), 0);

    lv_obj_t* footer = row_container(obj);
    lv_obj_set_style_flex_main_place(footer, LV_FLEX_ALIGN_START, 0);
    lv_obj_set_style_flex_cross_place(footer, LV_FLEX_ALIGN_END, 0);
    lv_obj_set_style_pad_column(footer, 2, 0);
    // Moves the footer after layout without shifting its siblings: the 8 px row gap above it
    // appears as 6 px.
    lv_obj_set_style_translate_y(footer, -2, 0);
    card->footer_primary_label = black_label(footer, card->font_kivo_regular_7);
    card->footer_secondary_label = black_label(footer, card->font_kivo_regular_5);
}

// LVGL deletes the children before running this, so the labels using the fonts are gone when they
// are unloaded. The registry record is closed last because unloading still needs it.
void card_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    MirrorCard* card = reinterpret_cast<MirrorCard*>(obj);
    font_registry_unload_font(card->font_registry, card->font_kivo_regular_5);
    font_registry_unload_font(card->font_registry, card->font_kivo_regular_7);
    orvo_record_close(RECORD_FONT_REGISTRY);
}

// Returns the pointer so that the check can sit inside an expression.
MirrorCard* checked(MirrorCard* card) {
    orvo_check(card);
    return card;
}

// Opacity is used because LVGL's hidden flag would take the object out of the flex layout and move
// the rest of the card.
lv_opa_t shown(bool show) {
    return show ? LV_OPA_COVER : LV_OPA_TRANSP;
}

} // namespace

extern "C" {

// The instance size must cover the whole struct, since LVGL allocates that much and the
// constructor writes to the fields after the base.
const lv_obj_class_t display_mirror_lvgl_class =
    widget_module::make_class(&widget_lvgl_class, mirror_constructor, mirror_destructor, nullptr, nullptr,
                              "widget-display-mirror", LV_PCT(100), LV_PCT(100), sizeof(DisplayMirror));
const lv_obj_class_t mirror_card_lvgl_class =
    widget_module::make_class(&widget_lvgl_class, card_constructor, card_destructor, nullptr, nullptr,
                              "widget-mirror-card", LV_PCT(100), LV_PCT(100), sizeof(MirrorCard));

// The class constructor runs during creation, so the GUI record must be available by then.
DisplayMirror* display_mirror_alloc(Widget* parent) {
    orvo_check(parent);
    return reinterpret_cast<DisplayMirror*>(widget_module::create(&display_mirror_lvgl_class, &parent->base));
}

void display_mirror_free(DisplayMirror* mirror) {
    orvo_check(mirror);
    // Deleting the object runs mirror_destructor, which detaches the callback and the timer.
    lv_obj_delete(&mirror->base.base);
}

Widget* display_mirror_get_base(DisplayMirror* mirror) {
    orvo_check(mirror);
    return &mirror->base;
}

MirrorCard* mirror_card_alloc(Widget* parent) {
    orvo_check(parent);
    return reinterpret_cast<MirrorCard*>(widget_module::create(&mirror_card_lvgl_class, &parent->base));
}

void mirror_card_free(MirrorCard* card) {
    // Also deletes the labels, images and mirror inside the card.
    lv_obj_delete(&checked(card)->base.base);
}

Widget* mirror_card_get_base(MirrorCard* card) {
    return &checked(card)->base;
}

void mirror_card_set_show_header(MirrorCard* card, bool show) {
    checked(card);
    // Labels and images obey separate opacity styles, so each kind needs its own call.
    lv_obj_set_style_text_opa(card->header_label, shown(show), 0);
    lv_obj_set_style_image_opa(card->header_left_image, shown(show), 0);
    lv_obj_set_style_image_opa(card->header_right_image, shown(show), 0);
}

void mirror_card_set_header_text(MirrorCard* card, const char* text) {
    orvo_check(text);
    // LVGL copies the string into the label, so the caller may reuse its buffer afterwards.
    lv_label_set_text(checked(card)->header_label, text);
}

// Both footer labels change together; their texts are kept while invisible and can still be
// updated.
void mirror_card_set_show_footer(MirrorCard* card, bool show) {
    checked(card);
    lv_obj_set_style_text_opa(card->footer_primary_label, shown(show), 0);
    lv_obj_set_style_text_opa(card->footer_secondary_label, shown(show), 0);
}

void mirror_card_set_footer_primary_text(MirrorCard* card, const char* text) {
    orvo_check(text);
    lv_label_set_text(checked(card)->footer_primary_label, text);
}

void mirror_card_set_footer_secondary_text(MirrorCard* card, const char* text) {
    orvo_check(text);
    lv_label_set_text(checked(card)->footer_secondary_label, text);
}

} // extern "C"
