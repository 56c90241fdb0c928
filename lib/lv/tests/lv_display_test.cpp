// Display pipeline: refresh period, flush and flush-ready, invalidation, layer order, draw events.
#include <spng.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>

#include "lv_test_support.h"

using lvtest::g_now;
using lvtest::Scene;

// Draws small scenes on in-memory displays and checks the resulting pixels, flushes and events.
// The drawing tests create a display with make_display, place objects on its screen or layers, and
// then either advance the clock with run_for or draw with render before reading single pixels
// through rgb or lum. Plain objects lose their default style first, so that just the sizes and
// colours set here show up in the frame. The two flush tests pass results from callbacks to the
// test body through a static FlushLog, which has to be reset before the callbacks are registered.
// The others cover the global lock, PNG decoding and a canvas with its own buffer.
class LvDisplay : public Scene {};

// Written by the flush and event callbacks and read by the test body. The end coordinates in last
// are inclusive, and px is the pointer handed to the latest flush.
struct FlushLog {
    int flushes = 0;
    int ready_events = 0;
    lv_area_t last{};
    uint8_t* px = nullptr;
    // When false, the callback returns without lv_display_flush_ready, so the frame stays held
    // until the test releases it.
    bool auto_ready = true;
};

TEST_F(LvDisplay, RefreshPeriodFlushReadyAndPartialInvalidation) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    // Static because a lambda without captures, which a C callback needs, cannot reach a local
    // variable. The assignment below clears what an earlier run in the same process may have left.
    static FlushLog log;
    log = FlushLog{};
    lv_display_set_flush_cb(d, [](lv_display_t* disp, const lv_area_t* a, uint8_t* px) {
        log.flushes++;
        log.last = *a;
        log.px = px;
        if (log.auto_ready) lv_display_flush_ready(disp);
    });
    // The callback ignores its user data; &log is passed as the key by which it is removed at the
    // end of the test.
    lv_display_add_event_cb(
        d, [](lv_event_t*) { log.ready_events++; }, LV_EVENT_REFR_READY, &log);
    run_for(16, 16);
    EXPECT_EQ(log.flushes, 1); // the first frame draws everything
    EXPECT_EQ(log.last.x2, 71);
    EXPECT_EQ(log.px, lv_display_get_buf_active(d)->data); // direct mode: the frame buffer itself
    EXPECT_GE(log.ready_events, 1);
    run_for(16, 8);
    EXPECT_EQ(log.flushes, 1); // nothing changed, nothing flushed

    lv_obj_t* o = lv_obj_create(lv_display_get_screen_active(d));
    lv_obj_remove_style_all(o);
    lv_obj_set_size(o, 4, 4);
    lv_obj_set_pos(o, 10, 2);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    // 15 ms is one short of the 16 ms period, and the single millisecond after it completes the
    // period.
    run_for(15, 15);
    EXPECT_EQ(log.flushes, 1); // the refresh period has not passed
    run_for(1, 1);
    EXPECT_EQ(log.flushes, 2);
    // Inclusive ends: 10 + 4 - 1 = 13 across and 2 + 4 - 1 = 5 down.
    EXPECT_EQ(log.last.x2, 13); // only up to the object's area, not the whole display
    EXPECT_EQ(log.last.y2, 5);
    // No background colour was set on the object, so this is the default white.
    EXPECT_EQ(rgb(d, 11, 3), 0xFFFFFFu);

    // While the driver holds the frame, nothing new is drawn into it.
    log.auto_ready = false;
    // This move is still drawn and flushed, but the callback does not acknowledge it, which starts
    // the hold.
    lv_obj_set_pos(o, 30, 2);
    run_for(16, 16);
    EXPECT_EQ(log.flushes, 3);
    // The object would now cover x 40 to 43. Three periods pass without a flush, and x 41 stays
    // black because the buffer still belongs to the driver.
    lv_obj_set_pos(o, 40, 2);
    run_for(48, 16);
    EXPECT_EQ(log.flushes, 3);
    EXPECT_EQ(rgb(d, 41, 3), 0x000000u);
    // Releasing the frame lets the waiting move through at the next refresh, which must also erase
    // the old place around x 31.
    lv_display_flush_ready(d);
    log.auto_ready = true;
    run_for(16, 16);
    EXPECT_EQ(log.flushes, 4);
    EXPECT_EQ(rgb(d, 41, 3), 0xFFFFFFu);
    EXPECT_EQ(rgb(d, 31, 3), 0x000000u);
    // With a null callback the user data alone selects what to remove, and one callback was
    // registered with it.
    EXPECT_EQ(lv_display_remove_event_cb_with_user_data(d, nullptr, &log), 1u);
}

