#include "sim_led_chain.h"

#include <core/sim_clock.h>
#include <sim_board.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <pthread.h>

#include "sim_gpdma.h"
#include "sim_model_wake_internal.h"

namespace {

constexpr uint32_t kSupplyPort = 1, kSupplyPin = 12; // PB12, open drain, pulled up: high = on
constexpr uint64_t kTimerClockHz = 160000000u; // timer kernel clock (APB at 160 MHz)
constexpr uint64_t kNever = UINT64_MAX;
constexpr uint32_t kSlots = SIM_LED_CHAIN_LINES * SIM_LED_CHAIN_CHANNELS; // 384 latches a frame
constexpr uint32_t kCmdDataLatch = 1, kCmdVsync = 3, kCmdEnOp = 12, kCmdDisOp = 13, kCmdPreactive = 14;

// How the 595 chain is wired: the byte that selects scan line n (its outputs drive the line
// switches). 0x20 lights none. Any other byte selects no line either.
constexpr uint8_t kScanWiring[SIM_LED_CHAIN_LINES] = {
    0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01,
};

int scan_line_of(uint8_t value) {
    for(uint32_t i = 0; i < SIM_LED_CHAIN_LINES; i++) {
        if(kScanWiring[i] == value) return (int)i;
    }
    return -1;
}

struct Chip {
    uint64_t shift = 0; // 48 bits: word 0 (first shifted in) at the top
    uint16_t cfg[5][3] = {};
    bool preactive = false;
    bool operating = false;
    uint16_t mem[SIM_LED_CHAIN_LINES][SIM_LED_CHAIN_CHANNELS][3] = {};
};

struct Model {
    std::mutex lock;
    std::array<uint32_t, SimOspiRegCount> ospi{};
    std::array<uint32_t, SimSpi2RegCount> spi2{};
    std::array<std::array<uint32_t, SimTimRegCount>, SimTimCount> tim{};

    std::array<Chip, SIM_LED_CHAIN_CHIPS> chips{};
    uint32_t le_clocks = 0;
    uint32_t slot = 0;
    bool supply_on = false;
    std::vector<SimLedChainCommand> commands;
    std::vector<uint8_t> last_transfer;

    uint8_t table[SIM_LED_CHAIN_LINES] = {};

    bool scan_running = false;
    uint64_t scan_start_us = 0;
    uint64_t pass_us = 432;
    uint64_t passes = 0;
    uint64_t cc1_due_us = kNever;

    uint64_t ospi_start_us = 0;
    uint64_t ospi_done_us = kNever;
    uint32_t ospi_length = 0;

    uint32_t transfers = 0, latches = 0, vsyncs = 0;

