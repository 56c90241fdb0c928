// Widget base: key dispatch through the tree, the default scrolling, the scrollbar (track, thumb,
// fade), per-display styling through the class chain and the setters.
#include "gui_test_support.h"

#include <string>

using gui_test::GuiFixture;
using gui_test::key;

namespace {

// Drives real LVGL objects on the front and back displays and checks what the widget base does
// with keys, scrolling, painting and styles. Small classes derived from widget_lvgl_class carry
// callbacks that append to g_calls, so a test can compare the exact order in which they were
// reached; make creates such objects and stores a name in their context. Scrollbar tests build a
// list of known size, make the bar visible, render and read pixel rows back. The shared log is
// emptied before each test.
std::vector<std::string> g_calls;

// The context holds the literal passed to make; widgets from widget_alloc have none unless a test
// sets it.
const char* name_of(Widget* widget) {
    const char* name = static_cast<const char*>(widget_get_context(widget));
    return name ? name : "?";
}

bool consume_input(Widget* widget, const InputEvent*) {
    g_calls.push_back(std::string("consume ") + name_of(widget));
    return true;
}

bool pass_input(Widget* widget, const InputEvent*) {
    g_calls.push_back(std::string("pass ") + name_of(widget));
    return false;
}

// Style callbacks log fixed words, not names: they run while make is still creating the object,
// before its context is set.
void base_style_front(const lv_obj_class_t*, Widget*) {
    g_calls.push_back("base front");
}
void base_style_back(const lv_obj_class_t*, Widget*) {
    g_calls.push_back("base back");
}
} // namespace
// Declared ahead because of a cycle: the class needs its data, the data needs chain_style_front,
// and that callback compares against the class's address.
extern "C" const lv_obj_class_t styled_base_class;
extern "C" const lv_obj_class_t styled_chain_class;
namespace {
void chain_style_front(const lv_obj_class_t* class_p, Widget* widget) {
    // widget_style hands a callback the class that owns it. Passing that class on starts the next
    // search at its base, so the callback does not call itself again.
    EXPECT_EQ(class_p, &styled_chain_class);
    widget_style(class_p, widget); // the base's look first
    g_calls.push_back("chain front");
}
void own_style_back(const lv_obj_class_t*, Widget*) {
    g_calls.push_back("own back");
}

bool refuse_thumb(lv_obj_t*, lv_layer_t*, const lv_area_t*) {
    g_calls.push_back("thumb asked");
    return false;
}

bool delete_self_input(Widget* widget, const InputEvent*) {
    // Logged before the deletion, as the name is read from the object that is about to go.
    g_calls.push_back(std::string("delete ") + name_of(widget));
    widget_free(widget);
    return false;
}

// Field order: input callback, style callbacks by display (front, then back), thumb painter.
const WidgetClassData kDeleteSelfData = {delete_self_input, {nullptr, nullptr}, nullptr};
const WidgetClassData kConsumerData = {consume_input, {nullptr, nullptr}, nullptr};
const WidgetClassData kPasserData = {pass_input, {nullptr, nullptr}, refuse_thumb};
const WidgetClassData kStyledBaseData = {nullptr, {base_style_front, base_style_back}, nullptr};
const WidgetClassData kChainData = {nullptr, {chain_style_front, nullptr}, nullptr};
const WidgetClassData kOwnData = {nullptr, {nullptr, own_style_back}, nullptr};

// Builds a class without constructor or event callback of its own; LVGL then uses those of its
// bases, so the scrollbar logic works unchanged. sizeof(Widget) is enough because no class here
// adds fields. The const_cast only fits the void* user_data: the widget code reads through it and
// does not write.
constexpr lv_obj_class_t derived(const lv_obj_class_t* base, const WidgetClassData* data, const char* name) {
    return lv_obj_class_t{base,
                          nullptr,
                          nullptr,
                          nullptr,
                          const_cast<WidgetClassData*>(data),
                          name,
                          LV_PCT(100),
                          LV_PCT(100),
                          LV_OBJ_CLASS_EDITABLE_INHERIT,
                          LV_OBJ_CLASS_GROUP_DEF_INHERIT,
                          sizeof(Widget),
                          LV_OBJ_CLASS_THEME_INHERITABLE_FALSE};
}

} // namespace

