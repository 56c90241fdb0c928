/*
 * Simulates an audio output block: register writes switch it on, samples are pulled from the DMA
 * model and kept as heard while the amplifier is on, and each enable is gathered into one sound.
 * sim_sai_service turns elapsed clock time into a sample count and hands it to
 * sim_sai_pump_samples. Clearing SAIEN queues the sound, which write_unwritten later turns into a
 * WAV file. One non-recursive mutex guards the block's state, so a function must release it before
 * calling another that takes it.
 */
#include "sim_sai.h"

#include <core/sim_clock.h>
#include <sim_board.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include <pthread.h>

#include "sim_gpdma.h"
#include "sim_model_wake_internal.h"
#include "sim_ns4168.h"

namespace {

// State of the one block. Functions reach it through sai() and hold lock while they touch the
// other fields.
struct Sai {
    std::mutex lock;
    std::array<uint32_t, SimSaiRegCount> regs{};
    bool stuck = false;
    // Grows until sim_sai_clear_played or a reset empties it; unlike sound, it spans several
    // enables.
    std::vector<int16_t> played;
    uint64_t last_us = 0;
    // Fraction of a sample left over by sim_sai_service, added to its next count.
    double carry = 0;
    // The sound of the current enable, and the sounds waiting to be written
    std::vector<int16_t> sound;
    std::deque<std::vector<int16_t>> unwritten;
    std::string sound_dir;
    uint32_t next_number = 1;
    uint32_t written = 0;
    std::string last_sound;
};

Sai& sai() {
    static Sai s;
    return s;
}

// Attaches the amplifier model on the first call and returns true, so a condition can chain it
// ahead of sim_ns4168_state().
bool amplifier_attached() {
    static std::once_flag once;
    std::call_once(once, [] { sim_ns4168_attach(); });
    return true;
}

// Little-endian whatever the host's byte order, as RIFF fields require.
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
bool realtime_is_on();
void write_unwritten();
} // namespace

void sim_sai_write(SimSaiReg reg, uint32_t value) {
    if(reg >= SimSaiRegCount) return;
    amplifier_attached();
    bool notify_clock = false;
    bool sound_ended = false;
    {
        std::lock_guard<std::mutex> g(sai().lock);
        const bool was_enabled = sai().regs[SimSaiACR1] & SIM_SAI_ACR1_SAIEN;
        write_locked(reg, value, notify_clock);
        const bool is_enabled = sai().regs[SimSaiACR1] & SIM_SAI_ACR1_SAIEN;
        // Comparing the stored bit before and after the write means a stuck block, whose SAIEN
        // does not move, ends no sound.
        if(was_enabled && !is_enabled) {
            // The sound of this enable is complete: it waits to be written
            if(!sai().sound.empty()) sai().unwritten.push_back(std::move(sai().sound));
            // A moved-from vector has unspecified contents; clear makes it empty for the next
            // enable.
            sai().sound.clear();
            sound_ended = true;
        }
    }
    // In real time the audio clock's thread writes the file; otherwise it is written now
    if(sound_ended && !realtime_is_on()) write_unwritten();
    // Kicked with the lock released, since the woken thread needs it to read SAIEN.
    if(notify_clock) kick();
}