    // Set while the model raises the interrupts of an event: the time of that event
    bool in_event = false;
    uint64_t event_us = 0;
};

// Never destroyed: the real-time thread may still be at work while the program exits.
Model& model() {
    static Model* m = new Model();
    return *m;
}

std::atomic<bool> servicing{false};
std::atomic<bool> realtime{false};
std::once_flag realtime_once;

uint64_t stamp(const Model& m) {
    return m.in_event ? m.event_us : sim_clock_now_us();
}

// ---- The LED driver chain -----------------------------------------------------------------------

void clear_chips(Model& m) {
    for(auto& c : m.chips) c = Chip{};
    m.slot = 0;
    m.le_clocks = 0;
}

void check_supply(Model& m) {
    const bool on = sim_gpio_level(kSupplyPort, kSupplyPin);
    if(!on && m.supply_on) clear_chips(m);
    if(!on) clear_chips(m);
    m.supply_on = on;
}

uint16_t word_of(const Chip& c, uint32_t w) {
    return (uint16_t)(c.shift >> (32 - 16 * w));
}

void chain_command(Model& m, uint32_t clocks) {
    if(clocks == kCmdDataLatch) {
        const uint32_t line = m.slot / SIM_LED_CHAIN_CHANNELS, ch = m.slot % SIM_LED_CHAIN_CHANNELS;
        for(auto& c : m.chips) {
            for(uint32_t w = 0; w < 3; w++) c.mem[line][ch][w] = word_of(c, w);
        }
        m.slot = (m.slot + 1) % kSlots;
        m.latches++;
        return;
    }
    if(clocks == kCmdVsync) {
        m.slot = 0;
        m.vsyncs++;
        return;
    }
    SimLedChainCommand rec{};
    rec.command = (uint8_t)clocks;
    for(uint32_t i = 0; i < SIM_LED_CHAIN_CHIPS; i++) {
        for(uint32_t w = 0; w < 3; w++) rec.values[i][w] = word_of(m.chips[i], 2 - w);
    }
    const bool cfg_write = clocks >= 4 && clocks <= 10 && clocks % 2 == 0;
    if(clocks == kCmdPreactive) {
        for(auto& c : m.chips) c.preactive = true;
    } else if(cfg_write) {
        const uint32_t reg = clocks / 2 - 1; // 4 -> 1 .. 10 -> 4
        for(uint32_t i = 0; i < SIM_LED_CHAIN_CHIPS; i++) {
            Chip& c = m.chips[i];
            if(!c.preactive) continue;
            for(uint32_t w = 0; w < 3; w++) c.cfg[reg][w] = rec.values[i][w];
            c.preactive = false;
        }
    } else if(clocks == kCmdEnOp) {
        for(auto& c : m.chips) {
            c.operating = m.supply_on;
            c.preactive = false;
        }
    } else if(clocks == kCmdDisOp) {
        for(auto& c : m.chips) c.operating = false;
    } else {
        return;
    }
    m.commands.push_back(rec);
}

void chain_clock(Model& m, bool le, bool data) {
    if(!le && m.le_clocks) {
        chain_command(m, m.le_clocks);
        m.le_clocks = 0;
    }
    uint64_t carry = data ? 1 : 0;
    for(auto& c : m.chips) {
        const uint64_t out = (c.shift >> 47) & 1u;
        c.shift = ((c.shift << 1) | carry) & 0xFFFFFFFFFFFFull;
        carry = out;
    }
    if(le) m.le_clocks++;
}

// The bus goes idle after a transfer: LE drops.
void chain_idle(Model& m) {
    if(m.le_clocks) chain_command(m, m.le_clocks);
    m.le_clocks = 0;
}

// Shifts `count` nibbles (at most 12, the first one highest in `nibbles`) into the chain at once:
// the same as `count` four-clock shifts with LE low.
void chain_shift_nibbles(Model& m, uint64_t nibbles, uint32_t count) {
    if(count == 0) return;
    const uint32_t bits = 4 * count;
    uint64_t carry = nibbles;
    for(auto& c : m.chips) {
        const uint64_t out = c.shift >> (48 - bits);
        c.shift = ((c.shift << bits) | carry) & 0xFFFFFFFFFFFFull;
        carry = out;
    }
}

void chain_bytes(Model& m, const uint8_t* bytes, size_t n) {
    check_supply(m);
    if(!m.supply_on) return;
    // Runs of bytes with LE low move through the chain twelve nibbles (one chip's register) at a
    // time.
    uint64_t pending = 0;
    uint32_t pending_count = 0;
    for(size_t i = 0; i < n; i++) {
        const uint8_t b = bytes[i];
        if(!(b & 0xAAu) && !m.le_clocks) {
            // Four clocks with LE low: the chain shifts the four data bits at once (the first one
            // ends up highest).
            pending = (pending << 4) | ((b >> 3) & 8u) | ((b >> 2) & 4u) | ((b >> 1) & 2u) | (b & 1u);
            if(++pending_count == 12) {
                chain_shift_nibbles(m, pending, pending_count);
                pending = 0;
                pending_count = 0;
            }
            continue;
        }
        chain_shift_nibbles(m, pending, pending_count);
        pending = 0;
        pending_count = 0;
        for(int k = 3; k >= 0; k--) chain_clock(m, (b >> (2 * k + 1)) & 1u, (b >> (2 * k)) & 1u);
    }
    chain_shift_nibbles(m, pending, pending_count);
    chain_idle(m);
}

bool ospi_writing(const Model& m) {
    return (m.ospi[SimOspiCR] & SIM_OSPI_CR_EN) && !(m.ospi[SimOspiCR] & SIM_OSPI_CR_FMODE_MASK) &&
           (m.ospi[SimOspiCCR] & SIM_OSPI_CCR_DMODE_MASK) == SIM_OSPI_CCR_DMODE_TWO_LINES;
}

uint64_t ospi_duration_us(const Model& m, uint32_t bytes) {
    uint64_t kernel = sim_board_core_clock_hz();
    if(kernel < 1000000u) kernel = 160000000u;
    const uint64_t prescaler = (m.ospi[SimOspiDCR2] & SIM_OSPI_DCR2_PRESCALER_MASK) + 1u;
    const uint64_t clocks = (uint64_t)bytes * 4u * prescaler; // kernel clocks
    return (clocks * 1000000u + kernel - 1) / kernel;
}

// ---- Row scan -----------------------------------------------------------------------------------

void update_scan(Model& m, uint64_t now) {
    const auto& t5 = m.tim[SimTim5];
    const bool spi = (m.spi2[SimSpi2CR1] & SIM_SPI2_CR1_SPE) && (m.spi2[SimSpi2CR1] & SIM_SPI2_CR1_CSTART) &&
                     (m.spi2[SimSpi2CFG1] & SIM_SPI2_CFG1_TXDMAEN);
    const bool running = spi && (t5[SimTimCR1] & SIM_TIM_CR1_CEN) && sim_gpdma_find(SIM_SCAN_DMA_REQUEST) >= 0;
    if(running && !m.scan_running) {
        const uint64_t line_ticks = (uint64_t)(t5[SimTimPSC] + 1u) * (t5[SimTimARR] + 1u);
        m.pass_us = std::max<uint64_t>(1, line_ticks * SIM_LED_CHAIN_LINES * 1000000u / kTimerClockHz);
        m.scan_start_us = now;
        m.passes = 0;
    }
    if(!running) m.cc1_due_us = kNever;
    m.scan_running = running;
}

bool gclk_ok(const Model& m) {
    const auto& t8 = m.tim[SimTim8];
    return t8[SimTimARR] == 1 && t8[SimTimRCR] == 137 && (t8[SimTimCR1] & SIM_TIM_CR1_OPM) &&
           (t8[SimTimCCER] & (1u << 14)) && (t8[SimTimBDTR] & SIM_TIM_BDTR_MOE);
}

// A byte written straight to SPI2 is what every line's shift registers hold until the DMA runs.
void table_byte(Model& m, uint8_t value) {
    std::memset(m.table, value, sizeof(m.table));
}

// ---- Events ---------------------------------------------------------------------------------------

enum class Event {
    None,
    Pass,
    Compare,
    OspiDone
};

uint64_t next_pass_us(const Model& m) {
    return m.scan_running ? m.scan_start_us + (m.passes + 1) * m.pass_us : kNever;
}

// Runs the earliest event due by `now` (lock held); returns false when none is.
bool run_event(Model& m, uint64_t now, std::vector<uint32_t>& raise) {
    const uint64_t pass = next_pass_us(m);
    uint64_t at = std::min({pass, m.cc1_due_us, m.ospi_done_us});
    if(at > now) return false;
    m.event_us = at;
    if(at == m.ospi_done_us) {
        m.ospi_done_us = kNever;
        std::vector<uint8_t> bytes(m.ospi_length);
        size_t got = 0;
        const int ch = sim_gpdma_find(SIM_OSPI_DMA_REQUEST);
        if(ch >= 0) got = sim_gpdma_pull(ch, bytes.data(), bytes.size(), &raise);
        bytes.resize(got);
        chain_bytes(m, bytes.data(), bytes.size());
        m.last_transfer = std::move(bytes);
        m.ospi[SimOspiSR] = (m.ospi[SimOspiSR] & ~SIM_OSPI_SR_BUSY) | SIM_OSPI_SR_TCF;
        m.transfers++;
        return true;
    }
    if(at == m.cc1_due_us) {
        m.cc1_due_us = kNever;
        m.tim[SimTim5][SimTimSR] |= SIM_TIM_SR_CC1IF;
        if(m.tim[SimTim5][SimTimDIER] & SIM_TIM_DIER_CC1IE) raise.push_back(SIM_TIM5_IRQ);
        return true;
    }
    // A pass over the scan table ended. Without its interrupt only the last pass due matters.
    const int ch = sim_gpdma_find(SIM_SCAN_DMA_REQUEST);
    const bool irq = ch >= 0 && (sim_gpdma_read((uint32_t)ch, SimDmaCCR) & SIM_DMA_CCR_TCIE);
    if(!irq && now >= m.scan_start_us) {
        const uint64_t due = (now - m.scan_start_us) / m.pass_us;
        if(due > m.passes + 1) m.passes = due - 1;
    }
    m.passes++;
    m.event_us = next_pass_us(m) - m.pass_us;
    if(ch >= 0) {
        uint8_t bytes[SIM_LED_CHAIN_LINES];
        const size_t got = sim_gpdma_pull(ch, bytes, sizeof(bytes), &raise);
        // One byte per scan line, from the start of the table
        std::memcpy(m.table, bytes, got);
    }
    return true;
}

void catch_up() {
    if(servicing.exchange(true)) return; // someone is at it (or an interrupt it raised is running)
    Model& m = model();
    for(;;) {
        std::vector<uint32_t> raise;
        {
            std::lock_guard<std::mutex> g(m.lock);
            update_scan(m, sim_clock_now_us());
            if(!run_event(m, sim_clock_now_us(), raise)) break;
            m.in_event = true;
        }
        sim_gpdma_raise(raise);
        std::lock_guard<std::mutex> g(m.lock);
        m.in_event = false;
    }
    servicing = false;
}

// The real-time thread sleeps until the next event that raises an interrupt (a transfer's end, the
// channel-1 compare, the end of a scan pass while its DMA interrupt is on), or until a register
// write changes what is due. Passes without an interrupt are counted when the model is next read
// (a register, the status, the picture): the picture reads the scan table where the DMA reads it,
// so an animated front costs no wake-ups of its own.
SimModelWake& wake_state() {
    static SimModelWake* w = new SimModelWake(); // never freed: see SimModelWake
    return *w;
}

void kick() {
    wake_state().kick();
}

uint64_t next_interrupt_us(Model& m) {
    std::lock_guard<std::mutex> g(m.lock);
    uint64_t at = std::min(m.ospi_done_us, m.cc1_due_us);
    const int ch = sim_gpdma_find(SIM_SCAN_DMA_REQUEST);
    constexpr uint32_t kDmaInterrupts = SIM_DMA_CCR_TCIE | SIM_DMA_CCR_HTIE | SIM_DMA_CCR_DTEIE | SIM_DMA_CCR_ULEIE |
                                        SIM_DMA_CCR_USEIE | SIM_DMA_CCR_SUSPIE | SIM_DMA_CCR_TOIE;
    if(ch >= 0 && (sim_gpdma_read((uint32_t)ch, SimDmaCCR) & kDmaInterrupts)) at = std::min(at, next_pass_us(m));
    return at;
}

// What the real-time thread sleeps for (kNever: no event), and a count of register writes. A frame
// takes a dozen register writes, most of which leave the next event where it was: a write wakes
// the thread only when it brings the next event before the one the thread waits for. A thread that
// wakes for an event a write moved later finds nothing due and looks again.
std::atomic<uint64_t> g_planned_us{kNever};
std::atomic<uint64_t> g_writes{0};

void kick_if_sooner() {
    g_writes.fetch_add(1);
    if(next_interrupt_us(model()) < g_planned_us.load()) kick();
}

void realtime_loop() {
    pthread_setname_np(pthread_self(), "SimLedScan");
    uint64_t seen = 0;
    for(;;) {
        const bool active = realtime && !sim_clock_is_virtual();
        if(active) catch_up();
        const uint64_t writes = g_writes.load();
        const uint64_t now = sim_clock_now_us();
        const uint64_t due = active ? next_interrupt_us(model()) : kNever;
        // Published before the writes are looked at again: a write after this sees it, one before
        // makes the thread look again.
        g_planned_us.store(active ? due : 0);
        if(g_writes.load() != writes) continue;
        // Register writes and the clock's switches and jumps kick the thread: nothing to look at
        // before the next event.
        if(due == kNever)
            seen = wake_state().wait(seen);
        else
            seen = wake_state().wait_for(seen, std::chrono::microseconds(due > now ? due - now : 0));
    }
}

void ensure_realtime_thread() {
    std::call_once(realtime_once, [] {
        realtime = true;
        // A scan pass's interrupt counts from the moment it is enabled: passes that ended before
        // are counted first, without it.
        sim_clock_add_change_hook([](void*) { kick(); }, nullptr);
        sim_gpdma_add_control_observer([](bool written) {
            if(written)
                kick_if_sooner();
            else
                catch_up();
        });
        std::thread(realtime_loop).detach();
    });
}

// A register write may change what is due: the real-time thread looks again once it is done
// (after the model's lock is released).
struct ScheduleChange {
    ScheduleChange() = default;
    ScheduleChange(const ScheduleChange&) = delete;
    ScheduleChange& operator=(const ScheduleChange&) = delete;
    ~ScheduleChange() {
        kick_if_sooner();
    }
};

uint8_t decode_grey(uint16_t v) {
    static const std::array<uint8_t, 65536> lut = [] {
        std::array<uint8_t, 65536> t{};
        for(uint32_t i = 0; i < 65536; i++) {
            t[i] = (uint8_t)std::lround(255.0 * std::pow(i / 65535.0, 1.0 / 2.8));
        }
        return t;
    }();
    return lut[v];
}

} // namespace

