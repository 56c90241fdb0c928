#include "orvo_hal_serial.h"

#include <core/check.h>
#include <core/critical.h>
#include <core/kernel.h>
#include <core/memmgr.h>
#include <core/thread.h>
#include <sim_gpdma.h>
#include <sim_usart.h>

#include "orvo_hal_bus.h"
#include "orvo_hal_dma.h"
#include "orvo_hal_resources.h"
#include "toolbox/timers.h"

struct OrvoHalUsartRegs {
    uint32_t index; // the board model's port number
};

static OrvoHalUsartRegs usart_regs[OrvoHalSerialIdMax] = {{0}, {1}, {2}, {3}, {4}, {5}};
OrvoHalUsartRegs* const USART1 = &usart_regs[0];
OrvoHalUsartRegs* const USART2 = &usart_regs[1];
OrvoHalUsartRegs* const USART3 = &usart_regs[2];
OrvoHalUsartRegs* const UART4 = &usart_regs[3];
OrvoHalUsartRegs* const UART5 = &usart_regs[4];
OrvoHalUsartRegs* const USART6 = &usart_regs[5];

const OrvoHalSerialResources orvo_hal_serial_resources[OrvoHalSerialIdMax] = {
    {USART1,
     GpioAltFn7USART1,
     {&gpio_usart1_tx, &gpio_usart1_rx, &gpio_usart1_rts, &gpio_usart1_cts},
     OrvoHalInterruptIdUsart1,
     25,
     24},
    {USART2, GpioAltFn7USART2, {&gpio_usart2_tx, &gpio_usart2_rx, NULL, NULL}, OrvoHalInterruptIdUsart2, 27, 26},
    {USART3, GpioAltFn7USART3, {NULL, NULL, NULL, NULL}, OrvoHalInterruptIdUsart3, 29, 28},
    {UART4, GpioAltFn8UART4, {NULL, NULL, NULL, NULL}, OrvoHalInterruptIdUart4, 31, 30},
    {UART5, GpioAltFn8UART5, {NULL, NULL, NULL, NULL}, OrvoHalInterruptIdUart5, 33, 32},
    {USART6, GpioAltFn7USART6, {&gpio_log_usart_tx, &gpio_log_usart_rx, NULL, NULL}, OrvoHalInterruptIdUsart6, 122, 121},
};

OrvoHalSerial* orvo_hal_serial[OrvoHalSerialIdMax] = {};

