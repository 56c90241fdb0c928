// USB Power Delivery sink on UCPD1: Type-C attach and detach, the source's capabilities, fixed and
// programmable requests, PPS keep-alive, hard resets and the passive-mode fallback. Handlers run
// in the power service's thread; the interrupt handler only posts, releases the transmitter and
// sends GoodCRC.
#include "power_usb_pd_internal.h"

#include <core/check.h>
#include <core/critical.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/mutex.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/timer.h>
#include <orvo_hal_bus.h>
#include <orvo_hal_dma.h>
#include <orvo_hal_gpio.h>
#include <orvo_hal_interrupt.h>
#include <orvo_hal_resources.h>
#include <orvo_hal_ucpd.h>

#include <cstring>

#define TAG "UsbPD"

namespace {

enum : uint8_t {
    PdEventIdCCState = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCCPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
};

constexpr size_t kRxBytes = 32; // header and up to seven data objects
constexpr uint32_t kQueueSize = 16;
constexpr uint32_t kCcPollMs = 500;
constexpr uint32_t kPpsKeepAliveMs = 10000;
// The keep-alive timer's put waits at most this long for room (it runs in the timer thread, which
// every other timer shares); a keep-alive that finds no room is tried again after the retry delay.
constexpr uint32_t kPpsKeepAlivePostMs = 10;
constexpr uint32_t kPpsKeepAliveRetryMs = 100;
// A transmission that never reports back (discarded or lost) gives the transmitter up after this.
constexpr uint32_t kTxTokenWaitMs = 100;

// Message types
constexpr uint8_t kCtrlGoodCrc = 1;
constexpr uint8_t kCtrlAccept = 3;
constexpr uint8_t kCtrlReject = 4;
constexpr uint8_t kCtrlPing = 5;
constexpr uint8_t kCtrlPsRdy = 6;
constexpr uint8_t kCtrlGetSinkCap = 8;
constexpr uint8_t kCtrlWait = 12;
constexpr uint8_t kCtrlSoftReset = 13;
constexpr uint8_t kCtrlNotSupported = 16;
constexpr uint8_t kDataSourceCapabilities = 1;
constexpr uint8_t kDataRequest = 2;
constexpr uint8_t kDataSinkCapabilities = 4;

constexpr uint32_t kSinkCapabilities[2] = {0x0401912Cu, 0x0402D12Cu};

struct PdMessage {
    uint8_t event;
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc_state;
        struct {
            uint8_t ord_set_type;
            uint8_t data[kRxBytes];
        } rx_done;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } request_power;
    };
};

// The message header (little-endian bit-fields of the standard).
struct PdHeaderSop0 {
    uint8_t msg_type;
    uint8_t data_role;
    uint8_t revision;
    uint8_t power_role;
    uint8_t msg_id;
    uint8_t nb_objects;
    uint8_t extended;

    static PdHeaderSop0 decode(const uint8_t* p) {
        const uint16_t h = (uint16_t)(p[0] | p[1] << 8);
        return PdHeaderSop0{(uint8_t)(h & 0x1F),     (uint8_t)((h >> 5) & 1), (uint8_t)((h >> 6) & 3),
                            (uint8_t)((h >> 8) & 1), (uint8_t)((h >> 9) & 7), (uint8_t)((h >> 12) & 7),
                            (uint8_t)((h >> 15) & 1)};
    }
    uint16_t encode() const {
        return (uint16_t)((msg_type & 0x1F) | (data_role & 1) << 5 | (revision & 3) << 6 | (power_role & 1) << 8 |
                          (msg_id & 7) << 9 | (nb_objects & 7) << 12 | (extended & 1) << 15);
    }
};

uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

} // namespace

