// Board model: the USB high-speed controller's core registers and its PHY control, as far as the
// power-up before the device stack touches them. The core soft reset clears itself; the AHB master
// reads idle. Tests can keep the AHB busy or the reset from finishing.
#pragma once

#include <cstdint>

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