// With nothing to draw the refresh timer sleeps (no refresh cycle, no events); an invalidation or a
// layout mark wakes it.
TEST_F(LvDisplay, TheRefreshSleepsWhileNothingChangesAndWakesOnAChange) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    static FlushLog log;
    log = FlushLog{};
    lv_display_set_flush_cb(d, [](lv_display_t* disp, const lv_area_t*, uint8_t*) {
        log.flushes++;
        lv_display_flush_ready(disp);
    });
    lv_display_add_event_cb(
        d, [](lv_event_t*) { log.ready_events++; }, LV_EVENT_REFR_READY, &log);
    lv_obj_t* row = lv_obj_create(lv_display_get_screen_active(d));
    lv_obj_remove_style_all(row);
    lv_obj_set_size(row, 72, 16);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_t* o = lv_obj_create(row);
    lv_obj_remove_style_all(o);
    lv_obj_set_size(o, 4, 4);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    run_for(32, 8);
    ASSERT_EQ(log.flushes, 1);
    // Baseline for the sleep check: the ten periods that follow must add no ready event, so the
    // whole refresh cycle stops and not just the flush.
    const int ready = log.ready_events;
    run_for(160, 8);
    EXPECT_EQ(log.ready_events, ready); // asleep
    EXPECT_TRUE(lv_timer_get_paused(lv_display_get_refr_timer(d)));

    // A layout mark alone wakes it; with nothing to draw it sleeps again.
    lv_obj_mark_layout_as_dirty(row);
    // The timer resumes inside the marking call, before any time has passed.
    EXPECT_FALSE(lv_timer_get_paused(lv_display_get_refr_timer(d)));
    run_for(32, 8);
    EXPECT_TRUE(lv_timer_get_paused(lv_display_get_refr_timer(d)));
    // A change is drawn at the next refresh of the 16 ms grid.
    lv_obj_set_style_pad_left(row, 10, 0);
    run_for(16, 8);
    // The padding shifts the child from x 0 to x 10. One flush covers both places, so x 11 lights
    // up and x 1 goes dark together.
    EXPECT_EQ(log.flushes, 2);
    EXPECT_EQ(rgb(d, 11, 1), 0xFFFFFFu);
    EXPECT_EQ(rgb(d, 1, 1), 0x000000u);
    run_for(160, 8);
    EXPECT_EQ(log.flushes, 2);
    EXPECT_TRUE(lv_timer_get_paused(lv_display_get_refr_timer(d)));
}

TEST_F(LvDisplay, LayersDrawBottomScreenTopSysInOrder) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* scr = lv_display_get_screen_active(d);
    // The bottom layer is drawn before the screen, so an opaque screen background would hide it.
    lv_obj_set_style_bg_opa(scr, LV_OPA_TRANSP, 0);
    struct L {
        lv_obj_t* parent;
        uint32_t color;
        int32_t x;
    } layers[] = {
        {lv_display_get_layer_bottom(d), 0x0000FF, 0},
        {scr, 0x00FF00, 2},
        {lv_display_get_layer_top(d), 0xFF0000, 4},
        {lv_display_get_layer_sys(d), 0xFFFFFF, 6},
    };
    // The rectangles are 10 px wide and start 2 px apart, so each later one leaves a 2 px strip of
    // the one before it visible. Sampling x 1, 3, 5 and 7 reads one strip per layer.
    for (auto& l : layers) {
        lv_obj_t* o = lv_obj_create(l.parent);
        lv_obj_remove_style_all(o);
        lv_obj_set_size(o, 10, 4);
        lv_obj_set_pos(o, l.x, 0);
        lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(o, lv_color_hex(l.color), 0);
    }
    render(d);
    EXPECT_EQ(rgb(d, 1, 0), 0x0000FFu);
    EXPECT_EQ(rgb(d, 3, 0), 0x00FF00u);
    EXPECT_EQ(rgb(d, 5, 0), 0xFF0000u);
    EXPECT_EQ(rgb(d, 7, 0), 0xFFFFFFu);
    // Last column of the sys rectangle, 6 + 10 - 1, where no other layer has drawn.
    EXPECT_EQ(rgb(d, 15, 0), 0xFFFFFFu);
    EXPECT_EQ(lv_display_get_vertical_resolution(d), 16);
    EXPECT_EQ(lv_obj_get_display(lv_display_get_layer_top(d)), d);
}