struct PowerUsbPd {
    OrvoMessageQueue* message_queue;
    OrvoTimer* cc_poll_timer;
    OrvoTimer* pps_keep_alive_timer;
    OrvoSemaphore* tx_idle_sem;
    OrvoMutex* cap_mutex;
    PowerUsbPdCapability caps;
    uint8_t req_cap_id;
    uint32_t req_voltage;
    uint32_t req_current;
    uint32_t rx_dma_ch;
    uint32_t tx_dma_ch;
    uint8_t cc_line;
    uint8_t cc_line_level;
    uint8_t cc_irq_last;
    PdMessage rx_msg;
    uint8_t rx_irq_ord_set;
    uint8_t tx_buf[kRxBytes];
    uint8_t tx_len;
    uint8_t tx_ord_set;
    uint8_t tx_msg_id;
    volatile uint8_t src_rev_id;
    uint8_t hrst_count;
    bool started;
    bool pps_keep_alive;
    // GoodCRC goes out of the interrupt handler from a buffer of its own; its message-sent (or
    // discard) does not free the transmitter, which a sender may hold.
    uint8_t goodcrc_buf[2];
    volatile bool goodcrc_in_flight;
    // The contract in force (a refused request leaves it), for Reject and Wait.
    uint8_t contract_cap_id;
    uint32_t contract_voltage;
    uint32_t contract_current;
};

