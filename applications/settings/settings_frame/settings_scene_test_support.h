// For the settings applications' scene tests: the application runs as on the device, started by
// the real desktop and loader over the tests' GUI service, on the virtual clock
// (desktop_test_support.h). The status lights and the brightness control are stand-ins that keep
// what they were asked; "Settings menu" and "Wifi settings" are idle rows whose runs and arguments
// are kept. The test binary defines TANDREL_SETTINGS_APPS with the application under test first,
// and "Wifi settings" (settings_scene_test::wifi_settings_row) after it. Included by one source
// file of a test binary: it defines the stand-ins and the other application tables. Private to
// tests.
#pragma once

#include <desktop_test_support.h>

#include <toolbox/color.h>
#include <status_lights.h>

#include <app_desc.h>
#include <brightness_control.h>

#include <core/event_loop_test_support.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// Not for the tests themselves.
namespace settings_scene_test_detail {

std::mutex g_lock;
std::string g_lights = "none";
int g_override = -1;
std::vector<std::string> g_runs;

struct StandIn {
    int unused;
};
StandIn g_status_lights, g_brightness_control;

const char* const kPresetNames[] = {"Off", "StaticColor", "Fade", "RainbowGradient", "Blink", "Notification"};

int32_t run_row(const char* name, void* arg) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_runs.push_back(std::string(name) + " " + (arg ? static_cast<const char*>(arg) : "null"));
    }
    return desktop_test::idle_app(nullptr);
}

int32_t settings_menu_row(void* arg) {
    return run_row("settings_menu", arg);
}

} // namespace settings_scene_test_detail

using namespace settings_scene_test_detail;

extern "C" {

StatusLightsStatus status_lights_run_preset(StatusLights*, StatusLightsPreset preset, Color color) {
    char text[40];
    snprintf(text, sizeof(text), "%s %02x%02x%02x", kPresetNames[preset], color.r, color.g, color.b);
    std::lock_guard<std::mutex> guard(g_lock);
    g_lights = preset == StatusLightsPresetOff ? "Off" : text;
    return StatusLightsStatusOk;
}

void brightness_control_set_brightness_override(BrightnessControl*, BrightnessControlModule module, int brightness) {
    if(module != BrightnessControlModuleStatusLights) return;
    std::lock_guard<std::mutex> guard(g_lock);
    g_override = brightness;
}

void brightness_control_reset_brightness_override(BrightnessControl*, BrightnessControlModule module) {
    if(module != BrightnessControlModuleStatusLights) return;
    std::lock_guard<std::mutex> guard(g_lock);
    g_override = -1;
}

const TandrelInternalApplication TANDREL_SYSTEM_APPS[] = {
    {settings_menu_row, "Settings menu", "settings_menu", 4096, TandrelInternalApplicationFlagDefault},
    {desktop_test::idle_app, "Power On", "power_on", 2048, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_SYSTEM_APPS_COUNT = 2;
const TandrelInternalApplication TANDREL_DEBUG_APPS[] = {
    {desktop_test::idle_app, "Idle", "idle", 2048, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_DEBUG_APPS_COUNT = 1;
const TandrelInternalApplication TANDREL_APPS[] = {
    {desktop_test::idle_app, "Kivo", "kivo", 4096, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_APPS_COUNT = 1;
const char* TANDREL_AUTORUN_APP_NAME = "";

} // extern "C"

namespace settings_scene_test {

/** The status lights as the stand-in was last asked: "none", "Off", "Blink ffffff", ... */
inline std::string lights() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_lights;
}

/** The status lights' brightness override: -1 when none, else its value. */
inline int lights_override() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_override;
}

/** "<row> <argument or null>" for every run of the idle "Settings menu" and "Wifi settings" rows,
 * oldest first; taking them forgets them. */
inline std::vector<std::string> take_runs() {
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<std::string> runs;
    runs.swap(g_runs);
    return runs;
}

/** Entry of the idle "Wifi settings" row. */
inline int32_t wifi_settings_row(void* arg) {
    if(arg) {
        orvo_string_set_str(static_cast<SettingsAppDescriptor*>(arg)->front_title, "Wi-Fi");
        return 0;
    }
    return run_row("wifi_settings", arg);
}

/** Once per process: the stand-ins' records, the desktop and loader on the virtual clock, past
 * "Power On" to the settings menu. */
inline void start() {
    static bool started = false;
    if(started) return;
    started = true;
    gui_service_test::start_gui(0); // the kernel layer first
    orvo_record_create(RECORD_STATUS_LIGHTS, &g_status_lights);
    orvo_record_create(RECORD_BRIGHTNESS_CONTROL, &g_brightness_control);
    desktop_test::start(InputSwitchPositionSettings);
}

/** The application of `appid` started as the settings menu starts it, then time for its screen. */
inline void open_app(const char* appid) {
    desktop_test::open(appid, nullptr);
    orvo::test::advance(100);
}

/** Short presses one after the other, then time for what they do. */
inline void keys(std::initializer_list<InputKey> list) {
    desktop_test::keys(list);
}

/** Lit pixels of a display's whole frame. */
inline int lit(GuiDisplayId display) {
    orvo::test::advance(50);
    Gui* gui = desktop_test::devices().gui;
    gui_lock(gui);
    const uint8_t* frame = gui_display_get_frame_buffer(gui, display);
    const int size = display == GuiDisplayIdFront ? 72 * 16 * 3 : 160 * 80;
    int n = 0;
    for(int i = 0; i < size; i++) n += frame[i] != 0;
    gui_unlock(gui);
    return n;
}

/** An idle settings menu again (the application under test ends), the kept runs and lights
 * cleared. */
inline void reset() {
    desktop_test::open("settings_menu", nullptr);
    orvo::test::advance(100);
    take_runs();
    std::lock_guard<std::mutex> guard(g_lock);
    g_lights = "none";
    g_override = -1;
}

} // namespace settings_scene_test
