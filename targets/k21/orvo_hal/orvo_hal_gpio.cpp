/*
 * Sets up pins through the port registers and passes edges on the EXTI lines to callbacks.
 * Initialising a pin in an interrupt mode routes its line and selects the edges but does not
 * unmask it; adding a callback fills the slot and unmasks the line, and the handler then finds the
 * slot by line number. Slots are indexed by pin number alone, so pins with the same number on
 * different ports compete for one. The registers hold bits of several pins, so they are changed
 * inside critical sections.
 */
#include "orvo_hal_gpio.h"

#include <core/check.h>
#include <core/critical.h>

#include <initializer_list>

#include "orvo_hal_regs_internal.h"

const GpioPort gpio_ports[SIM_GPIO_PORT_COUNT] = {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}};

namespace {

volatile GpioInterrupt gpio_interrupt[16];

bool is_valid_port(const GpioPort* port) {
    return port >= &gpio_ports[0] && port < &gpio_ports[SIM_GPIO_PORT_COUNT];
}

void validate(const GpioPin* gpio) {
    // Exactly one bit must be set: 0x0030 & 0x002F leaves 0x0020, so a mask of two pins is
    // refused.
    if(!gpio || !is_valid_port(gpio->port) || gpio->pin == 0 || (gpio->pin & (gpio->pin - 1)) != 0) {
        orvo_crash("Invalid argument");
    }
}

SimReg port_reg(const GpioPin* gpio, SimGpioReg reg) {
    return SIM_GPIO_REG(gpio->port->index, reg);
}

// Each routing register holds four 8-bit port numbers: pin 6 is in the second register, shifted by
// 16.
uint32_t exti_route(uint32_t pin_num) {
    return (ORVO_REG_READ((SimReg)(SIM_EXTI_EXTICR1 + pin_num / 4)) >> ((pin_num % 4) * 8)) & 0xFFu;
}

} // namespace

extern "C" uint8_t orvo_hal_gpio_get_pin_num(const GpioPin* gpio) {
    // Counts the zeros below the pin's bit, so 0x0020 gives 5. The mask must not be 0, for which
    // the builtin has no defined result.
    return (uint8_t)__builtin_ctz(gpio->pin);
}

