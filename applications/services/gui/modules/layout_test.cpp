// Flex containers, the front-display mirror and its card, the overlap fader and the transition
// overlay on both displays, with the overlay's timings on the library's test clock.
#include "canvas.h"
#include "display_mirror.h"
#include "flex.h"
#include "overlay.h"
#include "widget_module_internal.h"
#include "widget_module_test_support.h"

#include <anim_file_test_support.h>
#include <font_registry/font_registry_internal.h>

#include <string>

namespace {

using module_test::ModuleFixture;

// Builds each widget on the front or back display, drives layout, refreshes and time by hand, and
// then compares coordinates, visibility and pixels. Positions are read after a forced layout or a
// render, because LVGL places objects lazily. Areas include both of their edges, hence the minus
// one wherever a gap is computed. Death checks run in a child process, so the objects of the test
// itself are unchanged and can be used afterwards.
lv_area_t coords(const void* obj) {
    lv_area_t a;
    lv_obj_get_coords(static_cast<const lv_obj_t*>(obj), &a);
    return a;
}

Widget* sized(Widget* parent, int32_t w, int32_t h) {
    Widget* widget = widget_alloc(parent);
    widget_set_size(widget, w, h);
    return widget;
}

// ---- Flex ---------------------------------------------------------------------------------------

class FlexTest : public ModuleFixture {};

TEST_F(FlexTest, BoxPlacesItsChildrenInARowWithTheGap) {
    FlexBox* box = flex_box_alloc(front());
    // Both refusals have to be tested before the flow is set, because that call is what gives the
    // box its flex layout.
    EXPECT_DEATH(flex_box_set_align(box, FlexBoxAlignStart, FlexBoxAlignStart), "orvo_check failed");
    EXPECT_DEATH(flex_box_set_spacing(box, 2), "orvo_check failed");
    flex_box_set_flow(box, FlexBoxFlowRow);
    flex_box_set_spacing(box, 3);
    flex_box_set_align(box, FlexBoxAlignStart, FlexBoxAlignCenter);
    Widget* a = sized(flex_box_get_base(box), 5, 4);
    Widget* b = sized(flex_box_get_base(box), 6, 8);
    lv_obj_update_layout(&flex_box_get_base(box)->base);
    // The first child covers x 0 to 4 and the second starts at 8, so 8 - 4 - 1 = 3.
    EXPECT_EQ(coords(b).x1 - coords(a).x2 - 1, 3);
    EXPECT_EQ(coords(a).y1, 2); // centred across the 8-pixel row
    // The box is sized by its content: 5 + 3 + 6 = 14 wide, and 8 high after the taller child,
    // which puts the 4-pixel child at (8 - 4) / 2 = 2.
    EXPECT_EQ(widget_get_width(flex_box_get_base(box)), 14);
    EXPECT_DEATH(flex_box_set_flow(box, FlexBoxFlow(2)), "orvo_check failed");
    // 3 would be a valid index in the shared alignment table, but it is a space-sharing value that
    // a box does not take.
    EXPECT_DEATH(flex_box_set_align(box, FlexBoxAlign(3), FlexBoxAlignStart), "orvo_check failed");
    flex_box_set_flow(box, FlexBoxFlowColumn);
    // The earlier gap of 3 was stored for the row's axis, so the column needs a gap of its own.
    flex_box_set_spacing(box, 1);
    lv_obj_update_layout(&flex_box_get_base(box)->base);
    EXPECT_EQ(coords(b).y1 - coords(a).y2 - 1, 1);
    flex_box_free(box);
}

TEST_F(FlexTest, LayoutChildrenSpanTheCrossAxisAndGrow) {
    FlexLayout* row = flex_layout_alloc(back(), FlexLayoutTypeRow);
    Widget* a = widget_alloc(flex_layout_get_base(row));
    // The width is set after creation, so it stands beside the full height the layout gave the
    // child.
    widget_set_width(a, 20);
    Widget* b = widget_alloc(flex_layout_get_base(row));
    widget_set_width(b, 10);
    Widget* grandchild = widget_alloc(b);
    // Growing overrides the width of 10 set above: the widget takes what is left of the row after
    // its sibling and the gap.
    flex_layout_set_child_widget_grow(row, b, 1);
    flex_layout_set_child_widget_grow(row, grandchild, 1); // not a child: nothing
    flex_layout_set_spacing(row, 4);
    flex_layout_set_align(row, FlexLayoutAlignStart, FlexLayoutAlignStart, FlexLayoutAlignStart);
    lv_obj_update_layout(&flex_layout_get_base(row)->base);
    const lv_area_t ca = coords(a);
    // The comparison uses the content height because the child's 100 % refers to the area inside
    // the padding.
    EXPECT_EQ(lv_area_get_height(&ca), lv_obj_get_content_height(&flex_layout_get_base(row)->base));
    EXPECT_EQ(coords(b).x2, coords(&flex_layout_get_base(row)->base).x2); // grew to the end
    EXPECT_EQ(lv_obj_get_style_flex_grow(&grandchild->base, LV_PART_MAIN), 0);
    // The same value is accepted for the main axis and the tracks; it is the cross argument that
    // stops the system.
    EXPECT_DEATH(flex_layout_set_align(row, FlexLayoutAlignStart, FlexLayoutAlignSpaceEvenly, FlexLayoutAlignStart),
                 "orvo_check failed");
    EXPECT_DEATH(flex_layout_alloc(back(), FlexLayoutType(2)), "orvo_check failed");

    FlexLayout* column = flex_layout_alloc(front(), FlexLayoutTypeColumn);
    Widget* c = widget_alloc(flex_layout_get_base(column));
    widget_set_height(c, 5);
    lv_obj_update_layout(&flex_layout_get_base(column)->base);
    // 72 is the full width of the front display, half of the 144 pixels of the mirrored picture.
    EXPECT_EQ(widget_get_width(c), 72);
    flex_layout_free(column);
}

// ---- Mirror -------------------------------------------------------------------------------------

class MirrorTest : public ModuleFixture {
protected:
    // The canvas stays on the front display after the helper returns, so the pixel is still there
    // for later refreshes.
    void paint_front_pixel(int32_t x, int32_t y) {
        Canvas* dot = canvas_alloc(front(), 1, 1);
        widget_set_pos(canvas_get_base(dot), x, y);
        canvas_fill(dot);
    }
};

TEST_F(MirrorTest, DoublesTheFrontPictureAfterAFrontRefresh) {
    DisplayMirror* mirror = display_mirror_alloc(back());
    paint_front_pixel(3, 2);
    render(); // the front frame has the dot; the mirror showed the old picture
    run_for(40, 4); // the refresh tick after the front's refresh
    render();
    // A 144 x 32 picture centred in the mirror: front (3, 2) becomes a 2 x 2 block at (6, 4) in it.
    const lv_area_t m = coords(display_mirror_get_base(mirror));
    const lv_area_t i = coords(lv_obj_get_child(&display_mirror_get_base(mirror)->base, 0));
    EXPECT_EQ(lv_area_get_width(&i), 144);
    EXPECT_EQ(lv_area_get_height(&i), 32);
    // Each sum of edges is twice a centre, so a difference of 1 allows for the half pixel lost
    // when the spare width is odd.
    EXPECT_LE(std::abs((i.x1 + i.x2) - (m.x1 + m.x2)), 1);
    // Two opposite corners of the doubled pixel are lit, and the two checks after them look just
    // outside the block, which rules out a larger or shifted one.
    EXPECT_EQ(lum(i.x1 + 6, i.y1 + 4), 255);
    EXPECT_EQ(lum(i.x1 + 7, i.y1 + 5), 255);
    EXPECT_EQ(lum(i.x1 + 5, i.y1 + 4), 0);
    EXPECT_EQ(lum(i.x1 + 8, i.y1 + 6), 0);
    display_mirror_free(mirror);
}

TEST_F(MirrorTest, CardFramesTheMirrorAndReleasesItsFonts) {
    auto* registry = static_cast<FontRegistry*>(orvo_record_open(RECORD_FONT_REGISTRY));
    // Counts the references the registry holds for a path, with 0 for a font that is not loaded.
    auto refs = [registry](const char* path) {
        for(const auto& e : font_registry_snapshot(registry)) {
            if(e.key == path) return e.references;
        }
        return size_t(0);
    };
    // The count before the card exists is the baseline, so references held by others do not
    // disturb the test.
    const size_t large = refs(MIRROR_CARD_FONT_LARGE); // (the small one is compiled in)
    MirrorCard* card = mirror_card_alloc(back());
    EXPECT_EQ(refs(MIRROR_CARD_FONT_LARGE), large + 1);
    mirror_card_set_header_text(card, "Now");
    mirror_card_set_footer_primary_text(card, "12:00");
    mirror_card_set_footer_secondary_text(card, "left");
    render();
    // Relies on the frame being the card's second child. Its size is the 144 x 32 picture plus one
    // pixel on each side.
    lv_obj_t* frame = lv_obj_get_child(&mirror_card_get_base(card)->base, 1);
    const lv_area_t a = coords(frame);
    EXPECT_EQ(lv_area_get_width(&a), 146);
    EXPECT_EQ(lv_area_get_height(&a), 34);
    EXPECT_EQ(lum(a.x1 + 6, a.y1), 0); // black frame and picture
    EXPECT_EQ(lum(a.x1 + 10, a.y1 - 1), 255); // white card around it
    // These two calls are exercised without a check of the picture; the reference count below
    // shows that the card still releases its font.
    mirror_card_set_show_header(card, false);
    mirror_card_set_show_footer(card, false);
    mirror_card_free(card);
    EXPECT_EQ(refs(MIRROR_CARD_FONT_LARGE), large);
    orvo_record_close(RECORD_FONT_REGISTRY);
}

// ---- Overlap fader ------------------------------------------------------------------------------

class FaderTest : public ModuleFixture {};

TEST_F(FaderTest, StripIsOpaqueAlongTheTargetsEdge) {
    Widget* target = sized(back(), 40, 20);
    widget_set_pos(target, 10, 10);
    OverlapFader* fader = overlap_fader_alloc(back());
    widget_set_size(overlap_fader_get_base(fader), 20, 20);
    overlap_fader_align_to(fader, &target->base, OverlapFaderSideRight);
    Widget* full = sized(back(), 160, 80);
    widget_set_background_color(full, Color{255, 255, 255, 255});
    // The white widget was created last and would cover the others. Behind them it turns the
    // strip's opacity into brightness.
    widget_move_to_background(full);
    render();
    const lv_area_t f = coords(overlap_fader_get_base(fader));
    // The target covers x 10 to 49, so a strip on its right starts at 50 and, being 20 wide, ends
    // at 69.
    EXPECT_EQ(f.x1, 50);
    EXPECT_EQ(f.y1, 10);
    EXPECT_LT(lum(50, 20), 20); // black at the target's edge
    EXPECT_GT(lum(69, 20), 230); // transparent at the far side
    EXPECT_DEATH(overlap_fader_align_to(fader, nullptr, OverlapFaderSideLeft), "orvo_check failed");
}

TEST_F(FaderTest, RealignsOnceAfterTheLayoutPlacedTheTarget) {
    FlexLayout* row = flex_layout_alloc(front(), FlexLayoutTypeRow);
    Widget* first = widget_alloc(flex_layout_get_base(row));
    widget_set_width(first, 10);
    Widget* target = widget_alloc(flex_layout_get_base(row));
    widget_set_width(target, 10);
    OverlapFader* fader = overlap_fader_alloc(front());
    widget_set_size(overlap_fader_get_base(fader), 4, 16);
    // The row has not been laid out yet, so the target has no final position at this moment. The
    // forced layout below moves it, and the strip has to follow.
    overlap_fader_align_to(fader, &target->base, OverlapFaderSideLeft);
    lv_obj_update_layout(&flex_layout_get_base(row)->base);
    // With inclusive edges, a difference of one means that the strip touches the target without
    // overlapping it.
    EXPECT_EQ(coords(overlap_fader_get_base(fader)).x2, coords(target).x1 - 1);
}

// ---- Transition overlay -------------------------------------------------------------------------

class OverlayTest : public ModuleFixture {
protected:
    Widget* snap(TransitionOverlay* overlay) {
        // Depends on the snapshot being the overlay's first child; the mask tests read the mask at
        // index 2 in the same way.
        return reinterpret_cast<Widget*>(lv_obj_get_child(&transition_overlay_get_base(overlay)->base, 0));
    }
};

TEST_F(OverlayTest, StartBeforeShowDoesNothing) {
    TransitionOverlay* overlay = transition_overlay_alloc(front());
    TransitionOverlayPreset preset{};
    preset.type = TransitionOverlayTypeColor;
    preset.timings = {100, 100};
    transition_overlay_set_preset(overlay, &preset);
    transition_overlay_start(overlay);
    EXPECT_FALSE(widget_is_visible(transition_overlay_get_base(overlay)));
    // 300 ms is longer than both phases together, so a transition started by mistake would have
    // shown itself or left traces by then.
    run_for(300, 4);
    EXPECT_FALSE(widget_is_visible(transition_overlay_get_base(overlay)));
}

TEST_F(OverlayTest, ColourFadeHidesTheSnapshotAtInAndTheOverlayAtInPlusOut) {
    Canvas* dot = canvas_alloc(front(), 1, 1);
    canvas_fill(dot);
    render();
    TransitionOverlay* overlay = transition_overlay_alloc(front());
    TransitionOverlayPreset preset{};
    preset.type = TransitionOverlayTypeColor;
    preset.blend_mode = TransitionOverlayBlendModeNormal;
    preset.timings = {300, 500};
    // Color lists blue, green, red and alpha, so this is opaque red.
    preset.mask.color = Color{0, 0, 255, 255};
    transition_overlay_set_preset(overlay, &preset);
    transition_overlay_show(overlay);
    // With the canvas gone, a white pixel at (0, 0) can come from nothing but the frozen picture.
    canvas_free(dot); // the screen behind is rebuilt; the frozen picture still shows the dot
    render();
    EXPECT_EQ(rgb(0, 0), 0xFFFFFFu);
    transition_overlay_start(overlay);
    // The samples lie on both sides of the 300 ms mark: 296 is just before it, and 312 leaves room
    // for one 16 ms animation step.
    run_for(296, 4);
    EXPECT_TRUE(widget_is_visible(snap(overlay)));
    run_for(16, 4);
    EXPECT_FALSE(widget_is_visible(snap(overlay)));
    render();
    EXPECT_GT((rgb(10, 10) >> 16) & 0xFF, 200); // the red layer at nearly full opacity
    // 312 + 480 = 792 is still short of 300 + 500 = 800, and another 24 gives 816, past the end.
    run_for(480, 4);
    EXPECT_TRUE(widget_is_visible(transition_overlay_get_base(overlay)));
    run_for(24, 4);
    EXPECT_FALSE(widget_is_visible(transition_overlay_get_base(overlay)));
    EXPECT_TRUE(widget_is_visible(snap(overlay))); // ready for the next use
}

TEST_F(OverlayTest, PressMovesTheSnapshotDownThreePixelsAndBack) {
    TransitionOverlay* overlay = transition_overlay_alloc(front());
    Widget* pressed = sized(front(), 10, 4);
    // The pressed widget is registered separately because it has to move together with the
    // snapshot.
    transition_overlay_set_pressed_widget(overlay, pressed);
    TransitionOverlayPreset preset{};
    preset.type = TransitionOverlayTypeColor;
    preset.effect = TransitionOverlayEffectPress;
    // The second time differs widely from the first, so a return that followed it would still be
    // under way at the final checks.
    preset.timings = {200, 900};
    transition_overlay_set_preset(overlay, &preset);
    transition_overlay_show(overlay);
    transition_overlay_start(overlay);
    // Down over 200 ms and back over another 200 ms whatever out_ms is; sampled at the 16 ms
    // animation steps, so the peak shows as 2 or 3.
    int32_t peak = 0;
    for(int t = 0; t < 400; t += 4) {
        run_for(4, 4);
        peak = std::max(peak, lv_obj_get_y(&snap(overlay)->base));
        // Compared at each sample and not just at the peak, so the two must stay in step for the
        // whole movement.
        EXPECT_EQ(lv_obj_get_y(&pressed->base), lv_obj_get_y(&snap(overlay)->base));
    }
    EXPECT_GE(peak, 2);
    EXPECT_LE(peak, 3);
    // One more animation step lets the last value arrive before both positions are expected to be
    // back at 0.
    run_for(16, 4);
    EXPECT_EQ(lv_obj_get_y(&snap(overlay)->base), 0);
    EXPECT_EQ(lv_obj_get_y(&pressed->base), 0);
}

TEST_F(OverlayTest, MaskTransitionPlaysTheMaskAndRefusesNormalBlending) {
    TransitionOverlay* overlay = transition_overlay_alloc(front());
    TransitionOverlayPreset preset{};
    preset.type = TransitionOverlayTypeMask;
    preset.blend_mode = TransitionOverlayBlendModeMultiply;
    preset.timings = {100, 100};
    const std::string path =
        put("mask.anim", anim_test::read_host_file(std::string(ANIM_FIXTURE_DIR) + "/sections.anim"));
    // The preset holds a bare pointer into path, so the string has to outlive both calls that pass
    // this preset.
    preset.mask.file_path = path.c_str();
    transition_overlay_set_preset(overlay, &preset);
    transition_overlay_show(overlay);
    transition_overlay_start(overlay);
    Widget* mask = reinterpret_cast<Widget*>(lv_obj_get_child(&transition_overlay_get_base(overlay)->base, 2));
    EXPECT_TRUE(widget_is_visible(mask));
    EXPECT_EQ(lv_obj_get_style_blend_mode(&mask->base, LV_PART_MAIN), LV_BLEND_MODE_MULTIPLY);
    // 104 ms is just past the first phase of 100. The next wait brings the total to 224, past the
    // 200 of both phases.
    run_for(104, 4);
    EXPECT_FALSE(widget_is_visible(snap(overlay)));
    run_for(104 + 16, 4);
    EXPECT_FALSE(widget_is_visible(transition_overlay_get_base(overlay)));

    // Setting and showing such a preset is accepted; the refusal comes at the start, which is why
    // that call alone is inside the death check.
    preset.blend_mode = TransitionOverlayBlendModeNormal;
    transition_overlay_set_preset(overlay, &preset);
    transition_overlay_show(overlay);
    EXPECT_DEATH(transition_overlay_start(overlay), "orvo_check failed");
}

TEST_F(OverlayTest, AMissingMaskShowsTheErrorPicture) {
    TransitionOverlay* overlay = transition_overlay_alloc(front());
    TransitionOverlayPreset preset{};
    preset.type = TransitionOverlayTypeMask;
    preset.blend_mode = TransitionOverlayBlendModeAdd;
    preset.mask.file_path = "/ext/widget_test/no_mask.anim";
    transition_overlay_set_preset(overlay, &preset);
    // The mask is looked up right after the preset is set, without show or start, so the file must
    // already have been tried by then. The error picture is the one the image widget falls back
    // to.
    lv_obj_t* mask = lv_obj_get_child(&transition_overlay_get_base(overlay)->base, 2);
    EXPECT_EQ(lv_image_get_src(lv_obj_get_child(mask, 0)), &I_load_error_9x9);
    transition_overlay_free(overlay);
}

} // namespace