namespace {

class CapsLock {
public:
    explicit CapsLock(PowerUsbPd* pd) : pd_(pd) {
        orvo_check(orvo_mutex_acquire(pd_->cap_mutex, OrvoWaitForever) == OrvoStatusOk);
    }
    ~CapsLock() {
        orvo_mutex_release(pd_->cap_mutex);
    }

private:
    PowerUsbPd* pd_;
};

void report(uint32_t voltage_mv, uint32_t current_ma) {
    auto* power = static_cast<Power*>(orvo_record_open(RECORD_POWER));
    power_on_usb_pd_update(power, voltage_mv, current_ma);
    orvo_record_close(RECORD_POWER);
}

uint32_t passive_current(uint8_t level) {
    return level == 2 ? 1500 : level == 3 ? 3000 : 500;
}

// ---- Interrupt side ---------------------------------------------------------------------------

// Only SOP messages from a source acting as DFP are acknowledged; they also give the revision.
bool pd_is_ack_required(PowerUsbPd* pd, const uint8_t* data) {
    const PdHeaderSop0 h = PdHeaderSop0::decode(data);
    if(h.power_role != 1 || h.data_role != 1) return false;
    pd->src_rev_id = h.revision;
    if(h.nb_objects == 0) return h.msg_type >= 2 && h.msg_type <= 24;
    return (h.msg_type >= 1 && h.msg_type <= 12) || h.msg_type == 15;
}

void ucpd_send_goodcrc(PowerUsbPd* pd, uint8_t msg_id) {
    const PdHeaderSop0 h = {kCtrlGoodCrc, 0, pd->src_rev_id, 0, msg_id, 0, 0};
    const uint16_t v = h.encode();
    pd->goodcrc_buf[0] = (uint8_t)(v & 0xFF);
    pd->goodcrc_buf[1] = (uint8_t)(v >> 8);
    pd->goodcrc_in_flight = true;
    orvo_hal_ucpd_dma_tx_load(pd->tx_dma_ch, pd->goodcrc_buf, sizeof(pd->goodcrc_buf));
    orvo_hal_ucpd_write(OrvoHalUcpdTxOrdset, ORVO_HAL_UCPD_TX_ORDSET_SOP);
    orvo_hal_ucpd_write(OrvoHalUcpdTxPaysz, sizeof(pd->goodcrc_buf));
    orvo_hal_ucpd_modify(OrvoHalUcpdCr, 0, ORVO_HAL_UCPD_CR_TXSEND);
}

// A transmission ended (sent, discarded or aborted): a sender's frees the transmitter.
void ucpd_tx_finished(PowerUsbPd* pd) {
    if(pd->goodcrc_in_flight) {
        pd->goodcrc_in_flight = false;
        return;
    }
    orvo_semaphore_release(pd->tx_idle_sem);
}

void ucpd_irq_handler(void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    const uint32_t sr = orvo_hal_ucpd_read(OrvoHalUcpdSr);
    if(sr & (ORVO_HAL_UCPD_SR_TYPECEVT1 | ORVO_HAL_UCPD_SR_TYPECEVT2)) {
        orvo_hal_ucpd_write(OrvoHalUcpdIcr, ORVO_HAL_UCPD_SR_TYPECEVT1 | ORVO_HAL_UCPD_SR_TYPECEVT2);
        const uint8_t cc1 = (uint8_t)ORVO_HAL_UCPD_SR_VSTATE_CC1(sr);
        const uint8_t cc2 = (uint8_t)ORVO_HAL_UCPD_SR_VSTATE_CC2(sr);
        orvo_hal_ucpd_modify(OrvoHalUcpdCr, ORVO_HAL_UCPD_CR_CCENABLE_BOTH, 0); // debounce: the poll turns them on
        const uint8_t pair = (uint8_t)(cc1 * 4 + cc2);
        if(pair != pd->cc_irq_last) {
            pd->cc_irq_last = pair;
            PdMessage msg = {};
            msg.event = PdEventIdCCState;
            msg.cc_state.cc1 = cc1;
            msg.cc_state.cc2 = cc2;
            orvo_message_queue_put(pd->message_queue, &msg, 0);
        }
    }
    if(sr & ORVO_HAL_UCPD_SR_TXMSGSENT) {
        orvo_hal_ucpd_write(OrvoHalUcpdIcr, ORVO_HAL_UCPD_SR_TXMSGSENT);
        ucpd_tx_finished(pd);
    }
    if(sr & ORVO_HAL_UCPD_SR_RXORDDET) {
        orvo_hal_ucpd_write(OrvoHalUcpdIcr, ORVO_HAL_UCPD_SR_RXORDDET);
        pd->rx_irq_ord_set = (uint8_t)(orvo_hal_ucpd_read(OrvoHalUcpdRxOrdset) & 7u);
    }
    if(sr & ORVO_HAL_UCPD_SR_RXMSGEND) {
        orvo_hal_ucpd_write(OrvoHalUcpdIcr, ORVO_HAL_UCPD_SR_RXMSGEND);
        orvo_hal_ucpd_dma_stop(pd->rx_dma_ch);
        if(sr & ORVO_HAL_UCPD_SR_RXOVR) orvo_hal_ucpd_write(OrvoHalUcpdIcr, ORVO_HAL_UCPD_SR_RXOVR);
        if(sr & ORVO_HAL_UCPD_SR_RXERR) {
            orvo_hal_ucpd_write(OrvoHalUcpdIcr, ORVO_HAL_UCPD_SR_RXERR);
            PdMessage msg = {};
            msg.event = PdEventIdRxError;
            orvo_message_queue_put(pd->message_queue, &msg, 0);
        } else {
            pd->rx_msg.event = PdEventIdRxDone;
            pd->rx_msg.rx_done.ord_set_type = pd->rx_irq_ord_set;
            // Not queued: not acknowledged either, so the source repeats it
            if(orvo_message_queue_put(pd->message_queue, &pd->rx_msg, 0) == OrvoStatusOk &&
               pd->rx_irq_ord_set == ORVO_HAL_UCPD_RX_ORDSET_SOP && pd_is_ack_required(pd, pd->rx_msg.rx_done.data)) {
                ucpd_send_goodcrc(pd, PdHeaderSop0::decode(pd->rx_msg.rx_done.data).msg_id);
            }
        }
        std::memset(pd->rx_msg.rx_done.data, 0, sizeof(pd->rx_msg.rx_done.data));
        orvo_hal_ucpd_dma_rx_arm(pd->rx_dma_ch, pd->rx_msg.rx_done.data, kRxBytes);
    }
    if(sr & ORVO_HAL_UCPD_SR_RXHRSTDET) {
        orvo_hal_ucpd_write(OrvoHalUcpdIcr, ORVO_HAL_UCPD_SR_RXHRSTDET);
        PdMessage msg = {};
        msg.event = PdEventIdHrst;
        orvo_message_queue_put(pd->message_queue, &msg, 0);
    }
    if(sr & ORVO_HAL_UCPD_SR_TXMSGDISC) {
        // A message of the source came first: nothing went out and no message-sent follows, so
        // the transmitter is free again now
        orvo_hal_ucpd_write(OrvoHalUcpdIcr, ORVO_HAL_UCPD_SR_TXMSGDISC);
        ucpd_tx_finished(pd);
    }
    if(sr & ORVO_HAL_UCPD_SR_TXMSGABT) {
        orvo_hal_ucpd_write(OrvoHalUcpdIcr, ORVO_HAL_UCPD_SR_TXMSGABT);
        ucpd_tx_finished(pd);
    }
    if(sr & ORVO_HAL_UCPD_SR_HRSTSENT) orvo_hal_ucpd_write(OrvoHalUcpdIcr, ORVO_HAL_UCPD_SR_HRSTSENT);
}

// ---- Thread side ------------------------------------------------------------------------------

void ucpd_transmit(PowerUsbPd* pd, uint8_t type, const uint32_t* objects, uint8_t count) {
    orvo_check(count <= 7);
    if(orvo_semaphore_acquire(pd->tx_idle_sem, kTxTokenWaitMs) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "Transmitter was not released, sending anyway");
    }
    const PdHeaderSop0 h = {type, 0, pd->src_rev_id, 0, pd->tx_msg_id, count, 0};
    const uint16_t v = h.encode();
    pd->tx_buf[0] = (uint8_t)(v & 0xFF);
    pd->tx_buf[1] = (uint8_t)(v >> 8);
    for(uint8_t i = 0; i < count; i++) {
        for(int b = 0; b < 4; b++) pd->tx_buf[2 + 4 * i + b] = (uint8_t)(objects[i] >> (8 * b));
    }
    pd->tx_len = (uint8_t)(2 + 4 * count);
    pd->tx_ord_set = 0;
    // The interrupt handler's GoodCRC must not land between these writes
    ORVO_CRITICAL_ENTER();
    orvo_hal_ucpd_dma_tx_load(pd->tx_dma_ch, pd->tx_buf, pd->tx_len);
    orvo_hal_ucpd_write(OrvoHalUcpdTxOrdset, ORVO_HAL_UCPD_TX_ORDSET_SOP);
    orvo_hal_ucpd_write(OrvoHalUcpdTxPaysz, pd->tx_len);
    orvo_hal_ucpd_modify(OrvoHalUcpdCr, 0, ORVO_HAL_UCPD_CR_TXSEND);
    ORVO_CRITICAL_EXIT();
}

