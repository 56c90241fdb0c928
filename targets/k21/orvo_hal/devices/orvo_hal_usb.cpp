/*
 * Brings up the high-speed USB controller and then relays its events to a single registered
 * callback. Init runs clocks, PHY, pins, supply and core reset in that order and leaves the device
 * hidden from the host. Starting device mode installs the interrupt handler and connects; each
 * setup event carries a transfer number, which the reply or stall hands back.
 */
#include "orvo_hal_usb.h"

#include <core/log.h>
#include <sim_usb.h>

#include <algorithm>
#include <cstring>

#include "orvo_hal_bus.h"
#include "orvo_hal_resources.h"
#include "toolbox/timers.h"

#define TAG "OrvoHalUsb"

namespace {

// PWR SVMCR / VOSR bits of the USB supply
constexpr uint32_t kSvmcrUsv = 1u << 28;
constexpr uint32_t kVosrUsbBoostRdy = 1u << 13;
constexpr uint32_t kVosrBoostRdy = 1u << 14;
constexpr uint32_t kVosrBoostEn = 1u << 18;
constexpr uint32_t kVosrUsbPwrEn = 1u << 19;
constexpr uint32_t kVosrUsbBoostEn = 1u << 20;
// RCC CCIPR2 OTGHSSEL (bits 30-31): 0 = the 16 MHz crystal
constexpr uint32_t kOtgHsSelMask = 3u << 30;
constexpr uint32_t kWaitMs = 10;

// Tests the condition once more after the timer expires, so a thread that was preempted past the
// 10 ms does not report a failure when the hardware was ready in time.
template <typename F>
bool wait_for(F condition) {
    CoarseTimer timer = coarse_timer_create(kWaitMs);
    for(;;) {
        if(condition()) return true;
        if(coarse_timer_is_expired(timer)) return condition();
    }
}

// The USB booster is switched on only after the main one reports ready. Either wait failing ends
// the sequence with false.
bool power_up() {
    sim_reg_modify(SIM_PWR_SVMCR, 0, kSvmcrUsv);
    sim_reg_modify(SIM_PWR_VOSR, 0, kVosrBoostEn);
    if(!wait_for([] { return (sim_reg_read(SIM_PWR_VOSR) & kVosrBoostRdy) != 0; })) {
        ORVO_LOG_E(TAG, "Failed to enable EPOD booster");
        return false;
    }
    sim_reg_modify(SIM_PWR_VOSR, 0, kVosrUsbPwrEn | kVosrUsbBoostEn);
    if(!wait_for([] { return (sim_reg_read(SIM_PWR_VOSR) & kVosrUsbBoostRdy) != 0; })) {
        ORVO_LOG_E(TAG, "Failed to enable USBEPOD booster");
        return false;
    }
    return true;
}

bool ahb_idle() {
    return (sim_usb_read(SimUsbGRSTCTL) & SIM_USB_GRSTCTL_AHBIDL) != 0;
}

// The reset bit clears itself when the core is done. The bus must be idle both before the request
// and before the next register access that relies on the reset.
bool core_reset() {
    if(!wait_for(ahb_idle)) {
        ORVO_LOG_E(TAG, "AHB is not idle before core reset");
        return false;
    }
    sim_usb_write(SimUsbGRSTCTL, sim_usb_read(SimUsbGRSTCTL) | SIM_USB_GRSTCTL_CSRST);
    if(!wait_for([] { return !(sim_usb_read(SimUsbGRSTCTL) & SIM_USB_GRSTCTL_CSRST); })) {
        ORVO_LOG_E(TAG, "Failed to reset USB core");
        return false;
    }
    if(!wait_for(ahb_idle)) {
        ORVO_LOG_E(TAG, "AHB is not idle after core reset");
        return false;
    }
    return true;
}

} // namespace

