/*
 * Keeps one process-wide plugged state behind a mutex and passes its changes on. A change is
 * recorded under the lock, then drives the charger's VBUS and the PD source, and then runs the
 * subscribed listeners on the caller's thread, so a listener finds the chips already updated. A
 * chip whose pointer is null is skipped.
 */
#include "sim_usb_cable.h"

#include <map>
#include <mutex>
#include <vector>

#include "sim_chips.h"
#include "sim_pd_source.h"

namespace {

struct Cable {
    std::mutex lock;
    bool plugged = true;
    bool vbus_sent = false;
    int next_handle = 1;
    std::map<int, std::function<void(bool)>> listeners;
};

Cable& cable() {
    static Cable c;
    return c;
}

// VBUS at the charger and the CC line at the PD controller (the source shows itself on CC1).
void drive_vbus(bool plugged) {
    if(SimBq25798* charger = sim_chips_charger()) charger->set_vbus(plugged);
    if(SimPdSource* source = sim_chips_pd_source()) {
        if(plugged) {
            source->attach(1);
        } else {
            source->detach();
        }
    }
}

} // namespace

bool sim_usb_cable_plugged() {
    std::lock_guard<std::mutex> g(cable().lock);
    return cable().plugged;
}

void sim_usb_cable_set(bool plugged) {
    // Copied so that the listeners run with the lock released: the mutex is not recursive, and a
    // listener that asks sim_usb_cable_plugged() would otherwise block on its own thread.
    std::vector<std::function<void(bool)>> listeners;
    {
        Cable& c = cable();
        std::lock_guard<std::mutex> g(c.lock);
        if(c.plugged == plugged && c.vbus_sent) return;
        c.plugged = plugged;
        c.vbus_sent = true;
        for(auto& [handle, listener] : c.listeners) listeners.push_back(listener);
    }
    drive_vbus(plugged);
    for(auto& listener : listeners) listener(plugged);
}

int sim_usb_cable_subscribe(std::function<void(bool)> listener) {
    Cable& c = cable();
    std::lock_guard<std::mutex> g(c.lock);
    const int handle = c.next_handle++;
    c.listeners.emplace(handle, std::move(listener));
    return handle;
}

void sim_usb_cable_unsubscribe(int handle) {
    Cable& c = cable();
    std::lock_guard<std::mutex> g(c.lock);
    c.listeners.erase(handle);
}
