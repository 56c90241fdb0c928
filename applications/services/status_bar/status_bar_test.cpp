// The status bar's indicators per state and the column on the back display's System layer, on the
// displays as the GUI makes them, over a card with the asset bundle.
#include "status_bar_internal.h"

#include <widget_module_test_support.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using module_test::ModuleFixture;

// Keeps only what follows the last slash, so expectations name the picture without the folder it
// was loaded from. A path with no slash comes back whole.
std::string image_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file of the picture an indicator shows: its first visible image child ("" when the indicator
// or every image in it is hidden).
std::string shown(Widget* indicator) {
    // Looks only at the indicator's own hidden flag and its direct children; it does not ask
    // whether a parent is hidden.
    lv_obj_t* obj = &indicator->base;
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return "";
    for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
        lv_obj_t* image_widget = lv_obj_get_child(obj, (int32_t)i);
        // The picture sits one level further down, as the first child of an image widget. A child
        // with no children of its own is skipped, because there would be no object to ask for a
        // source.
        if(lv_obj_has_flag(image_widget, LV_OBJ_FLAG_HIDDEN) || lv_obj_get_child_count(image_widget) == 0) continue;
        const void* src = lv_image_get_src(lv_obj_get_child(image_widget, 0));
        // An LVGL image source can also be image data in memory or a symbol. Only the file kind is
        // a path string, so the type is checked before the cast.
        if(src && lv_image_src_get_type(src) == LV_IMAGE_SRC_FILE) return image_name(static_cast<const char*>(src));
    }
    return "";
}

// Drives the build and apply steps directly, without the service's thread, queue or GUI lock. Each
// test must call build() first: the indicator pointers are null until then, and the helpers below
// pass them on. Indicator state carries over within a test, so the order of calls matters.
class StatusBarTest : public ModuleFixture {
protected:
    Widget* system_back() {
        return root(GuiLayerIdSystem, GuiDisplayIdBack);
    }
    // The readings may be a temporary, as they are in the tests: it lives until the end of the
    // statement, and the column takes its values during the call.
    void build(const StatusBarReadings& readings) {
        layout = status_bar_build(system_back(), &readings, &indicators);
    }
    // Fields of PowerInfo that are not given here stay zero.
    static StatusBarReadings readings(uint8_t charge, bool full, bool charging, bool usb, float volume) {
        StatusBarReadings r = {};
        r.power.charge = charge;
        r.power.is_full_charged = full;
        r.power.is_charging = charging;
        r.is_usb_connected = usb;
        r.volume = volume;
        return r;
    }
    // Goes through status_bar_apply_event, so the mapping from service state to indicator state is
    // tested together with the indicator.
    void wifi(WifiState state) {
        StatusBarEvent e = {};
        e.type = StatusBarEventTypeWifi;
        e.wifi.state = state;
        status_bar_apply_event(&indicators, &e);
    }
    void ble(BleServiceStatus status) {
        StatusBarEvent e = {};
        e.type = StatusBarEventTypeBle;
        e.ble.state.status = status;
        status_bar_apply_event(&indicators, &e);
    }
    Widget* battery() {
        return battery_status_indicator_get_base(indicators.battery_status_indicator);
    }
    // The battery's bar, charge label and the two marks (cell: outline, bar, charging, error)
    lv_obj_t* battery_cell() {
        return lv_obj_get_child(&battery()->base, 0);
    }
    lv_obj_t* bar() {
        return lv_obj_get_child(battery_cell(), 1);
    }
    bool visible(lv_obj_t* obj) {
        return !lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN);
    }
    std::string label_text() {
        // The battery's second child is the label widget, and the text object is that widget's
        // first child.
        lv_obj_t* label_widget = lv_obj_get_child(&battery()->base, 1);
        return lv_label_get_text(lv_obj_get_child(label_widget, 0));
    }
    // LVGL areas include both end pixels, so a width is x2 - x1 + 1. Positions are worked out
    // lazily: call render() first, or the numbers may be from before the last change.
    static lv_area_t coords(lv_obj_t* obj) {
        lv_area_t a;
        lv_obj_get_coords(obj, &a);
        return a;
    }

    Widget* layout = nullptr;
    StatusBarIndicators indicators = {};
};