extern "C" {
const lv_obj_class_t delete_self_class = derived(&widget_lvgl_class, &kDeleteSelfData, "test-delete-self");
const lv_obj_class_t consumer_class = derived(&widget_lvgl_class, &kConsumerData, "test-consumer");
const lv_obj_class_t passer_class = derived(&widget_lvgl_class, &kPasserData, "test-passer");
// Derived from the passer: it has no class data of its own (inherits nothing for input).
const lv_obj_class_t plain_derived_class = derived(&passer_class, nullptr, "test-plain-derived");
const lv_obj_class_t styled_base_class = derived(&widget_lvgl_class, &kStyledBaseData, "test-styled");
// This class and the next both derive from the styled base and fill only one display slot each, so
// the other display has to fall back to the base.
const lv_obj_class_t styled_chain_class = derived(&styled_base_class, &kChainData, "test-chain");
const lv_obj_class_t styled_own_class = derived(&styled_base_class, &kOwnData, "test-own");
}

namespace {

// Takes the same two steps as widget_alloc, but for a chosen class. Only the name's pointer is
// stored, so it must outlive the widget; the tests pass literals.
Widget* make(const lv_obj_class_t* class_p, Widget* parent, const char* name) {
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, &parent->base);
    lv_obj_class_init_obj(obj);
    auto* widget = reinterpret_cast<Widget*>(obj);
    widget_set_context(widget, const_cast<char*>(name));
    return widget;
}

class WidgetTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        g_calls.clear();
    }
    Widget* main_root(GuiDisplayId display) {
        return root(GuiLayerIdMain, display);
    }
    /** A back-display list: a widget 40 px high holding a child `content` px high. */
    Widget* scroll_list(int32_t content, GuiDisplayId display = GuiDisplayIdBack) {
        Widget* list = widget_alloc(main_root(display));
        widget_set_size(list, 20, 40);
        // Zero padding and border make the scroll range exactly content - 40. The scrollbar stays
        // off until a test enables it.
        lv_obj_set_style_pad_all(&list->base, 0, 0);
        lv_obj_set_style_border_width(&list->base, 0, 0);
        // The scrollbar look the themes give on the back display.
        lv_obj_set_style_width(&list->base, 1, LV_PART_SCROLLBAR);
        lv_obj_set_style_length(&list->base, 5, LV_PART_SCROLLBAR);
        // With a bar width of 1 this puts the bar in column x2 - 1, where most checks look for it.
        lv_obj_set_style_pad_right(&list->base, 1, LV_PART_SCROLLBAR);
        lv_obj_set_style_bg_color(&list->base, lv_color_white(), LV_PART_SCROLLBAR);
        lv_obj_set_style_outline_color(&list->base, lv_color_hex(0x404040), LV_PART_SCROLLBAR);
        lv_obj_set_style_outline_opa(&list->base, LV_OPA_COVER, LV_PART_SCROLLBAR);
        Widget* body = widget_alloc(list);
        widget_set_size(body, 10, content);
        // Tests read coordinates and scroll distances directly, and those are right only after a
        // layout pass.
        lv_obj_update_layout(&list->base);
        return list;
    }
    /** Rows of column x on the back display with a luminance above `min`. */
    std::vector<int32_t> lit_rows(int32_t x, uint8_t min) {
        // The comparison below is strict: a min of 0 finds any pixel that is not black, and 200
        // tells the white thumb from the 0x40 track.
        std::vector<int32_t> rows;
        for(int32_t y = 0; y < 80; y++)
            if(lum(x, y) > min) rows.push_back(y);
        return rows;
    }
};

TEST_F(WidgetTest, PlainWidgetFillsItsParentAndStartsWithoutScrollbar) {
    Widget* widget = widget_alloc(main_root(GuiDisplayIdBack));
    EXPECT_EQ(widget_get_width(widget), 148);
    EXPECT_EQ(widget_get_height(widget), 80);
    EXPECT_FALSE(widget->is_scrollbar_enabled);
    EXPECT_EQ(lv_obj_get_scrollbar_mode(&widget->base), LV_SCROLLBAR_MODE_OFF);
    EXPECT_TRUE(lv_obj_check_type(&widget->base, &widget_lvgl_class));
    EXPECT_STREQ(widget_lvgl_class.name, "widget");
    EXPECT_EQ(gui_get_display_id(widget), GuiDisplayIdBack);
    EXPECT_EQ(gui_get_display_id(widget_alloc(main_root(GuiDisplayIdFront))), GuiDisplayIdFront);
}