// A bad pin, pull or mode stops the system before any register is touched. A speed above the
// highest one only leaves the speed field as it was.
extern "C" void orvo_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed,
                                      GpioAltFn alt_fn) {
    validate(gpio);
    if(pull > GpioPullDown) orvo_crash("Incorrect GpioPull");
    if(mode > GpioModeEventRiseFall) orvo_crash("Incorrect GpioMode");

    const uint32_t pin_num = orvo_hal_gpio_get_pin_num(gpio);
    const uint32_t port = gpio->port->index;
    const uint32_t bit = gpio->pin;
    // Mask of the pin's two-bit field, used for speed, pull and mode alike: pin 6 gives 0x3000.
    const uint32_t two = 3u << (pin_num * 2);

    ORVO_CRITICAL_ENTER();
    // 1. Speed
    if(speed <= GpioSpeedVeryHigh)
        ORVO_REG_MODIFY(port_reg(gpio, SimGpioOSPEEDR), two, (uint32_t)speed << (pin_num * 2));

    // 2. Pull, mirrored into the standby pull registers of the port
    ORVO_REG_MODIFY(port_reg(gpio, SimGpioPUPDR), two, (uint32_t)pull << (pin_num * 2));
    const SimReg pucr = (SimReg)(SIM_PWR_PUCR_FIRST + port);
    const SimReg pdcr = (SimReg)(SIM_PWR_PDCR_FIRST + port);
    switch(pull) {
    case GpioPullUp:
        // Setting one direction always clears the other, so the standby registers never ask for
        // both pulls on this pin.
        ORVO_REG_SET(pucr, bit);
        ORVO_REG_CLEAR(pdcr, bit);
        break;
    case GpioPullDown:
        ORVO_REG_CLEAR(pucr, bit);
        ORVO_REG_SET(pdcr, bit);
        break;
    default:
        ORVO_REG_CLEAR(pucr, bit);
        ORVO_REG_CLEAR(pdcr, bit);
        break;
    }

    if(mode >= GpioModeInterruptRise) {
        // 3. Interrupt and event modes: input, EXTI line routed here, triggers exactly per mode
        const bool is_event = mode >= GpioModeEventRise;
        // Relies on the enum order: three interrupt modes followed by three event modes, each as
        // rise, fall, both.
        const uint32_t edge = (mode - GpioModeInterruptRise) % 3; // 0 rise, 1 fall, 2 both
        const bool rise = edge == 0 || edge == 2;
        const bool fall = edge == 1 || edge == 2;
        ORVO_REG_MODIFY(port_reg(gpio, SimGpioMODER), two, SIM_GPIO_MODE_INPUT << (pin_num * 2));
        const SimReg cr = (SimReg)(SIM_EXTI_EXTICR1 + pin_num / 4);
        ORVO_REG_MODIFY(cr, 0xFFu << ((pin_num % 4) * 8), port << ((pin_num % 4) * 8));
        // The unused edge is cleared as well, so a trigger from an earlier mode does not remain.
        ORVO_REG_MODIFY(SIM_EXTI_RTSR1, bit, rise ? bit : 0);
        ORVO_REG_MODIFY(SIM_EXTI_FTSR1, bit, fall ? bit : 0);
        ORVO_REG_MODIFY(SIM_EXTI_EMR1, bit, is_event ? bit : 0);
    } else {
        // 4. Other modes: release the EXTI line if it served this port
        if(exti_route(pin_num) == port && (ORVO_REG_READ(SIM_EXTI_IMR1) & bit)) {
            ORVO_REG_CLEAR(SIM_EXTI_IMR1, bit);
            ORVO_REG_WRITE(SIM_EXTI_RPR1, bit);
            ORVO_REG_WRITE(SIM_EXTI_FPR1, bit);
            ORVO_REG_CLEAR(SIM_EXTI_RTSR1, bit);
            ORVO_REG_CLEAR(SIM_EXTI_FTSR1, bit);
        }
        if(mode == GpioModeAltFunctionPushPull || mode == GpioModeAltFunctionOpenDrain) {
            // Four bits per pin, eight pins per register: pin 10 uses the high register with a
            // shift of 8.
            const SimGpioReg afr = pin_num < 8 ? SimGpioAFRL : SimGpioAFRH;
            const uint32_t shift = (pin_num % 8) * 4;
            ORVO_REG_MODIFY(port_reg(gpio, afr), 0xFu << shift, ((uint32_t)alt_fn & 0xFu) << shift);
        }
        const bool open_drain = mode == GpioModeOutputOpenDrain || mode == GpioModeAltFunctionOpenDrain;
        ORVO_REG_MODIFY(port_reg(gpio, SimGpioOTYPER), bit, open_drain ? bit : 0);
        uint32_t moder = SIM_GPIO_MODE_INPUT;
        switch(mode) {
        case GpioModeOutputPushPull:
        case GpioModeOutputOpenDrain:
            moder = SIM_GPIO_MODE_OUTPUT;
            break;
        case GpioModeAltFunctionPushPull:
        case GpioModeAltFunctionOpenDrain:
            moder = SIM_GPIO_MODE_ALTERNATE;
            break;
        case GpioModeAnalog:
            moder = SIM_GPIO_MODE_ANALOG;
            break;
        default:
            break;
        }
        // The mode goes last, so the pin switches over with its pull, function number and output
        // type already set.
        ORVO_REG_MODIFY(port_reg(gpio, SimGpioMODER), two, moder << (pin_num * 2));
    }
    ORVO_CRITICAL_EXIT();
}

