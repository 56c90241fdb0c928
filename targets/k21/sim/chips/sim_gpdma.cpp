/*
 * Moves bytes between host memory and the peripheral models through a table of DMA channels
 * guarded by one lock. Register writes set a channel up and enabling it records where its block
 * starts; a peripheral then looks the channel up by request line and pulls or pushes bytes. When a
 * block ends, block_done either reloads the channel from its linked-list node or stops it.
 * Interrupt lines are collected under the lock and raised after it is released, or handed to the
 * caller. Control observers also run outside the lock, before and after a control register write.
 */
#include "sim_gpdma.h"

#include <sim_board.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// CBR1 counts down and the address registers advance as data moves, so the block's original length
// and address are kept here for the half-way test, the reload and the peek.
struct Channel {
    std::array<uintptr_t, SimDmaRegCount> regs{};
    uint32_t block = 0; // block length at the start of the block (bytes)
    uintptr_t start = 0; // source or destination at the start of the block
};

struct Dma {
    std::mutex lock;
    std::array<Channel, SIM_GPDMA_CHANNEL_COUNT> ch{};
};

Dma& dma() {
    static Dma d;
    return d;
}

uint32_t line_of(uint32_t channel) {
    // The interrupt numbers form two runs: channels 0-7 map to 29-36 and channels 8-15 to 80-87,
    // so channel 9 gives 81.
    return channel < 8 ? 29 + channel : 80 + (channel - 8);
}

// Block done: flags, linked-list reload or stop. Returns the interrupt lines to raise.
void block_done(Channel& c, uint32_t index, std::vector<uint32_t>& raise) {
    // Runs with the DMA lock held, so it queues the line instead of raising it.
    c.regs[SimDmaCSR] |= SIM_DMA_CSR_TCF;
    if(c.regs[SimDmaCCR] & SIM_DMA_CCR_TCIE) raise.push_back(line_of(index));
    const uintptr_t cllr = c.regs[SimDmaCLLR];
    // CLLR and CLBAR are not changed by the reload, so the same node is read again after each
    // block and the channel runs in a circle until it is stopped or the link is cleared.
    if((cllr & (SIM_DMA_CLLR_USA | SIM_DMA_CLLR_UB1)) && c.regs[SimDmaCLBAR]) {
        // The node at CLBAR (a host address here): source address, then block length, each
        // uintptr_t wide. Fields not updated by the node start over from this block's values.
        const uintptr_t* node = reinterpret_cast<const uintptr_t*>(c.regs[SimDmaCLBAR]);
        c.regs[SimDmaCSAR] = (cllr & SIM_DMA_CLLR_USA) ? node[0] : c.start;
        c.regs[SimDmaCBR1] = (cllr & SIM_DMA_CLLR_UB1) ? (node[1] & 0xFFFFu) : c.block;
        // The reloaded length is also the new reference for the half-way point.
        c.block = (uint32_t)c.regs[SimDmaCBR1];
        c.start = c.regs[SimDmaCSAR];
    } else {
        c.regs[SimDmaCCR] &= ~SIM_DMA_CCR_EN;
        c.regs[SimDmaCSR] |= SIM_DMA_CSR_IDLEF;
    }
}

// Call without the DMA lock: the mutex is not recursive, so an interrupt handler touching a DMA
// register on this thread would deadlock.
void raise_lines(const std::vector<uint32_t>& lines) {
    for(uint32_t line : lines) sim_nvic_raise(line);
}

} // namespace

uintptr_t sim_gpdma_read(uint32_t channel, SimDmaReg reg) {
    if(channel >= SIM_GPDMA_CHANNEL_COUNT || reg >= SimDmaRegCount) return 0;
    std::lock_guard<std::mutex> g(dma().lock);
    // The flag-clear register is write-only and reads as 0.
    if(reg == SimDmaCFCR) return 0;
    return dma().ch[channel].regs[reg];
}

namespace {
// Never destroyed: model threads may still write registers while the program exits.
struct Observers {
    std::mutex lock;
    std::vector<void (*)(bool)> list;
};
Observers& observers() {
    static Observers* o = new Observers();
    return *o;
}

void notify_control_observers(bool written) {
    std::vector<void (*)(bool)> copy;
    {
        std::lock_guard<std::mutex> g(observers().lock);
        // Callbacks work from a copy, so one that registers another observer does not block on the
        // list's lock; the new entry is first called at the next notification.
        copy = observers().list;
    }
    for(auto* fn : copy) fn(written);
}

void write_locked(uint32_t channel, SimDmaReg reg, uintptr_t value);
} // namespace

