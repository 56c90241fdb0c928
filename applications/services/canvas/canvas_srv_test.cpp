// The canvas service with the real loader, GUI service and low-power control on the virtual clock:
// the priority rule and the deferred request, lifetimes, placement and stacking, the mirror card,
// keys while shown, removal, the element limit, and image files read again on every update.
#include "canvas_srv_internal.h"

#include <loader_internal.h>
#include <low_power_internal.h>

#include <gui_service_test_support.h>

#include <core/event_loop_test_support.h>
#include <core/memmgr.h>
#include <core/log_test_support.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using orvo::test::advance;
using orvo::test::settle;

namespace {

// Created by CanvasEnvironment with a count of 0, so raiser_app blocks on it until a test releases
// it. A test stores g_raise_to before the release, because the application reads the value as soon
// as it wakes.
OrvoSemaphore* g_raise = nullptr;
std::atomic<size_t> g_raise_to{0};

// Runs until the exit signal.
int32_t runner_app(void*) {
    OrvoEventLoop* loop = orvo_event_loop_alloc();
    orvo_event_loop_run(loop);
    orvo_event_loop_free(loop);
    return 0;
}

// Raises its own priority when the test lets it, then runs until the exit signal.
int32_t raiser_app(void*) {
    // Until the release this thread runs no event loop, and the exit signal is only answered by
    // the loop in runner_app that follows.
    orvo_semaphore_acquire(g_raise, OrvoWaitForever);
    auto* loader = static_cast<Loader*>(orvo_record_open(RECORD_LOADER));
    loader_set_priority(loader, g_raise_to);
    orvo_record_close(RECORD_LOADER);
    return runner_app(nullptr);
}

} // namespace

