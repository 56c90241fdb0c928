// SPI buses: a bus owns the controller and a mutex; a handle is one device's use of the bus with
// its pins and settings. Transmit only (the board's one SPI device is write-only).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <core/mutex.h>

#include "orvo_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OrvoHalSpiRegs OrvoHalSpiRegs;
extern OrvoHalSpiRegs* const SPI1;

typedef enum : uint8_t {
    OrvoHalSpiBusEventInit = 0,
    OrvoHalSpiBusEventDeinit = 1,
    OrvoHalSpiBusEventLock = 2,
    OrvoHalSpiBusEventUnlock = 3,
    OrvoHalSpiBusEventActivate = 4,
    OrvoHalSpiBusEventDeactivate = 5,
} OrvoHalSpiBusEvent;

typedef enum : uint8_t {
    OrvoHalSpiBusHandleEventInit = 0,
    OrvoHalSpiBusHandleEventDeinit = 1,
    OrvoHalSpiBusHandleEventActivate = 2,
    OrvoHalSpiBusHandleEventDeactivate = 3,
} OrvoHalSpiBusHandleEvent;

typedef struct OrvoHalSpiBus OrvoHalSpiBus;
typedef struct OrvoHalSpiBusHandle OrvoHalSpiBusHandle;
typedef void (*OrvoHalSpiBusEventCallback)(OrvoHalSpiBus* bus, OrvoHalSpiBusEvent event);
typedef void (*OrvoHalSpiBusHandleEventCallback)(OrvoHalSpiBusHandle* handle, OrvoHalSpiBusHandleEvent event);

struct OrvoHalSpiBus {
    OrvoHalSpiRegs* spi;
    OrvoHalSpiBusEventCallback callback;
    OrvoHalSpiBusHandle* current_handle;
};

struct OrvoHalSpiBusHandle {
    OrvoHalSpiBus* bus;
    OrvoHalSpiBusHandleEventCallback callback;
    const GpioPin* miso; /**< NULL where the device has no such line */
    const GpioPin* mosi;
    const GpioPin* sck;
    const GpioPin* cs;
};

/** Each field holds the SPI controller's field value (already in position). */
typedef struct {
    uint32_t mode;
    uint32_t transfer_dir;
    uint32_t data_width;
    uint32_t clk_polarity;
    uint32_t clk_phase;
    uint32_t nss_mode;
    uint32_t baud_prescaller;
    uint32_t bit_order;
    uint32_t crc_mode;
    uint32_t crc_poly;
} OrvoHalSpiBusCfg;

// Field values of the settings
#define ORVO_HAL_SPI_MODE_MASTER (1u << 22)
#define ORVO_HAL_SPI_DIRECTION_SIMPLEX_TX (1u << 17)
#define ORVO_HAL_SPI_DATAWIDTH_8BIT 7u
#define ORVO_HAL_SPI_POLARITY_HIGH (1u << 25)
#define ORVO_HAL_SPI_PHASE_2EDGE (1u << 24)
#define ORVO_HAL_SPI_NSS_SOFT (1u << 26)
#define ORVO_HAL_SPI_BAUDRATEPRESCALER_2 0u
#define ORVO_HAL_SPI_MSB_FIRST 0u
#define ORVO_HAL_SPI_CRC_DISABLE 0u
#define ORVO_HAL_SPI_CRC_ENABLE (1u << 22)

extern OrvoHalSpiBus orvo_hal_spi_bus_1;
extern OrvoMutex* orvo_hal_spi_bus_1_mutex;
extern OrvoHalSpiBusHandle orvo_hal_spi_bus_handle_back_display;
extern const OrvoHalSpiBusCfg orvo_hal_spi_preset_back_display;

void orvo_hal_spi_bus_1_event_callback(OrvoHalSpiBus* bus, OrvoHalSpiBusEvent event);
void orvo_hal_spi_bus_handle_back_display_event_callback(OrvoHalSpiBusHandle* handle, OrvoHalSpiBusHandleEvent event);
/** The generic handle behaviour with a preset. */
void orvo_hal_spi_bus_handle_event_callback(OrvoHalSpiBusHandle* handle, OrvoHalSpiBusHandleEvent event,
                                            const OrvoHalSpiBusCfg* preset);

void orvo_hal_spi_bus_init(OrvoHalSpiBus* bus);
void orvo_hal_spi_bus_handle_init(OrvoHalSpiBusHandle* handle);
void orvo_hal_spi_config_init_early(void);
void orvo_hal_spi_config_init(void);

void orvo_hal_spi_acquire(OrvoHalSpiBusHandle* handle);
void orvo_hal_spi_release(OrvoHalSpiBusHandle* handle);

/** Writes size bytes. The transfer is bounded by timeout_ms (milliseconds); false when the
 * controller stops accepting bytes or never completes within it. */
bool orvo_hal_spi_bus_tx(OrvoHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout);

#ifdef __cplusplus
}
#endif