void cr_modify(uint32_t clear, uint32_t set) {
    ORVO_CRITICAL_ENTER();
    orvo_hal_ucpd_modify(OrvoHalUcpdCr, clear, set);
    ORVO_CRITICAL_EXIT();
}

void imr_modify(uint32_t clear, uint32_t set) {
    ORVO_CRITICAL_ENTER();
    orvo_hal_ucpd_modify(OrvoHalUcpdImr, clear, set);
    ORVO_CRITICAL_EXIT();
}

constexpr uint32_t kMessageInterrupts = ORVO_HAL_UCPD_SR_RXORDDET | ORVO_HAL_UCPD_SR_RXMSGEND |
                                        ORVO_HAL_UCPD_SR_TXMSGSENT | ORVO_HAL_UCPD_SR_TXMSGDISC |
                                        ORVO_HAL_UCPD_SR_TXMSGABT;

void send_control(PowerUsbPd* pd, uint8_t type) {
    ucpd_transmit(pd, type, nullptr, 0);
}

// Not_Supported under revision 3.0, Reject under 2.0.
void send_not_supported(PowerUsbPd* pd) {
    send_control(pd, pd->src_rev_id == 2 ? kCtrlNotSupported : kCtrlReject);
}

void reset_caps_locked(PowerUsbPd* pd, uint8_t line, uint32_t passive) {
    pd->caps.cc_line = line;
    pd->caps.passive_mode_current = passive;
    pd->caps.cap_number = 0;
    pd->caps.cap_id_current = 0;
}

void pd_cc_line_change(PowerUsbPd* pd) {
    uint32_t passive = 500;
    if(pd->cc_line) {
        cr_modify(ORVO_HAL_UCPD_CR_PHYCCSEL_CC2, pd->cc_line == 2 ? ORVO_HAL_UCPD_CR_PHYCCSEL_CC2 : 0);
        pd->tx_msg_id = 0;
        pd->src_rev_id = 2;
        orvo_hal_ucpd_dma_rx_arm(pd->rx_dma_ch, pd->rx_msg.rx_done.data, kRxBytes);
        imr_modify(0, kMessageInterrupts);
        passive = passive_current(pd->cc_line_level);
    } else {
        cr_modify(ORVO_HAL_UCPD_CR_PHYRXEN, 0);
        orvo_hal_ucpd_dma_stop(pd->rx_dma_ch);
        imr_modify(kMessageInterrupts, 0);
    }
    {
        CapsLock lock(pd);
        reset_caps_locked(pd, pd->cc_line, passive);
    }
    pd->contract_cap_id = 0;
    pd->contract_voltage = 5000;
    pd->contract_current = passive;
    report(5000, passive);
}