TEST_F(WidgetTest, AlignBitmasksFollowTheTable) {
    const struct {
        Align align;
        int mask;
    } cases[] = {
        {AlignDefault, 9},    {AlignTopLeft, 9},      {AlignTopMid, 10},  {AlignTopRight, 12}, {AlignBottomLeft, 33},
        {AlignBottomMid, 34}, {AlignBottomRight, 36}, {AlignLeftMid, 17}, {AlignRightMid, 20}, {AlignCenter, 18},
    };
    for(const auto& c : cases) EXPECT_EQ(widget_align_to_bitmask(c.align), c.mask) << c.align;
}

TEST_F(WidgetTest, SettersReachTheLibraryObject) {
    Widget* widget = widget_alloc(main_root(GuiDisplayIdFront));
    widget_set_size(widget, 30, 8);
    widget_set_align(widget, AlignCenter);
    widget_set_pos(widget, 2, 1);
    EXPECT_EQ(widget_get_width(widget), 30);
    EXPECT_EQ(widget_get_height(widget), 8);
    // The getters above ran a layout pass, so coords are current. On the 72 x 16 front display
    // centring gives 21 and 4, and the position is added as an offset: 23 and 5.
    EXPECT_EQ(widget->base.coords.x1, (72 - 30) / 2 + 2);
    EXPECT_EQ(widget->base.coords.y1, (16 - 8) / 2 + 1);
    widget_set_max_size(widget, 20, 6);
    EXPECT_EQ(widget_get_max_width(widget), 20);
    EXPECT_EQ(widget_get_max_height(widget), 6);
    // The set width is still 30; the limit wins when the layout is computed.
    EXPECT_EQ(widget_get_width(widget), 20);
    // The values stand in the order b, g, r, a, so red is the third one.
    widget_set_background_color(widget, Color{0x10, 0x20, 0x30, 0x80});
    lv_color_t color = lv_obj_get_style_bg_color(&widget->base, LV_PART_MAIN);
    EXPECT_EQ(color.red, 0x30);
    EXPECT_EQ(color.green, 0x20);
    EXPECT_EQ(color.blue, 0x10);
    EXPECT_EQ(lv_obj_get_style_bg_opa(&widget->base, LV_PART_MAIN), 0x80);
    widget_set_padding(widget, 1, 2, 3, 4);
    EXPECT_EQ(lv_obj_get_style_pad_left(&widget->base, 0), 1);
    EXPECT_EQ(lv_obj_get_style_pad_right(&widget->base, 0), 2);
    EXPECT_EQ(lv_obj_get_style_pad_top(&widget->base, 0), 3);
    EXPECT_EQ(lv_obj_get_style_pad_bottom(&widget->base, 0), 4);
    widget_set_margin(widget, 5, 6, 7, 8);
    EXPECT_EQ(lv_obj_get_style_margin_left(&widget->base, 0), 5);
    EXPECT_EQ(lv_obj_get_style_margin_bottom(&widget->base, 0), 8);
    widget_set_blend_mode(widget, WidgetBlendModeAdditive);
    EXPECT_EQ(lv_obj_get_style_blend_mode(&widget->base, 0), LV_BLEND_MODE_ADDITIVE);
    widget_set_opacity(widget, 100);
    EXPECT_EQ(lv_obj_get_style_opa(&widget->base, 0), 100);
    widget_set_visible(widget, false);
    EXPECT_FALSE(widget_is_visible(widget));
    widget_set_ignore_layout(widget, true);
    EXPECT_TRUE(lv_obj_has_flag(&widget->base, LV_OBJ_FLAG_IGNORE_LAYOUT));
    widget_set_size_content(widget);
    EXPECT_EQ(lv_obj_get_style_width(&widget->base, 0), LV_SIZE_CONTENT);
}

