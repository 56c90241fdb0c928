// "WidgetGallery": one page of display widgets at a time on both displays, from the application's
// event loop.
#include "widget_gallery_app.h"

#include <anim_player.h>
#include <canvas.h>
#include <countdown.h>
#include <display_mirror.h>
#include <flex.h>
#include <gui.h>
#include <image.h>
#include <label.h>
#include <overlay.h>
#include <snap_image.h>
#include <title_card.h>
#include <widget.h>

#include <core/event_loop.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/message_queue.h>
#include <core/record.h>
#include <datetime/datetime.h>
#include <orvo_hal_rtc.h>

#include <string>

// Shows one page of widgets at a time: page_enter frees the two views of the old page, makes a new
// one per display and lets the page's function from kPages fill them. Keys cross from one thread
// to another: input_callback puts them on a queue in the GUI thread, and the application's event
// loop takes them off and changes the page. Widgets are touched only under the GUI lock, which the
// page functions expect page_enter to hold. At the end the input callback goes first, then the
// widgets, then the queue and the loop.
#define TAG "WidgetGallery"

namespace {

constexpr uint32_t kQueueSize = 8;
constexpr const char* kImages = "/ext/apps_assets/shared/images/";
constexpr const char* kAnimations = "/ext/apps_assets/shared/animations/";

struct WidgetGalleryApp {
    Gui* gui;
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* input_queue; /**< InputEvents from the GUI thread */
    // Index into kPages, counted from 0 although the log counts from 1; it is -1 once the last
    // page has been taken down.
    int page;
    Widget* views[GuiDisplayIdMax]; /**< the page's widgets */
    AnimTitleCard* title_card; /**< page 0: its wave runs again on every Ok */
    TransitionOverlay* overlay; /**< page 4 */
};

// The result is a temporary, so a c_str() taken from it is valid only until the end of the calling
// statement.
std::string path(const char* folder, const char* name) {
    return std::string(folder) + name;
}

// Splits 0xRRGGBB with the low byte first and full opacity: 0x20C0FF becomes {0xFF, 0xC0, 0x20,
// 255}.
Color rgb(uint32_t hex) {
    return Color{uint8_t(hex), uint8_t(hex >> 8), uint8_t(hex >> 16), 255};
}

void page_animations(WidgetGalleryApp* app, Widget* front, Widget* back) {
    app->title_card = anim_title_card_alloc(front);
    anim_title_card_set_icon(app->title_card, path(kAnimations, "spinner_front_8x8.anim").c_str());
    anim_title_card_set_title(app->title_card, "Gallery");
    anim_title_card_run_background_anim(app->title_card);
    anim_title_card_run_icon_anim(app->title_card, "default");

    // The players are not kept in the app: page_enter frees only the view they were created under.
    AnimPlayer* ripple = anim_player_alloc(back);
    anim_player_set_source(ripple, "/ext/apps_assets/widget_gallery/animations/ripple_160x80.anim");
    AnimPlayer* spinner = anim_player_alloc(back);
    anim_player_set_source(spinner, path(kAnimations, "spinner_back_16x16.anim").c_str());
    widget_set_align(anim_player_get_base(spinner), AlignCenter);
}

void page_images(WidgetGalleryApp*, Widget* front, Widget* back) {
    FlexBox* row = flex_box_alloc(front);
    flex_box_set_flow(row, FlexBoxFlowRow);
    flex_box_set_spacing(row, 3);
    flex_box_set_align(row, FlexBoxAlignStart, FlexBoxAlignCenter);
    widget_set_align(flex_box_get_base(row), AlignCenter);
    for(const char* name : {"error_front_8x8", "info_front_8x8", "low_battery_front_8x8", "missing_battery_front_8x8"}) {
        Image* image = image_alloc(flex_box_get_base(row));
        image_set_source(image, (path(kImages, name) + ".image").c_str());
    }
    TitleCard* card = title_card_alloc(back);
    title_card_set_icon(card, path(kImages, "info_back_11x11.image").c_str());
    title_card_set_title(card, "Title card");
}

void page_texts(WidgetGalleryApp*, Widget* front, Widget* back) {
    Countdown* countdown = countdown_alloc(front);
    widget_set_align(countdown_get_base(countdown), AlignCenter);
    const DateTime now = orvo_hal_rtc_get_datetime().dt;
    // The end is 61 hours, or 219600 s, after the clock's time on entry, so each visit to the page
    // sets a new end.
    countdown_begin(countdown, time_t(datetime_datetime_to_timestamp(&now) + 61 * 3600), CountdownDirectionTimeLeft,
                    CountdownShowHourAlways);

    FlexLayout* column = flex_layout_alloc(back, FlexLayoutTypeColumn);
    flex_layout_set_spacing(column, 4);
    Label* label = label_alloc(flex_layout_get_base(column));
    label_set_long_content_mode(label, LabelLongContentModeScrollCircular);
    label_set_text(label, "A label that is longer than the display scrolls round and round");
    widget_set_height(label_get_base(label), LV_SIZE_CONTENT);
    Widget* bar_track = widget_alloc(flex_layout_get_base(column));
    widget_set_height(bar_track, 6);
    progress_bar_set_value(progress_bar_alloc(bar_track), 60);
    QRCode* qr = qr_code_alloc(flex_layout_get_base(column));
    qr_code_set_size(qr, 42);
    qr_code_set_data(qr, "https://quilbex.local/");
    widget_set_size_content(qr_code_get_base(qr));
}

void page_drawing(WidgetGalleryApp*, Widget* front, Widget* back) {
    Canvas* canvas = canvas_alloc(front, 72, 16);
    canvas_set_line_color(canvas, rgb(0x20C0FF));
    canvas_draw_begin(canvas);
    // Six slanted strokes, at x = 0, 12, ... 60, each rising from the bottom row to the top one.
    // The last ends at x = 71, the last column of the canvas.
    for(int32_t x = 0; x < 72; x += 12) canvas_draw_line(canvas, x, 15, x + 11, 0);
    canvas_set_fill_color(canvas, rgb(0x802060));
    canvas_set_line_color(canvas, rgb(0xFFFFFF));
    // Centred on the canvas, as (72 - 16) / 2 = 28 and (16 - 10) / 2 = 3. It is drawn after the
    // strokes and so lies over them.
    canvas_draw_rect(canvas, 28, 3, 16, 10, true);
    canvas_draw_end(canvas);

    MirrorCard* card = mirror_card_alloc(back);
    mirror_card_set_header_text(card, "Front display");
    mirror_card_set_footer_primary_text(card, "Mirror");
    mirror_card_set_footer_secondary_text(card, "live");
}

void page_overlays(WidgetGalleryApp* app, Widget* front, Widget* back) {
    Label* label = label_alloc(front);
    label_set_text(label, "Faded at the right edge");
    widget_set_pos(label_get_base(label), 2, 5);
    // An empty widget that serves only as the target the fader is aligned to. Its 50 columns and
    // the fader's 22 add up to the 72 of the front display.
    Widget* edge = widget_alloc(front);
    widget_set_size(edge, 50, 16);
    OverlapFader* fader = overlap_fader_alloc(front);
    widget_set_size(overlap_fader_get_base(fader), 22, 16);
    overlap_fader_align_to(fader, &edge->base, OverlapFaderSideRight);

    Label* back_label = label_alloc(back);
    label_set_text(back_label, "Ok: colour fade");
    widget_set_align(label_get_base(back_label), AlignCenter);
    // Entering the page only prepares the fade; input_queue_callback shows and starts it on each
    // Ok, through this pointer.
    app->overlay = transition_overlay_alloc(front);
    TransitionOverlayPreset preset{};
    preset.type = TransitionOverlayTypeColor;
    preset.blend_mode = TransitionOverlayBlendModeNormal;
    preset.timings = {300, 500};
    preset.effect = TransitionOverlayEffectPress;
    preset.mask.color = rgb(0x2040C0);
    transition_overlay_set_preset(app->overlay, &preset);
}

// Indexed by WidgetGalleryPage, so the order must follow that enum. A page added to the enum but
// not here would leave a null entry, which page_enter would call.
void (*const kPages[WidgetGalleryPageCount])(WidgetGalleryApp*, Widget*, Widget*) = {
    page_animations, page_images, page_texts, page_drawing, page_overlays};

// Replaces the current page, or only takes it down when page is -1. Freeing and building happen
// under one hold of the GUI lock, so no other holder of the lock finds a half-built page. It takes
// the lock itself and is called without it.
void page_enter(WidgetGalleryApp* app, int page) {
    gui_lock(app->gui);
    for(Widget*& view : app->views) {
        if(view) widget_free(view);
        view = nullptr;
    }
    // Both pointers belong to the page just taken down and must not outlive it; the page function
    // below sets the one it needs.
    app->title_card = nullptr;
    app->overlay = nullptr;
    app->page = page;
    if(page >= 0) {
        for(uint32_t id = 0; id < GuiDisplayIdMax; id++) {
            Widget* root = gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdMain), GuiDisplayId(id));
            app->views[id] = widget_alloc(root);
        }
        kPages[page](app, app->views[GuiDisplayIdFront], app->views[GuiDisplayIdBack]);
    }
    gui_unlock(app->gui);
    // The system test waits for this line, which therefore comes after the page is complete: index
    // 0 logs "Page 1 entered".
    if(page >= 0) ORVO_LOG_I(TAG, "Page %d entered", page + 1);
}