void pd_fallback(PowerUsbPd* pd) {
    cr_modify(ORVO_HAL_UCPD_CR_PHYRXEN, 0);
    orvo_hal_ucpd_dma_stop(pd->rx_dma_ch);
    imr_modify(kMessageInterrupts, 0);
    const uint32_t passive = passive_current(pd->cc_line_level);
    {
        CapsLock lock(pd);
        reset_caps_locked(pd, pd->caps.cc_line, passive);
    }
    report(5000, passive);
}

bool pd_send_request(PowerUsbPd* pd, uint32_t voltage, uint32_t current) {
    int chosen = -1;
    PowerPdCapability cap = {};
    {
        CapsLock lock(pd);
        for(size_t i = 0; i < pd->caps.cap_number; i++) {
            const PowerPdCapability& c = pd->caps.cap[i];
            if(c.is_fixed && c.voltage_max == voltage && c.current_max >= current) chosen = (int)i;
        }
        if(chosen < 0) {
            for(size_t i = 0; i < pd->caps.cap_number; i++) {
                const PowerPdCapability& c = pd->caps.cap[i];
                if(!c.is_fixed && c.voltage_min <= voltage && voltage <= c.voltage_max && c.current_max >= current)
                    chosen = (int)i;
            }
        }
        if(chosen < 0) return false;
        cap = pd->caps.cap[chosen];
    }
    if(current == 0) current = cap.current_max;
    pd->req_voltage = voltage;
    pd->req_current = current;
    pd->req_cap_id = cap.pdo_id;
    uint32_t rdo = (uint32_t)(cap.pdo_id & 0xF) << 28 | 1u << 24 | 1u << 25;
    if(cap.is_fixed) {
        ORVO_LOG_D(TAG, "Request fixed cap %u", (unsigned)cap.pdo_id);
        rdo |= ((current / 10) & 0x3FFu) << 10 | ((current / 10) & 0x3FFu);
        orvo_timer_stop(pd->pps_keep_alive_timer);
        pd->pps_keep_alive = false;
        ucpd_transmit(pd, kDataRequest, &rdo, 1);
    } else {
        ORVO_LOG_D(TAG, "Request PPS cap %u", (unsigned)cap.pdo_id);
        rdo |= ((voltage / 20) & 0xFFFu) << 9 | ((current / 50) & 0x7Fu);
        ucpd_transmit(pd, kDataRequest, &rdo, 1);
        orvo_check(orvo_timer_start(pd->pps_keep_alive_timer, kPpsKeepAliveMs) == OrvoStatusOk);
    }
    return true;
}

void pd_msg_parse_capabilities(PowerUsbPd* pd, const uint8_t* data, uint8_t count) {
    CapsLock lock(pd);
    size_t kept = 0;
    for(uint8_t p = 1; p <= count; p++) {
        const uint32_t pdo = le32(data + 2 + 4 * (p - 1));
        const uint32_t type = pdo >> 30;
        if(kept >= POWER_PD_CAPS_MAX) break;
        PowerPdCapability& c = pd->caps.cap[kept];
        if(type == 0) {
            const uint32_t raw = pdo & 0x3FFu;
            c.voltage_min = c.voltage_max = ((pdo >> 10) & 0x3FFu) * 50;
            c.current_max = raw > 300 ? 3000 : raw * 10;
            c.is_fixed = true;
            c.pdo_id = p;
            kept++;
        } else if(type == 3 && ((pdo >> 28) & 3u) == 0) {
            const uint32_t raw = pdo & 0x7Fu;
            c.voltage_min = ((pdo >> 8) & 0xFFu) * 100;
            c.voltage_max = ((pdo >> 17) & 0xFFu) * 100;
            c.current_max = raw > 60 ? 3000 : raw * 50;
            c.is_fixed = false;
            c.pdo_id = p;
            kept++;
        }
    }
    pd->caps.cap_number = kept;
}

// A request the source turned down: the contract in force stays, nothing is reported.
void pd_request_failed(PowerUsbPd* pd, const char* answer) {
    ORVO_LOG_W(TAG, "Request %u refused (%s)", (unsigned)pd->req_cap_id, answer);
    pd->req_cap_id = pd->contract_cap_id;
    pd->req_voltage = pd->contract_voltage;
    pd->req_current = pd->contract_current;
    if(pd->pps_keep_alive) pd->pps_keep_alive = false;
}

