// Test support: applications run as on the device, started by the real desktop and loader over the
// GUI service of the tests (gui_service_test_support.h), on the virtual clock. The test binary
// defines its own application tables. Private to tests.
#pragma once

#include "desktop_internal.h"

#include <loader_internal.h>

#include <gui_service_test_support.h>

#include <core/event_loop_test_support.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace desktop_test {

/** An application that runs its loop until the loader stops it. */
inline int32_t idle_app(void*) {
    OrvoEventLoop* loop = orvo_event_loop_alloc();
    orvo_event_loop_run(loop);
    orvo_event_loop_free(loop);
    return 0;
}

struct Devices {
    OrvoState* switch_pos = nullptr;
    Desktop* desktop = nullptr;
    Loader* loader = nullptr;
    Gui* gui = nullptr;
};

inline Devices& devices() {
    static Devices d;
    return d;
}

inline int32_t desktop_thread(void*) {
    Desktop* desktop = desktop_alloc(devices().switch_pos);
    orvo_record_create(RECORD_DESKTOP, desktop);
    orvo_event_loop_run(desktop->event_loop);
    return 0;
}

/** Once per process: the GUI service, the virtual clock, the loader and the desktop, booted past
 * "Power On" to the application of `position`. */
inline void start(InputSwitchPosition position) {
    Devices& d = devices();
    d.gui = gui_service_test::start_gui(0);
    sim_clock_set_virtual(true);
    orvo::test::settle();
    orvo_thread_start(orvo_thread_alloc_service("LoaderSrv", 2048, loader_srv, nullptr));
    d.loader = static_cast<Loader*>(orvo_record_open(RECORD_LOADER));
    d.switch_pos = orvo_state_alloc(1);
    const uint8_t value = position;
    orvo_state_set(d.switch_pos, &value);
    orvo_thread_start(orvo_thread_alloc_service("DesktopSrv", 8192, desktop_thread, nullptr));
    d.desktop = static_cast<Desktop*>(orvo_record_open(RECORD_DESKTOP));
    orvo::test::settle();
    orvo::test::advance(DESKTOP_SWITCH_DEBOUNCE_MS + DESKTOP_FADE_MS + 100);
}

/** The running application's name, "" when none runs. */
inline std::string running() {
    OrvoString* name = orvo_string_alloc();
    std::string result = loader_get_application_name(devices().loader, name) ? orvo_string_get_cstr(name) : "";
    orvo_string_free(name);
    return result;
}

/** A start request as components make it, then the desktop's fades. */
inline void open(const char* name, const char* args = nullptr) {
    ASSERT_TRUE(desktop_replace_current_app(devices().desktop, name, args));
    orvo::test::settle();
    orvo::test::advance(DESKTOP_FADE_MS + 50);
    orvo::test::advance(DESKTOP_FADE_MS + 50);
}

/** Short presses one after the other, each taken before the next, then time for what they start. */
inline void keys(std::initializer_list<InputKey> list) {
    for(InputKey key : list) {
        gui_service_test::publish_keys({gui_service_test::short_press(key)});
        orvo::test::settle();
        orvo::test::advance(20);
    }
    orvo::test::advance(2 * DESKTOP_FADE_MS + 50);
}

} // namespace desktop_test
