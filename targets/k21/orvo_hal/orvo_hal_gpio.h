// Pins: configuration, external-interrupt callbacks.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <sim_regs.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A GPIO port's registers (GPIOA .. GPIOJ). */
typedef struct {
    // The inline accessors below hand this to SIM_GPIO_REG to select the port's registers, so it
    // has to match the port's position in gpio_ports.
    uint32_t index; /**< 0 = A .. 9 = J */
} GpioPort;

// A port is identified by its address in this table, not by its index. A separate GpioPort holding
// the valid index 3 is still refused by init as an invalid argument, so build pins from the GPIOx
// macros.
extern const GpioPort gpio_ports[SIM_GPIO_PORT_COUNT];
#define GPIOA (&gpio_ports[0])
#define GPIOB (&gpio_ports[1])
#define GPIOC (&gpio_ports[2])
#define GPIOD (&gpio_ports[3])
#define GPIOE (&gpio_ports[4])
#define GPIOF (&gpio_ports[5])
#define GPIOG (&gpio_ports[6])
#define GPIOH (&gpio_ports[7])
#define GPIOI (&gpio_ports[8])
#define GPIOJ (&gpio_ports[9])

typedef struct {
    const GpioPort* port;
    uint16_t pin; /**< mask with exactly one bit set */
} GpioPin;

// Values 6-8 are the interrupt modes and 9-11 the event modes. Both groups leave the pin an input
// in the port's mode register and differ in the EXTI registers. A value past 11 stops the system
// in init.
typedef enum : uint8_t {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
    GpioModeAltFunctionPushPull = 3,
    GpioModeAltFunctionOpenDrain = 4,
    GpioModeAnalog = 5,
    GpioModeInterruptRise = 6,
    GpioModeInterruptFall = 7,
    GpioModeInterruptRiseFall = 8,
    GpioModeEventRise = 9,
    GpioModeEventFall = 10,
    GpioModeEventRiseFall = 11,
} GpioMode;