namespace {

// Flush requests of a receive FIFO that bytes keep arriving in.
constexpr int kRxFlushAttempts = 16;

constexpr uint32_t kKernelHz = 160000000u;
constexpr uint32_t kMinBaud = 10;
constexpr uint32_t kMaxBaud = 20000000u;
constexpr uint32_t kOver8Above = 10000000u;
constexpr uint32_t kPrescalers[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

// CCR priority field: low priority, mid weight
constexpr uintptr_t kDmaPrioLowMid = 1u << SIM_DMA_CCR_PRIO_SHIFT;
constexpr uintptr_t kCtr2Dreq = 1u << 10; // the request is on the destination side
constexpr uintptr_t kCtr2BreqNone = 0;

OrvoHalSerial* serial_of(OrvoHalSerialHandle* handle) {
    if(!handle) orvo_crash("Serial: handle is NULL");
    orvo_check(handle->id < OrvoHalSerialIdMax);
    OrvoHalSerial* serial = orvo_hal_serial[handle->id];
    if(!serial) orvo_crash("Serial: handle is not initialized");
    return serial;
}

uint32_t port(OrvoHalSerial* s) {
    return s->periph_ptr->index;
}

uint32_t rd(OrvoHalSerial* s, SimUsartReg reg) {
    return sim_usart_read(port(s), reg);
}

void wr(OrvoHalSerial* s, SimUsartReg reg, uint32_t value) {
    sim_usart_write(port(s), reg, value);
}

void modify(OrvoHalSerial* s, SimUsartReg reg, uint32_t clear, uint32_t set) {
    wr(s, reg, (rd(s, reg) & ~clear) | set);
}

const OrvoHalSerialResources& res(OrvoHalSerialHandle* handle) {
    return orvo_hal_serial_resources[handle->id];
}

OrvoHalBus bus_of(OrvoHalSerialId id) {
    switch(id) {
    case OrvoHalSerialIdUsart1:
        return OrvoHalBusUSART1;
    case OrvoHalSerialIdUsart2:
        return OrvoHalBusUSART2;
    case OrvoHalSerialIdUsart3:
        return OrvoHalBusUSART3;
    case OrvoHalSerialIdUart4:
        return OrvoHalBusUART4;
    case OrvoHalSerialIdUart5:
        return OrvoHalBusUART5;
    case OrvoHalSerialIdUsart6:
        return OrvoHalBusUSART6;
    default:
        orvo_crash("Invalid serial id");
    }
}

// Kernel clock = SYSCLK (selection value 1): CCIPR1 bits 0-9 for USART1..UART5, CCIPR2 for USART6
void select_sysclk(OrvoHalSerialId id) {
    if(id <= OrvoHalSerialIdUart5) {
        const uint32_t shift = 2u * id;
        sim_reg_modify(SIM_RCC_CCIPR1, 3u << shift, 1u << shift);
    } else if(id == OrvoHalSerialIdUsart6) {
        sim_reg_modify(SIM_RCC_CCIPR2, 3u << 16, 1u << 16);
    } else {
        orvo_crash("Invalid serial id");
    }
}

void wait_ack(OrvoHalSerial* s, bool enabled) {
    if(enabled) {
        const uint32_t want = SIM_USART_ISR_TEACK | SIM_USART_ISR_REACK;
        uint32_t expect = 0;
        const uint32_t cr1 = rd(s, SimUsartCR1);
        if(cr1 & SIM_USART_CR1_TE) expect |= SIM_USART_ISR_TEACK;
        if(cr1 & SIM_USART_CR1_RE) expect |= SIM_USART_ISR_REACK;
        while((rd(s, SimUsartISR) & want & expect) != expect) {}
    } else {
        while(rd(s, SimUsartISR) & (SIM_USART_ISR_TEACK | SIM_USART_ISR_REACK)) {}
    }
}

// Runs `change` with the port stopped if it was running
template <typename F>
void with_port_suspended(OrvoHalSerialHandle* handle, F change) {
    const bool running = orvo_hal_serial_is_enabled(handle);
    if(running) orvo_hal_serial_suspend(handle);
    change();
    if(running) orvo_hal_serial_resume(handle);
}

void pin_af(const GpioPin* pin, GpioPull pull, GpioSpeed speed, GpioAltFn af) {
    if(pin) orvo_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, pull, speed, af);
}

void pin_analog(const GpioPin* pin) {
    if(pin) orvo_hal_gpio_init_simple(pin, GpioModeAnalog);
}

void port_isr(void* context) {
    OrvoHalSerialHandle* handle = (OrvoHalSerialHandle*)context;
    OrvoHalSerial* s = orvo_hal_serial[handle->id];
    if(!s) return;
    const uint32_t isr = rd(s, SimUsartISR);
    uint32_t events = 0;
    if(isr & SIM_USART_ISR_RXFNE) events |= OrvoHalSerialRxEventData;
    const struct {
        uint32_t flag;
        uint32_t event;
    } errors[] = {
        {SIM_USART_ISR_FE, OrvoHalSerialRxEventFrameError},
        {SIM_USART_ISR_NE, OrvoHalSerialRxEventNoiseError},
        {SIM_USART_ISR_PE, OrvoHalSerialRxEventParityError},
        {SIM_USART_ISR_ORE, OrvoHalSerialRxEventOverrunError},
    };
    for(const auto& e : errors) {
        if(isr & e.flag) {
            wr(s, SimUsartICR, e.flag);
            events |= e.event;
        }
    }
    if(s->rx_callback) s->rx_callback(handle, (OrvoHalSerialRxEvent)events, s->rx_callback_context);
}

void stop_channel(uint32_t channel) {
    sim_gpdma_write(channel, SimDmaCCR, sim_gpdma_read(channel, SimDmaCCR) | SIM_DMA_CCR_SUSP);
    sim_gpdma_write(channel, SimDmaCCR, sim_gpdma_read(channel, SimDmaCCR) | SIM_DMA_CCR_RESET);
}

void dma_isr(void* context) {
    OrvoHalSerialHandle* handle = (OrvoHalSerialHandle*)context;
    OrvoHalSerial* s = orvo_hal_serial[handle->id];
    if(!s || !s->dma_initialized) return;
    if(sim_gpdma_read(s->dma_rx_channel, SimDmaCSR) & SIM_DMA_CSR_TCF) {
        sim_gpdma_write(s->dma_rx_channel, SimDmaCFCR, SIM_DMA_CSR_TCF);
        stop_channel(s->dma_rx_channel);
        if(s->rx_callback) s->rx_callback(handle, OrvoHalSerialRxEventData, s->rx_callback_context);
    }
    if(sim_gpdma_read(s->dma_tx_channel, SimDmaCSR) & SIM_DMA_CSR_TCF) {
        sim_gpdma_write(s->dma_tx_channel, SimDmaCFCR, SIM_DMA_CSR_TCF);
        stop_channel(s->dma_tx_channel);
        if(s->tx_callback) s->tx_callback(handle, OrvoHalSerialTxEventComplete, s->tx_callback_context);
    }
}

void start_channel(uint32_t channel, SimUsartReg dma_bit_reg, OrvoHalSerial* s, uint32_t dma_bit, SimDmaReg address_reg,
                   uintptr_t address, size_t size) {
    ORVO_CRITICAL_ENTER();
    modify(s, dma_bit_reg, dma_bit, 0);
    stop_channel(channel);
    sim_gpdma_write(channel, SimDmaCBR1, size & 0xFFFFu);
    sim_gpdma_write(channel, address_reg, address);
    sim_gpdma_write(channel, SimDmaCCR, sim_gpdma_read(channel, SimDmaCCR) | SIM_DMA_CCR_EN);
    modify(s, dma_bit_reg, 0, dma_bit);
    ORVO_CRITICAL_EXIT();
}

} // namespace