// GUI thread, GUI lock held: hand the key over without waiting.
bool input_callback(const InputEvent* event, void* context) {
    auto* app = static_cast<WidgetGalleryApp*>(context);
    if(event->type != InputTypeShort || (event->key != InputKeyOk && event->key != InputKeyBack)) return false;
    // The timeout must stay 0. The GUI lock is held here, and the application thread may be
    // waiting for that lock in page_enter, so it could not empty a full queue while this call
    // waited for room.
    if(orvo_message_queue_put(app->input_queue, event, 0) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "Input queue full, key dropped");
    }
    return true;
}

void input_queue_callback(OrvoEventLoopObject*, void* context) {
    auto* app = static_cast<WidgetGalleryApp*>(context);
    InputEvent event;
    // Empties the queue in one call. Each key acts on the page the key before it left, so two
    // waiting Ok presses on page 0 lead to page 2.
    while(orvo_message_queue_get(app->input_queue, &event, 0) == OrvoStatusOk) {
        if(event.key == InputKeyBack) {
            if(app->page == 0) {
                orvo_event_loop_stop(app->event_loop);
            } else {
                page_enter(app, app->page - 1);
            }
        } else if(app->page == WidgetGalleryPageOverlays && app->overlay) {
            // Ok on the last page: freeze the front and fade it over, once per press.
            gui_lock(app->gui);
            transition_overlay_show(app->overlay);
            transition_overlay_start(app->overlay);
            gui_unlock(app->gui);
            ORVO_LOG_I(TAG, "Colour fade started");
        } else if(app->page + 1 < WidgetGalleryPageCount) {
            page_enter(app, app->page + 1);
        }
    }
}

} // namespace