void pd_msg_parse_sop0(PowerUsbPd* pd, const uint8_t* data) {
    const PdHeaderSop0 h = PdHeaderSop0::decode(data);
    if(h.power_role != 1 || h.data_role != 1) return;
    if(h.extended) {
        send_not_supported(pd);
        ORVO_LOG_W(TAG, "Unsupported ext msg %u", (unsigned)h.msg_type);
        return;
    }
    if(h.nb_objects) {
        if(h.msg_type == kDataSourceCapabilities) {
            pd_msg_parse_capabilities(pd, data, h.nb_objects);
            // This is the power thread, the only one that empties the queue: the request goes
            // out from here rather than through the queue
            pd_send_request(pd, 5000, 0);
        } else {
            send_not_supported(pd);
            ORVO_LOG_W(TAG, "Unsupported data msg %u", (unsigned)h.msg_type);
        }
        return;
    }
    switch(h.msg_type) {
    case kCtrlGoodCrc:
        pd->tx_msg_id = (uint8_t)((pd->tx_msg_id + 1) & 7u);
        break;
    case kCtrlAccept: {
        CapsLock lock(pd);
        pd->caps.cap_id_current = pd->req_cap_id;
        break;
    }
    case kCtrlPsRdy:
        if(pd->pps_keep_alive) {
            pd->pps_keep_alive = false;
            break;
        }
        pd->contract_cap_id = pd->req_cap_id;
        pd->contract_voltage = pd->req_voltage;
        pd->contract_current = pd->req_current;
        report(pd->req_voltage, pd->req_current);
        break;
    case kCtrlGetSinkCap:
        ucpd_transmit(pd, kDataSinkCapabilities, kSinkCapabilities, 2);
        break;
    case kCtrlReject:
        pd_request_failed(pd, "Reject");
        break;
    case kCtrlWait:
        pd_request_failed(pd, "Wait");
        break;
    case kCtrlPing:
        break; // nothing to answer
    case kCtrlSoftReset:
        // Both sides start their message counters over; the source sends its capabilities next
        ORVO_LOG_I(TAG, "Soft reset");
        pd->tx_msg_id = 0;
        send_control(pd, kCtrlAccept);
        break;
    default:
        send_not_supported(pd);
        ORVO_LOG_W(TAG, "Unsupported control msg %u", (unsigned)h.msg_type);
        break;
    }
}

void ucpd_init(PowerUsbPd* pd) {
    orvo_hal_gpio_init_simple(&gpio_ucpd_cc1, GpioModeAnalog);
    orvo_hal_gpio_init_simple(&gpio_ucpd_cc2, GpioModeAnalog);
    orvo_hal_ucpd_clock_enable();
    orvo_hal_ucpd_write(OrvoHalUcpdCfg1, ORVO_HAL_UCPD_CFG1_PSC(1) | ORVO_HAL_UCPD_CFG1_TRANSWIN(9) |
                                             ORVO_HAL_UCPD_CFG1_IFRGAP(14) | ORVO_HAL_UCPD_CFG1_HBITCLKDIV(13));
    orvo_hal_ucpd_modify(OrvoHalUcpdCfg2, ORVO_HAL_UCPD_CFG2_FRSRXEN, 0);
    // DMA: two channels of the pool
    orvo_check(orvo_hal_dma_allocate_gpdma_channel(&pd->rx_dma_ch));
    orvo_check(orvo_hal_dma_allocate_gpdma_channel(&pd->tx_dma_ch));
    orvo_hal_ucpd_dma_rx_setup(pd->rx_dma_ch);
    orvo_hal_ucpd_dma_tx_setup(pd->tx_dma_ch);
    orvo_hal_ucpd_write(OrvoHalUcpdImr,
                        ORVO_HAL_UCPD_SR_TYPECEVT1 | ORVO_HAL_UCPD_SR_TYPECEVT2 | ORVO_HAL_UCPD_SR_RXHRSTDET);
    orvo_hal_ucpd_modify(OrvoHalUcpdCfg1, 0, ORVO_HAL_UCPD_CFG1_RXORDSET_SOP);
    orvo_hal_ucpd_dead_battery_disable();
    orvo_hal_ucpd_modify(OrvoHalUcpdCfg1, 0, ORVO_HAL_UCPD_CFG1_UCPDEN);
    orvo_hal_ucpd_modify(OrvoHalUcpdCr, ORVO_HAL_UCPD_CR_ANASUBMODE_MASK,
                         ORVO_HAL_UCPD_CR_CCENABLE_BOTH | ORVO_HAL_UCPD_CR_ANASUBMODE(1) | ORVO_HAL_UCPD_CR_ANAMODE_SINK);
    orvo_hal_ucpd_modify(OrvoHalUcpdCfg1, 0, ORVO_HAL_UCPD_CFG1_TXDMAEN | ORVO_HAL_UCPD_CFG1_RXDMAEN);
    // The first Type-C event reports the lines as they are
    while(!(orvo_hal_ucpd_read(OrvoHalUcpdSr) & (ORVO_HAL_UCPD_SR_TYPECEVT1 | ORVO_HAL_UCPD_SR_TYPECEVT2))) {}
    orvo_hal_ucpd_write(OrvoHalUcpdIcr, ORVO_HAL_UCPD_SR_TYPECEVT1 | ORVO_HAL_UCPD_SR_TYPECEVT2);
    orvo_hal_interrupt_set_isr_ex(OrvoHalInterruptIdUCPD1, OrvoHalInterruptPriorityHighest, ucpd_irq_handler, pd);
}

