// The USB cable: plugged by default, drives the charger's VBUS, tells its listeners.
#include "sim_usb_cable.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim_chips.h"

namespace {

bool charger_sees_vbus() {
    return (sim_chips_charger()->reg(0x1B) & 0x01) != 0;
}

TEST(UsbCable, PlugAndUnplugDriveVbusAndListeners) {
    sim_chips_attach_board(false);
    ASSERT_NE(sim_chips_charger(), nullptr);
    EXPECT_TRUE(sim_usb_cable_plugged());

    std::vector<bool> seen;
    const int handle = sim_usb_cable_subscribe([&](bool plugged) { seen.push_back(plugged); });
    // The first call drives the charger even in the default state
    sim_usb_cable_set(true);
    EXPECT_TRUE(charger_sees_vbus());
    sim_usb_cable_set(false);
    EXPECT_FALSE(sim_usb_cable_plugged());
    EXPECT_FALSE(charger_sees_vbus());
    sim_usb_cable_set(false); // no change: nobody is told
    sim_usb_cable_set(true);
    EXPECT_TRUE(charger_sees_vbus());
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));

    sim_usb_cable_unsubscribe(handle);
    sim_usb_cable_set(false);
    EXPECT_EQ(seen.size(), 3u);
    sim_usb_cable_set(true);
}

} // namespace