TEST_F(WidgetTest, ForegroundAndBackgroundReorderSiblings) {
    Widget* a = widget_alloc(main_root(GuiDisplayIdFront));
    Widget* b = widget_alloc(main_root(GuiDisplayIdFront));
    widget_move_to_foreground(a);
    EXPECT_EQ(lv_obj_get_index(&a->base), 1);
    widget_move_to_background(a);
    EXPECT_EQ(lv_obj_get_index(&a->base), 0);
    EXPECT_EQ(lv_obj_get_index(&b->base), 1);

    // A widget without a parent (a screen of its own) stays where it is, with a warning.
    static std::string warnings;
    // Static, so the lambda can use it without a capture and still convert to a plain function
    // pointer.
    warnings.clear();
    lv_log_register_print_cb([](lv_log_level_t, const char* text) { warnings += text; });
    // A null parent makes the object a screen of the default display, so one is chosen first.
    // widget_alloc is no help here, as it stops on null.
    lv_display_set_default(display(GuiDisplayIdFront));
    lv_obj_t* screen = lv_obj_class_create_obj(&widget_lvgl_class, nullptr);
    lv_obj_class_init_obj(screen);
    widget_move_to_foreground(reinterpret_cast<Widget*>(screen));
    EXPECT_NE(warnings.find("parent is NULL"), std::string::npos) << warnings;
    // Unregistered so that later log output no longer reaches this string.
    lv_log_register_print_cb(nullptr);
}

TEST_F(WidgetTest, HiddenContainerChildrenGetNoInput) {
    Widget* container = make(&passer_class, main_root(GuiDisplayIdBack), "container");
    make(&consumer_class, container, "child");
    widget_set_visible(container, false);
    const InputEvent event = key(InputKeyOk);
    EXPECT_FALSE(widget_input(container, &event));
    // An empty log also shows that the container's own callback was skipped, not just the child's.
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(WidgetTest, ConsumingParentHidesTheEventFromItsChildren) {
    Widget* parent = make(&consumer_class, main_root(GuiDisplayIdBack), "parent");
    make(&consumer_class, parent, "child");
    const InputEvent event = key(InputKeyOk);
    EXPECT_TRUE(widget_input(parent, &event));
    EXPECT_EQ(g_calls, std::vector<std::string>{"consume parent"});
}

TEST_F(WidgetTest, EveryWidgetChildIsAskedAndDefaultScrollingRunsOnlyWhenNoneConsumed) {
    // 60 px are hidden and the bar gets enabled, so Up would scroll if no child consumed it. That
    // gives the check for position 0 its meaning.
    Widget* parent = scroll_list(100);
    widget_set_context(parent, const_cast<char*>("parent"));
    widget_set_scrollbar_enabled(parent, true);
    make(&passer_class, parent, "first");
    make(&consumer_class, parent, "second");
    make(&passer_class, parent, "third");
    lv_obj_create(&parent->base); // not a widget: never asked
    const InputEvent up = key(InputKeyUp);
    EXPECT_TRUE(widget_input(parent, &up));
    // The third child is asked although the second consumed, and its false does not reset the
    // result. The list's body has no callback and leaves no entry.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"pass first", "consume second", "pass third"}));
    EXPECT_EQ(lv_obj_get_scroll_y(&parent->base), 0) << "a child consumed it: no scrolling";

    // A class without class data of its own is not asked itself, but its widget children are.
    g_calls.clear();
    Widget* plain = make(&plain_derived_class, main_root(GuiDisplayIdBack), "plain");
    make(&passer_class, plain, "inner");
    // If input were looked up through base classes, the passer's callback would log "pass plain"
    // first.
    EXPECT_FALSE(widget_input(plain, &up));
    EXPECT_EQ(g_calls, std::vector<std::string>{"pass inner"});
}

// Deleting doomed takes orphan with it, so dispatch must not go on to the children of doomed. The
// parent works from a list taken beforehand and still reaches sibling.
TEST_F(WidgetTest, WidgetDeletedByItsOwnHandlerIsLeftAtOnce) {
    Widget* parent = widget_alloc(main_root(GuiDisplayIdBack));
    Widget* doomed = make(&delete_self_class, parent, "doomed");
    make(&consumer_class, doomed, "orphan");
    make(&passer_class, parent, "sibling");
    const InputEvent event = key(InputKeyOk);
    EXPECT_FALSE(widget_input(parent, &event));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"delete doomed", "pass sibling"}));
    EXPECT_EQ(lv_obj_get_child_count(&parent->base), 1u);
}

