// USB high-speed controller: clocks, PHY and power, core reset, held soft-disconnected until the
// device stack takes it over.
#pragma once

#include "orvo_hal_interrupt.h"

#ifdef __cplusplus
extern "C" {
#endif

void orvo_hal_usb_init(void);
/** NULL detaches. */
void orvo_hal_usb_set_irq(OrvoHalInterruptISR isr, void* context);

#ifdef __cplusplus
}
#endif