// ---- OCTOSPI1 -----------------------------------------------------------------------------------

uint32_t sim_ospi1_read(SimOspiReg reg) {
    if(reg >= SimOspiRegCount) return 0;
    catch_up();
    Model& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    return reg == SimOspiDR ? 0 : m.ospi[reg];
}

void sim_ospi1_write(SimOspiReg reg, uint32_t value) {
    if(reg >= SimOspiRegCount) return;
    ensure_realtime_thread();
    catch_up();
    const ScheduleChange change;
    Model& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    switch(reg) {
    case SimOspiSR:
        return;
    case SimOspiFCR:
        if(value & SIM_OSPI_FCR_CTCF) m.ospi[SimOspiSR] &= ~SIM_OSPI_SR_TCF;
        return;
    case SimOspiCR:
        if(value & SIM_OSPI_CR_ABORT) {
            m.ospi_done_us = kNever;
            m.ospi[SimOspiSR] &= ~SIM_OSPI_SR_BUSY;
            value &= ~SIM_OSPI_CR_ABORT;
        }
        m.ospi[SimOspiCR] = value;
        if(!(value & SIM_OSPI_CR_EN)) {
            m.ospi_done_us = kNever;
            m.ospi[SimOspiSR] = 0;
        }
        return;
    case SimOspiDR:
        if(ospi_writing(m)) {
            const uint8_t b = (uint8_t)value;
            chain_bytes(m, &b, 1);
        }
        return;
    case SimOspiDLR:
        m.ospi[SimOspiDLR] = value;
        if(ospi_writing(m) && (m.ospi[SimOspiCR] & SIM_OSPI_CR_DMAEN)) {
            m.ospi_length = value + 1u;
            m.ospi_start_us = stamp(m);
            m.ospi_done_us = m.ospi_start_us + ospi_duration_us(m, m.ospi_length);
            m.ospi[SimOspiSR] = (m.ospi[SimOspiSR] & ~SIM_OSPI_SR_TCF) | SIM_OSPI_SR_BUSY;
        }
        return;
    default:
        m.ospi[reg] = value;
        return;
    }
}

