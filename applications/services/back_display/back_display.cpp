// Back display service: frames are packed to 4 bits in the caller's thread into the draw buffer;
// the service swaps the two buffers and sends the newest frame at the controller's
// tearing-effect edge. All controller access happens on the service thread.
#include "back_display.h"

#include <cstring>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/mutex.h>
#include <core/record.h>
#include <core/thread.h>
#include <orvo_hal_gpio.h>
#include <orvo_hal_resources.h>
#include <ssd1320.h>

#define TAG "BackDisplaySrv"

namespace {

constexpr uint32_t kEventSwap = 1u << 0;
constexpr uint32_t kEventTearing = 1u << 1;
constexpr uint32_t kEventContrast = 1u << 2;
constexpr uint32_t kEventGrayscale = 1u << 3;
constexpr uint32_t kEventSleep = 1u << 4;
constexpr uint8_t kDefaultContrast = 25;

} // namespace

struct BackDisplaySrv {
    OrvoEventLoop* event_loop;
    uint8_t data[2][BACK_DISPLAY_PACKED_SIZE];
    OrvoMutex* buffers_mutex;
    uint8_t* send_buffer;
    uint8_t* draw_buffer;
    // A frame was packed into draw_buffer since the last swap (guarded by buffers_mutex). The swap
    // event is raised after the mutex is released, so a swap may already have taken the frame
    // whose event comes next; that event must not swap the older frame back.
    bool drawn;
    bool dirty;
    // The tearing-effect interrupt is unmasked (guarded by buffers_mutex).
    bool tearing_armed;
    OrvoMutex* property_mutex;
    BackDisplayGammaTable gamma_table;
    uint8_t sensor_contrast;
    size_t sleep_holders;
};

