#include "sim_sai.h"

#include <core/sim_clock.h>
#include <sim_board.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <mutex>

#include <pthread.h>

#include "sim_gpdma.h"
#include "sim_model_wake_internal.h"

namespace {

constexpr uint32_t kAmpPort = 7, kAmpPin = 3; // PH3

struct Sai {
    std::mutex lock;
    std::array<uint32_t, SimSaiRegCount> regs{};
    bool stuck = false;
    std::vector<int16_t> played;
    uint64_t last_us = 0;
    double carry = 0;
};

Sai& sai() {
    static Sai s;
    return s;
}

void put32(std::vector<uint8_t>& v, uint32_t x) {
    for(int i = 0; i < 4; i++) v.push_back((uint8_t)(x >> (8 * i)));
}
void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back((uint8_t)x);
    v.push_back((uint8_t)(x >> 8));
}

} // namespace

uint32_t sim_sai_read(SimSaiReg reg) {
    if(reg >= SimSaiRegCount) return 0;
    std::lock_guard<std::mutex> g(sai().lock);
    return sai().regs[reg];
}

namespace {
void write_locked(SimSaiReg reg, uint32_t value, bool& notify_clock);
void kick();
} // namespace

void sim_sai_write(SimSaiReg reg, uint32_t value) {
    if(reg >= SimSaiRegCount) return;
    bool notify_clock = false;
    {
        std::lock_guard<std::mutex> g(sai().lock);
        write_locked(reg, value, notify_clock);
    }
    if(notify_clock) kick();
}

namespace {
void write_locked(SimSaiReg reg, uint32_t value, bool& notify_clock) {
    Sai& s = sai();
    if(reg == SimSaiACR1) {
        if(s.stuck) value = (value & ~SIM_SAI_ACR1_SAIEN) | (s.regs[reg] & SIM_SAI_ACR1_SAIEN);
        if((value & SIM_SAI_ACR1_SAIEN) && !(s.regs[reg] & SIM_SAI_ACR1_SAIEN)) {
            s.last_us = sim_clock_now_us();
            s.carry = 0;
        }
    }
    if(reg == SimSaiACR2) value &= ~SIM_SAI_ACR2_FFLUSH;
    if(reg == SimSaiACLRFR) {
        s.regs[SimSaiASR] &= ~value;
        return;
    }
    s.regs[reg] = value;
    if(reg == SimSaiACR1) notify_clock = true;
}
} // namespace

void sim_sai_set_enable_stuck(bool stuck) {
    std::lock_guard<std::mutex> g(sai().lock);
    sai().stuck = stuck;
}

uint32_t sim_sai_sample_rate(uint32_t kernel_hz) {
    std::lock_guard<std::mutex> g(sai().lock);
    const uint32_t mckdiv = (sai().regs[SimSaiACR1] & SIM_SAI_ACR1_MCKDIV_MASK) >> SIM_SAI_ACR1_MCKDIV_SHIFT;
    if(mckdiv == 0) return 0;
    return kernel_hz / (mckdiv * 256u);
}

size_t sim_sai_pump_samples(size_t n) {
    {
        std::lock_guard<std::mutex> g(sai().lock);
        const uint32_t cr1 = sai().regs[SimSaiACR1];
        if(!(cr1 & SIM_SAI_ACR1_SAIEN) || !(cr1 & SIM_SAI_ACR1_DMAEN)) return 0;
    }
    const bool amp_on = sim_gpio_level(kAmpPort, kAmpPin);
    size_t moved = 0;
    std::vector<int16_t> got;
    while(moved < n) {
        const int ch = sim_gpdma_find(SIM_SAI_DMA_REQUEST);
        if(ch < 0) break;
        uint8_t two[2];
        // One sample at a time so the half and complete interrupts fall where they belong
        if(sim_gpdma_pull(ch, two, 2) != 2) break;
        got.push_back((int16_t)(two[0] | (two[1] << 8)));
        moved++;
    }
    if(amp_on) {
        std::lock_guard<std::mutex> g(sai().lock);
        sai().played.insert(sai().played.end(), got.begin(), got.end());
    }
    return moved;
}

size_t sim_sai_service() {
    const uint32_t rate = sim_sai_sample_rate();
    size_t due = 0;
    {
        std::lock_guard<std::mutex> g(sai().lock);
        const uint64_t now = sim_clock_now_us();
        if(rate == 0 || !(sai().regs[SimSaiACR1] & SIM_SAI_ACR1_SAIEN)) {
            sai().last_us = now;
            return 0;
        }
        const double samples = (double)(now - sai().last_us) * rate / 1e6 + sai().carry;
        due = (size_t)samples;
        sai().carry = samples - (double)due;
        sai().last_us = now;
    }
    return sim_sai_pump_samples(due);
}

std::vector<int16_t> sim_sai_played() {
    std::lock_guard<std::mutex> g(sai().lock);
    return sai().played;
}

void sim_sai_clear_played() {
    std::lock_guard<std::mutex> g(sai().lock);
    sai().played.clear();
}

bool sim_sai_write_wav(const std::string& path) {
    const uint32_t rate = sim_sai_sample_rate();
    const std::vector<int16_t> samples = sim_sai_played();
    std::vector<uint8_t> out;
    const uint32_t data_bytes = (uint32_t)(samples.size() * 2);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put32(out, 36 + data_bytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, 1); // mono
    put32(out, rate);
    put32(out, rate * 2);
    put16(out, 2);
    put16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, data_bytes);
    for(int16_t s : samples) put16(out, (uint16_t)s);
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if(!f) return false;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    ok = std::fclose(f) == 0 && ok;
    if(!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

namespace {
// The audio clock's thread moves samples every 5 ms while the interface is enabled and sleeps
// until a write of ACR1 (or a switch of the real-time mode) otherwise.
std::atomic<bool> realtime_running{false};
SimModelWake& wake_state() {
    static SimModelWake* w = new SimModelWake(); // never freed: see SimModelWake
    return *w;
}

void kick() {
    wake_state().kick();
}

bool enabled() {
    std::lock_guard<std::mutex> g(sai().lock);
    return (sai().regs[SimSaiACR1] & SIM_SAI_ACR1_SAIEN) != 0;
}

void realtime_loop() {
    pthread_setname_np(pthread_self(), "SimSaiClock");
    uint64_t seen = 0;
    for(;;) {
        const bool playing = realtime_running && enabled();
        seen = playing ? wake_state().wait_for(seen, std::chrono::milliseconds(5)) : wake_state().wait(seen);
        if(realtime_running) sim_sai_service();
    }
}
} // namespace

void sim_sai_set_realtime(bool on) {
    static std::once_flag started;
    realtime_running = on;
    kick();
    if(!on) return;
    std::call_once(started, [] { std::thread(realtime_loop).detach(); });
}

void sim_sai_reset() {
    std::lock_guard<std::mutex> g(sai().lock);
    sai().regs.fill(0);
    sai().stuck = false;
    sai().played.clear();
    sai().carry = 0;
}