extern "C" void orvo_hal_serial_init(OrvoHalSerialHandle* handle, uint32_t baud_rate) {
    if(!handle) orvo_crash("Serial: handle is NULL");
    if(handle->id >= OrvoHalSerialIdMax) orvo_crash("Invalid serial id");
    orvo_check(orvo_hal_serial[handle->id] == NULL);
    OrvoHalSerial* s = (OrvoHalSerial*)orvo_calloc(1, sizeof(OrvoHalSerial));
    s->handle = handle;
    s->periph_ptr = res(handle).periph;
    select_sysclk(handle->id);
    orvo_hal_bus_enable(bus_of(handle->id));
    orvo_hal_serial[handle->id] = s;

    wr(s, SimUsartCR1, 0);
    orvo_hal_serial_set_transfer_direction(handle, OrvoHalSerialDirectionTxRx);
    orvo_hal_serial_set_config(handle, OrvoHalSerialConfigDataBits8, OrvoHalSerialConfigParityNone,
                               OrvoHalSerialConfigStopBits_1);
    orvo_hal_serial_set_baud_rate(handle, baud_rate);
    orvo_hal_serial_set_hw_flow_control(handle, OrvoHalSerialHwFlowControlNone);
    // FIFO thresholds one-eighth both ways (field value 0), FIFO mode on
    modify(s, SimUsartCR3, (7u << SIM_USART_CR3_RXFTCFG_SHIFT) | (7u << SIM_USART_CR3_TXFTCFG_SHIFT), 0);
    modify(s, SimUsartCR1, 0, SIM_USART_CR1_FIFOEN | SIM_USART_CR1_UE);
    wait_ack(s, true);
    orvo_hal_serial_clear(handle, OrvoHalSerialDirectionTxRx);
}

extern "C" void orvo_hal_serial_deinit(OrvoHalSerialHandle* handle) {
    if(!handle) orvo_crash("Serial: handle is NULL");
    orvo_check(handle->id < OrvoHalSerialIdMax);
    OrvoHalSerial* s = orvo_hal_serial[handle->id];
    if(!s) return;
    if(s->dma_initialized) orvo_hal_serial_dma_deinit(handle);
    // A port handed back with reception running must not leave its handler behind: the next user
    // of the port attaches its own
    if(s->async_rx) orvo_hal_serial_async_rx_stop(handle);
    modify(s, SimUsartCR1, SIM_USART_CR1_UE, 0);
    orvo_hal_serial_set_transfer_direction(handle, OrvoHalSerialDirectionNone);
    orvo_hal_bus_disable(bus_of(handle->id));
    orvo_hal_serial[handle->id] = NULL;
    orvo_free(s);
}

