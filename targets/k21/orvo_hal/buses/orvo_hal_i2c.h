// I2C buses: a bus owns the controller and a mutex; a handle is one device's use of the bus.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <core/mutex.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The I2C controller's registers. */
typedef struct OrvoHalI2cRegs OrvoHalI2cRegs;
extern OrvoHalI2cRegs* const I2C1;

typedef enum : uint8_t {
    OrvoHalI2cBusEventInit = 0,
    OrvoHalI2cBusEventDeinit = 1,
    OrvoHalI2cBusEventLock = 2,
    OrvoHalI2cBusEventUnlock = 3,
    OrvoHalI2cBusEventActivate = 4,
    OrvoHalI2cBusEventDeactivate = 5,
} OrvoHalI2cBusEvent;

typedef enum : uint8_t {
    OrvoHalI2cBusHandleEventActivate = 0,
    OrvoHalI2cBusHandleEventDeactivate = 1,
} OrvoHalI2cBusHandleEvent;

typedef struct OrvoHalI2cBus OrvoHalI2cBus;
typedef struct OrvoHalI2cBusHandle OrvoHalI2cBusHandle;

typedef void (*OrvoHalI2cBusEventCallback)(OrvoHalI2cBus* bus, OrvoHalI2cBusEvent event);
typedef void (*OrvoHalI2cBusHandleEventCallback)(OrvoHalI2cBusHandle* handle, OrvoHalI2cBusHandleEvent event);

struct OrvoHalI2cBus {
    OrvoHalI2cRegs* i2c;
    OrvoHalI2cBusHandle* current_handle; /**< NULL when free */
    OrvoHalI2cBusEventCallback callback;
};

struct OrvoHalI2cBusHandle {
    OrvoHalI2cBus* bus;
    OrvoHalI2cBusHandleEventCallback callback;
};

/** How a transaction begins. */
typedef enum : uint8_t {
    OrvoHalI2cBeginStart = 0, /**< START; waits for the bus to be idle */
    OrvoHalI2cBeginRestart = 1, /**< repeated START */
    OrvoHalI2cBeginResume = 2, /**< continue without a START */
} OrvoHalI2cBegin;

/** How a transaction ends. */
typedef enum : uint8_t {
    OrvoHalI2cEndStop = 0, /**< STOP after the last byte */
    OrvoHalI2cEndAwaitRestart = 1, /**< no STOP: the next transaction begins with Restart */
    OrvoHalI2cEndPause = 2, /**< no STOP: the next transaction resumes */
} OrvoHalI2cEnd;

extern OrvoHalI2cBus orvo_hal_i2c_bus_1;
extern OrvoMutex* orvo_hal_i2c_bus_1_mutex;
/** The only handle of bus 1, shared by the charger and the light sensor. */
extern OrvoHalI2cBusHandle orvo_hal_i2c_handle_1;

void orvo_hal_i2c_bus_1_event(OrvoHalI2cBus* bus, OrvoHalI2cBusEvent event);
void orvo_hal_i2c_bus_handle_1_event(OrvoHalI2cBusHandle* handle, OrvoHalI2cBusHandleEvent event);

void orvo_hal_i2c_init_early(void);
void orvo_hal_i2c_deinit_early(void);
void orvo_hal_i2c_init(void);

/** Locks the bus (waiting as long as needed) and activates the handle. */
void orvo_hal_i2c_acquire(OrvoHalI2cBusHandle* handle);
void orvo_hal_i2c_release(OrvoHalI2cBusHandle* handle);

/** One transaction; the whole call is bounded by timeout_ms. Addresses are the 8-bit form. */
bool orvo_hal_i2c_rx_ext(OrvoHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data, size_t size,
                         OrvoHalI2cBegin begin, OrvoHalI2cEnd end, uint32_t timeout_ms);
bool orvo_hal_i2c_tx_ext(OrvoHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data, size_t size,
                         OrvoHalI2cBegin begin, OrvoHalI2cEnd end, uint32_t timeout_ms);

bool orvo_hal_i2c_tx(OrvoHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size, uint32_t timeout_ms);
/** A write, then (if it succeeded) a read, each with START and STOP and its own time-out. */
bool orvo_hal_i2c_trx(OrvoHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                      uint8_t* rx_data, size_t rx_size, uint32_t timeout_ms);

bool orvo_hal_i2c_read_reg_8(OrvoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t* data,
                             uint32_t timeout);
bool orvo_hal_i2c_read_mem(OrvoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr, uint8_t* data, size_t len,
                           uint32_t timeout);
bool orvo_hal_i2c_write_reg_8(OrvoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t data,
                              uint32_t timeout);
bool orvo_hal_i2c_write_reg_16(OrvoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint16_t data,
                               uint32_t timeout);

#ifdef __cplusplus
}
#endif