// ---- SPI2 ---------------------------------------------------------------------------------------

uint32_t sim_spi2_read(SimSpi2Reg reg) {
    if(reg >= SimSpi2RegCount) return 0;
    catch_up();
    Model& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    if(reg == SimSpi2SR) return (m.spi2[SimSpi2CR1] & SIM_SPI2_CR1_SPE) ? SIM_SPI2_SR_TXP : 0;
    return reg == SimSpi2TXDR ? 0 : m.spi2[reg];
}

void sim_spi2_write(SimSpi2Reg reg, uint32_t value) {
    if(reg >= SimSpi2RegCount) return;
    ensure_realtime_thread();
    catch_up();
    const ScheduleChange change;
    Model& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    if(reg == SimSpi2SR) return;
    if(reg == SimSpi2TXDR) {
        if(m.spi2[SimSpi2CR1] & SIM_SPI2_CR1_SPE) table_byte(m, (uint8_t)value);
        return;
    }
    m.spi2[reg] = value;
    update_scan(m, stamp(m));
}

// ---- TIM5 / TIM8 --------------------------------------------------------------------------------

uint32_t sim_tim_read(SimTimId tim, SimTimReg reg) {
    if(tim >= SimTimCount || reg >= SimTimRegCount) return 0;
    catch_up();
    Model& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    return m.tim[tim][reg];
}