extern "C" void orvo_hal_serial_suspend(OrvoHalSerialHandle* handle) {
    OrvoHalSerial* s = serial_of(handle);
    modify(s, SimUsartCR1, SIM_USART_CR1_UE, 0);
    wait_ack(s, false);
}

extern "C" void orvo_hal_serial_resume(OrvoHalSerialHandle* handle) {
    OrvoHalSerial* s = serial_of(handle);
    modify(s, SimUsartCR1, 0, SIM_USART_CR1_UE);
    wait_ack(s, true);
}

extern "C" bool orvo_hal_serial_is_enabled(OrvoHalSerialHandle* handle) {
    return (rd(serial_of(handle), SimUsartCR1) & SIM_USART_CR1_UE) != 0;
}

extern "C" void orvo_hal_serial_set_config(OrvoHalSerialHandle* handle, OrvoHalSerialConfigDataBits data_bits,
                                           OrvoHalSerialConfigParity parity, OrvoHalSerialConfigStopBits stop_bits) {
    OrvoHalSerial* s = serial_of(handle);
    uint32_t word = 0;
    switch(data_bits) {
    case OrvoHalSerialConfigDataBits7:
        word = SIM_USART_CR1_M1;
        break;
    case OrvoHalSerialConfigDataBits8:
        word = 0;
        break;
    case OrvoHalSerialConfigDataBits9:
        word = SIM_USART_CR1_M0;
        break;
    default:
        orvo_crash("Serial: Invalid data bits");
    }
    uint32_t par = 0;
    switch(parity) {
    case OrvoHalSerialConfigParityNone:
        break;
    case OrvoHalSerialConfigParityEven:
        par = SIM_USART_CR1_PCE | SIM_USART_CR1_PEIE;
        break;
    case OrvoHalSerialConfigParityOdd:
        par = SIM_USART_CR1_PCE | SIM_USART_CR1_PS | SIM_USART_CR1_PEIE;
        break;
    default:
        orvo_crash("Serial: Invalid parity");
    }
    uint32_t stop = 0;
    switch(stop_bits) {
    case OrvoHalSerialConfigStopBits_0_5:
        stop = 1;
        break;
    case OrvoHalSerialConfigStopBits_1:
        stop = 0;
        break;
    case OrvoHalSerialConfigStopBits_1_5:
        stop = 3;
        break;
    case OrvoHalSerialConfigStopBits_2:
        stop = 2;
        break;
    default:
        orvo_crash("Serial: Invalid stop bits");
    }
    with_port_suspended(handle, [&] {
        modify(s, SimUsartCR1,
               SIM_USART_CR1_M0 | SIM_USART_CR1_M1 | SIM_USART_CR1_PCE | SIM_USART_CR1_PS | SIM_USART_CR1_PEIE,
               word | par);
        modify(s, SimUsartCR2, SIM_USART_CR2_STOP_MASK, stop << SIM_USART_CR2_STOP_SHIFT);
    });
}

extern "C" bool orvo_hal_serial_is_baud_rate_supported(OrvoHalSerialHandle* handle, uint32_t baud) {
    (void)handle;
    return baud >= kMinBaud && baud <= kMaxBaud;
}

extern "C" void orvo_hal_serial_set_baud_rate(OrvoHalSerialHandle* handle, uint32_t baud) {
    OrvoHalSerial* s = serial_of(handle);
    orvo_check(orvo_hal_serial_is_baud_rate_supported(handle, baud));
    const uint32_t divisor = kKernelHz / baud;
    const bool over8 = baud > kOver8Above;
    const uint32_t quotient = over8 ? divisor / 32768u : divisor / 65536u;
    uint32_t presc_field = 11;
    for(uint32_t i = 0; i < 12; i++) {
        if(kPrescalers[i] > quotient) {
            presc_field = i;
            break;
        }
    }
    const uint32_t clock = kKernelHz / kPrescalers[presc_field];
    uint32_t brr;
    if(over8) {
        const uint32_t usartdiv = (uint32_t)(((uint64_t)clock * 2u + baud / 2u) / baud);
        brr = (usartdiv & 0xFFF0u) | ((usartdiv & 0x000Fu) >> 1);
    } else {
        brr = (uint32_t)(((uint64_t)clock + baud / 2u) / baud);
    }
    with_port_suspended(handle, [&] {
        modify(s, SimUsartCR1, SIM_USART_CR1_OVER8, over8 ? SIM_USART_CR1_OVER8 : 0);
        wr(s, SimUsartPRESC, presc_field);
        wr(s, SimUsartBRR, brr & 0xFFFFu);
    });
}

