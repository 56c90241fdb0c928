/*
 * Keeps the modelled registers and the endpoint 0 traffic in one process-wide state under one
 * mutex. A register write works out anew whether the device shows on the bus, and listeners hear
 * of a change once the mutex is free. On the host side a control transfer queues a Setup event
 * under a fresh number, raises the interrupt and sleeps on a condition variable; the device side
 * takes events off the queue and answers by that number. `waiting` ties the two together: a bus
 * event, a reset or a timeout sets it to 0, after which a late answer is dropped.
 */
#include "sim_usb.h"

#include <sim_board.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace {
struct Usb {
    std::mutex lock;
    std::condition_variable answered;
    std::array<uint32_t, SimUsbRegCount> regs{};
    bool ahb_busy = false;
    bool reset_stuck = false;
    // The last result of connected_locked(), kept so that a write can compare the state before and
    // after itself.
    bool connected = false;
    // Endpoint 0
    std::deque<SimUsbEvent> events;
    uint32_t next_transfer = 1;
    uint32_t waiting = 0; // the transfer the host waits for
    bool has_answer = false;
    bool answer_stall = false;
    std::vector<uint8_t> answer_data;
    int next_handle = 1;
    std::map<int, std::function<void(bool)>> listeners;
};
Usb& usb() {
    static Usb u;
    return u;
}

// The caller holds the lock. With all registers zero the PHY enable bit is clear, so a freshly
// reset model is not connected although SDIS is clear too.
bool connected_locked(const Usb& u) {
    return (u.regs[SimUsbPHYCR] & SIM_USB_PHYCR_EN) && !(u.regs[SimUsbDCTL] & SIM_USB_DCTL_SDIS);
}

// Tells the listeners when the pull-up changed (never under the lock).
void notify_connected(bool before) {
    std::vector<std::function<void(bool)>> listeners;
    bool now;
    {
        std::lock_guard<std::mutex> g(usb().lock);
        now = usb().connected;
        if(now == before) return;
        // Copied so that the calls run with the lock free: a listener that reads the model or
        // unsubscribes itself would otherwise lock the mutex twice.
        for(auto& [handle, listener] : usb().listeners) listeners.push_back(listener);
    }
    for(auto& listener : listeners) listener(now);
}
} // namespace

uint32_t sim_usb_read(SimUsbReg reg) {
    if(reg >= SimUsbRegCount) return 0;
    std::lock_guard<std::mutex> g(usb().lock);
    uint32_t value = usb().regs[reg];
    // The idle bit is never stored but worked out on each read, so a change of `ahb_busy` shows at
    // once. After a write of CSRST the register reads 0x80000000, or 0x80000001 while the reset is
    // held.
    if(reg == SimUsbGRSTCTL && !usb().ahb_busy) value |= SIM_USB_GRSTCTL_AHBIDL;
    return value;
}

void sim_usb_write(SimUsbReg reg, uint32_t value) {
    if(reg >= SimUsbRegCount) return;
    bool before;
    {
        std::lock_guard<std::mutex> g(usb().lock);
        before = usb().connected;
        if(reg == SimUsbGRSTCTL) {
            value &= ~SIM_USB_GRSTCTL_AHBIDL;
            // The core reset finishes at once (it clears itself), unless held
            if(!usb().reset_stuck) value &= ~SIM_USB_GRSTCTL_CSRST;
        }
        usb().regs[reg] = value;
        usb().connected = connected_locked(usb());
    }
    notify_connected(before);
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
    bool before;
    {
        std::lock_guard<std::mutex> g(usb().lock);
        before = usb().connected;
        usb().regs.fill(0);
        usb().ahb_busy = false;
        usb().reset_stuck = false;
        usb().connected = false;
        usb().events.clear();
        usb().waiting = 0;
    }
    usb().answered.notify_all();
    notify_connected(before);
}

bool sim_usb_device_connected() {
    std::lock_guard<std::mutex> g(usb().lock);
    return usb().connected;
}

int sim_usb_subscribe_connected(std::function<void(bool)> listener) {
    std::lock_guard<std::mutex> g(usb().lock);
    const int handle = usb().next_handle++;
    usb().listeners.emplace(handle, std::move(listener));
    return handle;
}

void sim_usb_unsubscribe_connected(int handle) {
    std::lock_guard<std::mutex> g(usb().lock);
    usb().listeners.erase(handle);
}

void sim_usb_host_event(SimUsbEventType type) {
    {
        std::lock_guard<std::mutex> g(usb().lock);
        SimUsbEvent event;
        event.type = type;
        usb().events.push_back(std::move(event));
        usb().waiting = 0; // a bus event ends the transfer under way
    }
    usb().answered.notify_all();
    sim_nvic_raise(SIM_USB_IRQ);
}

bool sim_usb_host_control(const uint8_t setup[8], const std::vector<uint8_t>& out_data, uint32_t timeout_ms,
                          bool& stalled, std::vector<uint8_t>& in_data) {
    uint32_t transfer;
    {
        std::lock_guard<std::mutex> g(usb().lock);
        if(!usb().connected) return false;
        SimUsbEvent event;
        event.type = SimUsbEventType::Setup;
        event.transfer = transfer = usb().next_transfer++;
        std::copy(setup, setup + 8, event.setup);
        event.out_data = out_data;
        usb().events.push_back(std::move(event));
        // Set under the same lock as the queued event, so an answer that comes before the wait
        // below begins is already accepted; the wait checks its condition before it sleeps.
        usb().waiting = transfer;
        usb().has_answer = false;
    }
    sim_nvic_raise(SIM_USB_IRQ);
    std::unique_lock<std::mutex> g(usb().lock);
    const bool done = usb().answered.wait_for(g, std::chrono::milliseconds(timeout_ms),
                                              [transfer] { return usb().waiting != transfer || usb().has_answer; });
    if(!done || usb().waiting != transfer || !usb().has_answer) {
        // On a timeout the transfer is given up here. If `waiting` holds another value, something
        // else ended or replaced this transfer, and that value must stay.
        if(usb().waiting == transfer) usb().waiting = 0;
        return false;
    }
    usb().waiting = 0;
    stalled = usb().answer_stall;
    in_data = std::move(usb().answer_data);
    return true;
}

bool sim_usb_device_take_event(SimUsbEvent& event) {
    std::lock_guard<std::mutex> g(usb().lock);
    if(usb().events.empty()) return false;
    event = std::move(usb().events.front());
    usb().events.pop_front();
    return true;
}

void sim_usb_device_answer(uint32_t transfer, bool stall, const uint8_t* data, size_t size) {
    {
        std::lock_guard<std::mutex> g(usb().lock);
        // `waiting` is 0 when no transfer is open, so without the first test an answer numbered 0
        // would match it.
        if(transfer == 0 || usb().waiting != transfer) return;
        usb().has_answer = true;
        usb().answer_stall = stall;
        usb().answer_data.assign(data, data + size);
    }
    usb().answered.notify_all();
}