extern "C" void orvo_hal_usb_init(void) {
    if(!orvo_hal_bus_is_enabled(OrvoHalBusUSBPHY)) orvo_hal_bus_enable(OrvoHalBusUSBPHY);
    if(!orvo_hal_bus_is_enabled(OrvoHalBusOTG_HS)) orvo_hal_bus_enable(OrvoHalBusOTG_HS);
    sim_reg_modify(SIM_RCC_CCIPR2, kOtgHsSelMask, 0);
    // The PHY's reference setting has to agree with the clock selected just above, 16 MHz in both
    // places.
    sim_usb_write(SimUsbPHYCR, SIM_USB_PHYCR_EN | SIM_USB_PHYCR_CLKSEL_16MHZ);
    orvo_hal_gpio_init_ex(&gpio_usb_dm, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10USB_HS);
    orvo_hal_gpio_init_ex(&gpio_usb_dp, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10USB_HS);
    if(!power_up()) return;
    // Masks the controller's global interrupt while the core is being reset.
    sim_usb_write(SimUsbGAHBCFG, sim_usb_read(SimUsbGAHBCFG) & ~SIM_USB_GAHBCFG_GINTMSK);
    if(!core_reset()) return;
    sim_usb_write(SimUsbGCCFG, sim_usb_read(SimUsbGCCFG) & ~SIM_USB_GCCFG_VBDEN);
    // VBUS detection is off, so the session-valid signal is forced on; without it the core would
    // not consider itself attached.
    sim_usb_write(SimUsbGOTGCTL, sim_usb_read(SimUsbGOTGCTL) | SIM_USB_GOTGCTL_BVALOEN | SIM_USB_GOTGCTL_BVALOVAL);
    // Keeps the pull-up off until orvo_hal_usb_device_start, so no host starts enumeration with
    // nobody to answer.
    sim_usb_write(SimUsbDCTL, sim_usb_read(SimUsbDCTL) | SIM_USB_DCTL_SDIS);
    ORVO_LOG_I(TAG, "Init OK");
}

extern "C" void orvo_hal_usb_set_irq(OrvoHalInterruptISR isr, void* context) {
    orvo_hal_interrupt_set_isr_ex(OrvoHalInterruptIdUSBHS, OrvoHalInterruptPriorityNormal, isr, context);
}

namespace {

struct DeviceMode {
    OrvoHalUsbEventCallback callback = nullptr;
    void* context = nullptr;
};
// Written by start and stop, read by the interrupt handler.
DeviceMode g_device;

// Interrupt context: every event the controller holds, in order
void device_isr(void* context) {
    (void)context;
    // Taking events until none is left lets one interrupt serve several of them.
    SimUsbEvent raw;
    while(sim_usb_device_take_event(raw)) {
        OrvoHalUsbEvent event{};
        // A plain cast, so the numbering of both event enums must stay the same.
        event.type = static_cast<OrvoHalUsbEventType>(raw.type);
        event.transfer = raw.transfer;
        event.setup.bmRequestType = raw.setup[0];
        event.setup.bRequest = raw.setup[1];
        // USB sends these fields low byte first: bytes 0x00, 0x01 become 0x0100.
        event.setup.wValue = (uint16_t)(raw.setup[2] | (raw.setup[3] << 8));
        event.setup.wIndex = (uint16_t)(raw.setup[4] | (raw.setup[5] << 8));
        event.setup.wLength = (uint16_t)(raw.setup[6] | (raw.setup[7] << 8));
        event.out_size = (uint16_t)std::min<size_t>(raw.out_data.size(), ORVO_HAL_USB_EP0_OUT_MAX);
        if(event.out_size) std::memcpy(event.out_data, raw.out_data.data(), event.out_size);
        // The event lives on this stack frame and is gone after the call.
        if(g_device.callback) g_device.callback(&event, g_device.context);
    }
}

} // namespace

// The callback is stored before the handler is installed, and the handler before the pull-up goes
// on, so the first bus reset already finds its receiver.
extern "C" void orvo_hal_usb_device_start(OrvoHalUsbEventCallback callback, void* context) {
    g_device.callback = callback;
    g_device.context = context;
    orvo_hal_usb_set_irq(device_isr, nullptr);
    sim_usb_write(SimUsbDCTL, sim_usb_read(SimUsbDCTL) & ~SIM_USB_DCTL_SDIS);
}

extern "C" void orvo_hal_usb_device_stop(void) {
    sim_usb_write(SimUsbDCTL, sim_usb_read(SimUsbDCTL) | SIM_USB_DCTL_SDIS);
    // Detached before the callback is cleared, so the handler does not see a half-cleared pair.
    orvo_hal_usb_set_irq(nullptr, nullptr);
    g_device.callback = nullptr;
    g_device.context = nullptr;
}

extern "C" void orvo_hal_usb_device_reply(uint32_t transfer, const void* data, size_t size) {
    sim_usb_device_answer(transfer, false, static_cast<const uint8_t*>(data), size);
}

extern "C" void orvo_hal_usb_device_stall(uint32_t transfer) {
    sim_usb_device_answer(transfer, true, nullptr, 0);
}
