/*
 * Runs a transmit-only SPI controller through two layers of event callbacks. The bus callback owns
 * the mutex and switches the controller on and off, while the handle callback owns the pins, the
 * register settings and chip select. Early init has to run first, because it creates the mutex and
 * sets up the pins. A transfer then goes acquire, transmit, release. The bus's current_handle ties
 * these together: acquire sets it, transmit and release stop the system unless it matches their
 * handle, and release clears it.
 */
#include "orvo_hal_spi.h"

#include <core/check.h>
#include <core/log.h>
#include <sim_spi.h>

#include "orvo_hal_bus.h"
#include "orvo_hal_resources.h"
#include "toolbox/timers.h"

#define TAG "OrvoHalSpiConfig"

struct OrvoHalSpiRegs {
    int index;
};
static OrvoHalSpiRegs spi1_regs = {1};
// A const at namespace scope would be private to this file in C++; the extern declaration in the
// header is what lets other files link to it.
OrvoHalSpiRegs* const SPI1 = &spi1_regs;

OrvoHalSpiBus orvo_hal_spi_bus_1 = {SPI1, orvo_hal_spi_bus_1_event_callback, NULL};
// Exists between the bus's Init and Deinit events; Lock and Unlock need it.
OrvoMutex* orvo_hal_spi_bus_1_mutex = NULL;
// Positional values in the struct's order: bus, callback, miso, mosi, sck, cs. The NULL is
// therefore miso, which the handle callback never touches.
OrvoHalSpiBusHandle orvo_hal_spi_bus_handle_back_display = {
    &orvo_hal_spi_bus_1,
    orvo_hal_spi_bus_handle_back_display_event_callback,
    NULL,
    &gpio_back_display_spi_sdin,
    &gpio_back_display_spi_sclk,
    &gpio_back_display_cs,
};

// The clock idles high and data is sampled on its second edge, which is SPI mode 3. The values are
// already shifted into place, so apply_preset can OR them together. crc_poly is not written while
// crc_mode is 0.
const OrvoHalSpiBusCfg orvo_hal_spi_preset_back_display = {
    .mode = ORVO_HAL_SPI_MODE_MASTER,
    .transfer_dir = ORVO_HAL_SPI_DIRECTION_SIMPLEX_TX,
    .data_width = ORVO_HAL_SPI_DATAWIDTH_8BIT,
    .clk_polarity = ORVO_HAL_SPI_POLARITY_HIGH,
    .clk_phase = ORVO_HAL_SPI_PHASE_2EDGE,
    .nss_mode = ORVO_HAL_SPI_NSS_SOFT,
    .baud_prescaller = ORVO_HAL_SPI_BAUDRATEPRESCALER_2, // kernel clock / 2
    .bit_order = ORVO_HAL_SPI_MSB_FIRST,
    .crc_mode = ORVO_HAL_SPI_CRC_DISABLE,
    .crc_poly = 7,
};

namespace {

uint32_t rd(SimSpiReg reg) {
    return sim_spi1_read(reg);
}
void wr(SimSpiReg reg, uint32_t value) {
    sim_spi1_write(reg, value);
}

// Rewrites CFG1 and CFG2 whole, so nothing of an earlier handle's settings survives. It relies on
// the handle's Deactivate event having cleared SPE; otherwise it returns with the old settings in
// force.
void apply_preset(const OrvoHalSpiBusCfg* preset) {
    if(rd(SimSpiCR1) & SIM_SPI_CR1_SPE) return; // settings are locked while enabled
    // The CRC length takes the same code as the data width: 8-bit data has code 7, so an enabled
    // CRC would get 7 in its own field.
    const uint32_t crcsize = preset->crc_mode ? (preset->data_width << SIM_SPI_CFG1_CRCSIZE_SHIFT) : 0;
    wr(SimSpiCFG1, preset->baud_prescaller | preset->crc_mode | crcsize | preset->data_width);
    wr(SimSpiCFG2, preset->nss_mode | preset->clk_polarity | preset->clk_phase | preset->bit_order | preset->mode |
                       preset->transfer_dir);
    // SSI is cleared before it is conditionally set, so a preset without software select does not
    // inherit it. In master mode a low internal select would count as a mode fault.
    uint32_t cr1 = rd(SimSpiCR1) & ~(SIM_SPI_CR1_HDDIR | SIM_SPI_CR1_SSI);
    // Software slave select in master mode: hold the internal level high
    if(preset->nss_mode == ORVO_HAL_SPI_NSS_SOFT && preset->mode == ORVO_HAL_SPI_MODE_MASTER) cr1 |= SIM_SPI_CR1_SSI;
    wr(SimSpiCR1, cr1);
    if(preset->crc_mode) wr(SimSpiCRCPOLY, preset->crc_poly);
}

} // namespace

