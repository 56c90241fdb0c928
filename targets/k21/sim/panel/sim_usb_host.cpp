/*
 * Plays the host computer on one thread, which sleeps until the cable or the device's pull-up
 * changes. When both are on it runs a fixed list of control requests, records the transfers and
 * publishes the result in a shared state; when either goes off it clears the configured flag and
 * the address. One mutex guards the state and the transfers, and requests and bus events are sent
 * with it released. The host's lock is taken before the cable's, so cable listeners must run
 * outside the cable's lock.
 */
#include "sim_usb_host.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sim_usb.h"
#include "sim_usb_cable.h"
#include "sim_usbmon.h"

namespace {

constexpr uint32_t kTransferTimeoutMs = 5000; // what a host gives a control transfer
constexpr uint8_t kAddress = 7;
constexpr int kEnumerationTries = 4;
constexpr uint32_t kRetryPauseMs = 500;

struct Host {
    std::mutex lock;
    std::condition_variable wake;
    std::thread thread;
    bool running = false;
    bool attached = false; // enumeration ran since the device showed itself
    int cable_handle = 0;
    int connected_handle = 0;
    SimUsbHostState state;
    std::vector<SimUsbmonTransfer> transfers;
};

// Never destroyed: the process may end (power-off, a failed start) with the thread running
Host& host() {
    static Host* h = new Host();
    return *h;
}

// Skips the two header bytes (length and type) and keeps the low byte of each UTF-16LE unit: 06 03
// 41 00 42 00 gives "AB". An empty descriptor gives an empty string.
std::string ascii(const std::vector<uint8_t>& string_descriptor) {
    std::string text;
    for(size_t i = 2; i + 1 < string_descriptor.size(); i += 2) text += (char)string_descriptor[i];
    return text;
}

// One enumeration; each step must be answered as a working device answers it.
class Enumeration {
public:
    bool control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                 std::vector<uint8_t>* in = nullptr, const std::vector<uint8_t>& out = {}) {
        SimUsbmonTransfer t;
        t.device = address_;
        t.setup = {type,
                   request,
                   (uint8_t)value,
                   (uint8_t)(value >> 8),
                   (uint8_t)index,
                   (uint8_t)(index >> 8),
                   (uint8_t)length,
                   (uint8_t)(length >> 8)};
        t.out_data = out;
        t.answered = sim_usb_host_control(t.setup.data(), out, kTransferTimeoutMs, t.stalled, t.in_data);
        {
            // Recorded before the result is checked, so a stalled or unanswered request is in the
            // capture too. The lock is taken only now, as the request above may last the whole
            // timeout.
            std::lock_guard<std::mutex> g(host().lock);
            host().transfers.push_back(t);
        }
        if(!t.answered || t.stalled) {
            char text[96];
            snprintf(text, sizeof(text), "request %02x/%02x value 0x%04x %s", type, request, value,
                     t.answered ? "stalled" : "not answered");
            error = text;
            return false;
        }
        if(in) *in = t.in_data;
        return true;
    }
    bool descriptor(uint16_t value, uint16_t index, uint16_t length, std::vector<uint8_t>& in) {
        return control(0x80, 6, value, index, length, &in);
    }
    void set_address(uint8_t address) {
        address_ = address;
    }

    std::string error;

private:
    uint8_t address_ = 0;
};

void note(const std::function<void(SimUsbHostState&)>& change) {
    std::lock_guard<std::mutex> g(host().lock);
    change(host().state);
}

// One try; true when the device ended configured.
bool enumerate_once() {
    {
        std::lock_guard<std::mutex> g(host().lock);
        host().transfers.clear();
        host().state.enumerations++;
        host().state.error.clear();
    }
    Enumeration e;
    std::vector<uint8_t> d, config, strings[6];
    sim_usb_host_event(SimUsbEventType::BusReset);
    // From here each step runs only while ok holds: the first failure skips all later requests,
    // and e.error keeps the reason of that one.
    bool ok = e.descriptor(0x0100, 0, 64, d);
    sim_usb_host_event(SimUsbEventType::BusReset);
    ok = ok && e.control(0x00, 5, kAddress, 0, 0);
    if(ok) {
        e.set_address(kAddress);
        note([](SimUsbHostState& s) { s.address = kAddress; });
    }
    ok = ok && e.descriptor(0x0100, 0, 18, d) && d.size() == 18;
    ok = ok && e.descriptor(0x0600, 0, 10, d);
    ok = ok && e.descriptor(0x0200, 0, 9, config) && config.size() == 9;
    // The 9-byte header carries the total length in bytes 2 and 3, low byte first: 0x2C, 0x01 asks
    // for 300 bytes. The size check above must come first, as it makes these two bytes present.
    ok = ok && e.descriptor(0x0200, 0, (uint16_t)(config[2] | (config[3] << 8)), config);
    ok = ok && e.descriptor(0x0300, 0, 255, d);
    for(uint16_t index : {2, 1, 3}) ok = ok && e.descriptor((uint16_t)(0x0300 | index), 0x0409, 255, strings[index]);
    ok = ok && e.descriptor(0x0F00, 0, 5, d) && d.size() == 5;
    ok = ok && e.descriptor(0x0F00, 0, (uint16_t)(d[2] | (d[3] << 8)), d);
    ok = ok && e.control(0xC0, 2, 0, 7, 178, &d); // Microsoft OS 2.0 descriptor set
    ok = ok && e.control(0x00, 9, 1, 0, 0); // SET_CONFIGURATION 1
    for(uint16_t index : {4, 5}) ok = ok && e.descriptor((uint16_t)(0x0300 | index), 0x0409, 255, strings[index]);
    // The NCM driver
    ok = ok && e.control(0xA1, 0x80, 0, 0, 28, &d); // GET_NTB_PARAMETERS
    ok = ok && e.control(0x21, 0x86, 0, 0, 4, nullptr, {0x00, 0x20, 0x00, 0x00}); // SET_NTB_INPUT_SIZE 8192
    ok = ok && e.control(0x01, 11, 0, 1, 0); // data interface, alternate 0
    ok = ok && e.control(0x21, 0x43, 0x000C, 0, 0); // packet filter: directed and broadcast
    ok = ok && e.control(0x01, 11, 1, 1, 0); // alternate 1: the data path is on
    // A WebUSB-capable browser
    ok = ok && e.control(0xC0, 1, 1, 2, 255, &d);
    // Published after a failed try as well; strings that were not reached come out empty.
    note([&](SimUsbHostState& s) {
        s.configured = ok;
        s.error = e.error;
        s.manufacturer = ascii(strings[1]);
        s.product = ascii(strings[2]);
        s.serial = ascii(strings[3]);
        s.mac = ascii(strings[5]);
    });
    if(!ok) fprintf(stderr, "[usb host] enumeration stopped: %s\n", e.error.c_str());
    return ok;
}

