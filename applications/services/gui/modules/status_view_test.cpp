// StatusView on both displays: row on the front, column on the back, fonts from the registry
// released at deletion, icon kinds and hidden texts.
#include "status_view.h"
#include "anim_player.h"
#include "widget_module_internal.h"
#include "widget_module_test_support.h"

#include <font_registry/font_registry_internal.h>

#include <anim_file_test_support.h>

namespace {

using module_test::ModuleFixture;

// Builds real views on both displays and checks their geometry, hidden flags and font references.
// The tests reach the parts by child position below the inner container: 0 is the static icon box,
// 1 the animation and 2 the label container, whose children are the primary and auxiliary labels.
// Changing the order of creation in the view's constructor therefore breaks these tests.
class StatusViewTest : public ModuleFixture {
protected:
    // The view's first child is the container that holds the icon and labels.
    static lv_obj_t* inner(StatusView* view) {
        return lv_obj_get_child(&status_view_get_base(view)->base, 0);
    }
    static lv_area_t coords(lv_obj_t* obj) {
        lv_area_t a;
        lv_obj_get_coords(obj, &a);
        return a;
    }
    // Gives 0 when the registry has no entry for the path, so a font that was dropped entirely
    // also counts as released.
    size_t references(const char* path) {
        auto* registry = static_cast<FontRegistry*>(orvo_record_open(RECORD_FONT_REGISTRY));
        size_t refs = 0;
        for(const auto& e : font_registry_snapshot(registry)) {
            if(e.key == path) refs = e.references;
        }
        orvo_record_close(RECORD_FONT_REGISTRY);
        return refs;
    }
};

TEST_F(StatusViewTest, FrontRowShowsTheMarkBeforeTheText) {
    StatusView* view = status_view_alloc(front());
    status_view_set_icon(view, "/ext/apps_assets/shared/images/info_front_8x8.image", false);
    status_view_set_primary_text(view, "Hi");
    render();
    lv_obj_t* box = lv_obj_get_child(inner(view), 0);
    lv_obj_t* labels = lv_obj_get_child(inner(view), 2);
    EXPECT_EQ(lv_obj_get_style_flex_flow(inner(view), LV_PART_MAIN), LV_FLEX_FLOW_ROW);
    // LVGL areas include their last pixel, hence the - 1: a box ending at x = 7 and labels
    // starting at x = 10 leave 10 - 7 - 1 = 2 free pixels, the column gap of the front style.
    EXPECT_EQ(coords(labels).x1 - coords(box).x2 - 1, 2);
    EXPECT_EQ(rgb(coords(box).x1, coords(box).y1 + 2), 0x2060E0u); // the mark's blue row
    EXPECT_FALSE(lv_obj_has_flag(lv_obj_get_child(labels, 0), LV_OBJ_FLAG_HIDDEN));
    EXPECT_TRUE(lv_obj_has_flag(lv_obj_get_child(labels, 1), LV_OBJ_FLAG_HIDDEN)); // no auxiliary text
}

TEST_F(StatusViewTest, BackColumnWithAnAnimationAboveTwoCentredLines) {
    // Counts are compared with this starting value, so references held elsewhere do not matter.
    const size_t aux0 = references(STATUS_VIEW_FONT_BACK_AUXILIARY);
    StatusView* view = status_view_alloc(back());
    EXPECT_EQ(references(STATUS_VIEW_FONT_BACK_AUXILIARY), aux0 + 1);
    const std::string anim = put("sv.anim", anim_test::read_host_file(std::string(ANIM_FIXTURE_DIR) + "/dot.anim"));
    status_view_set_icon(view, anim.c_str(), true);
    status_view_set_primary_text(view, "Primary");
    status_view_set_auxiliary_text(view, "Auxiliary");
    run_for(20, 4);
    render();
    lv_obj_t* player = lv_obj_get_child(inner(view), 1);
    lv_obj_t* labels = lv_obj_get_child(inner(view), 2);
    EXPECT_TRUE(lv_obj_has_flag(lv_obj_get_child(inner(view), 0), LV_OBJ_FLAG_HIDDEN));
    EXPECT_FALSE(lv_obj_has_flag(player, LV_OBJ_FLAG_HIDDEN));
    // Compares bottom with top edge, so the animation must end above the labels without
    // overlapping.
    EXPECT_LT(coords(player).y2, coords(labels).y1);
    EXPECT_EQ(lv_obj_get_style_text_align(lv_obj_get_child(labels, 0), LV_PART_MAIN), LV_TEXT_ALIGN_CENTER);
    const lv_area_t p = coords(lv_obj_get_child(labels, 0));
    const lv_area_t a = coords(lv_obj_get_child(labels, 1));
    EXPECT_LT(p.y2, a.y1);
    // Clearing the icon has to hide both kinds, although just the animation was showing.
    status_view_set_icon(view, nullptr, false);
    EXPECT_TRUE(lv_obj_has_flag(player, LV_OBJ_FLAG_HIDDEN));
    EXPECT_TRUE(lv_obj_has_flag(lv_obj_get_child(inner(view), 0), LV_OBJ_FLAG_HIDDEN));
    status_view_set_primary_text(view, nullptr);
    EXPECT_TRUE(lv_obj_has_flag(lv_obj_get_child(labels, 0), LV_OBJ_FLAG_HIDDEN));
    status_view_free(view);
    // The destructor must have returned the reference taken at creation.
    EXPECT_EQ(references(STATUS_VIEW_FONT_BACK_AUXILIARY), aux0);
    EXPECT_DEATH(status_view_alloc(nullptr), "orvo_check failed");
}

} // namespace