void pd_reset_source(PowerUsbPd* pd) {
    const uint32_t sr = orvo_hal_ucpd_read(OrvoHalUcpdSr);
    const uint8_t cc1 = (uint8_t)ORVO_HAL_UCPD_SR_VSTATE_CC1(sr), cc2 = (uint8_t)ORVO_HAL_UCPD_SR_VSTATE_CC2(sr);
    pd->cc_irq_last = (uint8_t)(cc1 * 4 + cc2);
    if(cc2 && !cc1) {
        pd->cc_line = 2;
        pd->cc_line_level = cc2;
    } else if(cc1 && !cc2) {
        pd->cc_line = 1;
        pd->cc_line_level = cc1;
    } else {
        pd->cc_line = 0;
        pd->cc_line_level = 0;
    }
    pd_cc_line_change(pd);
    if(pd->cc_line) {
        // The source starts over and sends its capabilities once the receiver listens
        cr_modify(0, ORVO_HAL_UCPD_CR_TXHRST);
        cr_modify(0, ORVO_HAL_UCPD_CR_PHYRXEN);
    }
}

void pd_start(PowerUsbPd* pd) {
    orvo_check(!pd->started);
    ucpd_init(pd);
    pd_reset_source(pd);
    cr_modify(ORVO_HAL_UCPD_CR_CCENABLE_BOTH, 0);
    orvo_check(orvo_timer_start(pd->cc_poll_timer, kCcPollMs) == OrvoStatusOk);
    pd->req_voltage = 5000;
    pd->req_current = 0;
    pd->started = true;
}

void pd_cc_state(PowerUsbPd* pd, uint8_t cc1, uint8_t cc2) {
    uint8_t line = 0, level = 0;
    if(cc2 && !cc1) {
        line = 2;
        level = cc2;
    } else if(cc1 && !cc2) {
        line = 1;
        level = cc1;
    }
    if(line == pd->cc_line) return; // a level change alone is not a new attach
    pd->cc_line = line;
    pd->cc_line_level = level;
    ORVO_LOG_D(TAG, "CC change line:%u level:%u", (unsigned)line, (unsigned)level);
    pd->pps_keep_alive = false;
    pd->hrst_count = 0;
    pd->req_voltage = 5000;
    pd->req_current = 0;
    orvo_timer_stop(pd->pps_keep_alive_timer);
    pd_cc_line_change(pd);
    if(line) cr_modify(0, ORVO_HAL_UCPD_CR_PHYRXEN);
}

void pd_hard_reset(PowerUsbPd* pd) {
    pd->req_voltage = 5000;
    pd->req_current = 0;
    pd->pps_keep_alive = false;
    orvo_timer_stop(pd->pps_keep_alive_timer);
    {
        CapsLock lock(pd);
        pd->caps.cap_id_current = 0;
    }
    pd->contract_cap_id = 0;
    pd->contract_voltage = 5000;
    pd->contract_current = 0;
    ORVO_LOG_W(TAG, "HRST");
    pd->hrst_count++;
    if(pd->hrst_count > 2) {
        pd->hrst_count = 0;
        pd_fallback(pd);
        ORVO_LOG_W(TAG, "Fallback to passive mode");
    }
}

