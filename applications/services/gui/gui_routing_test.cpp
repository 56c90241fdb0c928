// GUI layers: the roots, the order key events travel through the four layers, the input lists
// (newest first, duplicates, changes during dispatch), the frame hand-over and the debug overlay.
#include "gui_test_support.h"

#include <core/message_queue.h>

#include <string>

using gui_test::GuiFixture;
using gui_test::key;

namespace {

// The callbacks are plain function pointers and cannot capture a test's state, so they write their
// trace here.
std::vector<std::string> g_log;
GuiLayer* g_layer = nullptr; // the layer the mutating callbacks work on
// Limits cb_add_other to one registration, because adding a function that is already on the
// layer's list stops the system.
bool g_added = false;

// The context is the name given at registration, read as a C string. Without one the entry ends in
// "-".
std::string tag(const char* what, void* context) {
    return std::string(what) + " " + (context ? static_cast<const char*>(context) : "-");
}

bool cb_pass(const InputEvent*, void* context) {
    g_log.push_back(tag("pass", context));
    return false;
}
// Returning true marks the event as consumed. That keeps it from the layers below, but the
// remaining callbacks of the same layer are still called.
bool cb_consume(const InputEvent*, void* context) {
    g_log.push_back(tag("consume", context));
    return true;
}
bool cb_other(const InputEvent*, void* context) {
    g_log.push_back(tag("other", context));
    return false;
}
// Removes its own entry while the list walk is standing on it. This relies on the list only
// marking the item during a walk and unlinking it when the walk ends.
bool cb_remove_self(const InputEvent*, void* context) {
    g_log.push_back(tag("remove self", context));
    gui_layer_remove_input_callback(g_layer, cb_remove_self);
    return false;
}
bool cb_remove_pass(const InputEvent*, void* context) {
    g_log.push_back(tag("remove pass", context));
    gui_layer_remove_input_callback(g_layer, cb_pass);
    return false;
}
// The new entry goes in at the head, which the current walk has already left behind, so cb_other
// is first called for the next event.
bool cb_add_other(const InputEvent*, void* context) {
    g_log.push_back(tag("add other", context));
    if(!g_added) gui_layer_add_input_callback(g_layer, cb_other, const_cast<char*>("new"));
    g_added = true;
    return false;
}

// Widgets that record what they are offered.
bool widget_pass(Widget* widget, const InputEvent*) {
    g_log.push_back(tag("widget pass", widget_get_context(widget)));
    return false;
}
bool widget_consume(Widget* widget, const InputEvent*) {
    g_log.push_back(tag("widget consume", widget_get_context(widget)));
    return true;
}
Widget* g_victim = nullptr;
// Frees another widget while the children of their common parent are being offered the event.
// Clearing g_victim keeps a later call from freeing it twice.
bool widget_delete_sibling(Widget* widget, const InputEvent*) {
    g_log.push_back(tag("widget delete sibling", widget_get_context(widget)));
    if(g_victim) widget_free(g_victim);
    g_victim = nullptr;
    return false;
}
// The handler in the first member is what input routing calls for a widget of the class. The other
// members stay empty because the probes need only input.
const WidgetClassData kDeleteSiblingData = {widget_delete_sibling, {nullptr, nullptr}, nullptr};
const WidgetClassData kPassData = {widget_pass, {nullptr, nullptr}, nullptr};
const WidgetClassData kConsumeData = {widget_consume, {nullptr, nullptr}, nullptr};

// Builds an LVGL class derived from widget_lvgl_class whose user data is the given
// WidgetClassData. The initialiser is positional and must follow the field order of
// lv_obj_class_t. The instance size has to be sizeof(Widget), since the created objects are cast
// to Widget.
constexpr lv_obj_class_t probe_class(const WidgetClassData* data, const char* name) {
    return lv_obj_class_t{&widget_lvgl_class,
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
const lv_obj_class_t kDeleteSiblingClass = probe_class(&kDeleteSiblingData, "probe-delete-sibling");
const lv_obj_class_t kPassClass = probe_class(&kPassData, "probe-pass");
const lv_obj_class_t kConsumeClass = probe_class(&kConsumeData, "probe-consume");

class GuiRoutingTest : public GuiFixture {
protected:
    // g_log is global and outlives a test, so entries from the one before are removed here.
    void SetUp() override {
        GuiFixture::SetUp();
        g_log.clear();
    }
    GuiLayer* layer(GuiLayerId id) {
        return gui_get_layer(&gui_, id);
    }
    // The name travels as the callback's context and comes back in the log entry. It is stored as
    // a pointer, so the tests pass string literals, which live long enough.
    void add(GuiLayerId id, GuiInputCallback cb, const char* name) {
        gui_layer_add_input_callback(layer(id), cb, const_cast<char*>(name));
    }
    // Creates a logging widget as the last child of a layer root. LVGL needs both steps: the first
    // allocates the object under its parent, the second runs the constructors. The cast to Widget
    // relies on the LVGL object being the first member of Widget.
    Widget* probe(GuiLayerId id, GuiDisplayId display, bool consume, const char* name) {
        lv_obj_t* obj = lv_obj_class_create_obj(consume ? &kConsumeClass : &kPassClass, &root(id, display)->base);
        lv_obj_class_init_obj(obj);
        auto* widget = reinterpret_cast<Widget*>(obj);
        widget_set_context(widget, const_cast<char*>(name));
        return widget;
    }
    // Routes one event synchronously and returns a copy of the calls it caused. Clearing first
    // means that two route() calls in one test can be compared without the first one's entries.
    std::vector<std::string> route(InputEvent event = key(InputKeyOk)) {
        g_log.clear();
        gui_input_route(&gui_, &event);
        return g_log;
    }
    using Log = std::vector<std::string>;
};

TEST_F(GuiRoutingTest, LayerRootsAreTheDisplaysLayersAndTheNarrowBackMain) {
    for(GuiDisplayId d : {GuiDisplayIdFront, GuiDisplayIdBack}) {
        EXPECT_EQ(&root(GuiLayerIdSystem, d)->base, lv_display_get_layer_sys(display(d)));
        EXPECT_EQ(&root(GuiLayerIdTop, d)->base, lv_display_get_layer_top(display(d)));
        EXPECT_EQ(&root(GuiLayerIdBottom, d)->base, lv_display_get_layer_bottom(display(d)));
        for(uint32_t l = 0; l < GuiLayerIdMax; l++)
            EXPECT_FALSE(lv_obj_has_flag(&root(GuiLayerId(l), d)->base, LV_OBJ_FLAG_SCROLLABLE)) << l << " " << d;
    }
    EXPECT_EQ(&root(GuiLayerIdMain, GuiDisplayIdFront)->base, lv_display_get_screen_active(display(GuiDisplayIdFront)));
    // On the back display the Main root is a child of the active screen rather than the screen
    // itself, which lets it be narrower than the 160 pixel display.
    lv_obj_t* back_main = &root(GuiLayerIdMain, GuiDisplayIdBack)->base;
    EXPECT_EQ(lv_obj_get_parent(back_main), lv_display_get_screen_active(display(GuiDisplayIdBack)));
    // LVGL computes layout lazily, so size and coordinates are not dependable until it is brought
    // up to date.
    lv_obj_update_layout(back_main);
    EXPECT_EQ(lv_obj_get_width(back_main), 148);
    EXPECT_EQ(lv_obj_get_height(back_main), 80);
    EXPECT_EQ(back_main->coords.x1, 0);
    EXPECT_EQ(back_main->coords.y1, 0);
    // A full-size widget on it leaves the status-bar column free.
    Widget* full = widget_alloc(root(GuiLayerIdMain, GuiDisplayIdBack));
    EXPECT_EQ(widget_get_width(full), 148);
    // x2 is inclusive: a width of 148 starting at 0 ends at 147, which leaves columns 148 to 159
    // free.
    EXPECT_EQ(full->base.coords.x2, 147);
}

TEST_F(GuiRoutingTest, DisplayParametersAreConstant) {
    const struct {
        GuiDisplayId id;
        GuiDisplayParameters p;
    } cases[] = {{GuiDisplayIdFront, {72, 16, 24, 3456}}, {GuiDisplayIdBack, {160, 80, 8, 12800}}};
    for(const auto& c : cases) {
        const GuiDisplayParameters* p = gui_display_get_parameters(c.id);
        EXPECT_EQ(p->width, c.p.width);
        EXPECT_EQ(p->height, c.p.height);
        EXPECT_EQ(p->bits_per_pixel, c.p.bits_per_pixel);
        EXPECT_EQ(p->buffer_size, c.p.buffer_size);
        // The buffer size must follow from the other three values: 72 * 16 * 24 / 8 is 3456 bytes
        // and 160 * 80 * 8 / 8 is 12800.
        EXPECT_EQ(p->width * p->height * p->bits_per_pixel / 8, p->buffer_size);
    }
}

TEST_F(GuiRoutingTest, WidgetConsumingOnSystemStopsEverythingBelow) {
    probe(GuiLayerIdSystem, GuiDisplayIdBack, true, "sys");
    // This callback sits on the consuming widget's own layer and is still not called: a widget
    // that consumes ends routing before the layer's callbacks.
    add(GuiLayerIdSystem, cb_pass, "sys");
    add(GuiLayerIdTop, cb_pass, "top");
    probe(GuiLayerIdMain, GuiDisplayIdFront, false, "main");
    add(GuiLayerIdBottom, cb_pass, "bottom");
    EXPECT_EQ(route(), Log{"widget consume sys"});
}

TEST_F(GuiRoutingTest, EveryWidgetAndCallbackOfALayerIsOfferedTheEvent) {
    probe(GuiLayerIdTop, GuiDisplayIdFront, true, "front");
    // The first widget asked consumes the event, yet both widgets on the back display must still
    // see it. Consumption is acted on only after all widgets of the layer have been offered the
    // event.
    probe(GuiLayerIdTop, GuiDisplayIdBack, false, "back1");
    probe(GuiLayerIdTop, GuiDisplayIdBack, true, "back2");
    lv_obj_create(&root(GuiLayerIdTop, GuiDisplayIdBack)->base); // plain objects are not asked
    add(GuiLayerIdTop, cb_pass, "top");
    add(GuiLayerIdMain, cb_pass, "main");
    // Front comes before back, and children are asked in the order of creation. Neither "top" nor
    // "main" appears, because the layer's callbacks and the layers below are skipped.
    EXPECT_EQ(route(), (Log{"widget consume front", "widget pass back1", "widget consume back2"}));

    // Callbacks alike: all of one layer, then routing ends at the layer that consumed.
    lv_obj_clean(&root(GuiLayerIdTop, GuiDisplayIdFront)->base);
    lv_obj_clean(&root(GuiLayerIdTop, GuiDisplayIdBack)->base);
    // s1 is added first and therefore called last. Even so s2 would be called if s1 came first,
    // since a layer's list is walked to its end.
    add(GuiLayerIdSystem, cb_consume, "s1");
    add(GuiLayerIdSystem, cb_pass, "s2");
    EXPECT_EQ(route(), (Log{"pass s2", "consume s1"}));
}

TEST_F(GuiRoutingTest, UnconsumedEventsVisitTheLayersInOrderAndWidgetsBeforeCallbacks) {
    // Registration runs from the lowest layer up, and the back probe is made before the front one.
    // The expected order can therefore come only from the routing, not from the order of these
    // calls.
    add(GuiLayerIdBottom, cb_pass, "bottom");
    add(GuiLayerIdMain, cb_pass, "main");
    probe(GuiLayerIdMain, GuiDisplayIdBack, false, "main-back");
    probe(GuiLayerIdMain, GuiDisplayIdFront, false, "main-front");
    add(GuiLayerIdTop, cb_pass, "top");
    add(GuiLayerIdSystem, cb_pass, "system");
    // Main shows the order within a layer: front widgets, back widgets, then callbacks.
    EXPECT_EQ(route(), (Log{"pass system", "pass top", "widget pass main-front", "widget pass main-back", "pass main",
                            "pass bottom"}));
    // A hidden widget is not offered anything.
    widget_set_visible(reinterpret_cast<Widget*>(lv_obj_get_child(&root(GuiLayerIdMain, GuiDisplayIdFront)->base, 0)),
                       false);
    EXPECT_EQ(route(), (Log{"pass system", "pass top", "widget pass main-back", "pass main", "pass bottom"}));
}

TEST_F(GuiRoutingTest, NewestCallbackFirstAndRemovalTakesTheNewestMatch) {
    add(GuiLayerIdMain, cb_pass, "old");
    add(GuiLayerIdMain, cb_other, "new");
    EXPECT_EQ(route(), (Log{"other new", "pass old"}));
    // Removing a function that is not on the list is allowed and changes nothing, unlike adding
    // one twice.
    gui_layer_remove_input_callback(layer(GuiLayerIdMain), cb_consume); // never registered
    EXPECT_EQ(route(), (Log{"other new", "pass old"}));
    gui_layer_remove_input_callback(layer(GuiLayerIdMain), cb_other);
    EXPECT_EQ(route(), Log{"pass old"});
    // The same function may be on two layers.
    add(GuiLayerIdTop, cb_pass, "top");
    EXPECT_EQ(route(), (Log{"pass top", "pass old"}));
}

TEST_F(GuiRoutingTest, CallbacksMayChangeTheListDuringDispatch) {
    // cb_remove_pass, cb_add_other and cb_remove_self change the list of g_layer, so it must name
    // the layer they are registered on before anything is routed.
    g_layer = layer(GuiLayerIdMain);
    add(GuiLayerIdMain, cb_pass, "p");
    add(GuiLayerIdMain, cb_remove_pass, "r");
    add(GuiLayerIdMain, cb_add_other, "a");
    add(GuiLayerIdMain, cb_remove_self, "s");
    // Newest first: s removes itself, a adds `other` in front (first called next time), r removes
    // p before its turn, so p is not called.
    g_added = false;
    EXPECT_EQ(route(), (Log{"remove self s", "add other a", "remove pass r"}));
    // s and p are gone for good and the added entry now leads. a is called again but adds nothing,
    // because g_added is set.
    EXPECT_EQ(route(), (Log{"other new", "add other a", "remove pass r"}));
}

TEST_F(GuiRoutingTest, ListChangesDuringDispatchTakeEffectAtOnce) {
    g_layer = layer(GuiLayerIdMain);
    add(GuiLayerIdMain, cb_pass, "p");
    add(GuiLayerIdMain, cb_remove_pass, "r");
    add(GuiLayerIdMain, cb_remove_self, "s");
    // p is last in the walk. By the time its turn comes r has marked it removed, so it is passed
    // over although it was on the list when the event arrived.
    EXPECT_EQ(route(), (Log{"remove self s", "remove pass r"}));
    // r asks once more for the removal of cb_pass, which is no longer listed, and that has no
    // effect.
    EXPECT_EQ(route(), Log{"remove pass r"});
    // Registered again after its removal inside a dispatch: accepted, not a duplicate.
    add(GuiLayerIdMain, cb_pass, "again");
    // The new entry stands ahead of r, so it is called before r removes it again in the same walk.
    EXPECT_EQ(route(), (Log{"pass again", "remove pass r"}));
}

TEST_F(GuiRoutingTest, WidgetDeletedDuringDispatchIsNotOfferedTheEvent) {
    // This probe is the one that gets freed. It is created first and ends up at index 1, directly
    // behind the widget that frees it.
    Widget* deleter = probe(GuiLayerIdMain, GuiDisplayIdFront, false, "deleter");
    lv_obj_t* obj = lv_obj_class_create_obj(&kDeleteSiblingClass, &root(GuiLayerIdMain, GuiDisplayIdFront)->base);
    lv_obj_class_init_obj(obj);
    widget_set_context(reinterpret_cast<Widget*>(obj), const_cast<char*>("first"));
    // Children are asked in index order, so the deleting widget has to come first for its victim
    // to be still unasked when it is freed.
    lv_obj_move_to_index(obj, 0);
    g_victim = deleter;
    // A third child shows that the walk carries on past the gap left by the freed widget.
    probe(GuiLayerIdMain, GuiDisplayIdFront, false, "last");
    EXPECT_EQ(route(), (Log{"widget delete sibling first", "widget pass last"}));
}

TEST_F(GuiRoutingTest, FlushHandsTheWholeDrawBufferToTheDisplayService) {
    lv_obj_t* box = lv_obj_create(&root(GuiLayerIdMain, GuiDisplayIdBack)->base);
    lv_obj_set_size(box, 10, 10);
    lv_obj_set_style_bg_color(box, lv_color_white(), 0);
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, 0);
    // Without a border the white background reaches the edge, so the box is evenly white from 0 to
    // 9 both ways.
    lv_obj_set_style_border_width(box, 0, 0);
    render();
    for(GuiDisplayId d : {GuiDisplayIdFront, GuiDisplayIdBack}) {
        EXPECT_GE(gui_test::g_sinks[d].frames, 1) << d;
        // The sink receives the address of the GUI's own frame buffer. It is the whole frame in
        // place, not a copy and not just the changed area.
        EXPECT_EQ(gui_test::g_sinks[d].last, gui_display_get_frame_buffer(&gui_, d)) << d;
    }
    EXPECT_EQ(lum(5, 5), 0xFF);
    EXPECT_EQ(lum(20, 5), 0x00);
}

TEST_F(GuiRoutingTest, DebugOverlayOutlinesVisibleObjectsOnly) {
    // Mode 1 outlines Main only and mode 2 every layer. Mode 3 lies outside the known modes and
    // acts like 0.
    struct Case {
        int mode;
        bool main_outlined;
        bool top_outlined;
    } cases[] = {{0, false, false}, {1, true, false}, {2, true, true}, {3, false, false}};
    for(const Case& c : cases) {
        // Rebuilds the fixture for each mode, because overlays added for one mode would still draw
        // in the next. The calls stay balanced with the framework's own: its SetUp is undone by
        // the first TearDown here, and its TearDown undoes the last SetUp.
        TearDown();
        SetUp();
        gui_debug_overlays_apply(&gui_, c.mode);
        auto place = [&](GuiLayerId l, int32_t x) {
            lv_obj_t* obj = lv_obj_create(&root(l, GuiDisplayIdBack)->base);
            // A plain object would get a background and border from its styles. With them removed,
            // only an overlay can light a pixel.
            lv_obj_remove_style_all(obj);
            lv_obj_set_pos(obj, x, 10);
            lv_obj_set_size(obj, 20, 20);
            return obj;
        };
        place(GuiLayerIdMain, 10);
        place(GuiLayerIdTop, 60);
        lv_obj_t* hidden = place(GuiLayerIdMain, 100);
        lv_obj_t* inner = lv_obj_create(hidden);
        lv_obj_remove_style_all(inner);
        lv_obj_set_size(inner, 5, 5);
        // The flag is set on the parent alone. inner is not hidden itself, so its missing outline
        // shows that the overlay does not descend into hidden objects.
        lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
        render();
        // Grey 0x808080 at half opacity over black.
        EXPECT_EQ(lum(10, 15) > 0, c.main_outlined) << c.mode;
        // The object covers 10 to 29 both ways, so (10, 15) is on its left edge and (15, 15) is
        // inside.
        EXPECT_EQ(lum(15, 15), 0) << c.mode << ": inside stays clear";
        EXPECT_EQ(lum(60, 15) > 0, c.top_outlined) << c.mode;
        EXPECT_EQ(lum(100, 15), 0) << c.mode << ": hidden objects and their children have none";
        // This pixel belongs to inner, which covers columns 100 to 104 and rows 10 to 14.
        EXPECT_EQ(lum(101, 11), 0) << c.mode;
    }
}

TEST_F(GuiRoutingTest, FrontOverlayUsesTheDarkRedOutline) {
    gui_debug_overlays_apply(&gui_, 1);
    lv_obj_t* obj = lv_obj_create(&root(GuiLayerIdMain, GuiDisplayIdFront)->base);
    lv_obj_remove_style_all(obj);
    lv_obj_set_pos(obj, 4, 4);
    lv_obj_set_size(obj, 8, 8);
    render();
    // The object starts at column 4 and covers rows 4 to 11, so (4, 6) lies on its left edge,
    // clear of the corners.
    const uint32_t px = rgb(4, 6);
    EXPECT_GT(px >> 16, 0u);
    // The low 16 bits are green and blue. Both must be zero, so the outline is red alone.
    EXPECT_EQ(px & 0xFFFF, 0u);
}

TEST_F(GuiRoutingTest, QueueCallbackRoutesEveryWaitingEventUnderTheLock) {
    // The queue callback needs an input queue, so the test provides one for its duration and
    // clears the pointer after freeing it.
    gui_.input_queue = orvo_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    add(GuiLayerIdMain, cb_pass, "main");
    for(InputKey k : {InputKeyUp, InputKeyDown, InputKeyOk}) {
        const InputEvent e = key(k);
        ASSERT_EQ(orvo_message_queue_put(gui_.input_queue, &e, 0), OrvoStatusOk);
    }
    g_log.clear();
    // Called directly in place of the event loop, with the queue itself as the event's object. The
    // callback checks that this is the GUI's queue. One call must drain all three events.
    gui_input_queue_callback(reinterpret_cast<OrvoEventLoopObject*>(gui_.input_queue), &gui_);
    EXPECT_EQ(g_log.size(), 3u);
    EXPECT_EQ(orvo_message_queue_get_count(gui_.input_queue), 0u);
    // The lock was given back.
    lv_lock();
    lv_unlock();
    orvo_message_queue_free(gui_.input_queue);
    gui_.input_queue = nullptr;
}

using GuiRoutingDeathTest = GuiRoutingTest;

TEST_F(GuiRoutingDeathTest, DuplicateRegistrationStopsTheSystem) {
    add(GuiLayerIdMain, cb_pass, "first");
    // The function alone identifies a registration, so a different context does not make it a new
    // one. The death statement runs in a child process, which leaves this process's list as it
    // was.
    EXPECT_DEATH(add(GuiLayerIdMain, cb_pass, "other context"), "Gui: Callback already registered");
}

TEST_F(GuiRoutingDeathTest, MisuseStopsTheSystem) {
    EXPECT_DEATH(gui_get_layer(nullptr, GuiLayerIdMain), "orvo_check failed");
    EXPECT_DEATH(gui_get_layer(&gui_, GuiLayerIdMax), "orvo_check failed");
    EXPECT_DEATH(gui_layer_get_root_widget(layer(GuiLayerIdMain), GuiDisplayIdMax), "orvo_check failed");
    EXPECT_DEATH(gui_layer_add_input_callback(layer(GuiLayerIdMain), nullptr, nullptr), "orvo_check failed");
    EXPECT_DEATH(gui_layer_remove_input_callback(nullptr, cb_pass), "orvo_check failed");
    EXPECT_DEATH(gui_display_get_parameters(GuiDisplayIdMax), "orvo_check failed");
    EXPECT_DEATH(gui_display_get_frame_buffer(&gui_, GuiDisplayIdMax), "orvo_check failed");
    EXPECT_DEATH(gui_lock(nullptr), "orvo_check failed");
    EXPECT_DEATH(gui_input_pubsub_callback(nullptr, &gui_), "orvo_check failed");
    // Serves as an address that is neither the back display's draw buffer nor the input queue.
    // Both callbacks must stop on such a mismatch.
    uint8_t other[16];
    EXPECT_DEATH(gui_flush_back_callback(display(GuiDisplayIdBack), nullptr, other), "orvo_check failed");
    EXPECT_DEATH(gui_input_queue_callback(reinterpret_cast<OrvoEventLoopObject*>(other), &gui_), "orvo_check failed");
}

} // namespace