extern "C" uint32_t orvo_hal_serial_get_baud_rate(OrvoHalSerialHandle* handle) {
    OrvoHalSerial* s = serial_of(handle);
    const uint32_t field = rd(s, SimUsartPRESC) & 0xFu;
    const uint32_t clock = kKernelHz / kPrescalers[field < 12 ? field : 11];
    uint32_t brr = rd(s, SimUsartBRR) & 0xFFFFu;
    const bool over8 = rd(s, SimUsartCR1) & SIM_USART_CR1_OVER8;
    if(over8) brr = (brr & 0xFFF0u) | ((brr & 0x7u) << 1);
    if(brr == 0) return 0;
    return (uint32_t)((over8 ? (uint64_t)clock * 2u : clock) / brr);
}

extern "C" void orvo_hal_serial_set_hw_flow_control(OrvoHalSerialHandle* handle, OrvoHalSerialHwFlowControl mode) {
    OrvoHalSerial* s = serial_of(handle);
    const auto& r = res(handle);
    const GpioPin* rts = r.gpio[OrvoHalSerialPinRts];
    const GpioPin* cts = r.gpio[OrvoHalSerialPinCts];
    if(mode > OrvoHalSerialHwFlowControlRtsCts) orvo_crash("Serial: Invalid flow control");
    if(!rts || !cts) return;
    with_port_suspended(handle, [&] {
        const bool use_rts = mode == OrvoHalSerialHwFlowControlRts || mode == OrvoHalSerialHwFlowControlRtsCts;
        const bool use_cts = mode == OrvoHalSerialHwFlowControlCts || mode == OrvoHalSerialHwFlowControlRtsCts;
        if(use_rts) {
            pin_af(rts, GpioPullNo, GpioSpeedLow, r.alt_fn);
        } else {
            pin_analog(rts);
        }
        if(use_cts) {
            pin_af(cts, GpioPullUp, GpioSpeedLow, r.alt_fn);
        } else {
            pin_analog(cts);
        }
        ORVO_CRITICAL_ENTER();
        modify(s, SimUsartCR3, SIM_USART_CR3_RTSE | SIM_USART_CR3_CTSE,
               (use_rts ? SIM_USART_CR3_RTSE : 0) | (use_cts ? SIM_USART_CR3_CTSE : 0));
        ORVO_CRITICAL_EXIT();
    });
}

extern "C" void orvo_hal_serial_set_transfer_direction(OrvoHalSerialHandle* handle, OrvoHalSerialDirection direction) {
    OrvoHalSerial* s = serial_of(handle);
    const auto& r = res(handle);
    const GpioPin* tx = r.gpio[OrvoHalSerialPinTx];
    const GpioPin* rx = r.gpio[OrvoHalSerialPinRx];
    switch(direction) {
    case OrvoHalSerialDirectionNone:
        pin_analog(tx);
        pin_analog(rx);
        modify(s, SimUsartCR1, SIM_USART_CR1_TE | SIM_USART_CR1_RE, 0);
        break;
    case OrvoHalSerialDirectionTx:
        pin_af(tx, GpioPullNo, GpioSpeedHigh, r.alt_fn);
        pin_analog(rx);
        modify(s, SimUsartCR1, SIM_USART_CR1_RE, SIM_USART_CR1_TE);
        break;
    case OrvoHalSerialDirectionRx:
        pin_analog(tx);
        pin_af(rx, GpioPullUp, GpioSpeedHigh, r.alt_fn);
        modify(s, SimUsartCR1, SIM_USART_CR1_TE, SIM_USART_CR1_RE);
        break;
    case OrvoHalSerialDirectionTxRx:
        pin_af(tx, GpioPullNo, GpioSpeedHigh, r.alt_fn);
        pin_af(rx, GpioPullUp, GpioSpeedHigh, r.alt_fn);
        modify(s, SimUsartCR1, 0, SIM_USART_CR1_TE | SIM_USART_CR1_RE);
        break;
    default:
        orvo_crash("Serial: Invalid transfer direction");
    }
}