extern "C" void orvo_hal_spi_bus_1_event_callback(OrvoHalSpiBus* bus, OrvoHalSpiBusEvent event) {
    switch(event) {
    case OrvoHalSpiBusEventInit:
        orvo_hal_spi_bus_1_mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
        bus->current_handle = NULL;
        break;
    case OrvoHalSpiBusEventDeinit:
        orvo_mutex_free(orvo_hal_spi_bus_1_mutex);
        orvo_hal_spi_bus_1_mutex = NULL;
        break;
    case OrvoHalSpiBusEventLock:
        // Waits without limit for the current user to release the bus; any other outcome stops the
        // system.
        orvo_check(orvo_mutex_acquire(orvo_hal_spi_bus_1_mutex, OrvoWaitForever) == OrvoStatusOk);
        break;
    case OrvoHalSpiBusEventUnlock:
        orvo_check(orvo_mutex_release(orvo_hal_spi_bus_1_mutex) == OrvoStatusOk);
        break;
    case OrvoHalSpiBusEventActivate:
        orvo_hal_bus_enable(OrvoHalBusSPI1);
        break;
    case OrvoHalSpiBusEventDeactivate:
        orvo_hal_bus_disable(OrvoHalBusSPI1);
        break;
    }
}

// The preset is read on Activate alone, so it must be valid then. Callbacks with the two-argument
// handle signature wrap this function to supply it.
extern "C" void orvo_hal_spi_bus_handle_event_callback(OrvoHalSpiBusHandle* handle, OrvoHalSpiBusHandleEvent event,
                                                       const OrvoHalSpiBusCfg* preset) {
    switch(event) {
    case OrvoHalSpiBusHandleEventInit:
        // The high level is set before the pin becomes an output, so the device is not selected
        // for a moment during set-up.
        orvo_hal_gpio_write(handle->cs, true);
        orvo_hal_gpio_init(handle->cs, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
        orvo_hal_gpio_init_ex(handle->mosi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn5SPI1);
        orvo_hal_gpio_init_ex(handle->sck, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn5SPI1);
        break;
    case OrvoHalSpiBusHandleEventDeinit:
        orvo_hal_gpio_write(handle->cs, true);
        orvo_hal_gpio_init(handle->cs, GpioModeAnalog, GpioPullUp, GpioSpeedLow);
        break;
    case OrvoHalSpiBusHandleEventActivate:
        apply_preset(preset);
        // CSTART takes effect only on an enabled controller, so SPE goes first. Chip select falls
        // last, when the clock line already rests at its idle level.
        wr(SimSpiCR1, rd(SimSpiCR1) | SIM_SPI_CR1_SPE);
        if(preset->mode == ORVO_HAL_SPI_MODE_MASTER) wr(SimSpiCR1, rd(SimSpiCR1) | SIM_SPI_CR1_CSTART);
        orvo_hal_gpio_write(handle->cs, false);
        break;
    case OrvoHalSpiBusHandleEventDeactivate:
        // Deselects the device before the controller stops driving the clock, so it cannot take a
        // change on that line for data.
        orvo_hal_gpio_write(handle->cs, true);
        wr(SimSpiCR1, rd(SimSpiCR1) & ~SIM_SPI_CR1_SPE);
        break;
    }
}

extern "C" void orvo_hal_spi_bus_handle_back_display_event_callback(OrvoHalSpiBusHandle* handle,
                                                                    OrvoHalSpiBusHandleEvent event) {
    orvo_hal_spi_bus_handle_event_callback(handle, event, &orvo_hal_spi_preset_back_display);
}

extern "C" void orvo_hal_spi_bus_init(OrvoHalSpiBus* bus) {
    orvo_check(bus);
    bus->callback(bus, OrvoHalSpiBusEventInit);
}

extern "C" void orvo_hal_spi_bus_handle_init(OrvoHalSpiBusHandle* handle) {
    orvo_check(handle);
    handle->callback(handle, OrvoHalSpiBusHandleEventInit);
}

// Must run before the first acquire, which takes the mutex created here. The controller itself
// stays off until then.
extern "C" void orvo_hal_spi_config_init_early(void) {
    orvo_hal_spi_bus_init(&orvo_hal_spi_bus_1);
    orvo_hal_spi_bus_handle_init(&orvo_hal_spi_bus_handle_back_display);
}

extern "C" void orvo_hal_spi_config_init(void) {
    ORVO_LOG_I(TAG, "Init OK");
}

extern "C" void orvo_hal_spi_acquire(OrvoHalSpiBusHandle* handle) {
    orvo_check(handle);
    OrvoHalSpiBus* bus = handle->bus;
    bus->callback(bus, OrvoHalSpiBusEventLock);
    // The controller must be on before the handle's Activate event writes its registers.
    bus->callback(bus, OrvoHalSpiBusEventActivate);
    // Release clears this field before unlocking, so a handle found here means the bus was left in
    // mid-use.
    orvo_check(bus->current_handle == NULL);
    bus->current_handle = handle;
    handle->callback(handle, OrvoHalSpiBusHandleEventActivate);
}

extern "C" void orvo_hal_spi_release(OrvoHalSpiBusHandle* handle) {
    orvo_check(handle);
    OrvoHalSpiBus* bus = handle->bus;
    orvo_check(bus->current_handle == handle);
    handle->callback(handle, OrvoHalSpiBusHandleEventDeactivate);
    // Cleared while the mutex is still held; the next thread to acquire would otherwise fail the
    // NULL check.
    bus->current_handle = NULL;
    bus->callback(bus, OrvoHalSpiBusEventDeactivate);
    bus->callback(bus, OrvoHalSpiBusEventUnlock);
}

// Needs a handle that is currently acquired, and at least one byte. The millisecond value is
// multiplied by 1000 in 32 bits, so 100 becomes 100000 and the largest value that fits is 4294967.
// After a false return part of the data may have gone out, and the handle is still acquired and
// has to be released.
extern "C" bool orvo_hal_spi_bus_tx(OrvoHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout) {
    orvo_check(handle);
    orvo_check(handle->bus->current_handle == handle);
    orvo_check(buffer);
    orvo_check(size);
    // A controller that stops moving bytes must not hang its caller: the time-out bounds the call
    PreciseTimer timer = precise_timer_create(timeout * 1000u);
    // A controller ready for data takes the whole block in one transfer; otherwise byte by byte as
    // it becomes ready, within the time-out.
    const bool block = (rd(SimSpiSR) & SIM_SPI_SR_TXP) && sim_spi1_write_block(buffer, size);
    // Skipped when the block transfer took everything; a refused block is sent from its first byte
    // here.
    for(size_t i = 0; !block && i < size; i++) {
        // The timer is looked at only while waiting, so bytes that are accepted at once are never
        // cut short by it.
        while(!(rd(SimSpiSR) & SIM_SPI_SR_TXP)) {
            if(precise_timer_is_expired(timer)) return false;
        }
        wr(SimSpiTXDR, buffer[i]);
    }
    // TXP only means there is room for more data. Waiting for TXC lets the last byte leave the
    // controller before the caller can release the handle and raise chip select.
    while(!(rd(SimSpiSR) & SIM_SPI_SR_TXC)) {
        if(precise_timer_is_expired(timer)) return false;
    }
    // Received data is never read, so an overrun flag is cleared here and not carried into the
    // next transfer.
    wr(SimSpiIFCR, SIM_SPI_SR_OVR);
    return true;
}
