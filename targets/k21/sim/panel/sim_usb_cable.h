// Board model, owner's side: the USB-C cable between the device and a host computer.
//
// Plugged by default (the host network interface of the device rides on it). Plugging and
// unplugging drive the charger's VBUS and the USB PD source's CC line (CC1); other parts of the
// board model follow through listeners.
// The charger model starts without VBUS: the first call drives it (and tells the listeners) even
// when the state stays the same.
#pragma once

#include <functional>

bool sim_usb_cable_plugged();
// Plugs or unplugs (after the first call nothing happens when the state does not change).
void sim_usb_cable_set(bool plugged);
// Called after every change, on the thread that made it; keep it short. Returns a handle.
int sim_usb_cable_subscribe(std::function<void(bool plugged)> listener);
void sim_usb_cable_unsubscribe(int handle);