// The steps are 80 / 8 = 10 and 16 / 8 = 2. Ten more presses would overshoot on both displays (10
// + 100 and 2 + 20), but the bounded scroll stops at the 15 hidden pixels; Down then gives 5 and
// 13.
TEST_F(WidgetTest, ShortUpAndDownScrollByAnEighthOfTheDisplayHeight) {
    struct Case {
        GuiDisplayId display;
        int32_t step;
    } cases[] = {{GuiDisplayIdBack, 10}, {GuiDisplayIdFront, 2}};
    for(const Case& c : cases) {
        Widget* list = scroll_list(55, c.display); // 15 px hidden below
        widget_set_scrollbar_enabled(list, true);
        const InputEvent up = key(InputKeyUp), down = key(InputKeyDown);
        EXPECT_TRUE(widget_input(list, &up));
        EXPECT_EQ(lv_obj_get_scroll_y(&list->base), c.step) << c.display;
        for(int i = 0; i < 10; i++) EXPECT_TRUE(widget_input(list, &up)); // at the end: still consumed
        EXPECT_EQ(lv_obj_get_scroll_y(&list->base), 15) << c.display;
        EXPECT_TRUE(widget_input(list, &down));
        EXPECT_EQ(lv_obj_get_scroll_y(&list->base), 15 - c.step) << c.display;
        widget_free(list);
    }
}

TEST_F(WidgetTest, DefaultHandlingTakesOnlyShortUpDownWithTheScrollbarOn) {
    Widget* list = scroll_list(100);
    const InputEvent up = key(InputKeyUp);
    EXPECT_FALSE(widget_input(list, &up)) << "scrollbar off";
    widget_set_scrollbar_enabled(list, true);
    for(InputType type : {InputTypeLong, InputTypeRepeat, InputTypePress, InputTypeRelease}) {
        const InputEvent event = key(InputKeyUp, type);
        EXPECT_FALSE(widget_input(list, &event)) << type;
    }
    for(InputKey k : {InputKeyOk, InputKeyBack, InputKeyLeft, InputKeyRight}) {
        const InputEvent event = key(k);
        EXPECT_FALSE(widget_input(list, &event)) << k;
    }
    // The list has 60 px to scroll, so position 0 proves that none of the refused events moved it.
    EXPECT_EQ(lv_obj_get_scroll_y(&list->base), 0);
}

TEST_F(WidgetTest, ScrollbarShowsOnScrollAndFadesTwoSecondsAfterTheLastStep) {
    Widget* list = scroll_list(100);
    widget_set_scrollbar_enabled(list, true);
    EXPECT_EQ(lv_obj_get_style_bg_opa(&list->base, LV_PART_SCROLLBAR), LV_OPA_TRANSP);
    const InputEvent up = key(InputKeyUp);
    widget_input(list, &up);
    EXPECT_EQ(lv_obj_get_style_bg_opa(&list->base, LV_PART_SCROLLBAR), LV_OPA_COVER);
    run_for(1500);
    // Counted from this step, the checks below fall at 1900 ms, inside the 2000 ms delay; at 2200
    // ms, 200 ms into the 350 ms fade; and at 2400 ms, after its end.
    widget_input(list, &up); // a new step starts the delay again
    run_for(1900);
    EXPECT_EQ(lv_obj_get_style_bg_opa(&list->base, LV_PART_SCROLLBAR), LV_OPA_COVER);
    run_for(300);
    const lv_opa_t fading = lv_obj_get_style_bg_opa(&list->base, LV_PART_SCROLLBAR);
    EXPECT_GT(fading, LV_OPA_TRANSP);
    EXPECT_LT(fading, LV_OPA_COVER);
    run_for(200);
    EXPECT_EQ(lv_obj_get_style_bg_opa(&list->base, LV_PART_SCROLLBAR), LV_OPA_TRANSP);

    // Disabling hides it at once and stops the fade.
    widget_input(list, &up);
    widget_set_scrollbar_enabled(list, false);
    EXPECT_EQ(lv_obj_get_style_bg_opa(&list->base, LV_PART_SCROLLBAR), LV_OPA_TRANSP);
    // Opacity alone would not prove the stop: a fade left running would write new values later.
    EXPECT_EQ(lv_anim_count_running(), 0);
}

