// The back and front themes on real displays, with their fonts from the registry on a card: what
// screens, plain objects and bars get, exact-class matching, theme inheritance, every style's
// properties, and the class-table steps.
#include <mutex>
#include <string>
#include <variant>

#include "addons_test_support.h"
#include "lvgl_addons/font_registry/font_registry_internal.h"
#include "lvgl_addons/themes/lv_theme_back.h"
#include "lvgl_addons/themes/lv_theme_front.h"
#include "lvgl_addons/themes/lv_theme_internal.h"
#include "widget.h"

namespace {

using addons_test::Card;
using namespace lv_theme_detail;

// Test classes: one derived from the bar, one theme-inheritable from the plain object.
const lv_obj_class_t derived_bar_class = {
    &lv_bar_class, nullptr, nullptr, nullptr, nullptr, "derived-bar", 0, 0, 0, 0, sizeof(lv_bar_t), 0};
// Has no row in the back theme's table, so whatever style it gets there comes from its base
// through the inheritable flag. The initialisers are positional and must follow the member order
// of lv_obj_class_t; the instance size is that of the base because no fields are added.
const lv_obj_class_t inheriting_class = {&lv_obj_class,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         "inheriting",
                                         0,
                                         0,
                                         0,
                                         0,
                                         sizeof(lv_obj_t),
                                         LV_OBJ_CLASS_THEME_INHERITABLE_TRUE};
// Neither flagged as inheritable nor listed by the themes, so they leave it unstyled. That makes
// it a blank object for the test that brings its own class table.
const lv_obj_class_t marker_class = {&lv_obj_class,    nullptr, nullptr, nullptr, nullptr, "marker", 0, 0, 0, 0,
                                     sizeof(lv_obj_t), 0};

// LVGL builds an object in two steps: the first allocates it and links it to its parent, the
// second applies the theme and runs the constructors. Styles from the theme are therefore present
// only after the second call.
lv_obj_t* create(const lv_obj_class_t* cls, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(cls, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// Starts the registry on the first call and then keeps one open handle for the whole process, so
// later calls return the same pointer. The registry thus outlives the library, which the fixture
// starts and stops around each test.
FontRegistry* registry() {
    static std::once_flag once;
    std::call_once(once, [] { font_registry_startup(); });
    static FontRegistry* r = static_cast<FontRegistry*>(orvo_record_open(RECORD_FONT_REGISTRY));
    return r;
}

// Gives each test two fresh displays with their own themes, so that one widget tree per display
// can be compared in the same test. The card and the registry are shared between tests, while the
// library's displays, themes and objects are made anew.
class Themes : public ::testing::Test {
protected:
    // The order matters: the card and the registry must be up before a theme is allocated, since
    // allocation loads fonts, and the library must be initialised before a display exists. The
    // theme is attached last, so objects made by the tests are styled by it.
    void SetUp() override {
        Card::get();
        registry();
        lv_init();
        front_ = lv_display_create(72, 16);
        lv_display_set_color_format(front_, LV_COLOR_FORMAT_RGB888);
        front_theme_ = lv_theme_front_alloc(front_);
        lv_display_set_theme(front_, front_theme_);
        back_ = lv_display_create(160, 80);
        // The tests read colours from styles, not from rendered pixels, so 0xAAAAAA comes back
        // unchanged from this greyscale display too.
        lv_display_set_color_format(back_, LV_COLOR_FORMAT_L8);
        back_theme_ = lv_theme_back_alloc(back_);
        lv_display_set_theme(back_, back_theme_);
    }
    // Ends the library after each test, so object and display pointers must not be kept from one
    // test to the next.
    void TearDown() override {
        lv_deinit();
    }

    lv_obj_t* screen(lv_display_t* display) {
        return lv_display_get_screen_active(display);
    }
    static my_theme_styles_t& styles(lv_theme_t* theme) {
        return reinterpret_cast<my_theme_t*>(theme)->styles;
    }
    // Returns the resolved colour as 0xRRGGBB. Text colour is inherited in LVGL, so a match may
    // come from a parent; tests that need to know whether the object itself was styled check
    // style_cnt as well.
    static uint32_t text_rgb(lv_obj_t* obj, lv_part_t part = LV_PART_MAIN) {
        return lv_color_to_int(lv_obj_get_style_text_color(obj, part));
    }

    lv_display_t* front_ = nullptr;
    lv_display_t* back_ = nullptr;
    lv_theme_t* front_theme_ = nullptr;
    lv_theme_t* back_theme_ = nullptr;
};

TEST_F(Themes, FontsComeFromTheRegistry) {
    // Built-in fonts are compared by address: the registry has to hand out the very object that is
    // linked in, not a copy.
    EXPECT_EQ(back_theme_->font_small, &lv_font_kivo_regular_5);
    EXPECT_EQ(back_theme_->font_normal, &lv_font_kivo_regular_9);
    EXPECT_EQ(front_theme_->font_small, &lv_font_kivo_regular_5);
    EXPECT_EQ(front_theme_->font_normal, &lv_font_kivo_regular_5);
    // Card fonts: real fonts, not the fallback.
    for(const lv_font_t* font : {back_theme_->font_large, front_theme_->font_large}) {
        EXPECT_NE(font, &lv_font_kivo_regular_5);
        EXPECT_NE(font, nullptr);
    }
    // Taken after SetUp has allocated both themes. A font counts as held when its full path is a
    // key and its reference count is above zero, which shows that the theme has not released what
    // its styles point to.
    const auto entries = font_registry_snapshot(registry());
    for(const char* name : {"kivo_bold_10.font", "kivo_regular_7.font", "kivo_regular_14.font"}) {
        bool held = false;
        for(const auto& e : entries) held |= e.key == std::string(addons_test::kFontDir) + name && e.references > 0;
        EXPECT_TRUE(held) << name;
    }
    EXPECT_EQ(back_theme_->disp, back_);
    EXPECT_EQ(back_theme_->parent, nullptr);
}

TEST_F(Themes, AScreenGetsOnlyTheScreenStyle) {
    for(lv_display_t* display : {back_, front_}) {
        // A screen has no parent to take a display from, so lv_obj_create(nullptr) uses the
        // default one. Without this line both rounds would test the front display, which was
        // created first and so became the default.
        lv_display_set_default(display);
        lv_obj_t* scr = lv_obj_create(nullptr);
        EXPECT_EQ(lv_obj_get_style_bg_opa(scr, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(lv_color_to_int(lv_obj_get_style_bg_color(scr, LV_PART_MAIN)), 0x000000u);
        // A screen is of class lv_obj_class, the same as a plain object that gets the normal
        // style. A count of 1 shows that the screen case replaces the table row instead of adding
        // to it.
        EXPECT_EQ(scr->style_cnt, 1u);
        // The two greys are the normal text colours of the back and front themes; neither may show
        // up on a screen.
        EXPECT_NE(text_rgb(scr), 0xAAAAAAu);
        EXPECT_NE(text_rgb(scr), 0x666666u);
    }
}

TEST_F(Themes, PlainObjectsOnAScreenGetTheNormalStyle) {
    const struct {
        lv_display_t* display;
        uint32_t text;
        const lv_font_t* font;
    } cases[] = {
        {back_, 0xAAAAAA, &lv_font_kivo_regular_9},
        {front_, 0x666666, &lv_font_kivo_regular_5},
    };
    for(const auto& c : cases) {
        lv_obj_t* obj = lv_obj_create(screen(c.display));
        EXPECT_EQ(text_rgb(obj), c.text);
        EXPECT_EQ(lv_obj_get_style_text_opa(obj, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(lv_obj_get_style_text_font(obj, LV_PART_MAIN), c.font);
        // Text colour and font are inherited by what the object holds.
        lv_obj_t* label = lv_label_create(obj);
        // The back table has no row for lv_label_class, so there the grey can reach the label only
        // by inheritance from obj.
        EXPECT_EQ(text_rgb(label), c.text);
        EXPECT_EQ(lv_obj_get_style_text_font(label, LV_PART_MAIN), c.font);
    }
}

TEST_F(Themes, BarsGetNormalAndAWhiteIndicator) {
    for(lv_display_t* display : {back_, front_}) {
        lv_obj_t* bar = lv_bar_create(screen(display));
        EXPECT_EQ(text_rgb(bar), display == back_ ? 0xAAAAAAu : 0x666666u);
        // In the back table the indicator part gets the focused style, which carries text colour
        // and text opacity. That is why a bar's indicator is checked through text properties and
        // not through a background.
        EXPECT_EQ(text_rgb(bar, LV_PART_INDICATOR), 0xFFFFFFu);
        EXPECT_EQ(lv_obj_get_style_text_opa(bar, LV_PART_INDICATOR), LV_OPA_COVER);
    }
}

TEST_F(Themes, ClassesAreMatchedExactly) {
    for(lv_display_t* display : {back_, front_}) {
        lv_obj_t* bar = create(&derived_bar_class, screen(display));
        // The base class lv_bar_class does have a row, but rows are matched by the class pointer
        // itself. The count is checked because text colour could also be inherited and would prove
        // nothing.
        EXPECT_EQ(bar->style_cnt, 0u) << "a class derived from the bar is not styled as a bar";
        lv_obj_t* marker = create(&marker_class, screen(display));
        EXPECT_EQ(marker->style_cnt, 0u);
    }
}

TEST_F(Themes, ThemeInheritableClassesAreStyledAsTheirBaseFirst) {
    lv_obj_t* obj = create(&inheriting_class, screen(back_));
    // The one style is the normal style from the row of lv_obj_class. Without the inheritable flag
    // the count would be 0, as it is for marker_class.
    EXPECT_EQ(obj->style_cnt, 1u);
    EXPECT_EQ(text_rgb(obj), 0xAAAAAAu);
}

// Derives from the widget class without the inheritable flag, to separate the two ways a widget is
// styled: the scrollbar style, which reaches derived classes, and the table row, which does not.
const lv_obj_class_t derived_widget_class = {
    &widget_lvgl_class, nullptr, nullptr, nullptr, nullptr, "derived-widget", 0, 0, 0, 0, sizeof(Widget), 0};

TEST_F(Themes, WidgetsGetTheScrollbarStyleAndTheNormalStyle) {
    const struct {
        lv_display_t* display;
        int32_t length;
        uint32_t outline;
        uint32_t text;
    } cases[] = {{back_, 5, 0x444444, 0xAAAAAA}, {front_, 3, 0xFFFFFF, 0x666666}};
    for(const auto& c : cases) {
        lv_obj_t* parent = lv_obj_create(screen(c.display));
        // widget_alloc takes its parent as a Widget, hence the cast of the plain object; base is
        // the lv_obj_t that the style getters need.
        lv_obj_t* widget = &widget_alloc(reinterpret_cast<Widget*>(parent))->base;
        EXPECT_EQ(lv_obj_get_style_width(widget, LV_PART_SCROLLBAR), 1);
        EXPECT_EQ(lv_obj_get_style_length(widget, LV_PART_SCROLLBAR), c.length);
        EXPECT_EQ(lv_color_to_int(lv_obj_get_style_outline_color(widget, LV_PART_SCROLLBAR)), c.outline);
        EXPECT_EQ(text_rgb(widget), c.text);
        // Derived but not in the table: only the scrollbar.
        lv_obj_t* derived = create(&derived_widget_class, parent);
        // With one style only, the scrollbar's, the normal row was not applied, so the text colour
        // checked below must come from the parent.
        EXPECT_EQ(derived->style_cnt, 1u);
        EXPECT_EQ(lv_obj_get_style_length(derived, LV_PART_SCROLLBAR), c.length);
        EXPECT_EQ(text_rgb(derived), c.text); // inherited from its parent
    }
}

// Property checks of every style, as the themes define them.
using Value = std::variant<int32_t, uint32_t, const lv_font_t*>; // number, 0xRRGGBB colour, font
// One expected property. The member pointer names a style inside my_theme_styles_t, so the same
// kind of row serves either theme. The literal's type decides how the value is compared: 255 is an
// int and is checked as a number, while 0xFFFFFFu is unsigned and is checked as a colour. Without
// the u suffix a colour would be compared with the wrong member of the style value.
struct Prop {
    lv_style_t my_theme_styles_t::*style;
    lv_style_prop_t prop;
    Value value;
};

// Reads the theme's styles directly, with no object involved, so neither inheritance nor the order
// of added styles can hide a wrong value. The check runs one way: a property that the theme sets
// but the rows leave out goes unnoticed. Failures name the theme and a row counted from 0, so
// "back row 5" is the sixth row, the text opacity of focused.
void expect_props(lv_theme_t* theme, const std::vector<Prop>& props, const char* name) {
    // Relies on my_theme_t starting with its lv_theme_t, so that both share one address.
    my_theme_styles_t& s = reinterpret_cast<my_theme_t*>(theme)->styles;
    for(size_t i = 0; i < props.size(); i++) {
        const Prop& p = props[i];
        lv_style_value_t v{};
        // Stops the whole list at the first property that is not set, since v would then hold
        // nothing worth comparing.
        ASSERT_EQ(lv_style_get_prop(&(s.*p.style), p.prop, &v), LV_STYLE_RES_FOUND) << name << " row " << i;
        // lv_style_value_t is a union, so only the member that fits the kind of property may be
        // read: num, color or ptr.
        if(auto n = std::get_if<int32_t>(&p.value)) {
            EXPECT_EQ(v.num, *n) << name << " row " << i;
        } else if(auto c = std::get_if<uint32_t>(&p.value)) {
            EXPECT_EQ(lv_color_to_int(v.color), *c) << name << " row " << i;
        } else if(auto f = std::get_if<const lv_font_t*>(&p.value)) {
            EXPECT_EQ(v.ptr, *f) << name << " row " << i;
        }
    }
}

using S = my_theme_styles_t;

TEST_F(Themes, BackStyles) {
    const lv_font_t* normal = back_theme_->font_normal;
    // The theme has no public field for these two fonts. Loading the same paths again must return
    // the pointers that the styles already hold, because fonts are compared by address.
    const lv_font_t* f7 = font_registry_load_font(registry(), "/ext/apps_assets/shared/fonts/kivo_regular_7.font");
    const lv_font_t* f14 = font_registry_load_font(registry(), "/ext/apps_assets/shared/fonts/kivo_regular_14.font");
    // Sizes given with lv_pct or LV_SIZE_CONTENT are special encoded coordinates, not pixels, so
    // the rows use the same macros as the theme. Spacing that belongs together appears here as
    // opposite numbers: var_item pads by 3, 3, 2 and 1, and var_item_editor has margins of -3, -3,
    // -2 and -1. A change to one side in the theme has to be repeated in both places.
    const std::vector<Prop> props = {
        {&S::screen, LV_STYLE_BG_OPA, 255},
        {&S::screen, LV_STYLE_BG_COLOR, 0x000000u},
        {&S::normal, LV_STYLE_TEXT_OPA, 255},
        {&S::normal, LV_STYLE_TEXT_COLOR, 0xAAAAAAu},
        {&S::normal, LV_STYLE_TEXT_FONT, normal},
        {&S::focused, LV_STYLE_TEXT_OPA, 255},
        {&S::focused, LV_STYLE_TEXT_COLOR, 0xFFFFFFu},
        {&S::inverted, LV_STYLE_BG_OPA, 255},
        {&S::inverted, LV_STYLE_TEXT_OPA, 255},
        {&S::inverted, LV_STYLE_BG_COLOR, 0xFFFFFFu},
        {&S::inverted, LV_STYLE_TEXT_COLOR, 0x000000u},
        {&S::inverted, LV_STYLE_IMAGE_RECOLOR, 0x000000u},
        {&S::transparent, LV_STYLE_BG_OPA, 0},
        {&S::transparent, LV_STYLE_TEXT_OPA, 0},
        {&S::scrollbar, LV_STYLE_WIDTH, 1},
        {&S::scrollbar, LV_STYLE_PAD_RIGHT, 1},
        {&S::scrollbar, LV_STYLE_LENGTH, 5},
        {&S::scrollbar, LV_STYLE_BG_OPA, 255},
        {&S::scrollbar, LV_STYLE_BG_COLOR, 0xFFFFFFu},
        {&S::scrollbar, LV_STYLE_OUTLINE_OPA, 255},
        {&S::scrollbar, LV_STYLE_OUTLINE_COLOR, 0x444444u},
        {&S::menu, LV_STYLE_PAD_LEFT, 2},
        {&S::menu, LV_STYLE_PAD_TOP, 2},
        {&S::menu, LV_STYLE_PAD_RIGHT, 6},
        {&S::menu, LV_STYLE_PAD_ROW, 2},
        {&S::menu_item, LV_STYLE_PAD_LEFT, 3},
        {&S::menu_item, LV_STYLE_PAD_RIGHT, 3},
        {&S::menu_item, LV_STYLE_PAD_TOP, 2},
        {&S::menu_item, LV_STYLE_PAD_BOTTOM, 1},
        {&S::menu_item, LV_STYLE_RADIUS, 4},
        {&S::menu_item, LV_STYLE_FLEX_CROSS_PLACE, LV_FLEX_ALIGN_CENTER},
        {&S::menu_icon, LV_STYLE_MARGIN_RIGHT, 6},
        {&S::menu_icon, LV_STYLE_IMAGE_RECOLOR, 0xAAAAAAu},
        {&S::menu_icon, LV_STYLE_IMAGE_RECOLOR_OPA, 255},
        {&S::menu_arrow, LV_STYLE_PAD_LEFT, 1},
        {&S::menu_arrow, LV_STYLE_TEXT_FONT, normal},
        {&S::submenu_item, LV_STYLE_PAD_LEFT, 3},
        {&S::submenu_item, LV_STYLE_PAD_RIGHT, 3},
        {&S::submenu_item, LV_STYLE_PAD_TOP, 2},
        {&S::submenu_item, LV_STYLE_PAD_BOTTOM, 1},
        {&S::submenu_item, LV_STYLE_PAD_COLUMN, 3},
        {&S::submenu_item, LV_STYLE_RADIUS, 4},
        {&S::submenu_cursor, LV_STYLE_WIDTH, 0},
        {&S::submenu_cursor, LV_STYLE_MARGIN_RIGHT, -3},
        {&S::var_item, LV_STYLE_PAD_LEFT, 3},
        {&S::var_item, LV_STYLE_PAD_RIGHT, 3},
        {&S::var_item, LV_STYLE_PAD_TOP, 2},
        {&S::var_item, LV_STYLE_PAD_BOTTOM, 1},
        {&S::var_item, LV_STYLE_PAD_COLUMN, 3},
        {&S::var_item, LV_STYLE_RADIUS, 4},
        {&S::var_item_editor, LV_STYLE_PAD_COLUMN, 2},
        {&S::var_item_editor, LV_STYLE_MARGIN_LEFT, -3},
        {&S::var_item_editor, LV_STYLE_MARGIN_RIGHT, -3},
        {&S::var_item_editor, LV_STYLE_MARGIN_TOP, -2},
        {&S::var_item_editor, LV_STYLE_MARGIN_BOTTOM, -1},
        {&S::dialog, LV_STYLE_LAYOUT, LV_LAYOUT_FLEX},
        {&S::dialog, LV_STYLE_FLEX_FLOW, LV_FLEX_FLOW_COLUMN},
        {&S::dialog, LV_STYLE_FLEX_MAIN_PLACE, LV_FLEX_ALIGN_START},
        {&S::dialog, LV_STYLE_FLEX_CROSS_PLACE, LV_FLEX_ALIGN_START},
        {&S::dialog, LV_STYLE_FLEX_TRACK_PLACE, LV_FLEX_ALIGN_START},
        {&S::dialog, LV_STYLE_PAD_LEFT, 2},
        {&S::dialog, LV_STYLE_PAD_TOP, 2},
        {&S::dialog, LV_STYLE_PAD_RIGHT, 2},
        {&S::dialog, LV_STYLE_PAD_ROW, 2},
        {&S::dialog_text_main, LV_STYLE_FLEX_GROW, 1},
        {&S::dialog_text_main, LV_STYLE_TEXT_FONT, f7},
        {&S::dialog_text_main, LV_STYLE_MARGIN_BOTTOM, 2},
        {&S::dialog_text_sub, LV_STYLE_FLEX_GROW, 0},
        {&S::dialog_text_sub, LV_STYLE_MAX_WIDTH, lv_pct(60)},
        {&S::dialog_text_sub, LV_STYLE_TEXT_FONT, f7},
        {&S::dialog_option, LV_STYLE_WIDTH, lv_pct(100)},
        {&S::dialog_cursor, LV_STYLE_WIDTH, LV_SIZE_CONTENT},
        {&S::dialog_cursor, LV_STYLE_MARGIN_RIGHT, 0},
        {&S::dialog_cursor, LV_STYLE_PAD_LEFT, 3},
        {&S::title_card_label, LV_STYLE_TEXT_COLOR, 0xFFFFFFu},
        {&S::title_card_label, LV_STYLE_TEXT_FONT, f14},
        {&S::title_card_container, LV_STYLE_LAYOUT, LV_LAYOUT_FLEX},
        {&S::title_card_container, LV_STYLE_FLEX_FLOW, LV_FLEX_FLOW_ROW},
        {&S::title_card_container, LV_STYLE_FLEX_CROSS_PLACE, LV_FLEX_ALIGN_CENTER},
        {&S::title_card_container, LV_STYLE_PAD_COLUMN, 6},
        {&S::qr_code_card, LV_STYLE_RADIUS, 4},
        {&S::qr_code_card, LV_STYLE_PAD_LEFT, 4},
        {&S::qr_code_card, LV_STYLE_PAD_RIGHT, 4},
        {&S::qr_code_card, LV_STYLE_PAD_TOP, 4},
        {&S::qr_code_card, LV_STYLE_PAD_BOTTOM, 4},
        {&S::qr_code_card, LV_STYLE_BG_OPA, 255},
        {&S::qr_code_card, LV_STYLE_BG_COLOR, 0xFFFFFFu},
        {&S::progress_bar, LV_STYLE_BG_OPA, 51},
        {&S::progress_bar, LV_STYLE_RADIUS, 3},
        {&S::progress_bar_fill, LV_STYLE_BG_OPA, 255},
        {&S::progress_bar_fill, LV_STYLE_BG_COLOR, 0xFFFFFFu},
        {&S::progress_bar_fill, LV_STYLE_RADIUS, 3},
    };
    expect_props(back_theme_, props, "back");
    // Gives back the references taken above; the theme's own references to the two fonts remain.
    font_registry_unload_font(registry(), f7);
    font_registry_unload_font(registry(), f14);
}

TEST_F(Themes, FrontStyles) {
    const lv_font_t* normal = front_theme_->font_normal;
    // The title card uses the theme's large font here, so its pointer can be read from the theme
    // and needs no extra load or unload.
    const lv_font_t* large = front_theme_->font_large;
    // The same style name can mean different things in the two themes: transparent also hides
    // images here, the scrollbar outline is white at opacity 51 instead of solid grey, and dialogs
    // flow in a row rather than a column. Rows therefore cannot be copied over from the back list.
    const std::vector<Prop> props = {
        {&S::screen, LV_STYLE_BG_OPA, 255},
        {&S::screen, LV_STYLE_BG_COLOR, 0x000000u},
        {&S::normal, LV_STYLE_TEXT_OPA, 255},
        {&S::normal, LV_STYLE_TEXT_COLOR, 0x666666u},
        {&S::normal, LV_STYLE_TEXT_FONT, normal},
        {&S::focused, LV_STYLE_TEXT_OPA, 255},
        {&S::focused, LV_STYLE_TEXT_COLOR, 0xFFFFFFu},
        {&S::transparent, LV_STYLE_BG_OPA, 0},
        {&S::transparent, LV_STYLE_TEXT_OPA, 0},
        {&S::transparent, LV_STYLE_IMAGE_OPA, 0},
        {&S::transparent_all, LV_STYLE_OPA, 0},
        {&S::scrollbar, LV_STYLE_WIDTH, 1},
        {&S::scrollbar, LV_STYLE_LENGTH, 3},
        {&S::scrollbar, LV_STYLE_BG_OPA, 255},
        {&S::scrollbar, LV_STYLE_BG_COLOR, 0xFFFFFFu},
        {&S::scrollbar, LV_STYLE_OUTLINE_OPA, 51},
        {&S::scrollbar, LV_STYLE_OUTLINE_COLOR, 0xFFFFFFu},
        {&S::menu_item, LV_STYLE_MARGIN_TOP, -1},
        {&S::menu_icon, LV_STYLE_IMAGE_OPA, 255},
        {&S::menu_icon_animated, LV_STYLE_OPA, 255},
        {&S::menu_sublabel, LV_STYLE_MAX_WIDTH, 26},
        {&S::menu_arrow, LV_STYLE_PAD_LEFT, 1},
        {&S::menu_arrow, LV_STYLE_PAD_RIGHT, 1},
        {&S::menu_arrow, LV_STYLE_TEXT_FONT, normal},
        {&S::submenu, LV_STYLE_PAD_ROW, 1},
        {&S::submenu, LV_STYLE_PAD_RIGHT, 2},
        {&S::submenu_item, LV_STYLE_MARGIN_TOP, -2},
        {&S::submenu_cursor, LV_STYLE_PAD_LEFT, 1},
        {&S::submenu_cursor, LV_STYLE_PAD_RIGHT, 1},
        {&S::submenu_cursor, LV_STYLE_TEXT_FONT, normal},
        {&S::dialog, LV_STYLE_LAYOUT, LV_LAYOUT_FLEX},
        {&S::dialog, LV_STYLE_FLEX_FLOW, LV_FLEX_FLOW_ROW},
        {&S::dialog, LV_STYLE_FLEX_MAIN_PLACE, LV_FLEX_ALIGN_SPACE_BETWEEN},
        {&S::dialog, LV_STYLE_FLEX_CROSS_PLACE, LV_FLEX_ALIGN_CENTER},
        {&S::dialog, LV_STYLE_FLEX_TRACK_PLACE, LV_FLEX_ALIGN_CENTER},
        {&S::dialog_text, LV_STYLE_PAD_TOP, 0},
        {&S::dialog_text, LV_STYLE_PAD_BOTTOM, 0},
        {&S::dialog_text, LV_STYLE_WIDTH, lv_pct(100)},
        {&S::dialog_text, LV_STYLE_TEXT_LINE_SPACE, -2},
        {&S::dialog_text, LV_STYLE_MAX_HEIGHT, lv_pct(100)},
        {&S::var_item, LV_STYLE_MARGIN_TOP, -2},
        {&S::var_item, LV_STYLE_TEXT_LINE_SPACE, -2},
        {&S::var_item_editor, LV_STYLE_PAD_COLUMN, 1},
        {&S::var_item_editor, LV_STYLE_PAD_BOTTOM, 1},
        {&S::var_item_editor, LV_STYLE_PAD_RIGHT, 1},
        {&S::margin_right, LV_STYLE_MARGIN_RIGHT, 2},
        {&S::title_card, LV_STYLE_PAD_COLUMN, 2},
        {&S::title_card, LV_STYLE_TEXT_FONT, large},
        {&S::progress_bar, LV_STYLE_BG_OPA, 255},
        {&S::progress_bar, LV_STYLE_BG_COLOR, 0x333333u},
        {&S::progress_bar_fill, LV_STYLE_BG_OPA, 255},
        {&S::progress_bar_fill, LV_STYLE_BG_COLOR, 0x104224u},
        {&S::progress_bar_fill, LV_STYLE_BG_GRAD_COLOR, 0x16A34Au},
        {&S::progress_bar_fill, LV_STYLE_BG_GRAD_DIR, LV_GRAD_DIR_HOR},
    };
    expect_props(front_theme_, props, "front");
}

TEST_F(Themes, ClassRowsAddTheirStylesInOrderAndSnapToTheCentre) {
    my_theme_t* theme = reinterpret_cast<my_theme_t*>(back_theme_);
    // In the second row the focused-state entry stands between two entries for the main part, so
    // the checks below can tell the effect of order from the effect of state. The true at its end
    // asks for snapping to the centre.
    const ClassRow rows[] = {
        {nullptr, {{&S::menu, kMain}}, false}, // a module that is not built
        {&marker_class, {{&S::normal, kMain}, {&S::inverted, kFocused}, {&S::focused, kMain}}, true},
    };
    const ClassTable table = {rows, 2};
    // The first row has a null class, yet a lookup for null must find nothing; otherwise rows of
    // absent modules could match.
    EXPECT_EQ(theme_find_row(table, nullptr), nullptr);
    // Only the first creation step is run, so the display's real theme has not touched the object
    // and the three styles counted below all come from this table.
    lv_obj_t* obj = lv_obj_class_create_obj(&marker_class, screen(back_));
    theme_apply(theme, table, obj);
    EXPECT_EQ(obj->style_cnt, 3u);
    EXPECT_EQ(lv_obj_get_scroll_snap_y(obj), LV_SCROLL_SNAP_CENTER);
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    EXPECT_EQ(text_rgb(obj), 0xFFFFFFu); // focused, added last, wins over normal
    // Normal grey gave way to focused white because the later of two styles with an equal selector
    // wins. Now inverted wins over both, though it was added before focused, since LVGL ranks a
    // matching state above the order of adding.
    lv_obj_add_state(obj, LV_STATE_FOCUSED);
    EXPECT_EQ(text_rgb(obj), 0x000000u); // the focused state's inverted style
    // Finishes construction only after the checks, because this step applies the display's theme
    // as well; marker_class has no row there.
    lv_obj_class_init_obj(obj);
}

} // namespace
