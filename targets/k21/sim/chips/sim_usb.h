// Board model: the USB high-speed controller's core registers and its PHY control, as far as the
// power-up before the device stack touches them. The core soft reset clears itself; the AHB master
// reads idle. Tests can keep the AHB busy or the reset from finishing.
//
// In device mode it is also the wire to a host on the cable, at the level of endpoint 0: the host
// side (the host stand-in) posts bus events and control transfers; each raises the controller's
// interrupt (NVIC line SIM_USB_IRQ), whose handler takes them in order and answers a transfer's
// setup with its data stage or a stall. The data path of the other endpoints is not modelled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

enum SimUsbReg : uint8_t {
    SimUsbGOTGCTL = 0,
    SimUsbGAHBCFG,
    SimUsbGRSTCTL,
    SimUsbGCCFG,
    SimUsbDCTL,
    SimUsbPHYCR, // SYSCFG OTGHSPHYCR
    SimUsbRegCount,
};

#define SIM_USB_GOTGCTL_BVALOEN (1u << 6)
#define SIM_USB_GOTGCTL_BVALOVAL (1u << 7)
#define SIM_USB_GAHBCFG_GINTMSK (1u << 0)
#define SIM_USB_GRSTCTL_CSRST (1u << 0)
#define SIM_USB_GRSTCTL_AHBIDL (1u << 31)
#define SIM_USB_GCCFG_VBDEN (1u << 21)
#define SIM_USB_DCTL_SDIS (1u << 1)
#define SIM_USB_PHYCR_EN (1u << 0)
#define SIM_USB_PHYCR_CLKSEL_SHIFT 2u
#define SIM_USB_PHYCR_CLKSEL_16MHZ (3u << 2)

uint32_t sim_usb_read(SimUsbReg reg);
void sim_usb_write(SimUsbReg reg, uint32_t value);

void sim_usb_set_ahb_busy(bool busy);
void sim_usb_set_reset_stuck(bool stuck);
void sim_usb_reset();

#define SIM_USB_IRQ 73u

// ---- Device mode: endpoint 0 ---------------------------------------------------------------------

enum class SimUsbEventType : uint8_t {
    BusReset,
    Suspend,
    Resume,
    Disconnect, // the cable went away (VBUS lost)
    Setup, // a control transfer: its setup and, host to device, its data stage
};

struct SimUsbEvent {
    SimUsbEventType type = SimUsbEventType::BusReset;
    uint32_t transfer = 0; // a Setup's number, to answer it
    uint8_t setup[8] = {};
    std::vector<uint8_t> out_data;
};

// Whether the device shows itself on the bus: the PHY on and the soft disconnect (DCTL.SDIS) clear.
bool sim_usb_device_connected();
// Called on the thread that changed it, after every change of sim_usb_device_connected().
int sim_usb_subscribe_connected(std::function<void(bool connected)> listener);
void sim_usb_unsubscribe_connected(int handle);

// Host side. A bus event for the device (raises the interrupt).
void sim_usb_host_event(SimUsbEventType type);
// One control transfer: waits up to `timeout_ms` (host time) for the device's answer. False when it
// did not answer in time (the transfer is then dropped); `stalled` and `in_data` give the answer.
bool sim_usb_host_control(const uint8_t setup[8], const std::vector<uint8_t>& out_data, uint32_t timeout_ms,
                          bool& stalled, std::vector<uint8_t>& in_data);

// Device side (the hardware layer, in the interrupt handler or later). Takes the oldest event not
// yet taken; false when there is none.
bool sim_usb_device_take_event(SimUsbEvent& event);
// Answers transfer `transfer`: a stall, or its data stage (IN: what goes to the host). An answer to a
// transfer that is no longer waited for is dropped.
void sim_usb_device_answer(uint32_t transfer, bool stall, const uint8_t* data, size_t size);