// There is no removal, so the function must stay callable, and registering it twice calls it
// twice.
void sim_gpdma_add_control_observer(void (*observer)(bool written)) {
    std::lock_guard<std::mutex> g(observers().lock);
    observers().list.push_back(observer);
}

void sim_gpdma_write(uint32_t channel, SimDmaReg reg, uintptr_t value) {
    if(channel >= SIM_GPDMA_CHANNEL_COUNT || reg >= SimDmaRegCount) return;
    if(reg == SimDmaCCR) notify_control_observers(false);
    {
        std::lock_guard<std::mutex> g(dma().lock);
        write_locked(channel, reg, value);
    }
    if(reg == SimDmaCCR) notify_control_observers(true);
}

namespace {
// The caller holds the DMA lock.
void write_locked(uint32_t channel, SimDmaReg reg, uintptr_t value) {
    Channel& c = dma().ch[channel];
    switch(reg) {
    case SimDmaCSR:
        return;
    case SimDmaCFCR:
        // Writing 1 clears a flag: 0x100 clears TCF. The mask covers bits 8-14, so the idle flag
        // in bit 0 is unaffected.
        c.regs[SimDmaCSR] &= ~(value & 0x7F00u);
        return;
    case SimDmaCCR:
        if(value & SIM_DMA_CCR_RESET) {
            // Reset: channel disabled, suspension lifted, back to idle
            c.regs[SimDmaCCR] = value & ~(SIM_DMA_CCR_RESET | SIM_DMA_CCR_EN | SIM_DMA_CCR_SUSP);
            c.regs[SimDmaCSR] = SIM_DMA_CSR_IDLEF;
            return;
        }
        // Captured on the change from disabled to enabled. Rewriting CCR on a running channel, for
        // instance to change an interrupt enable, keeps the original block reference.
        if((value & SIM_DMA_CCR_EN) && !(c.regs[SimDmaCCR] & SIM_DMA_CCR_EN)) {
            c.block = (uint32_t)(c.regs[SimDmaCBR1] & 0xFFFFu);
            // An incrementing source marks the memory side as the source; otherwise the
            // destination is taken as the block's start.
            c.start = (c.regs[SimDmaCTR1] & SIM_DMA_CTR1_SINC) ? c.regs[SimDmaCSAR] : c.regs[SimDmaCDAR];
            c.regs[SimDmaCSR] &= ~SIM_DMA_CSR_IDLEF;
        }
        if(value & SIM_DMA_CCR_SUSP) {
            c.regs[SimDmaCSR] |= SIM_DMA_CSR_SUSPF | SIM_DMA_CSR_IDLEF;
        }
        c.regs[SimDmaCCR] = value;
        return;
    default:
        c.regs[reg] = value;
        return;
    }
}
} // namespace

int sim_gpdma_find(uint32_t request) {
    std::lock_guard<std::mutex> g(dma().lock);
    // The lowest matching channel wins when several serve the same request.
    for(uint32_t i = 0; i < SIM_GPDMA_CHANNEL_COUNT; i++) {
        const auto& r = dma().ch[i].regs;
        if((r[SimDmaCCR] & SIM_DMA_CCR_EN) && !(r[SimDmaCCR] & SIM_DMA_CCR_SUSP) &&
           (r[SimDmaCTR2] & SIM_DMA_CTR2_REQSEL_MASK) == request) {
            return (int)i;
        }
    }
    return -1;
}