extern "C" {
// C++ has no zero-length arrays, so an empty table holds one zeroed entry and its count of 0 is
// what marks it as empty.
const TandrelInternalApplication TANDREL_SETTINGS_APPS[1] = {};
const size_t TANDREL_SETTINGS_APPS_COUNT = 0;
const TandrelInternalApplication TANDREL_SYSTEM_APPS[1] = {};
const size_t TANDREL_SYSTEM_APPS_COUNT = 0;
const TandrelInternalApplication TANDREL_DEBUG_APPS[1] = {};
const size_t TANDREL_DEBUG_APPS_COUNT = 0;
// The tests start an application by the second field of its row ("Runner", "Raiser").
// TANDREL_APPS_COUNT is written by hand and must follow the number of rows.
const TandrelInternalApplication TANDREL_APPS[] = {
    {runner_app, "Runner", "runner", 2048, TandrelInternalApplicationFlagDefault},
    {raiser_app, "Raiser", "raiser", 2048, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_APPS_COUNT = 2;
const char* TANDREL_AUTORUN_APP_NAME = "";
}

namespace {

void no_output(void*, bool) {}
// The outputs do nothing, so the low-power logic runs for real while no display hardware is
// driven.
const LowPowerOutputs kOutputs = {no_output, no_output, no_output, nullptr};

int32_t low_power_thread(void* context) {
    low_power_run(static_cast<LowPower*>(context));
    return 0;
}

// Set once in CanvasEnvironment::SetUp and shared by every case. The services are not restarted
// between cases, so whatever a case leaves behind is seen by the next one unless TearDown undoes
// it.
CanvasSrv* g_canvas = nullptr;
Loader* g_loader = nullptr;
LowPower* g_low_power = nullptr;
Gui* g_gui = nullptr;

// Starts the services in the order they depend on each other: GUI, loader, low power, then canvas,
// which needs the loader and low-power records to exist when it is built.
class CanvasEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_gui = gui_service_test::start_gui(0);
        // The clock becomes virtual before the loader, low-power and canvas threads start, so
        // their timeouts move only when a test calls advance().
        sim_clock_set_virtual(true);
        settle();
        g_raise = orvo_semaphore_alloc(1, 0);
        orvo_thread_start(orvo_thread_alloc_service("LoaderSrv", 2048, loader_srv, nullptr));
        g_loader = static_cast<Loader*>(orvo_record_open(RECORD_LOADER));
        g_low_power = low_power_alloc_with_outputs(&kOutputs);
        orvo_thread_start(orvo_thread_alloc_service("LowPowerSrv", 1024, low_power_thread, g_low_power));
        // low_power_thread only runs the object and publishes nothing, so the record is created
        // here. Keeping the pointer lets a test read lock_count directly.
        orvo_record_create(RECORD_LOW_POWER, g_low_power);
        orvo_thread_start(orvo_thread_alloc_service("Canvas", 2048, canvas_service_start, nullptr));
        g_canvas = static_cast<CanvasSrv*>(orvo_record_open(RECORD_CANVAS));
        settle();
    }
};
// The variable exists only so that the registration runs during static initialisation. GoogleTest
// takes ownership of the object and calls SetUp before the first case.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CanvasEnvironment);

/** The answer to one draw request (-1 until the callback ran). */
struct Answer {
    // Atomic because on_answer writes it on the canvas service thread while the test thread reads
    // it.
    std::atomic<int> result{-1};
    // Counted so that a test can tell one answer from two: a deferred request may be ended by its
    // timer, a newer request or a priority change, and must be answered once.
    std::atomic<int> calls{0};
};
void on_answer(CanvasResult result, void* context) {
    auto* answer = static_cast<Answer*>(context);
    answer->result = result;
    answer->calls++;
}

/** Builds elements; the strings live as long as the builder. */
class Elements {
public:
    Elements() {
        canvas_elements_array_init(&array_);
    }
    ~Elements() {
        // The array holds deep copies made by add(), so clearing it does not touch strings_; those
        // source strings are freed separately.
        canvas_elements_array_clear(&array_);
        for(OrvoString* s : strings_) orvo_string_free(s);
    }
    Elements& rect(const char* id, uint8_t display, int16_t x, int16_t y, size_t w, size_t h, Color color,
                   int32_t z = 0, uint8_t align = AlignTopLeft) {
        CanvasElement e = base(id, display, CanvasElementTypeRectangle, x, y, z, align);
        e.rectangle.width = w;
        e.rectangle.height = h;
        e.rectangle.fill = RectangleFillSolid;
        e.rectangle.fill_color[0] = color;
        return add(e);
    }
    Elements& text(const char* id, uint8_t display, const char* text, size_t width, size_t scroll) {
        CanvasElement e = base(id, display, CanvasElementTypeText, 0, 0, 0, AlignTopLeft);
        // The casts only satisfy the non-const fields. The element is passed on as const and
        // cloned by add(), so the literals are neither written nor freed.
        e.text.text_str = const_cast<char*>(text);
        e.text.font_path = const_cast<char*>("/ext/apps_assets/shared/fonts/kivo_regular_5.font");
        e.text.color = Color{255, 255, 255, 255};
        e.text.width = width;
        e.text.scroll_rate_cpm = scroll;
        return add(e);
    }
    Elements& countdown(const char* id, int64_t timestamp, uint8_t direction, uint8_t hours) {
        CanvasElement e = base(id, GuiDisplayIdFront, CanvasElementTypeCountdown, 0, 0, 0, AlignTopLeft);
        e.countdown.timestamp = timestamp;
        e.countdown.color = Color{255, 255, 255, 255};
        e.countdown.direction = direction;
        e.countdown.hours = hours;
        return add(e);
    }
    Elements& image(const char* id, uint8_t display, const char* path) {
        CanvasElement e = base(id, display, CanvasElementTypeImage, 0, 0, 0, AlignTopLeft);
        // The local element only borrows this string for the copy in add(). The builder stays its
        // owner and frees it in the destructor.
        strings_.push_back(orvo_string_alloc_set_str(path));
        e.image.file_path = strings_.back();
        e.image.opacity = 255;
        return add(e);
    }
    // Sets a field of the last element.
    Elements& timeout(uint32_t seconds) {
        // Changes the copy already stored in the array, so it must follow a call that added an
        // element; on an empty array, size - 1 would wrap around.
        array_.ptr[array_.size - 1].timeout = seconds;
        return *this;
    }
    Elements& until(int64_t unix_seconds) {
        array_.ptr[array_.size - 1].display_until = unix_seconds;
        return *this;
    }
    const CanvasElementsArray_t* get() const {
        return &array_;
    }

private:
    static CanvasElement base(const char* id, uint8_t display, uint8_t type, int16_t x, int16_t y, int32_t z,
                              uint8_t align) {
        // Zeroing leaves timeout and display_until at 0, so an element has no time limit unless
        // timeout() or until() is chained after it.
        CanvasElement e{};
        e.id = const_cast<char*>(id);
        e.display = display;
        e.type = type;
        e.x = x;
        e.y = y;
        e.z_index = z;
        e.align = align;
        return e;
    }
    Elements& add(const CanvasElement& e) {
        canvas_elements_array_push_back(&array_, &e);
        return *this;
    }
    CanvasElementsArray_t array_;
    std::vector<OrvoString*> strings_;
};

// The channels are given as blue, green, red, alpha: {0, 0, 255, 255} is red and comes back from
// front_pixel() as 0xff0000.
const Color kRed{0, 0, 255, 255};
const Color kGreen{0, 255, 0, 255};

class CanvasTest : public ::testing::Test {
protected:
    orvo_test::LogCapture log_;

    // Deleting with no application id skips the owner check, so it works whichever client a case
    // used last.
    void TearDown() override {
        // Leave nothing shown and no application running for the next case.
        canvas_delete_elements(g_canvas, nullptr, nullptr);
        loader_stop(g_loader);
        settle();
        // Lets the whole deferral time pass, so that no request is still waiting when the next
        // case begins and its own first refused request is the only one in the slot.
        advance(CANVAS_DEFERRED_TIMEOUT_MS);
    }
    // Posts a request and returns its result once the threads are idle, or -1 when the service has
    // deferred it. A caller that passes its own Answer must keep it alive until the callback has
    // run, since the service holds only the pointer.
    int show(const char* app, size_t priority, const Elements& elements, Answer* answer = nullptr) {
        // Static storage, because a deferred request may be answered after show() has returned.
        // The slots are reused in a ring: the 65th call without an Answer takes slot 0 again.
        static Answer scratch[64];
        static int next = 0;
        Answer* a = answer ? answer : &scratch[next++ % 64];
        // Reset before posting: a reused slot still holds an old result, and -1 must mean that
        // this request has no answer yet.
        a->result = -1;
        a->calls = 0;
        // The call copies the id and the elements before it returns, so callers can pass a
        // temporary Elements builder.
        canvas_show_elements_async(g_canvas, app, priority, elements.get(), on_answer, a);
        settle();
        return a->result;
    }
    // The service holds its Gui pointer only while the screen is shown, which makes it the
    // visibility flag. Settling first leaves the canvas thread idle, so its fields can be read
    // here without a lock.
    bool shown() {
        settle();
        return g_canvas->gui != nullptr;
    }
    size_t count() {
        settle();
        return g_canvas->widgets->size();
    }
    bool has(const char* id) {
        settle();
        // The map has no transparent comparison, so a lookup needs a real key of its own string
        // type, built with the same memory resource.
        return g_canvas->widgets->count(std::pmr::string(id, orvo_pmr_resource())) == 1;
    }
    // The element's widget.
    lv_obj_t* obj(const char* id) {
        settle();
        // at() does not return for an unknown id, so this is only for elements known to be shown.
        // The pointer is good until that element is removed.
        return &canvas_widget_get_base(&g_canvas->widgets->at(std::pmr::string(id, orvo_pmr_resource())))->base;
    }
    // The library object inside a label or image widget.
    lv_obj_t* inner(const char* id) {
        return lv_obj_get_child(obj(id), 0);
    }
    // Returns void because ASSERT_EQ needs it. A failed assertion leaves only this helper, not the
    // test that called it.
    void start_app(const char* name) {
        ASSERT_EQ(loader_start(g_loader, name, nullptr, nullptr), LoaderStatusOk);
        settle();
    }
    uint32_t front_pixel(int x, int y) {
        advance(40); // a render and a frame
        gui_lock(g_gui);
        // Rows are 72 pixels of 3 bytes in blue, green, red order: pixel (2, 2) starts at byte (2
        // * 72 + 2) * 3 = 438. The bytes are combined into 0xRRGGBB before the lock is released,
        // since p points into the live frame buffer.
        const uint8_t* p = gui_display_get_frame_buffer(g_gui, GuiDisplayIdFront) + (y * 72 + x) * 3;
        const uint32_t rgb = (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
        gui_unlock(g_gui);
        return rgb;
    }
};

TEST_F(CanvasTest, PriorityAgainstTheLoadersApplication) {
    // No application: priority 0 is enough.
    EXPECT_EQ(show("clock", 0, Elements().rect("a", GuiDisplayIdFront, 0, 0, 4, 4, kRed)), CanvasResultOk);
    EXPECT_TRUE(shown());
    canvas_delete_elements(g_canvas, nullptr, nullptr);
    EXPECT_FALSE(shown());

    // An application runs at 10: 9 waits and is refused after 1500 ms, 10 is drawn.
    start_app("Runner");
    Answer waiting;
    EXPECT_EQ(show("clock", 9, Elements().rect("a", GuiDisplayIdFront, 0, 0, 4, 4, kRed), &waiting), -1);
    // The two steps pin the limit exactly: at 1499 ms the request still waits, at 1500 ms it is
    // refused.
    advance(CANVAS_DEFERRED_TIMEOUT_MS - 1);
    EXPECT_EQ(waiting.result.load(), -1);
    advance(1);
    EXPECT_EQ(waiting.result.load(), CanvasResultLowPriority);
    EXPECT_FALSE(shown());
    // Equality is enough against the running application: 10 is accepted at 10, where 9 was not.
    EXPECT_EQ(show("clock", 10, Elements().rect("a", GuiDisplayIdFront, 0, 0, 4, 4, kRed)), CanvasResultOk);
    EXPECT_TRUE(shown());
}

TEST_F(CanvasTest, TheOwnerMayUpdateAtItsPriorityOthersMustBeatIt) {
    ASSERT_EQ(
        show("x", 20,
             Elements().rect("x1", GuiDisplayIdFront, 0, 0, 4, 4, kRed).rect("x2", GuiDisplayIdBack, 0, 0, 4, 4, kRed)),
        CanvasResultOk);
    EXPECT_EQ(show("x", 20, Elements().rect("x1", GuiDisplayIdFront, 1, 1, 4, 4, kGreen)), CanvasResultOk);
    // Another client must be strictly above the owner: 20 against 20 waits, and 21 below takes the
    // screen.
    Answer y;
    EXPECT_EQ(show("y", 20, Elements().rect("y1", GuiDisplayIdFront, 0, 0, 4, 4, kGreen), &y), -1);
    // A newer refused request completes the waiting one at once.
    Answer y2;
    // There is a single deferred slot, so y2 displaces y, which is answered with LowPriority
    // without any time passing.
    EXPECT_EQ(show("y", 19, Elements().rect("y1", GuiDisplayIdFront, 0, 0, 4, 4, kGreen), &y2), -1);
    EXPECT_EQ(y.result.load(), CanvasResultLowPriority);
    EXPECT_EQ(show("y", 21, Elements().rect("y1", GuiDisplayIdFront, 0, 0, 4, 4, kGreen)), CanvasResultOk);
    EXPECT_EQ(count(), 1u); // all of x's elements went
    EXPECT_TRUE(has("y1"));
    EXPECT_STREQ(g_canvas->app_id, "y");
    advance(CANVAS_DEFERRED_TIMEOUT_MS);
    // After the takeover the owner's priority is 21, so the waiting request at 19 can no longer
    // win, even though it carries the same application id.
    EXPECT_EQ(y2.result.load(), CanvasResultLowPriority);
    EXPECT_EQ(y2.calls.load(), 1);
}

TEST_F(CanvasTest, AWaitingRequestIsDrawnWhenTheApplicationsPriorityFalls) {
    start_app("Runner");
    Answer waiting;
    show("clock", 5, Elements().rect("a", GuiDisplayIdFront, 0, 0, 4, 4, kRed), &waiting);
    EXPECT_EQ(waiting.result.load(), -1);
    // No time is advanced after this, so the Ok can only come from the loader's priority change
    // being noticed, not from the 1500 ms timer.
    loader_stop(g_loader); // the application ends: priority 0
    settle();
    EXPECT_EQ(waiting.result.load(), CanvasResultOk);
    EXPECT_TRUE(has("a"));
}

TEST_F(CanvasTest, AnApplicationRaisingItsPriorityAboveTheOwnersRemovesTheElements) {
    start_app("Raiser");
    // Accepted because the application is still blocked on g_raise and has not raised itself yet.
    // 16 is then the smallest priority above the owner's 15.
    ASSERT_EQ(show("clock", 15, Elements().rect("a", GuiDisplayIdFront, 0, 0, 4, 4, kRed)), CanvasResultOk);
    g_raise_to = 16;
    orvo_semaphore_release(g_raise);
    settle();
    EXPECT_FALSE(shown());
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(g_canvas->priority, 0u);
    EXPECT_STREQ(g_canvas->app_id, "clock"); // kept after the screen closed
}

TEST_F(CanvasTest, ExpiredElementsAreNotShown) {
    const int64_t now = orvo_hal_rtc_get_timestamp();
    EXPECT_EQ(show("clock", 0, Elements().rect("old", GuiDisplayIdFront, 0, 0, 4, 4, kRed).until(now - 1)),
              CanvasResultEmptyScreen);
    EXPECT_FALSE(shown());
    // Beside a visible one it is skipped, and an expired update removes a shown element.
    EXPECT_EQ(show("clock", 0,
                   Elements()
                       .rect("a", GuiDisplayIdFront, 0, 0, 4, 4, kRed)
                       .rect("old", GuiDisplayIdFront, 0, 0, 4, 4, kRed)
                       .until(now - 1)),
              CanvasResultOk);
    EXPECT_EQ(count(), 1u);
    // The same expired element that gave EmptyScreen on a hidden canvas gives Ok here, because it
    // acts as a removal. "a" was the last element, so the screen closes as well.
    EXPECT_EQ(show("clock", 0, Elements().rect("a", GuiDisplayIdFront, 0, 0, 4, 4, kRed).until(now - 1)), CanvasResultOk);
    EXPECT_FALSE(shown());
}

// Timeline in ms: "short" is applied at 0 and again at 1500, so it ends at 3500 rather than 2000.
// It is checked at 3499 and 3500, and "until" is gone at 5000. "forever" then keeps the screen
// open on its own.
TEST_F(CanvasTest, LifetimesCountFromTheLastUpdate) {
    const int64_t now = orvo_hal_rtc_get_timestamp();
    ASSERT_EQ(show("clock", 0,
                   Elements()
                       .rect("short", GuiDisplayIdFront, 0, 0, 4, 4, kRed)
                       .timeout(2)
                       .rect("until", GuiDisplayIdFront, 8, 0, 4, 4, kRed)
                       .until(now + 5)
                       .rect("forever", GuiDisplayIdBack, 0, 0, 4, 4, kRed)),
              CanvasResultOk);
    advance(1500);
    // Applied again: its two seconds start over.
    show("clock", 0, Elements().rect("short", GuiDisplayIdFront, 0, 0, 4, 4, kRed).timeout(2));
    advance(1999);
    EXPECT_TRUE(has("short"));
    advance(1);
    EXPECT_FALSE(has("short"));
    advance(1500);
    EXPECT_FALSE(has("until"));
    EXPECT_TRUE(shown());
    // Without a limit an earlier timer goes.
    show("clock", 0, Elements().rect("forever", GuiDisplayIdBack, 0, 0, 4, 4, kRed).timeout(1));
    // Applying the element with timeout 0 must cancel the running one-second timer; otherwise the
    // element would vanish during the 3000 ms that follow.
    show("clock", 0, Elements().rect("forever", GuiDisplayIdBack, 0, 0, 4, 4, kRed));
    advance(3000);
    EXPECT_TRUE(has("forever"));
    canvas_delete_elements(g_canvas, nullptr, nullptr);
    // The last element timing out closes the screen.
    show("clock", 0, Elements().rect("short", GuiDisplayIdFront, 0, 0, 4, 4, kRed).timeout(1));
    EXPECT_TRUE(shown());
    advance(1000);
    EXPECT_FALSE(shown());
}

TEST_F(CanvasTest, ElementsAreAnchoredByTheirAlignment) {
    struct Case {
        uint8_t display;
        uint8_t align;
        int16_t x, y;
        int32_t left, top; // where the 4 x 2 element lands in display pixels
    };
    // The expected corner is the anchor minus the element's share of its own size. Centred at (36,
    // 8), a 4 x 2 element starts at 36 - 2 = 34 and 8 - 1 = 7; bottom right at (148, 80) gives 144
    // and 78.
    const Case cases[] = {
        {GuiDisplayIdFront, AlignDefault, 3, 2, 3, 2},       {GuiDisplayIdFront, AlignTopLeft, 0, 0, 0, 0},
        {GuiDisplayIdFront, AlignCenter, 36, 8, 34, 7},      {GuiDisplayIdFront, AlignTopRight, 72, 0, 68, 0},
        {GuiDisplayIdFront, AlignBottomMid, 36, 16, 34, 14}, {GuiDisplayIdBack, AlignBottomRight, 148, 80, 144, 78},
        {GuiDisplayIdBack, AlignLeftMid, 0, 40, 0, 39},      {GuiDisplayIdBack, AlignRightMid, 148, 40, 144, 39},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "align " << int(c.align) << " at " << c.x << "," << c.y);
        ASSERT_EQ(show("clock", 0, Elements().rect("e", c.display, c.x, c.y, 4, 2, kRed, 0, c.align)), CanvasResultOk);
        lv_obj_t* e = obj("e");
        gui_lock(g_gui);
        // LVGL computes positions lazily, so without this the coordinates could be those from
        // before the placement.
        lv_obj_update_layout(e);
        lv_area_t area;
        lv_obj_get_coords(e, &area);
        gui_unlock(g_gui);
        EXPECT_EQ(area.x1, c.left);
        EXPECT_EQ(area.y1, c.top);
        // The right edge in an LVGL area is inclusive, so a 4-pixel width ends at left + 3.
        EXPECT_EQ(area.x2, c.left + 3);
        // Needed between cases: "e" moves from the front to the back display within the table, and
        // a shown id may not change its display.
        canvas_delete_elements(g_canvas, nullptr, nullptr);
    }
}

// Calls the conversion directly on a temporary root of 73 x 17. The centre is 73 / 2 = 36 and 17 /
// 2 = 8 in integer division, so the anchor (36, 8) gives offset 0; the bottom right corner
// subtracts the full 73 and 17.
TEST_F(CanvasTest, AnOddMaximumWidthCentresByHalfRoundedTowardZero) {
    gui_lock(g_gui);
    Widget* root = widget_alloc(gui_layer_get_root_widget(gui_get_layer(g_gui, GuiLayerIdBottom), GuiDisplayIdBack));
    widget_set_max_size(root, 73, 17);
    int32_t x = 36, y = 8;
    canvas_widget_reanchor(root, AlignCenter, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    x = 73;
    y = 17;
    canvas_widget_reanchor(root, AlignBottomRight, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    widget_free(root);
    gui_unlock(g_gui);
}

TEST_F(CanvasTest, HigherZIndexIsInFrontOnTheDisplay) {
    // "top" is listed first and still ends up in front, so the z-index decides and not the order
    // in the request. Updating "below" from -3 to 9 must then restack it above 5.
    ASSERT_EQ(show("clock", 0,
                   Elements()
                       .rect("top", GuiDisplayIdFront, 0, 0, 8, 8, kGreen, 5)
                       .rect("below", GuiDisplayIdFront, 0, 0, 8, 8, kRed, -3)),
              CanvasResultOk);
    EXPECT_EQ(front_pixel(2, 2), 0x00ff00u);
    EXPECT_EQ(show("clock", 0, Elements().rect("below", GuiDisplayIdFront, 0, 0, 8, 8, kRed, 9)), CanvasResultOk);
    EXPECT_EQ(front_pixel(2, 2), 0xff0000u);
}

TEST_F(CanvasTest, TheBackShowsTheMirrorCardWhileItHasNoElement) {
    // Settles before taking the GUI lock: the canvas thread needs that lock to change its widgets
    // and could not finish its work while the test held it.
    auto card_visible = [] {
        settle();
        gui_lock(g_gui);
        const bool visible = widget_is_visible(mirror_card_get_base(g_canvas->display_mirror));
        gui_unlock(g_gui);
        return visible;
    };
    ASSERT_EQ(show("clock", 0, Elements().rect("f", GuiDisplayIdFront, 0, 0, 4, 4, kRed)), CanvasResultOk);
    EXPECT_TRUE(card_visible());
    // The card is drawn on the back display.
    advance(100);
    gui_lock(g_gui);
    const uint8_t* back = gui_display_get_frame_buffer(g_gui, GuiDisplayIdBack);
    bool lit = false;
    // The back buffer has one byte per pixel, 160 x 80 = 12800 in all. One non-zero byte is
    // enough, since the canvas itself has no element on this display.
    for(size_t i = 0; i < 160u * 80u; i++) lit = lit || back[i] != 0;
    gui_unlock(g_gui);
    EXPECT_TRUE(lit);
    show("clock", 0, Elements().rect("b", GuiDisplayIdBack, 0, 0, 4, 4, kRed));
    EXPECT_FALSE(card_visible());
    // The id list must end with nullptr and is not copied; that is fine here because the call
    // waits for its result. "f" stays on the front, so the screen remains open and the card
    // returns.
    const char* ids[] = {"b", nullptr};
    EXPECT_EQ(canvas_delete_elements(g_canvas, nullptr, ids), CanvasResultOk);
    EXPECT_TRUE(card_visible());
}

TEST_F(CanvasTest, WhileShownEveryKeyIsTheCanvassAndBackOrTheSwitchClearIt) {
    std::atomic<int> below{0};
    gui_lock(g_gui);
    // Counts key events that get past the canvas to the main layer. The lambda captures nothing so
    // that it converts to a plain callback, and the counter travels as its context.
    gui_layer_add_input_callback(
        gui_get_layer(g_gui, GuiLayerIdMain),
        [](const InputEvent*, void* context) {
            (*static_cast<std::atomic<int>*>(context))++;
            return true;
        },
        &below);
    gui_unlock(g_gui);
    using gui_service_test::publish_keys;
    using gui_service_test::short_press;

    ASSERT_EQ(show("clock", 0, Elements().rect("a", GuiDisplayIdFront, 0, 0, 4, 4, kRed)), CanvasResultOk);
    publish_keys({short_press(InputKeyOk)});
    advance(GUI_TICK_PERIOD_MS);
    EXPECT_EQ(below.load(), 0);
    EXPECT_TRUE(shown());

    canvas_set_clear_on_back(g_canvas, false);
    publish_keys({short_press(InputKeyBack)});
    advance(GUI_TICK_PERIOD_MS);
    EXPECT_TRUE(shown()); // swallowed
    // Also restores the service's default, which later cases rely on because the setting outlives
    // the screen.
    canvas_set_clear_on_back(g_canvas, true);
    publish_keys({short_press(InputKeyBack)});
    advance(GUI_TICK_PERIOD_MS);
    EXPECT_FALSE(shown());

    ASSERT_EQ(show("clock", 0, Elements().rect("a", GuiDisplayIdFront, 0, 0, 4, 4, kRed)), CanvasResultOk);
    publish_keys({short_press(InputKeyApps)});
    advance(GUI_TICK_PERIOD_MS);
    EXPECT_FALSE(shown());
    EXPECT_EQ(below.load(), 0);
    // Hidden, keys reach the layers below again.
    publish_keys({short_press(InputKeyOk)});
    advance(GUI_TICK_PERIOD_MS);
    // Exactly 1: the last Ok press arrives, and none of the earlier presses was held back and
    // delivered late.
    EXPECT_EQ(below.load(), 1);
}

TEST_F(CanvasTest, RemovalByIdsAndByOwner) {
    const char* missing[] = {"a", "nope", nullptr};
    EXPECT_EQ(canvas_delete_elements(g_canvas, nullptr, missing), CanvasResultNonexistentElementId); // hidden
    EXPECT_EQ(canvas_delete_elements(g_canvas, nullptr, nullptr), CanvasResultOk);
    ASSERT_EQ(
        show("clock", 0,
             Elements().rect("a", GuiDisplayIdFront, 0, 0, 4, 4, kRed).rect("b", GuiDisplayIdFront, 0, 0, 4, 4, kRed)),
        CanvasResultOk);
    EXPECT_EQ(canvas_delete_elements(g_canvas, nullptr, missing), CanvasResultNonexistentElementId);
    // All ids are looked up before anything is removed, so the unknown "nope" also keeps the
    // existing "a" on the screen.
    EXPECT_EQ(count(), 2u); // neither removed
    EXPECT_EQ(canvas_delete_elements(g_canvas, "other", nullptr), CanvasResultWrongAppId);
    const char* a[] = {"a", nullptr};
    EXPECT_EQ(canvas_delete_elements(g_canvas, "clock", a), CanvasResultOk);
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(canvas_delete_elements(g_canvas, "clock", nullptr), CanvasResultOk);
    EXPECT_FALSE(shown());
}

TEST_F(CanvasTest, ShownElementsKeepTheDisplaysAwake) {
    // The count is already 1 with nothing shown, so the test looks for one more while elements are
    // visible and for that one to be given back.
    EXPECT_EQ(g_low_power->lock_count, 1u);
    ASSERT_EQ(show("clock", 0, Elements().rect("a", GuiDisplayIdFront, 0, 0, 4, 4, kRed)), CanvasResultOk);
    settle();
    EXPECT_EQ(g_low_power->lock_count, 2u);
    canvas_delete_elements(g_canvas, nullptr, nullptr);
    settle();
    EXPECT_EQ(g_low_power->lock_count, 1u);
}

TEST_F(CanvasTest, AnIdReusedWithAnotherTypeOrDisplayStopsTheRequestThere) {
    ASSERT_EQ(show("clock", 0, Elements().rect("a", GuiDisplayIdFront, 0, 0, 4, 4, kRed)), CanvasResultOk);
    // The clash with the shown "a" is found while the elements are being applied in order: "b" is
    // already on the screen, "a" stops the request and "c" is never reached. What was applied is
    // not rolled back.
    EXPECT_EQ(show("clock", 0,
                   Elements()
                       .rect("b", GuiDisplayIdFront, 0, 0, 4, 4, kRed)
                       .text("a", GuiDisplayIdFront, "x", 0, 0)
                       .rect("c", GuiDisplayIdFront, 0, 0, 4, 4, kRed)),
              CanvasResultBadParameters);
    EXPECT_TRUE(has("b")); // applied before the stop
    EXPECT_FALSE(has("c"));
    EXPECT_EQ(show("clock", 0, Elements().rect("a", GuiDisplayIdBack, 0, 0, 4, 4, kRed)), CanvasResultBadParameters);
}

TEST_F(CanvasTest, ABadElementRefusesTheWholeRequestBeforeAnythingIsApplied) {
    Elements elements;
    // The path lies outside both "/ext/apps_assets/" and "/ext/user_assets/clock/". All elements
    // are validated before the first is applied, so even the valid rectangle "a" does not appear.
    elements.rect("a", GuiDisplayIdFront, 0, 0, 4, 4, kRed).image("i", GuiDisplayIdFront, "/ext/apps_data/clock/x.png");
    EXPECT_EQ(show("clock", 0, elements), CanvasResultBadParameters);
    EXPECT_FALSE(shown());
    EXPECT_EQ(count(), 0u);
}

TEST_F(CanvasTest, AFullCanvasRefusesTheNextNewElementAndKeepsItsLimit) {
    Elements hundred;
    char ids[CANVAS_MAX_ELEMENTS + 1][8];
    for(size_t i = 0; i < CANVAS_MAX_ELEMENTS; i++) {
        snprintf(ids[i], sizeof(ids[i]), "e%zu", i);
        hundred.rect(ids[i], GuiDisplayIdFront, 0, 0, 1, 1, kRed);
    }
    ASSERT_EQ(show("clock", 0, hundred), CanvasResultOk);
    EXPECT_EQ(count(), CANVAS_MAX_ELEMENTS);
    // The limit counts shown elements, not the size of a request: this single new id would be the
    // 101st. Updating "e5" adds none and is accepted.
    EXPECT_EQ(show("clock", 0, Elements().rect("one more", GuiDisplayIdFront, 0, 0, 1, 1, kRed)),
              CanvasResultTooManyElements);
    EXPECT_EQ(count(), CANVAS_MAX_ELEMENTS);
    EXPECT_FALSE(has("one more"));
    // Updating a shown one is still possible.
    EXPECT_EQ(show("clock", 0, Elements().rect("e5", GuiDisplayIdFront, 3, 3, 1, 1, kGreen)), CanvasResultOk);
}

TEST_F(CanvasTest, TextWidthAndScrolling) {
    ASSERT_EQ(show("clock", 0,
                   Elements()
                       .text("plain", GuiDisplayIdFront, "a long line of text here", 0, 0)
                       .text("scroll", GuiDisplayIdBack, "a long line of text that scrolls along", 40, 600)),
              CanvasResultOk);
    // The objects are fetched before gui_lock() because obj() and inner() settle, which would
    // stall with the lock held by this thread.
    lv_obj_t* plain = obj("plain");
    lv_obj_t* scroll = obj("scroll");
    lv_obj_t* plain_label = inner("plain");
    lv_obj_t* scroll_label = inner("scroll");
    gui_lock(g_gui);
    lv_obj_update_layout(plain);
    lv_obj_update_layout(scroll);
    EXPECT_EQ(lv_label_get_long_mode(plain_label), LV_LABEL_LONG_MODE_CLIP);
    EXPECT_GT(lv_obj_get_width(plain), 40); // as wide as its text
    EXPECT_EQ(lv_label_get_long_mode(scroll_label), LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
    EXPECT_EQ(lv_obj_get_width(scroll), 40);
    gui_unlock(g_gui);
}

TEST_F(CanvasTest, ACountdownCountsFromTheRtc) {
    const int64_t now = orvo_hal_rtc_get_timestamp();
    // The virtual clock stands still between here and the checks, so the texts are exact: 65 s is
    // 01:05 with the zero hour left out, and 3602 s is 01:00:02. Five seconds later 60 s remain.
    ASSERT_EQ(show("clock", 0,
                   Elements()
                       .countdown("left", now + 65, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero)
                       .countdown("since", now - 3600 - 2, CountdownDirectionTimeSince, CountdownShowHourAlways)),
              CanvasResultOk);
    lv_obj_t* left = inner("left");
    lv_obj_t* since = inner("since");
    gui_lock(g_gui);
    EXPECT_STREQ(lv_label_get_text(left), "01:05");
    EXPECT_STREQ(lv_label_get_text(since), "01:00:02");
    gui_unlock(g_gui);
    advance(5000);
    gui_lock(g_gui);
    EXPECT_STREQ(lv_label_get_text(left), "01:00");
    gui_unlock(g_gui);
}

// A 12-byte header and L8 pixels in the library's binary image layout.
std::string l8_image(int w, int h, uint8_t grey) {
    std::string bytes(12, '\0');
    bytes[0] = 0x19;
    bytes[1] = LV_COLOR_FORMAT_L8;
    bytes[4] = char(w);
    bytes[6] = char(h);
    bytes[8] = char(w);
    bytes += std::string(size_t(w * h), char(grey));
    return bytes;
}

TEST_F(CanvasTest, AnImageIsReadAgainOnEveryUpdate) {
    auto& card = addons_test::Card::get();
    const char* path = "/ext/apps_assets/canvas_test/pic.image";
    card.put(path, l8_image(4, 2, 0xFF));
    ASSERT_EQ(show("clock", 0, Elements().image("pic", GuiDisplayIdFront, path)), CanvasResultOk);
    lv_obj_t* pic = inner("pic");
    gui_lock(g_gui);
    EXPECT_EQ(lv_image_get_src_width(pic), 4);
    gui_unlock(g_gui);
    card.put(path, l8_image(6, 3, 0x80));
    // Same id and same path with new file contents: a width still at 4 would mean the earlier
    // picture was reused. The old pic pointer is still used afterwards, since an update keeps the
    // element's widget.
    ASSERT_EQ(show("clock", 0, Elements().image("pic", GuiDisplayIdFront, path)), CanvasResultOk);
    gui_lock(g_gui);
    EXPECT_EQ(lv_image_get_src_width(pic), 6);
    EXPECT_EQ(lv_image_get_src_height(pic), 3);
    gui_unlock(g_gui);
    // A picture larger than the display's canvas area is drawn clipped to it (the canvas keeps no
    // limit of its own; the HTTP API refuses pictures larger than the display).
    card.put("/ext/apps_assets/canvas_test/big.image", l8_image(80, 2, 0x80));
    EXPECT_EQ(show("clock", 0, Elements().image("big", GuiDisplayIdFront, "/ext/apps_assets/canvas_test/big.image")),
              CanvasResultOk);
    EXPECT_TRUE(has("big"));
    // The picture is 80 wide and the display 72, so column 71 is the last visible one and must be
    // grey. Row 2 is black because the picture has only rows 0 and 1, and "pic" ends at column 5.
    EXPECT_EQ(front_pixel(71, 1), 0x808080u);
    EXPECT_EQ(front_pixel(71, 2), 0x000000u);
}

TEST_F(CanvasTest, ARectangleIsDrawnOnTheFrontDisplay) {
    ASSERT_EQ(show("clock", 0, Elements().rect("r", GuiDisplayIdFront, 10, 4, 6, 3, kRed)), CanvasResultOk);
    // The rectangle covers columns 10 to 15 and rows 4 to 6, so (12, 5) is inside it and (20, 5)
    // lies on the same row outside.
    EXPECT_EQ(front_pixel(12, 5), 0xff0000u);
    EXPECT_EQ(front_pixel(20, 5), 0x000000u); // the canvas background is black
}

} // namespace
