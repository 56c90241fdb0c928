// Serial ports: configuration, blocking transmit, interrupt and DMA reception, DMA transmission,
// automatic baud-rate detection. A port is used through the handle serial control hands out.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "orvo_hal_gpio.h"
#include "orvo_hal_interrupt.h"

#ifdef __cplusplus
extern "C" {
#endif

// The values index orvo_hal_serial and orvo_hal_serial_resources, so they must stay gapless from 0
// with the Max entry last. The byte-wide type can still hold 6 and above, so an id needs a range
// check before it is used as an index.
typedef enum : uint8_t {
    OrvoHalSerialIdUsart1 = 0,
    OrvoHalSerialIdUsart2 = 1,
    OrvoHalSerialIdUsart3 = 2,
    OrvoHalSerialIdUart4 = 3,
    OrvoHalSerialIdUart5 = 4,
    OrvoHalSerialIdUsart6 = 5,
    OrvoHalSerialIdMax = 6, /**< also: no port */
} OrvoHalSerialId;

// in_use says that serial control has handed the port out, not that the port is initialised: the
// port carrying the log is initialised while its flag is false.
typedef struct {
    OrvoHalSerialId id;
    bool in_use;
} OrvoHalSerialHandle;

/** A U(S)ART controller's registers. */
typedef struct OrvoHalUsartRegs OrvoHalUsartRegs;
extern OrvoHalUsartRegs* const USART1;
extern OrvoHalUsartRegs* const USART2;
extern OrvoHalUsartRegs* const USART3;
extern OrvoHalUsartRegs* const UART4;
extern OrvoHalUsartRegs* const UART5;
extern OrvoHalUsartRegs* const USART6;

typedef struct {
    OrvoHalUsartRegs* periph;
    GpioAltFn alt_fn;
    // The order is that of OrvoHalSerialPin, so a pin value is also the index here.
    const GpioPin* gpio[4]; /**< TX, RX, RTS, CTS; NULL where absent */
    OrvoHalInterruptId irq;
    uint32_t tx_dma_request;
    uint32_t rx_dma_request;
} OrvoHalSerialResources;

// Indexed by OrvoHalSerialId; a new port needs its row at the position of its id.
extern const OrvoHalSerialResources orvo_hal_serial_resources[OrvoHalSerialIdMax];

// Bit set: Tx (1) and Rx (2) together give TxRx (3).
typedef enum : uint8_t {
    OrvoHalSerialDirectionNone = 0,
    OrvoHalSerialDirectionTx = 1,
    OrvoHalSerialDirectionRx = 2,
    OrvoHalSerialDirectionTxRx = 3,
} OrvoHalSerialDirection;

// The values index OrvoHalSerialResources.gpio. Not every port has all four: asking for the state
// of a pin the port lacks stops the system.
typedef enum : uint8_t {
    OrvoHalSerialPinTx = 0,
    OrvoHalSerialPinRx = 1,
    OrvoHalSerialPinRts = 2,
    OrvoHalSerialPinCts = 3,
    OrvoHalSerialPinMax = 4,
} OrvoHalSerialPin;

// Not the register encoding: 8 bits has the value 1 here but leaves both word-length bits of the
// controller clear.
typedef enum : uint8_t {
    OrvoHalSerialConfigDataBits7 = 0,
    OrvoHalSerialConfigDataBits8 = 1,
    OrvoHalSerialConfigDataBits9 = 2,
} OrvoHalSerialConfigDataBits;

typedef enum : uint8_t {
    OrvoHalSerialConfigParityNone = 0,
    OrvoHalSerialConfigParityEven = 1,
    OrvoHalSerialConfigParityOdd = 2,
} OrvoHalSerialConfigParity;

// Not the register encoding either: two stop bits are 3 here and 2 in the STOP field, half a bit
// is 0 here and 1 there.
typedef enum : uint8_t {
    OrvoHalSerialConfigStopBits_0_5 = 0,
    OrvoHalSerialConfigStopBits_1 = 1,
    OrvoHalSerialConfigStopBits_1_5 = 2,
    OrvoHalSerialConfigStopBits_2 = 3,
} OrvoHalSerialConfigStopBits;

// Bit set: Rts (1) and Cts (2) together give RtsCts (3).
typedef enum : uint8_t {
    OrvoHalSerialHwFlowControlNone = 0,
    OrvoHalSerialHwFlowControlRts = 1,
    OrvoHalSerialHwFlowControlCts = 2,
    OrvoHalSerialHwFlowControlRtsCts = 3,
} OrvoHalSerialHwFlowControl;

typedef enum : uint8_t {
    OrvoHalSerialAutoBaudRateModeStartBit = 0,
    OrvoHalSerialAutoBaudRateModeFallingEdge = 1,
    OrvoHalSerialAutoBaudRateMode0x7FFrame = 2,
    OrvoHalSerialAutoBaudRateMode0x55Frame = 3,
} OrvoHalSerialAutoBaudRateMode;

typedef enum : uint8_t {
    OrvoHalSerialTransferBitOrderLsbFirst = 0,
    OrvoHalSerialTransferBitOrderMsbFirst = 1,
} OrvoHalSerialTransferBitOrder;

typedef enum : uint8_t {
    OrvoHalSerialBinaryDataLogicPositive = 0,
    OrvoHalSerialBinaryDataLogicNegative = 1,
} OrvoHalSerialBinaryDataLogic;

/** Bit set. Idle is never raised (the idle-line interrupt is not used). */
typedef enum {
    // One call can carry several bits, for example 4 + 32 = 36 for a frame error with an overrun,
    // so test with & and not with ==.
    OrvoHalSerialRxEventData = 1,
    OrvoHalSerialRxEventIdle = 2,
    OrvoHalSerialRxEventFrameError = 4,
    OrvoHalSerialRxEventNoiseError = 8,
    OrvoHalSerialRxEventParityError = 16,
    OrvoHalSerialRxEventOverrunError = 32,
} OrvoHalSerialRxEvent;

typedef enum {
    OrvoHalSerialTxEventComplete = 1,
} OrvoHalSerialTxEvent;

/** Both run in interrupt context. */
typedef void (*OrvoHalSerialRxCallback)(OrvoHalSerialHandle* handle, OrvoHalSerialRxEvent event, void* context);
typedef void (*OrvoHalSerialTxCallback)(OrvoHalSerialHandle* handle, OrvoHalSerialTxEvent event, void* context);

// Driver state of one initialised port, found through orvo_hal_serial by id. The callback contexts
// stand in the opposite order to the callbacks (tx first), which matters to a positional
// initialiser.
typedef struct {
    OrvoHalSerialHandle* handle;
    OrvoHalUsartRegs* periph_ptr;
    OrvoHalSerialRxCallback rx_callback;
    OrvoHalSerialTxCallback tx_callback;
    void* tx_callback_context;
    void* rx_callback_context;
    uint32_t dma_rx_channel;
    uint32_t dma_tx_channel;
    bool dma_initialized;
    bool async_rx; /**< the port's interrupt handler is attached */
} OrvoHalSerial;

/** Initialised ports by id (NULL = not initialised). */
extern OrvoHalSerial* orvo_hal_serial[OrvoHalSerialIdMax];

// Starts with 8 data bits, no parity, one stop bit, FIFOs on, both directions enabled and no flow
// control. The port must not be initialised already: a second call stops the system.
void orvo_hal_serial_init(OrvoHalSerialHandle* handle, uint32_t baud_rate);
/** Also detaches the port's interrupt handler and gives its DMA channels back (if it had them). */
void orvo_hal_serial_deinit(OrvoHalSerialHandle* handle);
void orvo_hal_serial_suspend(OrvoHalSerialHandle* handle);
void orvo_hal_serial_resume(OrvoHalSerialHandle* handle);
bool orvo_hal_serial_is_enabled(OrvoHalSerialHandle* handle);
// Leaves the port enabled. Choosing a parity also turns the parity error interrupt on, and
// choosing none turns it off again.
void orvo_hal_serial_set_config(OrvoHalSerialHandle* handle, OrvoHalSerialConfigDataBits data_bits,
                                OrvoHalSerialConfigParity parity, OrvoHalSerialConfigStopBits stop_bits);
// Serial control calls this with a NULL handle to check a rate before any port is involved.
bool orvo_hal_serial_is_baud_rate_supported(OrvoHalSerialHandle* handle, uint32_t baud);
// A rate that orvo_hal_serial_is_baud_rate_supported refuses stops the system, so ask first when
// the rate comes from outside.
void orvo_hal_serial_set_baud_rate(OrvoHalSerialHandle* handle, uint32_t baud);
// The rate the divider really gives, not the one requested: 230400 from a 160 MHz clock uses
// divider 694 and reads back as 230547.
uint32_t orvo_hal_serial_get_baud_rate(OrvoHalSerialHandle* handle);
// On a port without RTS and CTS pins the call changes nothing. OrvoHalSerialHwFlowControlNone
// returns the pins to analog.
void orvo_hal_serial_set_hw_flow_control(OrvoHalSerialHandle* handle, OrvoHalSerialHwFlowControl mode);
void orvo_hal_serial_set_transfer_direction(OrvoHalSerialHandle* handle, OrvoHalSerialDirection direction);
// False when no character arrives in time or the one that arrives cannot be measured.
bool orvo_hal_serial_set_auto_baud_rate(OrvoHalSerialHandle* handle, OrvoHalSerialAutoBaudRateMode mode,
                                        uint32_t timeout_ms);
/** Bytes written; with OrvoWaitForever it never gives up. */
size_t orvo_hal_serial_tx(OrvoHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms);
// orvo_hal_serial_tx may return with bytes still in the FIFO; this waits for them to leave. False
// if time runs out first, as when CTS holds the line.
bool orvo_hal_serial_tx_wait_complete(OrvoHalSerialHandle* handle, uint32_t timeout_ms);
bool orvo_hal_serial_rx_available(OrvoHalSerialHandle* handle);
uint8_t orvo_hal_serial_rx(OrvoHalSerialHandle* handle);
// Serves interrupt reception and the end of a DMA reception alike.
void orvo_hal_serial_set_rx_callback(OrvoHalSerialHandle* handle, OrvoHalSerialRxCallback callback, void* context);
void orvo_hal_serial_set_tx_callback(OrvoHalSerialHandle* handle, OrvoHalSerialTxCallback callback, void* context);
// report_errors decides whether the error interrupt is enabled.
void orvo_hal_serial_async_rx_start(OrvoHalSerialHandle* handle, bool report_errors);
// Bytes that arrive afterwards stay in the FIFO for orvo_hal_serial_rx.
void orvo_hal_serial_async_rx_stop(OrvoHalSerialHandle* handle);
void orvo_hal_serial_dma_init(OrvoHalSerialHandle* handle);
/** Gives the two channels back and detaches their handler. */
void orvo_hal_serial_dma_deinit(OrvoHalSerialHandle* handle);
// Returns without waiting for the end. The DMA reads buffer itself, so buffer must stay valid
// until the Complete event.
void orvo_hal_serial_dma_tx(OrvoHalSerialHandle* handle, const uint8_t* buffer, size_t size);
// One transfer: the Data event comes once, after size bytes, and the channel then stops until the
// next start. buffer must stay valid until then.
void orvo_hal_serial_dma_rx_start(OrvoHalSerialHandle* handle, uint8_t* buffer, size_t size);
void orvo_hal_serial_dma_rx_stop(OrvoHalSerialHandle* handle);
/** direction bits: OrvoHalSerialDirectionTx and/or OrvoHalSerialDirectionRx. */
void orvo_hal_serial_clear(OrvoHalSerialHandle* handle, OrvoHalSerialDirection direction);
bool orvo_hal_serial_get_pin_state(OrvoHalSerialHandle* handle, OrvoHalSerialPin pin);
void orvo_hal_serial_tx_rx_swap(OrvoHalSerialHandle* handle, bool swap);
void orvo_hal_serial_rx_level_inverted(OrvoHalSerialHandle* handle, bool inverted);
void orvo_hal_serial_tx_level_inverted(OrvoHalSerialHandle* handle, bool inverted);
void orvo_hal_serial_set_transfer_bit_order(OrvoHalSerialHandle* handle, OrvoHalSerialTransferBitOrder order);
void orvo_hal_serial_set_binary_data_logic(OrvoHalSerialHandle* handle, OrvoHalSerialBinaryDataLogic logic);

#ifdef __cplusplus
}
#endif