extern "C" void orvo_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    // The alternate modes need a function number, which this call cannot supply; they go through
    // the extended one.
    orvo_check(mode != GpioModeAltFunctionPushPull && mode != GpioModeAltFunctionOpenDrain);
    orvo_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

extern "C" void orvo_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    orvo_hal_gpio_init(gpio, mode, GpioPullNo, GpioSpeedLow);
}

extern "C" void orvo_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx) {
    orvo_check(gpio);
    orvo_check(cb);
    ORVO_CRITICAL_ENTER();
    const uint8_t pin_num = orvo_hal_gpio_get_pin_num(gpio);
    // A taken slot stops the system, so the old callback has to be removed before another is added
    // for that pin number.
    orvo_check(gpio_interrupt[pin_num].callback == NULL);
    gpio_interrupt[pin_num].callback = cb;
    gpio_interrupt[pin_num].context = ctx;
    // The slot must be visible in memory before the line is unmasked, or the handler could run and
    // find it empty.
    ORVO_HAL_BARRIER();
    // Edges latched before this callback existed (while the line was masked) are not its own
    ORVO_REG_WRITE(SIM_EXTI_RPR1, gpio->pin);
    ORVO_REG_WRITE(SIM_EXTI_FPR1, gpio->pin);
    ORVO_REG_SET(SIM_EXTI_IMR1, gpio->pin);
    ORVO_CRITICAL_EXIT();
}

extern "C" void orvo_hal_gpio_remove_int_callback(const GpioPin* gpio) {
    orvo_check(gpio);
    ORVO_CRITICAL_ENTER();
    const uint8_t pin_num = orvo_hal_gpio_get_pin_num(gpio);
    // Line off first, then the slot: the handler never sees a half-cleared slot
    ORVO_REG_CLEAR(SIM_EXTI_IMR1, gpio->pin);
    ORVO_REG_WRITE(SIM_EXTI_RPR1, gpio->pin);
    ORVO_REG_WRITE(SIM_EXTI_FPR1, gpio->pin);
    ORVO_HAL_BARRIER();
    gpio_interrupt[pin_num].callback = NULL;
    gpio_interrupt[pin_num].context = NULL;
    ORVO_CRITICAL_EXIT();
}

extern "C" void orvo_hal_gpio_enable_int_callback(const GpioPin* gpio) {
    orvo_check(gpio);
    ORVO_CRITICAL_ENTER();
    // Leaves the slot and the latched edges alone, so an edge pending on the line is delivered
    // once it is unmasked.
    ORVO_REG_SET(SIM_EXTI_IMR1, gpio->pin);
    ORVO_CRITICAL_EXIT();
}

extern "C" void orvo_hal_gpio_disable_int_callback(const GpioPin* gpio) {
    orvo_check(gpio);
    ORVO_CRITICAL_ENTER();
    ORVO_REG_CLEAR(SIM_EXTI_IMR1, gpio->pin);
    // Edges latched up to now are discarded, so enabling the line later does not report them.
    ORVO_REG_WRITE(SIM_EXTI_RPR1, gpio->pin);
    ORVO_REG_WRITE(SIM_EXTI_FPR1, gpio->pin);
    ORVO_CRITICAL_EXIT();
}

extern "C" void orvo_hal_gpio_exti_handler(uint32_t line) {
    const uint32_t bit = 1u << line;
    // Rising and falling edges are latched separately. When both are pending, the callback runs
    // twice.
    for(SimReg pending : {SIM_EXTI_RPR1, SIM_EXTI_FPR1}) {
        if(ORVO_REG_READ(pending) & bit) {
            GpioExtiCallback cb = gpio_interrupt[line].callback;
            void* ctx = gpio_interrupt[line].context;
            if(cb) cb(ctx);
            // Acknowledged even if the slot is empty, since a flag left pending would raise the
            // interrupt again.
            ORVO_REG_WRITE(pending, bit);
        }
    }
}