TEST_F(LvDisplay, DrawPostGetsTheLayerAndDrawsOverChildren) {
    lv_display_t* d = make_display(160, 80, LV_COLOR_FORMAT_L8);
    lv_obj_t* root = lv_obj_create(lv_display_get_screen_active(d));
    lv_obj_remove_style_all(root);
    lv_obj_set_size(root, 20, 20);
    lv_obj_t* child = lv_obj_create(root);
    lv_obj_remove_style_all(child);
    lv_obj_set_size(child, 20, 20);
    lv_obj_set_style_bg_opa(child, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(child, lv_color_white(), 0);
    // The handler sits on the parent and runs after the child is drawn, so its square replaces the
    // child's white.
    lv_obj_add_event_cb(
        root,
        [](lv_event_t* e) {
            lv_layer_t* layer = lv_event_get_layer(e);
            // A failed ASSERT returns from this lambda only, not from the test body.
            ASSERT_NE(layer, nullptr);
            lv_draw_rect_dsc_t r;
            lv_draw_rect_dsc_init(&r);
            // The colour depends on the layer's format, so reading 0x80 back also proves that the
            // layer reports L8.
            r.bg_color = layer->color_format == LV_COLOR_FORMAT_L8 ? lv_color_hex(0x808080) : lv_color_hex(0x500000);
            lv_area_t a{0, 0, 4, 4};
            lv_draw_rect(layer, &r, &a);
        },
        LV_EVENT_DRAW_POST, nullptr);
    render(d);
    EXPECT_EQ(lum(d, 2, 2), 0x80);
    EXPECT_EQ(lum(d, 10, 10), 0xFF);
}

TEST_F(LvDisplay, ClipCornerOpacityLayeredAndScrollbar) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* card = lv_obj_create(lv_display_get_screen_active(d));
    lv_obj_remove_style_all(card);
    lv_obj_set_size(card, 16, 16);
    lv_obj_set_style_radius(card, 6, 0);
    // The card has no background of its own. The white comes from the square child, which would
    // fill the corner at 0,0 if it were not clipped to the radius.
    lv_obj_set_style_clip_corner(card, true, 0);
    lv_obj_t* fill = lv_obj_create(card);
    lv_obj_remove_style_all(fill);
    lv_obj_set_size(fill, 16, 16);
    lv_obj_set_style_bg_opa(fill, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(fill, lv_color_white(), 0);

    lv_obj_t* half = lv_obj_create(lv_display_get_screen_active(d));
    lv_obj_remove_style_all(half);
    lv_obj_set_size(half, 8, 8);
    lv_obj_set_pos(half, 20, 0);
    lv_obj_set_style_bg_opa(half, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(half, lv_color_white(), 0);
    // LV_OPA_50 is 127 of 255, so white over black gives about 127; the check allows one level of
    // rounding.
    lv_obj_set_style_opa_layered(half, LV_OPA_50, 0);

    lv_obj_t* list = lv_obj_create(lv_display_get_screen_active(d));
    lv_obj_remove_style_all(list);
    lv_obj_set_size(list, 10, 16);
    lv_obj_set_pos(list, 40, 0);
    lv_obj_set_style_width(list, 1, LV_PART_SCROLLBAR);
    // In proportion the thumb would be 16 * 16 / 64 = 4 px long. The minimum of 5 takes over,
    // which is why row 4 is still lit.
    lv_obj_set_style_length(list, 5, LV_PART_SCROLLBAR);
    lv_obj_set_style_bg_opa(list, LV_OPA_COVER, LV_PART_SCROLLBAR);
    lv_obj_set_style_bg_color(list, lv_color_hex(0x00FF00), LV_PART_SCROLLBAR);
    lv_obj_t* tall = lv_obj_create(list);
    lv_obj_remove_style_all(tall);
    lv_obj_set_size(tall, 5, 64);
    render(d);
    EXPECT_EQ(rgb(d, 0, 0), 0x000000u); // corner clipped
    EXPECT_EQ(rgb(d, 8, 8), 0xFFFFFFu);
    EXPECT_NEAR(int(rgb(d, 21, 1) & 0xFF), 127, 1);
    EXPECT_EQ(rgb(d, 49, 0), 0x00FF00u); // thumb at the top, at least 5 px long
    EXPECT_EQ(rgb(d, 49, 4), 0x00FF00u);
    EXPECT_EQ(rgb(d, 49, 15), 0x000000u);
    lv_obj_set_scrollbar_mode(list, LV_SCROLLBAR_MODE_OFF);
    render(d);
    EXPECT_EQ(rgb(d, 49, 0), 0x000000u);
}

TEST_F(LvDisplay, TextWithTheBuiltInFont) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* l = lv_label_create(lv_display_get_screen_active(d));
    lv_obj_set_style_text_color(l, lv_color_white(), 0);
    lv_label_set_text(l, "Hi \xe2\x96\xb6"); // includes U+25B6
    // Size getters return the laid-out size, so the layout has to be brought up to date before
    // they are read.
    lv_obj_update_layout(l);
    const lv_font_t* f = lv_obj_get_style_text_font(l, LV_PART_MAIN);
    EXPECT_EQ(lv_obj_get_height(l), lv_font_get_line_height(f));
    EXPECT_GT(lv_obj_get_width(l), 4);
    render(d);
    // Counting lit pixels avoids depending on glyph shapes: some must lie inside the label's box
    // and none outside it.
    int lit_inside = 0, lit_outside = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 72; x++) {
            bool in = x < lv_obj_get_width(l) && y < lv_obj_get_height(l);
            if (rgb(d, x, y)) (in ? lit_inside : lit_outside)++;
        }
    EXPECT_GT(lit_inside, 5);
    EXPECT_EQ(lit_outside, 0);
}