extern "C" bool orvo_hal_serial_set_auto_baud_rate(OrvoHalSerialHandle* handle, OrvoHalSerialAutoBaudRateMode mode,
                                                   uint32_t timeout_ms) {
    OrvoHalSerial* s = serial_of(handle);
    orvo_check(mode <= OrvoHalSerialAutoBaudRateMode0x55Frame);
    modify(s, SimUsartCR2, SIM_USART_CR2_ABRMODE_MASK,
           ((uint32_t)mode << SIM_USART_CR2_ABRMODE_SHIFT) | SIM_USART_CR2_ABREN);
    CoarseTimer timer = coarse_timer_create(timeout_ms);
    while(!(rd(s, SimUsartISR) & SIM_USART_ISR_ABRF) && !coarse_timer_is_expired(timer)) {
        orvo_delay_tick(1);
    }
    const uint32_t isr = rd(s, SimUsartISR);
    return (isr & SIM_USART_ISR_ABRF) && !(isr & SIM_USART_ISR_ABRE);
}

extern "C" size_t orvo_hal_serial_tx(OrvoHalSerialHandle* handle, const uint8_t* buffer, size_t size,
                                     uint32_t timeout_ms) {
    OrvoHalSerial* s = serial_of(handle);
    orvo_check(buffer);
    orvo_check(size);
    const bool forever = timeout_ms == OrvoWaitForever;
    PreciseTimer timer = {};
    if(!forever) timer = precise_timer_create(timeout_ms * 1000u);
    size_t written = 0;
    while(written < size) {
        while(!(rd(s, SimUsartISR) & SIM_USART_ISR_TXFNF)) {
            if(!forever && precise_timer_is_expired(timer)) return written;
        }
        wr(s, SimUsartTDR, buffer[written++]);
    }
    return written;
}

extern "C" bool orvo_hal_serial_tx_wait_complete(OrvoHalSerialHandle* handle, uint32_t timeout_ms) {
    OrvoHalSerial* s = serial_of(handle);
    const bool forever = timeout_ms == OrvoWaitForever;
    PreciseTimer timer = {};
    if(!forever) timer = precise_timer_create(timeout_ms * 1000u);
    while(!(rd(s, SimUsartISR) & SIM_USART_ISR_TXFE)) {
        if(!forever && precise_timer_is_expired(timer)) return false;
    }
    return true;
}

extern "C" bool orvo_hal_serial_rx_available(OrvoHalSerialHandle* handle) {
    return (rd(serial_of(handle), SimUsartISR) & SIM_USART_ISR_RXFNE) != 0;
}

extern "C" uint8_t orvo_hal_serial_rx(OrvoHalSerialHandle* handle) {
    return (uint8_t)rd(serial_of(handle), SimUsartRDR);
}

extern "C" void orvo_hal_serial_set_rx_callback(OrvoHalSerialHandle* handle, OrvoHalSerialRxCallback callback,
                                                void* context) {
    OrvoHalSerial* s = serial_of(handle);
    s->rx_callback = callback;
    s->rx_callback_context = context;
}

extern "C" void orvo_hal_serial_set_tx_callback(OrvoHalSerialHandle* handle, OrvoHalSerialTxCallback callback,
                                                void* context) {
    OrvoHalSerial* s = serial_of(handle);
    s->tx_callback = callback;
    s->tx_callback_context = context;
}

extern "C" void orvo_hal_serial_async_rx_start(OrvoHalSerialHandle* handle, bool report_errors) {
    OrvoHalSerial* s = serial_of(handle);
    ORVO_CRITICAL_ENTER();
    if(!s->async_rx) orvo_hal_interrupt_set_isr(res(handle).irq, port_isr, handle);
    s->async_rx = true;
    modify(s, SimUsartCR1, 0, SIM_USART_CR1_RXFNEIE);
    if(report_errors) modify(s, SimUsartCR3, 0, SIM_USART_CR3_EIE);
    ORVO_CRITICAL_EXIT();
}