namespace {
// The caller holds the lock. notify_clock is set for ACR1 alone, because SAIEN decides whether the
// audio thread polls or sleeps.
void write_locked(SimSaiReg reg, uint32_t value, bool& notify_clock) {
    Sai& s = sai();
    if(reg == SimSaiACR1) {
        if(s.stuck) value = (value & ~SIM_SAI_ACR1_SAIEN) | (s.regs[reg] & SIM_SAI_ACR1_SAIEN);
        // Time spent disabled must not count as playing time, so a rising SAIEN restarts the
        // measurement from now.
        if((value & SIM_SAI_ACR1_SAIEN) && !(s.regs[reg] & SIM_SAI_ACR1_SAIEN)) {
            s.last_us = sim_clock_now_us();
            s.carry = 0;
        }
    }
    if(reg == SimSaiACR2) value &= ~SIM_SAI_ACR2_FFLUSH;
    // Ones written here clear the matching ASR flags; nothing is stored, so ACLRFR itself reads 0.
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
    // With MCKDIV 10 the default clock gives 160000000 / 2560 = 62500 Hz; integer division drops
    // any fraction.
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
    // What the amplifier does not let through (off, or not settled yet) is not heard
    const bool amp_on = amplifier_attached() && sim_ns4168_state() == SimNs4168State::On;
    size_t moved = 0;
    std::vector<int16_t> got;
    std::vector<uint32_t> lines;
    // Runs the DMA interrupts with the lock free, so that a handler they set off can write SAI
    // registers.
    auto keep = [&] {
        // What was heard joins the sound before a half or complete interrupt can end it
        if(amp_on && !got.empty()) {
            std::lock_guard<std::mutex> g(sai().lock);
            sai().played.insert(sai().played.end(), got.begin(), got.end());
            // SAIEN may have been cleared since the check at the top; adding to sound then would
            // leak these samples into the next enable.
            if(sai().regs[SimSaiACR1] & SIM_SAI_ACR1_SAIEN)
                sai().sound.insert(sai().sound.end(), got.begin(), got.end());
        }
        got.clear();
        sim_gpdma_raise(lines);
        lines.clear();
    };
    // Ends early when no channel serves the request or fewer than two bytes come back; the last
    // keep() still flushes what was gathered.
    while(moved < n) {
        const int ch = sim_gpdma_find(SIM_SAI_DMA_REQUEST);
        if(ch < 0) break;
        uint8_t two[2];
        // One sample at a time so the half and complete interrupts fall where they belong
        if(sim_gpdma_pull(ch, two, 2, &lines) != 2) break;
        got.push_back((int16_t)(two[0] | (two[1] << 8)));
        moved++;
        if(!lines.empty()) keep();
    }
    keep();
    return moved;
}

size_t sim_sai_service() {
    // Read before locking, as sim_sai_sample_rate takes the same mutex.
    const uint32_t rate = sim_sai_sample_rate();
    size_t due = 0;
    {
        std::lock_guard<std::mutex> g(sai().lock);
        const uint64_t now = sim_clock_now_us();
        if(rate == 0 || !(sai().regs[SimSaiACR1] & SIM_SAI_ACR1_SAIEN)) {
            sai().last_us = now;
            return 0;
        }
        // At 62500 Hz a 5 ms step is 312.5 samples: 312 are due and 0.5 is carried, so the next
        // step asks for 313 and no time is lost to rounding.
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

namespace {
bool write_wav_file(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate) {
    std::vector<uint8_t> out;
    const uint32_t data_bytes = (uint32_t)(samples.size() * 2);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts what follows its own field: three samples give 36 + 6 = 42, in a file
    // of 50 bytes.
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
    // Written beside the target and then renamed, so a reader of path does not meet a half-written
    // file.
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if(!f) return false;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose stands first in the condition so the file is closed even after a short write.
    ok = std::fclose(f) == 0 && ok;
    if(!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// Writes the sounds waiting, one file each, outside the block's lock.
void write_unwritten() {
    const uint32_t rate = sim_sai_sample_rate();
    for(;;) {
        std::vector<int16_t> samples;
        std::string path;
        {
            // Sound and number are taken in one locked step, so two threads draining the queue
            // together get different sounds and names.
            std::lock_guard<std::mutex> g(sai().lock);
            Sai& s = sai();
            if(s.unwritten.empty()) return;
            samples = std::move(s.unwritten.front());
            s.unwritten.pop_front();
            // Without a directory the sound is dropped here and uses up no number.
            if(s.sound_dir.empty()) continue;
            char name[32];
            std::snprintf(name, sizeof(name), "sound-%04u.wav", (unsigned)s.next_number++);
            path = s.sound_dir + "/" + name;
        }
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        const bool ok = write_wav_file(path, samples, rate);
        if(!ok) std::fprintf(stderr, "board: cannot write the sound %s\n", path.c_str());
        std::lock_guard<std::mutex> g(sai().lock);
        if(ok) {
            sai().written++;
            sai().last_sound = path;
        }
    }
}
} // namespace

bool sim_sai_write_wav(const std::string& path) {
    return write_wav_file(path, sim_sai_played(), sim_sai_sample_rate());
}

// An existing sound-0007.wav makes the next file sound-0008.wav. A directory that cannot be opened
// gives no entries, so numbering begins at 1.
void sim_sai_set_sound_dir(const std::string& dir) {
    uint32_t highest = 0;
    std::error_code ec;
    for(const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        unsigned n = 0;
        char tail = 0;
        // The closing %c makes the extension count: sound-7.txt converts just the number and
        // returns 1.
        if(std::sscanf(entry.path().filename().c_str(), "sound-%u.wa%c", &n, &tail) == 2 && tail == 'v')
            highest = std::max<uint32_t>(highest, n);
    }
    std::lock_guard<std::mutex> g(sai().lock);
    sai().sound_dir = dir;
    sai().next_number = highest + 1;
}

bool sim_sai_is_playing() {
    bool enabled = false;
    {
        std::lock_guard<std::mutex> g(sai().lock);
        enabled = (sai().regs[SimSaiACR1] & SIM_SAI_ACR1_SAIEN) != 0;
    }
    return enabled && amplifier_attached() && sim_ns4168_state() == SimNs4168State::On;
}

uint32_t sim_sai_sounds_written() {
    std::lock_guard<std::mutex> g(sai().lock);
    return sai().written;
}

std::string sim_sai_last_sound() {
    std::lock_guard<std::mutex> g(sai().lock);
    return sai().last_sound;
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

bool realtime_is_on() {
    return realtime_running;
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
        // After a disable this pass moves nothing, and the call below writes the sound that
        // sim_sai_write left queued.
        if(realtime_running) sim_sai_service();
        write_unwritten();
    }
}
} // namespace

// The flag is set before the kick so the woken thread sees the new mode. The thread starts at the
// first switch-on and is never stopped; switched off, it waits.
void sim_sai_set_realtime(bool on) {
    static std::once_flag started;
    realtime_running = on;
    kick();
    if(!on) return;
    std::call_once(started, [] { std::thread(realtime_loop).detach(); });
}

// last_us and next_number keep their values: the next enable and sim_sai_set_sound_dir set them
// afresh.
void sim_sai_reset() {
    std::lock_guard<std::mutex> g(sai().lock);
    sai().regs.fill(0);
    sai().stuck = false;
    sai().played.clear();
    sai().carry = 0;
    sai().sound.clear();
    sai().unwritten.clear();
    sai().sound_dir.clear();
    sai().written = 0;
    sai().last_sound.clear();
    sim_ns4168_attach();
}