void cc_poll_callback(void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    PdMessage msg = {};
    msg.event = PdEventIdCCPoll;
    // A poll that finds the queue full is dropped; the next one comes in 500 ms
    orvo_message_queue_put(pd->message_queue, &msg, 0);
}

// In the timer thread: the put is bounded, and a keep-alive that finds the queue full comes back
// after the retry delay (a PPS contract the source does not hear from again lapses).
void pps_keep_alive_callback(void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    PdMessage msg = {};
    msg.event = PdEventIdPpsKeepAlive;
    if(orvo_message_queue_put(pd->message_queue, &msg, kPpsKeepAlivePostMs) == OrvoStatusOk) return;
    ORVO_LOG_W(TAG, "Queue full: keep-alive again in %u ms", (unsigned)kPpsKeepAliveRetryMs);
    orvo_timer_start(pd->pps_keep_alive_timer, kPpsKeepAliveRetryMs);
}

// The request in force is a programmable one (a retried keep-alive may come after a fixed request
// or a detach stopped the timer).
bool pd_pps_requested(PowerUsbPd* pd) {
    CapsLock lock(pd);
    for(size_t i = 0; i < pd->caps.cap_number; i++) {
        if(pd->caps.cap[i].pdo_id == pd->req_cap_id) return !pd->caps.cap[i].is_fixed;
    }
    return false;
}

} // namespace

extern "C" {

PowerUsbPd* power_usb_pd_alloc(OrvoMessageQueue** queue) {
    orvo_check(queue);
    auto* pd = static_cast<PowerUsbPd*>(orvo_malloc(sizeof(PowerUsbPd))); // zero-filled
    pd->message_queue = orvo_message_queue_alloc(kQueueSize, sizeof(PdMessage));
    pd->cc_poll_timer = orvo_timer_alloc(cc_poll_callback, OrvoTimerTypePeriodic, pd);
    pd->pps_keep_alive_timer = orvo_timer_alloc(pps_keep_alive_callback, OrvoTimerTypeOnce, pd);
    pd->tx_idle_sem = orvo_semaphore_alloc(1, 1);
    pd->cap_mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
    pd->caps.passive_mode_current = 500;
    pd->src_rev_id = 2;
    pd->contract_voltage = 5000;
    *queue = pd->message_queue;
    return pd;
}

void power_usb_pd_start(PowerUsbPd* pd) {
    orvo_check(pd);
    pd_start(pd);
}

void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps) {
    orvo_check(pd && caps);
    CapsLock lock(pd);
    *caps = pd->caps;
}

void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    orvo_check(pd);
    pd_send_request(pd, voltage_mv, current_ma);
}

void power_usb_pd_msg_handler(OrvoEventLoopObject* object, void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    orvo_check(pd && object == (OrvoEventLoopObject*)pd->message_queue);
    PdMessage msg;
    orvo_check(orvo_message_queue_get(pd->message_queue, &msg, 0) == OrvoStatusOk);
    switch(msg.event) {
    case PdEventIdCCState:
        pd_cc_state(pd, msg.cc_state.cc1, msg.cc_state.cc2);
        break;
    case PdEventIdRxDone:
        if(!pd->cc_line) break;
        if(msg.rx_done.ord_set_type != ORVO_HAL_UCPD_RX_ORDSET_SOP) {
            ORVO_LOG_W(TAG, "Unknown Ordered Set type %u", (unsigned)msg.rx_done.ord_set_type);
            break;
        }
        pd_msg_parse_sop0(pd, msg.rx_done.data);
        break;
    case PdEventIdRxError:
        ORVO_LOG_W(TAG, "Rx error");
        break;
    case PdEventIdHrst:
        pd_hard_reset(pd);
        break;
    case PdEventIdCCPoll:
        cr_modify(0, ORVO_HAL_UCPD_CR_CCENABLE_BOTH);
        break;
    case PdEventIdStart:
        pd_start(pd);
        break;
    case PdEventIdRequest:
        pd_send_request(pd, msg.request_power.voltage_mv, msg.request_power.current_ma);
        break;
    case PdEventIdPpsKeepAlive:
        if(!pd_pps_requested(pd)) break;
        pd->pps_keep_alive = true;
        pd_send_request(pd, pd->req_voltage, pd->req_current);
        break;
    default:
        orvo_crash("Unknown PD event");
    }
}

} // extern "C"