extern "C" void orvo_hal_serial_async_rx_stop(OrvoHalSerialHandle* handle) {
    OrvoHalSerial* s = serial_of(handle);
    ORVO_CRITICAL_ENTER();
    modify(s, SimUsartCR1, SIM_USART_CR1_RXFNEIE, 0);
    modify(s, SimUsartCR3, SIM_USART_CR3_EIE, 0);
    orvo_hal_interrupt_set_isr(res(handle).irq, NULL, NULL);
    s->async_rx = false;
    ORVO_CRITICAL_EXIT();
}

extern "C" void orvo_hal_serial_dma_init(OrvoHalSerialHandle* handle) {
    OrvoHalSerial* s = serial_of(handle);
    orvo_check(!s->dma_initialized);
    orvo_check(orvo_hal_dma_allocate_gpdma_channel(&s->dma_tx_channel));
    orvo_check(orvo_hal_dma_allocate_gpdma_channel(&s->dma_rx_channel));
    const auto& r = res(handle);
    const uint32_t tx = s->dma_tx_channel, rx = s->dma_rx_channel;

    sim_gpdma_write(tx, SimDmaCCR, SIM_DMA_CCR_RESET);
    sim_gpdma_write(tx, SimDmaCTR1, SIM_DMA_CTR1_SINC | SIM_DMA_CTR1_SAP); // bytes, burst 1
    sim_gpdma_write(tx, SimDmaCTR2, (r.tx_dma_request & SIM_DMA_CTR2_REQSEL_MASK) | kCtr2Dreq);
    sim_gpdma_write(tx, SimDmaCDAR, (uintptr_t)r.periph); // the transmit data register
    sim_gpdma_write(tx, SimDmaCCR, kDmaPrioLowMid | SIM_DMA_CCR_LAP | SIM_DMA_CCR_TCIE);

    sim_gpdma_write(rx, SimDmaCCR, SIM_DMA_CCR_RESET);
    sim_gpdma_write(rx, SimDmaCTR1, SIM_DMA_CTR1_DINC | SIM_DMA_CTR1_DAP);
    sim_gpdma_write(rx, SimDmaCTR2, (r.rx_dma_request & SIM_DMA_CTR2_REQSEL_MASK) | kCtr2BreqNone);
    sim_gpdma_write(rx, SimDmaCSAR, (uintptr_t)r.periph); // the receive data register
    sim_gpdma_write(rx, SimDmaCCR, SIM_DMA_CCR_LAP | SIM_DMA_CCR_TCIE);

    orvo_hal_interrupt_set_isr(orvo_hal_dma_get_gpdma_interrupt_id(tx), dma_isr, handle);
    orvo_hal_interrupt_set_isr(orvo_hal_dma_get_gpdma_interrupt_id(rx), dma_isr, handle);
    s->dma_initialized = true;
}

extern "C" void orvo_hal_serial_dma_deinit(OrvoHalSerialHandle* handle) {
    OrvoHalSerial* s = serial_of(handle);
    if(!s->dma_initialized) return;
    ORVO_CRITICAL_ENTER();
    modify(s, SimUsartCR3, SIM_USART_CR3_DMAT | SIM_USART_CR3_DMAR, 0);
    stop_channel(s->dma_tx_channel);
    stop_channel(s->dma_rx_channel);
    orvo_hal_interrupt_set_isr(orvo_hal_dma_get_gpdma_interrupt_id(s->dma_tx_channel), NULL, NULL);
    orvo_hal_interrupt_set_isr(orvo_hal_dma_get_gpdma_interrupt_id(s->dma_rx_channel), NULL, NULL);
    ORVO_CRITICAL_EXIT();
    orvo_hal_dma_free_gpdma_channel(s->dma_tx_channel);
    orvo_hal_dma_free_gpdma_channel(s->dma_rx_channel);
    s->dma_initialized = false;
}

extern "C" void orvo_hal_serial_dma_tx(OrvoHalSerialHandle* handle, const uint8_t* buffer, size_t size) {
    OrvoHalSerial* s = serial_of(handle);
    orvo_check(s->dma_initialized);
    orvo_check(buffer);
    orvo_check(size && size <= 0xFFFFu);
    start_channel(s->dma_tx_channel, SimUsartCR3, s, SIM_USART_CR3_DMAT, SimDmaCSAR, (uintptr_t)buffer, size);
}