void sim_tim_write(SimTimId tim, SimTimReg reg, uint32_t value) {
    if(tim >= SimTimCount || reg >= SimTimRegCount) return;
    ensure_realtime_thread();
    catch_up();
    const ScheduleChange change;
    Model& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    auto& r = m.tim[tim];
    if(reg == SimTimSR) {
        r[SimTimSR] &= value; // flags are cleared by writing 0
        return;
    }
    if(reg == SimTimEGR) return;
    const uint32_t old = r[reg];
    r[reg] = value;
    if(tim == SimTim5 && reg == SimTimDIER && (value & SIM_TIM_DIER_CC1IE) && !(old & SIM_TIM_DIER_CC1IE) &&
       m.scan_running) {
        // The next channel-1 compare: 170 of the 180 counts of a line after the current boundary
        const uint64_t line_us = m.pass_us / SIM_LED_CHAIN_LINES;
        m.cc1_due_us = stamp(m) + std::max<uint64_t>(1, line_us * (r[SimTimCCR1] + 1u) / (r[SimTimARR] + 1u));
    }
    if(tim == SimTim5 && reg == SimTimDIER && !(value & SIM_TIM_DIER_CC1IE)) m.cc1_due_us = kNever;
    update_scan(m, stamp(m));
}

// ---- Picture and inspection ---------------------------------------------------------------------