namespace {

void lock(OrvoMutex* mutex) {
    orvo_check(orvo_mutex_acquire(mutex, OrvoWaitForever) == OrvoStatusOk);
}

void unlock(OrvoMutex* mutex) {
    orvo_check(orvo_mutex_release(mutex) == OrvoStatusOk);
}

void tearing_effect_callback(void* context) {
    orvo_event_loop_set_custom_event(static_cast<BackDisplaySrv*>(context)->event_loop, kEventTearing);
}

// The tearing-effect interrupt is unmasked only while a frame waits for its edge (from the draw
// until the frame has gone out): a still picture costs no interrupt at each refresh of the panel.
// Unmasking drops an edge seen while masked, so a frame goes out at the first edge after its draw.
// Called with buffers_mutex held (or before the record exists).
void tearing_effect_arm(BackDisplaySrv* srv, bool armed) {
    if(srv->tearing_armed == armed) return;
    srv->tearing_armed = armed;
    orvo_hal_gpio_disable_int_callback(&gpio_back_display_fr);
    if(armed) orvo_hal_gpio_enable_int_callback(&gpio_back_display_fr);
}

void custom_event_callback(uint32_t events, void* context) {
    auto* srv = static_cast<BackDisplaySrv*>(context);
    if(events & kEventSwap) {
        lock(srv->buffers_mutex);
        if(srv->drawn) {
            uint8_t* newest = srv->draw_buffer;
            srv->draw_buffer = srv->send_buffer;
            srv->send_buffer = newest;
            srv->drawn = false;
            srv->dirty = true;
        }
        unlock(srv->buffers_mutex);
    }
    if((events & kEventTearing) && srv->dirty) {
        if(!ssd1320_draw(srv->send_buffer)) ORVO_LOG_E(TAG, "Frame transfer failed");
        srv->dirty = false;
        lock(srv->buffers_mutex);
        if(!srv->drawn) tearing_effect_arm(srv, false); // else the next frame waits already
        unlock(srv->buffers_mutex);
    }
    if(events & (kEventContrast | kEventGrayscale | kEventSleep)) {
        lock(srv->property_mutex);
        if(events & kEventContrast) ssd1320_set_contrast(srv->sensor_contrast);
        if(events & kEventGrayscale) {
            SSD1320GrayscaleTable table;
            static_assert(sizeof(table.data) == sizeof(srv->gamma_table.data));
            std::memcpy(table.data, srv->gamma_table.data, sizeof(table.data));
            ssd1320_set_grayscale_table(&table);
        }
        if(events & kEventSleep) ssd1320_sleep_mode(srv->sleep_holders != 0);
        unlock(srv->property_mutex);
    }
}

BackDisplaySrv* back_display_alloc() {
    auto* srv = static_cast<BackDisplaySrv*>(orvo_malloc(sizeof(BackDisplaySrv)));
    srv->event_loop = orvo_event_loop_alloc();
    srv->buffers_mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
    srv->send_buffer = srv->data[0];
    srv->draw_buffer = srv->data[1];
    srv->drawn = false;
    srv->dirty = false;
    srv->property_mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
    srv->sensor_contrast = kDefaultContrast;
    orvo_event_loop_set_custom_event_callback(srv->event_loop, custom_event_callback, srv);

    ssd1320_init();
    ssd1320_set_contrast(srv->sensor_contrast);

    orvo_hal_gpio_init(&gpio_back_display_fr, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
    orvo_hal_gpio_add_int_callback(&gpio_back_display_fr, tearing_effect_callback, srv);
    srv->tearing_armed = true; // as the line was set up; nobody else reaches srv yet
    tearing_effect_arm(srv, false); // no frame yet

    orvo_thread_set_current_priority(OrvoThreadPriorityHigh);
    orvo_record_create(RECORD_BACK_DISPLAY, srv);
    return srv;
}

} // namespace

extern "C" {

void back_display_pack_l8_to_l4(const uint8_t* src, uint8_t* out, size_t out_len) {
    for(size_t i = 0; i < out_len; i++) out[i] = (uint8_t)((src[2 * i + 1] & 0xF0u) | (src[2 * i] >> 4));
}

void back_display_draw(BackDisplaySrv* srv, const uint8_t* frame) {
    orvo_check(srv);
    orvo_check(frame);
    lock(srv->buffers_mutex);
    back_display_pack_l8_to_l4(frame, srv->draw_buffer, BACK_DISPLAY_PACKED_SIZE);
    srv->drawn = true;
    tearing_effect_arm(srv, true);
    unlock(srv->buffers_mutex);
    orvo_event_loop_set_custom_event(srv->event_loop, kEventSwap);
}

void back_display_set_contrast(BackDisplaySrv* srv, uint8_t contrast) {
    orvo_check(srv);
    lock(srv->property_mutex);
    srv->sensor_contrast = contrast;
    unlock(srv->property_mutex);
    orvo_event_loop_set_custom_event(srv->event_loop, kEventContrast);
}

void back_display_set_gamma_table(BackDisplaySrv* srv, const BackDisplayGammaTable* table) {
    orvo_check(srv);
    orvo_check(table);
    lock(srv->property_mutex);
    srv->gamma_table = *table;
    unlock(srv->property_mutex);
    orvo_event_loop_set_custom_event(srv->event_loop, kEventGrayscale);
}

void back_display_sleep_mode(BackDisplaySrv* srv, bool sleep) {
    orvo_check(srv);
    lock(srv->property_mutex);
    if(sleep) {
        srv->sleep_holders++;
    } else if(srv->sleep_holders > 0) {
        srv->sleep_holders--;
    } else {
        ORVO_LOG_W(TAG, "Wake without a sleep request");
    }
    unlock(srv->property_mutex);
    orvo_event_loop_set_custom_event(srv->event_loop, kEventSleep);
}

size_t back_display_get_width(void) {
    return BACK_DISPLAY_WIDTH;
}

size_t back_display_get_height(void) {
    return BACK_DISPLAY_HEIGHT;
}

int32_t back_display_srv(void* context) {
    (void)context;
    BackDisplaySrv* srv = back_display_alloc();
    orvo_event_loop_run(srv->event_loop);
    return 0;
}

} // extern "C"
