#include "sim_usb.h"

#include <array>
#include <mutex>

namespace {
struct Usb {
    std::mutex lock;
    std::array<uint32_t, SimUsbRegCount> regs{};
    bool ahb_busy = false;
    bool reset_stuck = false;
};
Usb& usb() {
    static Usb u;
    return u;
}
} // namespace

uint32_t sim_usb_read(SimUsbReg reg) {
    if(reg >= SimUsbRegCount) return 0;
    std::lock_guard<std::mutex> g(usb().lock);
    uint32_t value = usb().regs[reg];
    if(reg == SimUsbGRSTCTL && !usb().ahb_busy) value |= SIM_USB_GRSTCTL_AHBIDL;
    return value;
}

void sim_usb_write(SimUsbReg reg, uint32_t value) {
    if(reg >= SimUsbRegCount) return;
    std::lock_guard<std::mutex> g(usb().lock);
    if(reg == SimUsbGRSTCTL) {
        value &= ~SIM_USB_GRSTCTL_AHBIDL;
        // The core reset finishes at once (it clears itself), unless held
        if(!usb().reset_stuck) value &= ~SIM_USB_GRSTCTL_CSRST;
    }
    usb().regs[reg] = value;
}

void sim_usb_set_ahb_busy(bool busy) {
    std::lock_guard<std::mutex> g(usb().lock);
    usb().ahb_busy = busy;
}

void sim_usb_set_reset_stuck(bool stuck) {
    std::lock_guard<std::mutex> g(usb().lock);
    usb().reset_stuck = stuck;
}

void sim_usb_reset() {
    std::lock_guard<std::mutex> g(usb().lock);
    usb().regs.fill(0);
    usb().ahb_busy = false;
    usb().reset_stuck = false;
}