TEST_F(StatusBarTest, WifiIndicatorPerState) {
    build(readings(50, false, false, true, 1.0f));
    Widget* indicator = wifi_status_indicator_get_base(indicators.wifi_status_indicator);
    EXPECT_EQ(shown(indicator), ""); // hidden until a state comes
    // The cases run in order on one indicator. Unknown comes last, when a picture is showing, so
    // the empty result proves that the state hides the indicator rather than that it was never
    // shown.
    struct Case {
        WifiState state;
        const char* image;
    } cases[] = {
        {WifiStateConnected, "wifi_8x8.image"},
        {WifiStateConnected, "wifi_8x8.image"}, // the same state again changes nothing
        {WifiStateReconnecting, "wifi_connecting_8x8.image"},
        {WifiStateDisconnecting, "wifi_connecting_8x8.image"},
        {WifiStateDisconnected, "wifi_disconnected_8x8.image"},
        {WifiStateConnecting, "wifi_connecting_8x8.image"},
        {WifiStateUnknown, ""}, // "not available": hidden
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.state);
        wifi(c.state);
        EXPECT_EQ(shown(indicator), c.image);
    }
}

TEST_F(StatusBarTest, BleIndicatorPerStatus) {
    build(readings(50, false, false, true, 1.0f));
    Widget* indicator = ble_status_indicator_get_base(indicators.ble_status_indicator);
    EXPECT_EQ(shown(indicator), "");
    // Ready comes first and must leave the hidden indicator hidden. Reset follows Error, which
    // shows a picture, so it has to take one away.
    struct Case {
        BleServiceStatus status;
        const char* image;
    } cases[] = {
        {BleServiceStatusReady, ""},
        {BleServiceStatusAdvertising, "ble_connecting_8x8.image"},
        {BleServiceStatusConnectable, "ble_connecting_8x8.image"},
        {BleServiceStatusConnected, "ble_8x8.image"},
        {BleServiceStatusError, "ble_disconnected_8x8.image"},
        {BleServiceStatusReset, ""},
        {BleServiceStatusInitialization, ""},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ble(c.status);
        EXPECT_EQ(shown(indicator), c.image);
    }
}

TEST_F(StatusBarTest, SoundUsbAndBatteryFollowTheReadings) {
    build(readings(37, false, false, true, 0.0f));
    Widget* sound = audio_status_indicator_get_base(indicators.audio_status_indicator);
    Widget* usb = usb_status_indicator_get_base(indicators.usb_status_indicator);
    EXPECT_EQ(shown(sound), "sound_off_8x8.image");
    EXPECT_EQ(shown(usb), "usb_8x12.image");
    EXPECT_EQ(lv_bar_get_value(bar()), 37);
    EXPECT_EQ(label_text(), "37");
    EXPECT_FALSE(visible(lv_obj_get_child(battery_cell(), 2))); // not charging
    EXPECT_FALSE(visible(lv_obj_get_child(battery_cell(), 3))); // no error

    // Each case starts from what the one before left, and its readings deliberately disagree with
    // the display wherever its event bits are not set. The first case carries charge 0 and no USB,
    // yet only the volume bit is set, so the bar stays at 37 and the plug stays visible. In the
    // last case is_charging is false, but without a power bit the charging mark remains.
    struct Case {
        const char* what;
        uint32_t events;
        StatusBarReadings r;
        const char* sound;
        const char* usb;
        int bar;
        const char* label;
        bool charging;
    } cases[] = {
        {"any volume above 0 shows the sound on", StatusBarUpdateEventAudioVolume,
         readings(0, false, false, false, 0.01f), "sound_on_8x8.image", "usb_8x12.image", 37, "37", false},
        {"the cable pulled", StatusBarUpdateEventUsbConnectionState, readings(0, false, false, false, 0),
         "sound_on_8x8.image", "", 37, "37", false},
        {"charging", StatusBarUpdateEventPowerChargingState, readings(0, false, true, false, 0), "sound_on_8x8.image",
         "", 37, "37", true},
        {"a fully charged battery shows 100 whatever its charge says",
         StatusBarUpdateEventPowerChargeAmount | StatusBarUpdateEventPowerChargingState,
         readings(96, true, false, false, 0), "sound_on_8x8.image", "", 100, "100", false},
        {"the charge", StatusBarUpdateEventAnyPower, readings(5, false, true, false, 0), "sound_on_8x8.image", "", 5,
         "5", true},
        {"volume 0 and the cable back", StatusBarUpdateEventAudioVolume | StatusBarUpdateEventUsbConnectionState,
         readings(0, false, false, true, 0.0f), "sound_off_8x8.image", "usb_8x12.image", 5, "5", true},
    };
    // The trace adds the case's description to a failure, which helps because one wrong case can
    // make the later ones fail too.
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        status_bar_apply_update(&indicators, c.events, &c.r);
        EXPECT_EQ(shown(sound), c.sound);
        EXPECT_EQ(shown(usb), c.usb);
        EXPECT_EQ(lv_bar_get_value(bar()), c.bar);
        EXPECT_EQ(label_text(), c.label);
        EXPECT_EQ(visible(lv_obj_get_child(battery_cell(), 2)), c.charging);
    }

    // Set directly on the indicator, since neither apply function touches the error state and
    // status_bar_build only clears it. The error mark takes the bar's place, and clearing the
    // error brings the bar back.
    battery_status_indicator_set_error_state(indicators.battery_status_indicator, true);
    EXPECT_FALSE(visible(bar()));
    EXPECT_TRUE(visible(lv_obj_get_child(battery_cell(), 3)));
    battery_status_indicator_set_error_state(indicators.battery_status_indicator, false);
    EXPECT_TRUE(visible(bar()));
}