bool sim_led_chain_picture(uint8_t rgb[SIM_LED_CHAIN_HEIGHT][SIM_LED_CHAIN_WIDTH][3]) {
    std::memset(rgb, 0, SIM_LED_CHAIN_HEIGHT * SIM_LED_CHAIN_WIDTH * 3);
    Model& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    check_supply(m);
    bool operating = true;
    for(const auto& c : m.chips) operating = operating && c.operating;
    if(!m.supply_on || !operating || !m.scan_running || !gclk_ok(m)) return false;
    // The table as the scan reads it now (the model copies it only at the passes it counts).
    uint8_t table[SIM_LED_CHAIN_LINES];
    std::memcpy(table, m.table, sizeof(table));
    sim_gpdma_peek_block(sim_gpdma_find(SIM_SCAN_DMA_REQUEST), table, sizeof(table));
    bool lit = false;
    // During scan slot s the chips drive their line s; the 595 chain switches on the line the
    // slot's table byte selects.
    for(uint32_t s = 0; s < SIM_LED_CHAIN_LINES; s++) {
        const int line = scan_line_of(table[s]);
        if(line < 0) continue;
        lit = true;
        for(uint32_t chip = 0; chip < SIM_LED_CHAIN_CHIPS; chip++) {
            const uint32_t x = chip * SIM_LED_CHAIN_LINES + (uint32_t)line;
            for(uint32_t ch = 0; ch < SIM_LED_CHAIN_CHANNELS; ch++) {
                const uint32_t y = ch >= 8 ? ch - 8 : 15 - ch;
                const uint16_t* w = m.chips[chip].mem[s][ch];
                rgb[y][x][0] = decode_grey(w[2]); // red
                rgb[y][x][1] = decode_grey(w[1]);
                rgb[y][x][2] = decode_grey(w[0]); // blue: first word of the triple
            }
        }
    }
    return lit;
}

SimLedChainStatus sim_led_chain_status() {
    catch_up();
    Model& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    check_supply(m);
    SimLedChainStatus s{};
    s.supply_on = m.supply_on;
    s.operating = true;
    for(const auto& c : m.chips) s.operating = s.operating && c.operating;
    s.scan_running = m.scan_running;
    s.gclk_ok = gclk_ok(m);
    s.outputs_on = false;
    for(uint8_t v : m.table) s.outputs_on = s.outputs_on || scan_line_of(v) >= 0;
    s.transfers = m.transfers;
    s.latches = m.latches;
    s.vsyncs = m.vsyncs;
    s.scan_passes = (uint32_t)m.passes;
    std::memcpy(s.scan_table, m.table, sizeof(s.scan_table));
    return s;
}

std::vector<SimLedChainCommand> sim_led_chain_commands() {
    Model& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    return m.commands;
}

uint16_t sim_led_chain_grey(uint32_t chip, uint32_t line, uint32_t channel, uint32_t word) {
    if(chip >= SIM_LED_CHAIN_CHIPS || line >= SIM_LED_CHAIN_LINES || channel >= SIM_LED_CHAIN_CHANNELS || word > 2) {
        return 0;
    }
    Model& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    return m.chips[chip].mem[line][channel][word];
}

std::vector<uint8_t> sim_led_chain_last_transfer() {
    Model& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    return m.last_transfer;
}

void sim_led_chain_service() {
    catch_up();
}

void sim_led_chain_set_realtime(bool on) {
    ensure_realtime_thread();
    realtime = on;
    kick();
}

void sim_led_chain_reset() {
    Model& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    m.ospi.fill(0);
    m.spi2.fill(0);
    for(auto& t : m.tim) t.fill(0);
    clear_chips(m);
    m.supply_on = false;
    m.commands.clear();
    m.last_transfer.clear();
    std::memset(m.table, 0, sizeof(m.table));
    m.scan_running = false;
    m.passes = 0;
    m.cc1_due_us = kNever;
    m.ospi_done_us = kNever;
    m.transfers = m.latches = m.vsyncs = 0;
}
