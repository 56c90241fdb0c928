/*
 * Models the ports as registers, byte queues and far-end settings, all behind one mutex. An access
 * changes the port under the lock, and collect gathers what follows from it (bytes sent, DMA
 * interrupt lines, the port's own interrupt) into an Effects, which apply carries out once the
 * lock is released. Sinks and interrupt raises therefore run unlocked and may use these functions
 * again. Transmission takes no simulated time: a byte written to TDR reaches the sink within the
 * same call unless CTS is held. Incoming bytes take the same path one at a time through
 * sim_usart_feed.
 */
#include "sim_usart.h"

#include <sim_board.h>
#include <unistd.h>

#include <boost/container/small_vector.hpp>

#include <array>
#include <deque>
#include <mutex>

#include "sim_gpdma.h"

namespace {

constexpr size_t kFifo = 8;
constexpr uint32_t kKernelHz = 160000000u;
constexpr uint32_t kLines[SIM_USART_COUNT] = {61, 62, 63, 64, 65, 126};
constexpr uint32_t kTxRequest[SIM_USART_COUNT] = {25, 27, 29, 31, 33, 122};
constexpr uint32_t kRxRequest[SIM_USART_COUNT] = {24, 26, 28, 30, 32, 121};
constexpr uint32_t kPrescalers[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

struct Port {
    std::array<uint32_t, SimUsartRegCount> regs{};
    std::deque<uint8_t> rx, tx;
    // The last byte read from RDR. Reading with the FIFO empty returns it again.
    uint8_t rdr = 0;
    uint32_t pending_errors = 0;
    bool cts_hold = false;
    uint32_t peer_baud = 0;
    SimUsartSink sink;
    // The latest bytes sent, oldest first: the console port carries the log for the device's whole life
    std::deque<uint8_t> transmitted;
};

struct Usarts {
    std::mutex lock;
    std::array<Port, SIM_USART_COUNT> ports{};
};

Usarts& usarts() {
    static Usarts u;
    return u;
}

bool enabled(const Port& p, uint32_t bit) {
    return (p.regs[SimUsartCR1] & SIM_USART_CR1_UE) && (p.regs[SimUsartCR1] & bit);
}

// Tests a level, not an edge: the answer stays true while bytes wait or an enabled error flag is
// set. Parity errors have their own enable, so PEIE alone gives no interrupt for an overrun.
bool rx_irq_wanted(const Port& p) {
    const uint32_t isr = p.regs[SimUsartISR];
    if((p.regs[SimUsartCR1] & SIM_USART_CR1_RXFNEIE) && !p.rx.empty()) return true;
    if((p.regs[SimUsartCR3] & SIM_USART_CR3_EIE) && (isr & (SIM_USART_ISR_FE | SIM_USART_ISR_NE | SIM_USART_ISR_ORE)))
        return true;
    if((p.regs[SimUsartCR1] & SIM_USART_CR1_PEIE) && (isr & SIM_USART_ISR_PE)) return true;
    return false;
}

// Moves what the transmitter can send to the far end; DMA feeds the FIFO first.
// What one register access sends: mostly a byte, held without an allocation.
using SentBytes = boost::container::small_vector<uint8_t, 64>;

// The history of sent bytes is trimmed to its bound in steps of this many, not on every byte.
constexpr size_t kTransmittedSlack = 4096;

void pump_tx_locked(uint32_t index, SentBytes& out) {
    Port& p = usarts().ports[index];
    if(!enabled(p, SIM_USART_CR1_TE)) return;
    const bool cts = (p.regs[SimUsartCR3] & SIM_USART_CR3_CTSE) && p.cts_hold;
    // Held bytes stay queued. The FIFO can then fill up and TXFNF goes away, until
    // sim_usart_set_cts_hold releases them.
    if(cts) return;
    while(!p.tx.empty()) {
        out.push_back(p.tx.front());
        p.tx.pop_front();
    }
}

// Receive-side DMA: what waits in the FIFO goes to memory. The bytes move under the port lock, so
// two threads pumping the same port can neither reorder them nor give the channel more than its
// block; the channel's interrupt lines are raised once the lock is released.
void pump_rx_dma_locked(uint32_t index, std::vector<uint32_t>& dma_lines) {
    Port& p = usarts().ports[index];
    if(!(p.regs[SimUsartCR3] & SIM_USART_CR3_DMAR)) return;
    int ch = sim_gpdma_find(kRxRequest[index]);
    if(ch < 0) return;
    // The channel's remaining block count is read again before each byte. At 0 the other bytes
    // stay in the FIFO for a later call.
    while(!p.rx.empty() && (sim_gpdma_read((uint32_t)ch, SimDmaCBR1) & 0xFFFFu) > 0) {
        sim_gpdma_push(ch, p.rx.front(), &dma_lines);
        p.rx.pop_front();
    }
}

// Work put off until the port lock is released. The sink is a copy, so replacing the port's sink
// meanwhile does not disturb a call in progress.
struct Effects {
    SentBytes sent;
    bool irq = false;
    std::vector<uint32_t> dma_lines;
    SimUsartSink sink;
    uint32_t index = 0;
};

// Must be called without the port lock, since a sink may call back into this model.
void apply(Effects& e) {
    if(!e.sent.empty()) {
        if(e.sink) {
            e.sink(e.sent.data(), e.sent.size());
        } else if(e.index == 5) {
            size_t off = 0;
            while(off < e.sent.size()) {
                // A write may take only part of the bytes, so the loop goes on from where it
                // stopped; an error or a zero result drops the rest.
                ssize_t n = ::write(1, e.sent.data() + off, e.sent.size() - off);
                if(n <= 0) break;
                off += (size_t)n;
            }
        }
    }
    if(!e.dma_lines.empty()) sim_gpdma_raise(e.dma_lines);
    if(e.irq) sim_nvic_raise(kLines[e.index]);
}

// The caller holds the port lock and passes the Effects to apply after releasing it.
void collect(uint32_t index, Effects& e) {
    Port& p = usarts().ports[index];
    // DMA transmit: the channel fills the FIFO as the transmitter empties it
    pump_tx_locked(index, e.sent);
    if((p.regs[SimUsartCR3] & SIM_USART_CR3_DMAT) && enabled(p, SIM_USART_CR1_TE)) {
        for(;;) {
            const bool cts = (p.regs[SimUsartCR3] & SIM_USART_CR3_CTSE) && p.cts_hold;
            if(cts) break;
            int ch = sim_gpdma_find(kTxRequest[index]);
            if(ch < 0) break;
            uint8_t buf[64];
            // Repeats until the channel yields nothing: a block of 150 bytes would come as 64, 64
            // and 22.
            size_t n = sim_gpdma_pull(ch, buf, sizeof(buf), &e.dma_lines);
            if(n == 0) break;
            e.sent.insert(e.sent.end(), buf, buf + n);
        }
    }
    pump_rx_dma_locked(index, e.dma_lines);
    // Worked out after DMA has emptied what it can, so bytes that went to memory raise no receive
    // interrupt.
    e.irq = rx_irq_wanted(p);
    e.index = index;
    if(e.sent.empty()) return;
    e.sink = p.sink;
    p.transmitted.insert(p.transmitted.end(), e.sent.begin(), e.sent.end());
    // Trimming starts above 65536 + 4096 = 69632 bytes. At 69633 the oldest 4097 are dropped,
    // which leaves 65536.
    if(p.transmitted.size() > SIM_USART_TRANSMITTED_MAX + kTransmittedSlack) {
        p.transmitted.erase(p.transmitted.begin(),
                            p.transmitted.begin() + (long)(p.transmitted.size() - SIM_USART_TRANSMITTED_MAX));
    }
}

} // namespace

uint32_t sim_usart_read(uint32_t index, SimUsartReg reg) {
    if(index >= SIM_USART_COUNT || reg >= SimUsartRegCount) return 0;
    Effects e;
    uint32_t value = 0;
    {
        std::lock_guard<std::mutex> g(usarts().lock);
        Port& p = usarts().ports[index];
        switch(reg) {
        case SimUsartISR: {
            // Only the error and auto-baud flags are stored. The other bits are derived from CR1
            // and the FIFOs at each read, so they cannot go stale.
            uint32_t isr = p.regs[SimUsartISR] & (SIM_USART_ISR_PE | SIM_USART_ISR_FE | SIM_USART_ISR_NE |
                                                  SIM_USART_ISR_ORE | SIM_USART_ISR_ABRE | SIM_USART_ISR_ABRF);
            const bool ue = p.regs[SimUsartCR1] & SIM_USART_CR1_UE;
            if(ue && (p.regs[SimUsartCR1] & SIM_USART_CR1_TE)) isr |= SIM_USART_ISR_TEACK;
            if(ue && (p.regs[SimUsartCR1] & SIM_USART_CR1_RE)) isr |= SIM_USART_ISR_REACK;
            if(!p.rx.empty()) isr |= SIM_USART_ISR_RXFNE;
            if(p.tx.size() < kFifo) isr |= SIM_USART_ISR_TXFNF;
            if(p.tx.empty()) isr |= SIM_USART_ISR_TXFE | SIM_USART_ISR_TC;
            return isr;
        }
        case SimUsartRDR:
            if(!p.rx.empty()) {
                p.rdr = p.rx.front();
                p.rx.pop_front();
            }
            value = p.rdr;
            e.index = index;
            // Level-triggered: more waiting bytes keep the line pending
            e.irq = rx_irq_wanted(p);
            break;
        case SimUsartICR:
        case SimUsartTDR:
        case SimUsartRQR:
            return 0;
        default:
            return p.regs[reg];
        }
    }
    apply(e);
    return value;
}

void sim_usart_write(uint32_t index, SimUsartReg reg, uint32_t value) {
    if(index >= SIM_USART_COUNT || reg >= SimUsartRegCount) return;
    Effects e;
    {
        std::lock_guard<std::mutex> g(usarts().lock);
        Port& p = usarts().ports[index];
        switch(reg) {
        case SimUsartISR:
        case SimUsartRDR:
            return;
        case SimUsartICR:
            // Clears the four line errors only. The auto-baud flags go away when ABREN is set
            // again in CR2.
            p.regs[SimUsartISR] &=
                ~(value & (SIM_USART_ISR_PE | SIM_USART_ISR_FE | SIM_USART_ISR_NE | SIM_USART_ISR_ORE));
            return;
        case SimUsartRQR:
            if(value & SIM_USART_RQR_TXFRQ) p.tx.clear();
            if(value & SIM_USART_RQR_RXFRQ) p.rx.clear();
            return;
        case SimUsartTDR:
            // A byte written while the transmitter is off or the FIFO holds 8 is dropped without
            // any flag, so the writer has to check TXFNF first.
            if(!enabled(p, SIM_USART_CR1_TE) || p.tx.size() >= kFifo) return;
            p.tx.push_back((uint8_t)value);
            break;
        case SimUsartCR2:
            p.regs[reg] = value;
            if(value & SIM_USART_CR2_ABREN) p.regs[SimUsartISR] &= ~(SIM_USART_ISR_ABRF | SIM_USART_ISR_ABRE);
            return;
        case SimUsartCR1:
            p.regs[reg] = value;
            // With UE set the write goes on to collect, so turning on RXFNEIE while bytes already
            // wait raises the line at once.
            if(!(value & SIM_USART_CR1_UE)) return;
            break;
        default:
            // Goes on to collect as well, so setting DMAT or DMAR in CR3 moves waiting bytes
            // straight away.
            p.regs[reg] = value;
            break;
        }
        collect(index, e);
    }
    apply(e);
}

void sim_usart_set_sink(uint32_t index, SimUsartSink sink) {
    if(index >= SIM_USART_COUNT) return;
    std::lock_guard<std::mutex> g(usarts().lock);
    usarts().ports[index].sink = std::move(sink);
}

size_t sim_usart_feed(uint32_t index, const uint8_t* data, size_t size) {
    if(index >= SIM_USART_COUNT) return 0;
    size_t taken = 0;
    while(taken < size) {
        // New for each byte: the lock is released and the effects are applied before the next one,
        // which gives the firmware a chance to empty the FIFO in between.
        Effects e;
        bool stop = false;
        {
            std::lock_guard<std::mutex> g(usarts().lock);
            Port& p = usarts().ports[index];
            if(!enabled(p, SIM_USART_CR1_RE)) break;
            if(p.regs[SimUsartCR2] & SIM_USART_CR2_ABREN) {
                // The first character measures the rate
                if(p.peer_baud) {
                    // For 115200 baud this gives 160000000 / 115200 = 1388, rounded down, and
                    // sim_usart_baud then reports 115273. The other registers are set to match: no
                    // prescaling and 16-fold oversampling.
                    const uint32_t brr = kKernelHz / p.peer_baud;
                    p.regs[SimUsartBRR] = brr;
                    p.regs[SimUsartPRESC] = 0;
                    p.regs[SimUsartCR1] &= ~SIM_USART_CR1_OVER8;
                    p.regs[SimUsartISR] |= SIM_USART_ISR_ABRF;
                } else {
                    p.regs[SimUsartISR] |= SIM_USART_ISR_ABRF | SIM_USART_ISR_ABRE;
                }
                // One character ends the measurement. It is still received as data below.
                p.regs[SimUsartCR2] &= ~SIM_USART_CR2_ABREN;
            }
            const bool flow = p.regs[SimUsartCR3] & SIM_USART_CR3_RTSE;
            // With a receive channel present a full FIFO does not refuse the byte, since collect
            // passes waiting bytes on to memory.
            const bool dma = (p.regs[SimUsartCR3] & SIM_USART_CR3_DMAR) && sim_gpdma_find(kRxRequest[index]) >= 0;
            // Feeding 10 bytes into an empty FIFO that nobody reads, without DMA, returns 8 with
            // RTSE on, and the sender keeps the last two. With RTSE off it returns 10: the lost
            // bytes count as taken and ORE is set.
            if(p.rx.size() >= kFifo && !dma) {
                if(flow) {
                    stop = true;
                } else {
                    p.regs[SimUsartISR] |= SIM_USART_ISR_ORE; // the byte is lost
                    taken++;
                }
            } else {
                p.rx.push_back(data[taken++]);
                p.regs[SimUsartISR] |= p.pending_errors;
                p.pending_errors = 0;
            }
            if(!stop) collect(index, e);
        }
        if(stop) break;
        apply(e);
    }
    return taken;
}

bool sim_usart_rx_ready(uint32_t index) {
    if(index >= SIM_USART_COUNT) return false;
    std::lock_guard<std::mutex> g(usarts().lock);
    const Port& p = usarts().ports[index];
    // The same room test that sim_usart_feed makes. RTSE is not looked at, so the answer is about
    // room even when flow control is off.
    return enabled(p, SIM_USART_CR1_RE) && (p.rx.size() < kFifo || ((p.regs[SimUsartCR3] & SIM_USART_CR3_DMAR) &&
                                                                    sim_gpdma_find(kRxRequest[index]) >= 0));
}

void sim_usart_set_cts_hold(uint32_t index, bool hold) {
    if(index >= SIM_USART_COUNT) return;
    Effects e;
    {
        std::lock_guard<std::mutex> g(usarts().lock);
        usarts().ports[index].cts_hold = hold;
        // On release this sends the bytes held in the FIFO and then any waiting DMA data, without
        // a further register access.
        collect(index, e);
    }
    apply(e);
}

void sim_usart_inject_errors(uint32_t index, uint32_t isr_bits) {
    if(index >= SIM_USART_COUNT) return;
    Effects e;
    {
        std::lock_guard<std::mutex> g(usarts().lock);
        Port& p = usarts().ports[index];
        // Other bits are masked off, so a caller cannot set status bits such as RXFNE this way.
        // The flags stay until ICR clears them.
        p.regs[SimUsartISR] |= isr_bits & (SIM_USART_ISR_PE | SIM_USART_ISR_FE | SIM_USART_ISR_NE | SIM_USART_ISR_ORE);
        collect(index, e);
    }
    apply(e);
}

void sim_usart_set_peer_baud(uint32_t index, uint32_t baud) {
    if(index >= SIM_USART_COUNT) return;
    std::lock_guard<std::mutex> g(usarts().lock);
    usarts().ports[index].peer_baud = baud;
}

uint32_t sim_usart_baud(uint32_t index) {
    if(index >= SIM_USART_COUNT) return 0;
    std::lock_guard<std::mutex> g(usarts().lock);
    const Port& p = usarts().ports[index];
    const uint32_t presc_field = p.regs[SimUsartPRESC] & 0xFu;
    // Field values 12 to 15 have no entry of their own and use the last one, 256.
    const uint32_t presc = kPrescalers[presc_field < 12 ? presc_field : 11];
    uint32_t brr = p.regs[SimUsartBRR] & 0xFFFFu;
    const bool over8 = p.regs[SimUsartCR1] & SIM_USART_CR1_OVER8;
    // With OVER8 the low three bits of BRR hold the fraction shifted right by one, so they are
    // shifted back. BRR 0x22 becomes 0x24 = 36, and 320000000 / 36 gives 8888888 baud.
    if(over8) brr = (brr & 0xFFF0u) | ((brr & 0x7u) << 1);
    // Tested after the decoding above, as it guards the division below. A port whose BRR was never
    // set reports 0.
    if(brr == 0) return 0;
    const uint64_t clock = kKernelHz / presc;
    return (uint32_t)((over8 ? clock * 2 : clock) / brr);
}

std::vector<uint8_t> sim_usart_transmitted(uint32_t index) {
    if(index >= SIM_USART_COUNT) return {};
    std::lock_guard<std::mutex> g(usarts().lock);
    const std::deque<uint8_t>& bytes = usarts().ports[index].transmitted;
    // The stored history may run up to 4096 bytes over the bound between trims, so the excess is
    // cut here: with 66000 bytes held the copy starts at 464.
    const size_t from = bytes.size() > SIM_USART_TRANSMITTED_MAX ? bytes.size() - SIM_USART_TRANSMITTED_MAX : 0;
    return std::vector<uint8_t>(bytes.begin() + (long)from, bytes.end());
}

void sim_usart_clear_transmitted(uint32_t index) {
    if(index >= SIM_USART_COUNT) return;
    std::lock_guard<std::mutex> g(usarts().lock);
    usarts().ports[index].transmitted.clear();
}

void sim_usart_reset(uint32_t index) {
    if(index >= SIM_USART_COUNT) return;
    std::lock_guard<std::mutex> g(usarts().lock);
    // The sink is left attached, so a test that set one keeps receiving after a reset.
    Port& p = usarts().ports[index];
    p.regs.fill(0);
    p.rx.clear();
    p.tx.clear();
    p.pending_errors = 0;
    p.cts_hold = false;
    p.peer_baud = 0;
    p.transmitted.clear();
}