// Wi-Fi and BLE must be given visible states here: LVGL leaves hidden objects out of the flow, so
// the indicators below them would move up and the expected order of positions would not hold.
TEST_F(StatusBarTest, TheColumnSitsAtTheRightEdgeOfTheBackDisplay) {
    build(readings(100, true, false, true, 1.0f));
    wifi(WifiStateConnected);
    ble(BleServiceStatusConnected);
    // Both the coordinates and the pixels below are read from this pass, so it has to follow the
    // last state change.
    render();
    const lv_area_t column = coords(&layout->base);
    // The display is 160 by 80, so a 12-pixel column at the right edge covers x 148 to 159.
    EXPECT_EQ(column.x1, 148);
    EXPECT_EQ(column.x2, 159);
    EXPECT_EQ(column.y1, 0);
    EXPECT_EQ(column.y2, 79);
    // In the column's order from the top: BLE at 2, then 3 pixels apart
    const lv_area_t ble_area = coords(&ble_status_indicator_get_base(indicators.ble_status_indicator)->base);
    const lv_area_t wifi_area = coords(&wifi_status_indicator_get_base(indicators.wifi_status_indicator)->base);
    const lv_area_t sound_area = coords(&audio_status_indicator_get_base(indicators.audio_status_indicator)->base);
    const lv_area_t usb_area = coords(&usb_status_indicator_get_base(indicators.usb_status_indicator)->base);
    EXPECT_EQ(ble_area.y1, 2);
    // y2 is the last row the indicator occupies, so a gap of 3 empty rows puts the next one at y2
    // + 4: if BLE ends at row 9, rows 10 to 12 are empty and Wi-Fi starts at 13.
    EXPECT_EQ(wifi_area.y1, ble_area.y2 + 4);
    EXPECT_EQ(sound_area.y1, wifi_area.y2 + 4);
    EXPECT_EQ(usb_area.y1, sound_area.y2 + 4);
    // The battery outside the flow, at the bottom, 1 pixel above the edge
    const lv_area_t battery_area = coords(&battery()->base);
    // The last row is 79, and the column's bottom padding of 1 leaves it empty.
    EXPECT_EQ(battery_area.y2, 78);
    EXPECT_GE(battery_area.x1, 148);
    // Drawn: the connected BLE rune's top pixel (column 3 of its 8) and the full bar, white
    EXPECT_EQ(
        lum(coords(lv_obj_get_child(&ble_status_indicator_get_base(indicators.ble_status_indicator)->base, 0)).x1 + 3, 2),
        255);
    const lv_area_t bar_area = coords(bar());
    EXPECT_EQ(bar_area.x2 - bar_area.x1 + 1, 4);
    EXPECT_EQ(bar_area.y2 - bar_area.y1 + 1, 13);
    EXPECT_EQ(lum(bar_area.x1 + 1, bar_area.y1 + 1), 255);
    // Nothing of it left of the column
    for(int32_t y = 0; y < 80; y++) {
        // ASSERT stops at the first stray pixel; EXPECT could report up to 148 x 80 = 11840
        // failures.
        for(int32_t x = 0; x < 148; x++) ASSERT_EQ(lum(x, y), 0) << x << "," << y;
    }
}

using StatusBarDeathTest = StatusBarTest;
// EXPECT_DEATH runs its statement in a child process, so each line starts from the column built
// above and the test itself survives. GoogleTest runs suites whose names end in DeathTest before
// the others.
TEST_F(StatusBarDeathTest, StatesOutsideTheirRangeStopTheSystem) {
    build(readings(50, false, false, true, 1.0f));
    EXPECT_DEATH(ble_status_indicator_set_state(indicators.ble_status_indicator, BleStatusIndicatorStateMax), "");
    EXPECT_DEATH(wifi_status_indicator_set_state(indicators.wifi_status_indicator, WifiStatusIndicatorStateMax), "");
    // 100 is the highest charge the indicator accepts. The build and update steps cap the value
    // before this setter, so the limit is reached only by calling it directly.
    EXPECT_DEATH(battery_status_indicator_set_charge_amount(indicators.battery_status_indicator, 101), "");
}

} // namespace