TEST_F(WidgetTest, ScrollbarTrackAndThumbAreDrawnFromTheScrollPosition) {
    Widget* list = scroll_list(120); // 40 visible of 120: thumb 40 * 40 / 120 = 13 px
    widget_set_scrollbar_enabled(list, true);
    const InputEvent up = key(InputKeyUp);
    widget_input(list, &up); // scroll_y 10, bar fully visible
    render();
    const int32_t x = list->base.coords.x2 - 1; // pad right 1, width 1
    // Thumb: top = ceil(10 * (40 - 13) / 80) = 4.
    std::vector<int32_t> thumb = lit_rows(x, 200);
    ASSERT_EQ(thumb.size(), 13u);
    EXPECT_EQ(thumb.front(), list->base.coords.y1 + 4);
    // Track: the outline colour over the rest of the column.
    EXPECT_EQ(lum(x, list->base.coords.y1), 0x40);
    EXPECT_EQ(lum(x, list->base.coords.y2), 0x40);
    EXPECT_EQ(lum(x + 1, list->base.coords.y1 + 5), 0) << "the padding column stays clear";
}

TEST_F(WidgetTest, ContentThatFitsShowsNoScrollbarAndOnePixelGivesAnAlmostFullThumb) {
    Widget* fits = scroll_list(40);
    widget_set_scrollbar_enabled(fits, true);
    // Set after enabling, which resets the opacity. With an opaque bar, an empty column can only
    // come from content that fits.
    lv_obj_set_style_bg_opa(&fits->base, LV_OPA_COVER, LV_PART_SCROLLBAR);
    render();
    EXPECT_TRUE(lit_rows(fits->base.coords.x2 - 1, 0).empty());
    // The next list takes the same place on the display, so this one has to go before the second
    // render.
    widget_free(fits);

    Widget* one = scroll_list(41);
    widget_set_scrollbar_enabled(one, true);
    lv_obj_set_style_bg_opa(&one->base, LV_OPA_COVER, LV_PART_SCROLLBAR);
    lv_obj_invalidate(&one->base);
    render();
    // 40 * 40 / 41 = 39 px of thumb at the top; the last track row shows the track colour.
    EXPECT_EQ(lit_rows(one->base.coords.x2 - 1, 200).size(), 39u);
    EXPECT_EQ(lum(one->base.coords.x2 - 1, one->base.coords.y2), 0x40);
}

TEST_F(WidgetTest, ThumbKeepsItsMinimumLengthAndStaysInsideAShortTrack) {
    Widget* list = scroll_list(2000); // 40 * 40 / 2040 = 0: the minimum length (5) is used
    widget_set_scrollbar_enabled(list, true);
    lv_obj_set_style_bg_opa(&list->base, LV_OPA_COVER, LV_PART_SCROLLBAR);
    // The travel is 40 - 5 = 35 and (1960 * 35 + 1959) / 1960 = 35, so the thumb fills rows 35 to
    // 39 and ends with the track.
    lv_obj_scroll_to_y(&list->base, 1960, LV_ANIM_OFF); // at the very end
    lv_obj_invalidate(&list->base);
    render();
    std::vector<int32_t> thumb = lit_rows(list->base.coords.x2 - 1, 200);
    ASSERT_EQ(thumb.size(), 5u);
    EXPECT_EQ(thumb.back(), list->base.coords.y2);

    // A track of 3 px (paddings eat the rest) is shorter than the minimum length: the thumb covers
    // the track, never above or below it.
    lv_obj_set_style_pad_top(&list->base, 20, LV_PART_SCROLLBAR);
    lv_obj_set_style_pad_bottom(&list->base, 17, LV_PART_SCROLLBAR);
    for(int32_t y : {0, 1000, 1960}) {
        lv_obj_scroll_to_y(&list->base, y, LV_ANIM_OFF);
        lv_obj_invalidate(&list->base);
        render();
        thumb = lit_rows(list->base.coords.x2 - 1, 200);
        const std::vector<int32_t> track{list->base.coords.y1 + 20, list->base.coords.y1 + 21, list->base.coords.y1 + 22};
        EXPECT_EQ(thumb, track) << y;
    }
}