extern "C" int32_t widget_gallery_app(void* args) {
    (void)args;
    auto* app = static_cast<WidgetGalleryApp*>(orvo_malloc(sizeof(WidgetGalleryApp)));
    app->event_loop = orvo_event_loop_alloc();
    app->input_queue = orvo_message_queue_alloc(kQueueSize, sizeof(InputEvent));
    orvo_event_loop_subscribe_message_queue(app->event_loop, app->input_queue, OrvoEventLoopEventIn,
                                            input_queue_callback, app);
    app->gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    gui_lock(app->gui);
    // Added only after the queue and its subscription exist, because a key may arrive as soon as
    // the lock is released. Keys that come before the loop runs wait in the queue.
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback, app);
    gui_unlock(app->gui);

    page_enter(app, 0);
    orvo_event_loop_run(app->event_loop); // until Back on the first page or the loader stops us

    gui_lock(app->gui);
    // The callback runs with the GUI lock held, so once it is removed under that lock no call can
    // still be using the queue or the app, which are freed below.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback);
    gui_unlock(app->gui);
    // Frees the last page's views while the GUI record is still open.
    page_enter(app, -1);
    orvo_record_close(RECORD_GUI);
    // The loop must let go of the queue before either of them is freed.
    orvo_event_loop_unsubscribe(app->event_loop, reinterpret_cast<OrvoEventLoopObject*>(app->input_queue));
    orvo_message_queue_free(app->input_queue);
    orvo_event_loop_free(app->event_loop);
    orvo_free(app);
    ORVO_LOG_I(TAG, "Done");
    return 0;
}