// Init also mirrors the choice into the standby pull registers, setting the bit for one direction
// and clearing the other. The value 3 stops the system.
typedef enum : uint8_t {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

// Fills a two-bit field per pin. A value above 3 is not an error: init then keeps the speed the
// pin already had.
typedef enum : uint8_t {
    GpioSpeedLow = 0,
    GpioSpeedMedium = 1,
    GpioSpeedHigh = 2,
    GpioSpeedVeryHigh = 3,
} GpioSpeed;

/** Alternate-function numbers of the data sheet, one per (number, peripheral) pair. */
typedef enum : uint8_t {
    // Many enumerators share a value on purpose, because the register stores just the four-bit
    // number. The peripheral in the name shows which pairing the caller means and has no effect at
    // run time.
    GpioAltFn0RTC_50HZ = 0,
    GpioAltFn0MCO = 0,
    GpioAltFn0SWJ = 0,
    GpioAltFn0TRACE = 0,
    GpioAltFn0LPTIM1 = 0,
    GpioAltFn0CSLEEP = 0,
    GpioAltFn0CSTOP = 0,
    GpioAltFn0CRS = 0,
    GpioAltFn0SRDSTOP = 0,
    GpioAltFn1TIM1 = 1,
    GpioAltFn1TIM2 = 1,
    GpioAltFn1TIM5 = 1,
    GpioAltFn1TIM8 = 1,
    GpioAltFn1LPTIM1 = 1,
    GpioAltFn1IR = 1,
    GpioAltFn2TIM1 = 2,
    GpioAltFn2TIM2 = 2,
    GpioAltFn2TIM3 = 2,
    GpioAltFn2TIM4 = 2,
    GpioAltFn2TIM5 = 2,
    GpioAltFn2LPTIM1 = 2,
    GpioAltFn2LPTIM2 = 2,
    GpioAltFn2LPTIM3 = 2,
    GpioAltFn2I2C5 = 2,
    GpioAltFn2I2C6 = 2,
    GpioAltFn2GFXTIM = 2,
    GpioAltFn3I2C4 = 3,
    GpioAltFn3OCTOSPI1 = 3,
    GpioAltFn3SAI1 = 3,
    GpioAltFn3SPI2 = 3,
    GpioAltFn3TIM1 = 3,
    GpioAltFn3TIM8 = 3,
    GpioAltFn3TIM8_COMP1 = 3,
    GpioAltFn3TIM8_COMP2 = 3,
    GpioAltFn3TIM1_COMP1 = 3,
    GpioAltFn3TIM1_COMP2 = 3,
    GpioAltFn3USART2 = 3,
    GpioAltFn3ADF1 = 3,
    GpioAltFn3USB_HS = 3,
    GpioAltFn4I2C1 = 4,
    GpioAltFn4I2C2 = 4,
    GpioAltFn4I2C3 = 4,
    GpioAltFn4I2C4 = 4,
    GpioAltFn4PSSI = 4,
    GpioAltFn4DCMI = 4,
    GpioAltFn4LPTIM3 = 4,
    GpioAltFn4I2C5 = 4,
    GpioAltFn5I2C4 = 5,
    GpioAltFn5OCTOSPI1 = 5,
    GpioAltFn5OCTOSPI2 = 5,
    GpioAltFn5SPI1 = 5,
    GpioAltFn5SPI2 = 5,
    GpioAltFn5SPI3 = 5,
    GpioAltFn5DCMI = 5,
    GpioAltFn5MDF1 = 5,
    GpioAltFn5PSSI = 5,
    GpioAltFn5GFXTIM = 5,
    GpioAltFn6OCTOSPI1 = 6,
    GpioAltFn6OCTOSPI2 = 6,
    GpioAltFn6MDF1 = 6,
    GpioAltFn6SPI3 = 6,
    GpioAltFn6I2C3 = 6,
    GpioAltFn7USART1 = 7,
    GpioAltFn7USART2 = 7,
    GpioAltFn7USART3 = 7,
    GpioAltFn7USART6 = 7,
    GpioAltFn7LTDC = 7,
    GpioAltFn8LPUART1 = 8,
    GpioAltFn8UART4 = 8,
    GpioAltFn8UART5 = 8,
    GpioAltFn8SDMMC1 = 8,
    GpioAltFn8SDMMC2 = 8,
    GpioAltFn8LTDC = 8,
    GpioAltFn8HSPI1 = 8,
    GpioAltFn9FDCAN1 = 9,
    GpioAltFn9TSC = 9,
    GpioAltFn10DCMI = 10,
    GpioAltFn10PSSI = 10,
    GpioAltFn10USB = 10,
    GpioAltFn10OCTOSPI1 = 10,
    GpioAltFn10OCTOSPI2 = 10,
    GpioAltFn10CRS = 10,
    GpioAltFn10USB_HS = 10,
    GpioAltFn10DSI = 10,
    GpioAltFn10GFXTIM = 10,
    GpioAltFn11UCPD1 = 11,
    GpioAltFn11SDMMC2 = 11,
    GpioAltFn11LPGPIO1 = 11,
    GpioAltFn11FMC = 11,
    GpioAltFn11DSI = 11,
    GpioAltFn11GFXTIM = 11,
    GpioAltFn12COMP1 = 12,
    GpioAltFn12COMP2 = 12,
    GpioAltFn12FMC = 12,
    GpioAltFn12TIM1_COMP1 = 12,
    GpioAltFn12TIM1_COMP2 = 12,
    GpioAltFn12TIM8_COMP2 = 12,
    GpioAltFn12SDMMC1 = 12,
    GpioAltFn12SDMMC2 = 12,
    GpioAltFn13SAI1 = 13,
    GpioAltFn13SAI2 = 13,
    GpioAltFn13LPTIM4 = 13,
    GpioAltFn13LPTIM2 = 13,
    GpioAltFn13GFXTIM = 13,
    GpioAltFn14LPTIM2 = 14,
    GpioAltFn14LPTIM3 = 14,
    GpioAltFn14TIM2 = 14,
    GpioAltFn14TIM15 = 14,
    GpioAltFn14TIM15_COMP1 = 14,
    GpioAltFn14TIM16 = 14,
    GpioAltFn14TIM16_COMP1 = 14,
    GpioAltFn14TIM17 = 14,
    GpioAltFn14TIM17_COMP1 = 14,
    GpioAltFn14FMC = 14,
    GpioAltFn15EVENTOUT = 15,
    // One past the four-bit range 0-15, so it cannot be mistaken for a real function number. It is
    // for modes that use no alternate function.
    GpioAltFnUnused = 16,
} GpioAltFn;

/** Runs in interrupt context. */
typedef void (*GpioExtiCallback)(void* context);

// Holds the context as a bare pointer, so the object behind it must outlive the registration.
typedef struct {
    GpioExtiCallback callback;
    void* context;
} GpioInterrupt;

// Repeating the call on a configured pin replaces mode, pull and triggers. Invalid arguments stop
// the system instead of returning an error.
void orvo_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn);
/** Not for alternate-function modes. */
void orvo_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);
// Switching modes drops triggers the new mode does not use: going from rise-and-fall to rise alone
// clears the falling trigger.
void orvo_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);

/** Registers the pin number's callback and unmasks its EXTI line. One callback per pin number. */
void orvo_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx);
/** Masks the line, clears its pending edges and frees the pin number's slot for a new callback. */
void orvo_hal_gpio_remove_int_callback(const GpioPin* gpio);
// Unmasks the line for the callback already registered, which keeps its slot while the line is
// disabled.
void orvo_hal_gpio_enable_int_callback(const GpioPin* gpio);
// Masks the line and clears edges already pending, but keeps the callback. Edges arriving while
// masked are still latched, so a second call just before enabling discards them.
void orvo_hal_gpio_disable_int_callback(const GpioPin* gpio);

/** Number (0-15) of the lowest set bit of the pin mask. */
uint8_t orvo_hal_gpio_get_pin_num(const GpioPin* gpio);

/** EXTI line n's handler (lines 0-15): calls the callback once per pending edge. */
void orvo_hal_gpio_exti_handler(uint32_t line);

/** Output latch through the bit-set/reset register; input level from the input register. */
static inline void orvo_hal_gpio_write(const GpioPin* gpio, bool state) {
    // The low half of the register sets pins and the high half resets them, so one write changes
    // this pin without a read-modify-write that could disturb its neighbours. For pin 9, true
    // writes 0x200 and false writes 0x02000000. The cast comes before the shift because pin 15's
    // mask moved up 16 bits would overflow a signed int.
    sim_reg_write(SIM_GPIO_REG(gpio->port->index, SimGpioBSRR), state ? gpio->pin : (uint32_t)gpio->pin << 16);
}
static inline bool orvo_hal_gpio_read(const GpioPin* gpio) {
    // Reads the level on the pin, not the output latch, so a released open-drain output reads low
    // while something else holds it low.
    return (sim_reg_read(SIM_GPIO_REG(gpio->port->index, SimGpioIDR)) & gpio->pin) != 0;
}

#ifdef __cplusplus
}
#endif