bool still_wanted() {
    return sim_usb_cable_plugged() && sim_usb_device_connected();
}

// As a host does, a device that fails to enumerate gets a few more tries after a pause.
void enumerate() {
    for(int attempt = 0; attempt < kEnumerationTries && still_wanted(); attempt++) {
        if(attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
        // Asked again because the cable or the pull-up may have gone during the pause. Four tries
        // make at most three pauses, 1500 ms in all.
        if(still_wanted() && enumerate_once()) return;
    }
}

void run() {
    pthread_setname_np(pthread_self(), "SimUsbHost");
    std::unique_lock<std::mutex> g(host().lock);
    while(host().running) {
        const bool plugged = sim_usb_cable_plugged();
        const bool connected = sim_usb_device_connected();
        host().state.plugged = plugged;
        host().state.device_connected = connected;
        const bool want = plugged && connected;
        if(want && !host().attached) {
            // Set before the outcome is known: after the last failed try the device is left alone
            // until it or the cable goes away and comes back.
            host().attached = true;
            g.unlock();
            enumerate();
            g.lock();
            // A change during the enumeration found nobody waiting, so its notify had no effect;
            // both inputs are read again before the thread sleeps.
            continue;
        }
        if(!want && host().attached) {
            host().attached = false;
            host().state.configured = false;
            host().state.address = 0;
            // Only a pulled cable is reported to the device; when its own pull-up went off, no
            // event is sent.
            if(!plugged) {
                g.unlock();
                sim_usb_host_event(SimUsbEventType::Disconnect);
                g.lock();
            }
            continue;
        }
        host().wake.wait(g);
    }
}

// Taking the lock, even for nothing, closes the gap between run() reading the inputs and going to
// sleep: run() holds it from the reading until wait() releases it, so the notify comes either
// before a fresh reading or once the thread waits. Without it a change in that gap could go
// unnoticed.
void poke() {
    { std::lock_guard<std::mutex> g(host().lock); }
    host().wake.notify_all();
}

} // namespace

void sim_usb_host_start() {
    Host& h = host();
    std::lock_guard<std::mutex> g(h.lock);
    if(h.running) return;
    h.running = true;
    h.cable_handle = sim_usb_cable_subscribe([](bool) { poke(); });
    h.connected_handle = sim_usb_subscribe_connected([](bool) { poke(); });
    h.thread = std::thread(run);
}

void sim_usb_host_stop() {
    Host& h = host();
    {
        std::lock_guard<std::mutex> g(h.lock);
        if(!h.running) return;
        h.running = false;
    }
    sim_usb_cable_unsubscribe(h.cable_handle);
    sim_usb_unsubscribe_connected(h.connected_handle);
    h.wake.notify_all();
    // Joined with the lock released, since the thread needs it to return from wait() and see that
    // running is false. An enumeration under way is waited for.
    if(h.thread.joinable()) h.thread.join();
    std::lock_guard<std::mutex> g(h.lock);
    h.attached = false;
    // The enumeration count starts again from 0, while the transfers stay, so a capture can still
    // be taken after the stop.
    h.state = SimUsbHostState{};
}

SimUsbHostState sim_usb_host_state() {
    std::lock_guard<std::mutex> g(host().lock);
    SimUsbHostState s = host().state;
    // Read afresh, because the stored value is refreshed only by the host thread and would be
    // stale before it starts.
    s.plugged = sim_usb_cable_plugged();
    return s;
}

std::vector<uint8_t> sim_usb_host_capture() {
    std::vector<SimUsbmonTransfer> transfers;
    {
        std::lock_guard<std::mutex> g(host().lock);
        transfers = host().transfers;
    }
    return sim_usbmon_capture(transfers);
}