// The object's own class has no data, so the painter has to be found one class up. No right
// padding is set, which puts the bar in column x2 and not x2 - 1.
TEST_F(WidgetTest, ThumbPainterOfTheClassChainIsAskedFirst) {
    Widget* list = make(&plain_derived_class, main_root(GuiDisplayIdBack), "list");
    widget_set_size(list, 20, 40);
    lv_obj_set_style_width(&list->base, 1, LV_PART_SCROLLBAR);
    Widget* body = widget_alloc(list);
    widget_set_size(body, 10, 100);
    widget_set_scrollbar_enabled(list, true);
    lv_obj_set_style_bg_opa(&list->base, LV_OPA_COVER, LV_PART_SCROLLBAR);
    lv_obj_set_style_bg_color(&list->base, lv_color_white(), LV_PART_SCROLLBAR);
    render();
    // The passer's painter (found on the base class) declines: the default thumb is painted.
    EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "thumb asked"), 1);
    EXPECT_FALSE(lit_rows(list->base.coords.x2, 200).empty());
}

// Each case lists the entries expected from creation alone. An empty slot falls through to the
// next class up, a filled one replaces the base's styling, and only a callback that calls
// widget_style itself adds to it. For the plain widget class the walk ends with nothing called.
TEST_F(WidgetTest, StylingWalksTheClassChainFromTheRightPlace) {
    struct Case {
        const lv_obj_class_t* class_p;
        GuiDisplayId display;
        std::vector<std::string> calls;
    } cases[] = {
        {&styled_base_class, GuiDisplayIdFront, {"base front"}},
        {&styled_base_class, GuiDisplayIdBack, {"base back"}},
        // No front callback of its own: the base's front styling.
        {&styled_own_class, GuiDisplayIdFront, {"base front"}},
        // Its own back callback does not call widget_style first: only its own.
        {&styled_own_class, GuiDisplayIdBack, {"own back"}},
        // Calls widget_style(own class) first: base, then derived.
        {&styled_chain_class, GuiDisplayIdFront, {"base front", "chain front"}},
        {&styled_chain_class, GuiDisplayIdBack, {"base back"}},
        {&widget_lvgl_class, GuiDisplayIdBack, {}},
    };
    for(const Case& c : cases) {
        g_calls.clear();
        // The GUI's object-created hook styles the widget when it is made.
        make(c.class_p, main_root(c.display), "styled");
        EXPECT_EQ(g_calls, c.calls) << c.class_p->name << " on " << c.display;
    }
}

using WidgetDeathTest = WidgetTest;

// EXPECT_DEATH runs its statement in a child process, so the widget made here stays usable for the
// next lines. AlignMax and WidgetBlendModesCount are the first values past the valid range.
// widget_input stops on the null widget before it reads the null event.
TEST_F(WidgetDeathTest, MisuseStopsTheSystem) {
    Widget* widget = widget_alloc(main_root(GuiDisplayIdFront));
    EXPECT_DEATH(widget_alloc(nullptr), "orvo_check failed");
    EXPECT_DEATH(widget_set_visible(nullptr, true), "orvo_check failed");
    EXPECT_DEATH(widget_input(nullptr, nullptr), "orvo_check failed");
    EXPECT_DEATH(widget_set_align(widget, AlignMax), "orvo_check failed");
    EXPECT_DEATH(widget_align_to_bitmask(AlignMax), "orvo_check failed");
    EXPECT_DEATH(widget_set_blend_mode(widget, WidgetBlendModesCount), "orvo_check failed");
    EXPECT_DEATH(gui_get_display_id(nullptr), "orvo_check failed");
}

} // namespace