size_t sim_gpdma_pull(int channel, uint8_t* out, size_t max, std::vector<uint32_t>* deferred) {
    std::vector<uint32_t> raise;
    size_t taken = 0;
    {
        std::lock_guard<std::mutex> g(dma().lock);
        // Accepts the -1 of a failed sim_gpdma_find, so callers can pass its result straight in.
        if(channel < 0 || channel >= (int)SIM_GPDMA_CHANNEL_COUNT) return 0;
        Channel& c = dma().ch[channel];
        // A pull may cross blocks. Asking for 10 bytes from a reloading 8-byte block takes 8,
        // reloads and takes 2 more; without a reload the channel stops and the result is 8.
        while(taken < max && (c.regs[SimDmaCCR] & SIM_DMA_CCR_EN)) {
            uintptr_t left = c.regs[SimDmaCBR1] & 0xFFFFu;
            // A channel enabled with a zero length finishes its block without moving a byte.
            if(left == 0) {
                block_done(c, (uint32_t)channel, raise);
                continue;
            }
            // As many bytes of the block as asked for in one copy; the half-transfer point is
            // passed (at most once) on the way.
            const uintptr_t n = std::min<uintptr_t>(max - taken, left);
            std::memcpy(out + taken, reinterpret_cast<const uint8_t*>(c.regs[SimDmaCSAR]), n);
            taken += n;
            c.regs[SimDmaCSAR] += n;
            c.regs[SimDmaCBR1] = left - n;
            // True for the one copy that crosses the middle. With a block of 10, going from 6 left
            // to 4 passes 5 and sets HTF; the next copy starts below 5 and does not. A copy of the
            // whole block sets both HTF and TCF.
            if(c.block >= 2 && left > c.block / 2 && left - n <= c.block / 2) {
                c.regs[SimDmaCSR] |= SIM_DMA_CSR_HTF;
                if(c.regs[SimDmaCCR] & SIM_DMA_CCR_HTIE) raise.push_back(line_of((uint32_t)channel));
            }
            if(left - n == 0) block_done(c, (uint32_t)channel, raise);
        }
    }
    if(deferred) {
        deferred->insert(deferred->end(), raise.begin(), raise.end());
    } else {
        raise_lines(raise);
    }
    return taken;
}

size_t sim_gpdma_peek_block(int channel, uint8_t* out, size_t max) {
    std::lock_guard<std::mutex> g(dma().lock);
    if(channel < 0 || channel >= (int)SIM_GPDMA_CHANNEL_COUNT) return 0;
    const Channel& c = dma().ch[channel];
    // A channel that has stopped has no current block to show. A suspended one still does.
    if(!(c.regs[SimDmaCCR] & SIM_DMA_CCR_EN) || !c.start) return 0;
    const size_t n = std::min<size_t>(max, c.block);
    std::memcpy(out, reinterpret_cast<const uint8_t*>(c.start), n);
    return n;
}

void sim_gpdma_push(int channel, uint8_t byte, std::vector<uint32_t>* deferred) {
    std::vector<uint32_t> raise;
    {
        std::lock_guard<std::mutex> g(dma().lock);
        if(channel < 0 || channel >= (int)SIM_GPDMA_CHANNEL_COUNT) return;
        Channel& c = dma().ch[channel];
        uintptr_t left = c.regs[SimDmaCBR1] & 0xFFFFu;
        // A byte arriving with no enabled channel or no room left is dropped.
        if(!(c.regs[SimDmaCCR] & SIM_DMA_CCR_EN) || left == 0) return;
        *reinterpret_cast<uint8_t*>(c.regs[SimDmaCDAR]) = byte;
        c.regs[SimDmaCDAR]++;
        c.regs[SimDmaCBR1] = left - 1;
        // Equality is enough because one byte moves at a time: a block of 8 sets HTF when the
        // count goes from 5 to 4.
        if(c.block >= 2 && left - 1 == c.block / 2) {
            c.regs[SimDmaCSR] |= SIM_DMA_CSR_HTF;
            if(c.regs[SimDmaCCR] & SIM_DMA_CCR_HTIE) raise.push_back(line_of((uint32_t)channel));
        }
        if(left - 1 == 0) block_done(c, (uint32_t)channel, raise);
    }
    if(deferred) {
        deferred->insert(deferred->end(), raise.begin(), raise.end());
    } else {
        raise_lines(raise);
    }
}

void sim_gpdma_raise(const std::vector<uint32_t>& lines) {
    raise_lines(lines);
}

void sim_gpdma_inject_flags(uint32_t channel, uint32_t csr_bits) {
    if(channel >= SIM_GPDMA_CHANNEL_COUNT) return;
    bool raise = false;
    {
        std::lock_guard<std::mutex> g(dma().lock);
        Channel& c = dma().ch[channel];
        // Setting an error flag does not disable the channel; it goes on serving its request line.
        c.regs[SimDmaCSR] |= csr_bits & 0x7F00u;
        // Each flag's interrupt enable sits at the same position in CCR
        raise = (c.regs[SimDmaCCR] & csr_bits & 0x7F00u) != 0;
    }
    if(raise) sim_nvic_raise(line_of(channel));
}

void sim_gpdma_reset() {
    std::lock_guard<std::mutex> g(dma().lock);
    // The recorded block length and start stay, but they are not used until an enable captures
    // them afresh. Observers remain registered and are not notified.
    for(auto& c : dma().ch) {
        c.regs.fill(0);
        c.regs[SimDmaCSR] = SIM_DMA_CSR_IDLEF;
    }
}