extern "C" void orvo_hal_serial_dma_rx_start(OrvoHalSerialHandle* handle, uint8_t* buffer, size_t size) {
    OrvoHalSerial* s = serial_of(handle);
    orvo_check(s->dma_initialized);
    orvo_check(buffer);
    orvo_check(size && size <= 0xFFFFu);
    start_channel(s->dma_rx_channel, SimUsartCR3, s, SIM_USART_CR3_DMAR, SimDmaCDAR, (uintptr_t)buffer, size);
}

extern "C" void orvo_hal_serial_dma_rx_stop(OrvoHalSerialHandle* handle) {
    OrvoHalSerial* s = serial_of(handle);
    if(!s->dma_initialized) return;
    ORVO_CRITICAL_ENTER();
    modify(s, SimUsartCR3, SIM_USART_CR3_DMAR, 0);
    stop_channel(s->dma_rx_channel);
    ORVO_CRITICAL_EXIT();
}

extern "C" void orvo_hal_serial_clear(OrvoHalSerialHandle* handle, OrvoHalSerialDirection direction) {
    OrvoHalSerial* s = serial_of(handle);
    if(direction & OrvoHalSerialDirectionTx) {
        wr(s, SimUsartRQR, SIM_USART_RQR_TXFRQ);
        while(!(rd(s, SimUsartISR) & SIM_USART_ISR_TXFE)) {}
    }
    if(direction & OrvoHalSerialDirectionRx) {
        // On a live line bytes keep coming: one that arrives after the flush is new data, not what
        // the flush was for. Waiting for an empty FIFO could wait for ever (nothing reads it yet), so
        // the flush is asked again until a look right after it finds the FIFO empty, a few times.
        for(int attempt = 0; attempt < kRxFlushAttempts; attempt++) {
            wr(s, SimUsartRQR, SIM_USART_RQR_RXFRQ);
            if(!(rd(s, SimUsartISR) & SIM_USART_ISR_RXFNE)) break;
        }
    }
}

extern "C" bool orvo_hal_serial_get_pin_state(OrvoHalSerialHandle* handle, OrvoHalSerialPin pin) {
    serial_of(handle);
    orvo_check(pin <= OrvoHalSerialPinCts);
    const GpioPin* gpio = res(handle).gpio[pin];
    orvo_check(gpio, "Serial: port has no such pin");
    return orvo_hal_gpio_read(gpio);
}

namespace {
void set_cr2_bit(OrvoHalSerialHandle* handle, uint32_t bit, bool on) {
    OrvoHalSerial* s = serial_of(handle);
    with_port_suspended(handle, [&] { modify(s, SimUsartCR2, bit, on ? bit : 0); });
}
} // namespace

extern "C" void orvo_hal_serial_tx_rx_swap(OrvoHalSerialHandle* handle, bool swap) {
    set_cr2_bit(handle, SIM_USART_CR2_SWAP, swap);
}

extern "C" void orvo_hal_serial_rx_level_inverted(OrvoHalSerialHandle* handle, bool inverted) {
    set_cr2_bit(handle, SIM_USART_CR2_RXINV, inverted);
}

extern "C" void orvo_hal_serial_tx_level_inverted(OrvoHalSerialHandle* handle, bool inverted) {
    set_cr2_bit(handle, SIM_USART_CR2_TXINV, inverted);
}

extern "C" void orvo_hal_serial_set_transfer_bit_order(OrvoHalSerialHandle* handle, OrvoHalSerialTransferBitOrder order) {
    orvo_check(order <= OrvoHalSerialTransferBitOrderMsbFirst);
    set_cr2_bit(handle, SIM_USART_CR2_MSBFIRST, order == OrvoHalSerialTransferBitOrderMsbFirst);
}

extern "C" void orvo_hal_serial_set_binary_data_logic(OrvoHalSerialHandle* handle, OrvoHalSerialBinaryDataLogic logic) {
    orvo_check(logic <= OrvoHalSerialBinaryDataLogicNegative);
    set_cr2_bit(handle, SIM_USART_CR2_DATAINV, logic == OrvoHalSerialBinaryDataLogicNegative);
}