TEST_F(LvDisplay, PeriodicHandlerTakesTheGlobalLock) {
    make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    // Taken before the thread starts, so the worker cannot get through the handler and set done
    // early.
    lv_lock();
    std::atomic<bool> done{false};
    std::thread t([&] {
        lv_timer_periodic_handler();
        done = true;
    });
    std::this_thread::yield();
    EXPECT_FALSE(done.load());
    // The unlock has to come before the join; the other way round, both threads would wait for
    // each other.
    lv_unlock();
    t.join();
    EXPECT_TRUE(done.load());
}

class LvPng : public Scene {};

TEST_F(LvPng, DecodesRgbaIntoArgb8888AndRejectsCorruption) {
    // Encode a 2x1 RGBA image with libspng.
    uint8_t rgba[8] = {255, 0, 0, 255, 0, 0, 255, 128};
    spng_ctx* enc = spng_ctx_new(SPNG_CTX_ENCODER);
    // Has to be set before encoding, since spng_get_png_buffer returns an image only if it was
    // encoded to the internal buffer.
    spng_set_option(enc, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = 2;
    ihdr.height = 1;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(enc, &ihdr);
    ASSERT_EQ(spng_encode_image(enc, rgba, sizeof rgba, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
    size_t len = 0;
    int err = 0;
    // Ownership passes to the caller: the buffer outlives the context and is released with free.
    auto* png = static_cast<uint8_t*>(spng_get_png_buffer(enc, &len, &err));
    spng_ctx_free(enc);
    ASSERT_NE(png, nullptr);
    std::vector<uint8_t> bytes(png, png + len);
    free(png);
    lv_draw_buf_t* b = lv_image_decode_png(bytes.data(), uint32_t(bytes.size()));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->header.cf, LV_COLOR_FORMAT_ARGB8888);
    EXPECT_EQ(b->data[2], 255); // red in b,g,r,a order
    EXPECT_EQ(b->data[0], 0);
    EXPECT_EQ(b->data[4], 255); // blue
    // The second pixel starts at byte 4. Its blue is still 255 at alpha 128, so colours are not
    // premultiplied.
    EXPECT_EQ(b->data[7], 128);
    lv_draw_buf_destroy(b);
    // Every truncation and a flipped byte in the data are errors.
    for (size_t n = 0; n < bytes.size(); n += 3) EXPECT_EQ(lv_image_decode_png(bytes.data(), uint32_t(n)), nullptr) << n;
    std::vector<uint8_t> bad = bytes;
    // The file ends with 12 bytes of IEND and, before them, the 4-byte IDAT checksum. This flip
    // hits the last bytes of the image data, so that checksum no longer matches.
    bad[bad.size() - 20] ^= 0xFF;
    lv_draw_buf_t* c = lv_image_decode_png(bad.data(), uint32_t(bad.size()));
    EXPECT_EQ(c, nullptr);
    lv_draw_buf_destroy(c);
}

TEST_F(LvDisplay, MirrorOfTheFrontBufferOnTheBackDisplayDoublesPixels) {
    lv_display_t* front = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_display_t* back = make_display(160, 80, LV_COLOR_FORMAT_L8);
    lv_obj_t* dot = lv_obj_create(lv_display_get_screen_active(front));
    lv_obj_remove_style_all(dot);
    lv_obj_set_size(dot, 1, 1);
    lv_obj_set_pos(dot, 3, 2);
    lv_obj_set_style_bg_opa(dot, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(dot, lv_color_white(), 0);
    render(front);
    lv_draw_buf_t* fb = lv_display_get_buf_active(front);
    // The image refers to this descriptor again at the second render, so it must stay alive after
    // lv_image_set_src.
    static lv_image_dsc_t dsc;
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc.header.cf = fb->header.cf;
    dsc.header.w = fb->header.w;
    dsc.header.h = fb->header.h;
    dsc.header.stride = fb->header.stride;
    dsc.data = fb->data;
    dsc.data_size = fb->data_size;
    // 72 px * 3 bytes = 216 per row without padding, and 216 * 16 rows = 3456.
    EXPECT_EQ(dsc.header.stride, 216u);
    EXPECT_EQ(dsc.data_size, 3456u);
    lv_obj_t* img = lv_image_create(lv_display_get_screen_active(back));
    // Twice 72 by 16, so stretching scales by exactly two.
    lv_obj_set_size(img, 144, 32);
    lv_obj_center(img);
    lv_image_set_inner_align(img, LV_IMAGE_ALIGN_STRETCH);
    // Smoothing would blend the dot into its neighbours, which are expected to be exactly 0.
    lv_image_set_antialias(img, false);
    lv_image_set_src(img, &dsc);
    render(back);
    // Margins of 8 and 24 px. The dot at 3,2 becomes the 2 by 2 block that starts 6,4 inside the
    // image.
    int32_t x0 = (160 - 144) / 2, y0 = (80 - 32) / 2;
    for (int dy = 0; dy < 2; dy++)
        for (int dx = 0; dx < 2; dx++) EXPECT_EQ(lum(back, x0 + 6 + dx, y0 + 4 + dy), 255);
    EXPECT_EQ(lum(back, x0 + 8, y0 + 4), 0);
    EXPECT_EQ(lum(back, x0 + 5, y0 + 4), 0);
    // The descriptor shows the live buffer: a change of the front appears after invalidating.
    lv_obj_set_pos(dot, 10, 2);
    render(front);
    // Drawing on the front does not mark anything on the back display, so the image needs its own
    // invalidation.
    lv_obj_invalidate(img);
    render(back);
    EXPECT_EQ(lum(back, x0 + 6, y0 + 4), 0);
    EXPECT_EQ(lum(back, x0 + 20, y0 + 4), 255);
}

TEST_F(LvDisplay, CanvasLinesAndBufferClear) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_draw_buf_t* buf = lv_draw_buf_create(16, 8, LV_COLOR_FORMAT_RGB888, LV_STRIDE_AUTO);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->header.stride, 48u);
    lv_obj_t* cv = lv_canvas_create(lv_display_get_screen_active(d));
    lv_canvas_set_draw_buf(cv, buf);
    lv_canvas_fill_bg(cv, lv_color_hex(0x0000FF), LV_OPA_COVER);
    lv_layer_t layer;
    lv_canvas_init_layer(cv, &layer);
    lv_draw_line_dsc_t ln;
    lv_draw_line_dsc_init(&ln);
    ln.color = lv_color_white();
    ln.p1 = {0, 0};
    ln.p2 = {7, 7};
    lv_draw_line(&layer, &ln);
    lv_draw_rect_dsc_t r;
    lv_draw_rect_dsc_init(&r);
    // No fill, just the 1 px border: x 9 is its left edge and x 11 lies inside it.
    r.bg_opa = 0;
    r.border_width = 1;
    r.border_color = lv_color_hex(0xFF0000);
    lv_area_t a{9, 1, 14, 6};
    lv_draw_rect(&layer, &r, &a);
    // Finishing comes before the clear, so the line's last pixel at 7,7 is already in the buffer
    // when row 7 is wiped.
    lv_canvas_finish_layer(cv, &layer);
    lv_area_t clr{0, 7, 15, 7};
    lv_draw_buf_clear(buf, &clr);
    render(d);
    EXPECT_EQ(rgb(d, 3, 3), 0xFFFFFFu);
    EXPECT_EQ(rgb(d, 4, 3), 0x0000FFu);
    EXPECT_EQ(rgb(d, 9, 3), 0xFF0000u);
    EXPECT_EQ(rgb(d, 11, 3), 0x0000FFu); // not filled
    EXPECT_EQ(rgb(d, 11, 7), 0x000000u); // cleared row
    // The canvas goes first because it still refers to the buffer, which the test owns and frees
    // itself.
    lv_obj_delete(cv);
    lv_draw_buf_destroy(buf);
}
