// Board model: SAI1 block A and the NS4168 amplifier behind it.
//
// The block keeps its registers (GCR, ACR1, ACR2, AFRCR, ASLOTR, AIM, ASR, ACLRFR, PDMCR). While
// SAIEN and DMAEN are set it consumes 16-bit samples through the GPDMA channel serving request 36:
// sim_sai_pump_samples moves a given number of samples (tests), sim_sai_service moves as many as
// the one clock's elapsed time at the block's sample rate asks for (the running device). What it
// plays while the amplifier (sim_ns4168.h) lets it through can be written to WAV files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum SimSaiReg : uint8_t {
    SimSaiGCR = 0,
    SimSaiACR1,
    SimSaiACR2,
    SimSaiAFRCR,
    SimSaiASLOTR,
    SimSaiAIM,
    SimSaiASR,
    SimSaiACLRFR,
    SimSaiPDMCR,
    SimSaiRegCount,
};

#define SIM_SAI_DMA_REQUEST 36u

// ACR1
#define SIM_SAI_ACR1_MODE_MASK 0x3u // 0 = master transmitter
#define SIM_SAI_ACR1_PRTCFG_MASK (0x3u << 2)
#define SIM_SAI_ACR1_DS_SHIFT 5u
#define SIM_SAI_ACR1_DS_16 (4u << 5)
#define SIM_SAI_ACR1_LSBFIRST (1u << 8)
#define SIM_SAI_ACR1_CKSTR (1u << 9)
#define SIM_SAI_ACR1_SYNCEN_MASK (0x3u << 10)
#define SIM_SAI_ACR1_MONO (1u << 12)
#define SIM_SAI_ACR1_SAIEN (1u << 16)
#define SIM_SAI_ACR1_DMAEN (1u << 17)
#define SIM_SAI_ACR1_NODIV (1u << 19)
#define SIM_SAI_ACR1_MCKDIV_SHIFT 20u
#define SIM_SAI_ACR1_MCKDIV_MASK (0x3Fu << 20)
#define SIM_SAI_ACR1_OSR (1u << 26)
#define SIM_SAI_ACR1_MCKEN (1u << 27)
// ACR2
#define SIM_SAI_ACR2_FTH_MASK 0x7u
#define SIM_SAI_ACR2_FFLUSH (1u << 3)
#define SIM_SAI_ACR2_COMP_MASK (0x3u << 14)
// AFRCR
#define SIM_SAI_AFRCR_FRL_MASK 0xFFu
#define SIM_SAI_AFRCR_FSALL_SHIFT 8u
#define SIM_SAI_AFRCR_FSDEF (1u << 16)
#define SIM_SAI_AFRCR_FSPOL (1u << 17)
#define SIM_SAI_AFRCR_FSOFF (1u << 18)
// ASLOTR
#define SIM_SAI_ASLOTR_FBOFF_MASK 0x1Fu
#define SIM_SAI_ASLOTR_SLOTSZ_16 (1u << 6)
#define SIM_SAI_ASLOTR_NBSLOT_SHIFT 8u
#define SIM_SAI_ASLOTR_SLOTEN_SHIFT 16u

uint32_t sim_sai_read(SimSaiReg reg);
void sim_sai_write(SimSaiReg reg, uint32_t value);

// Tests: the block ignores SAIEN changes (it stays as it is).
void sim_sai_set_enable_stuck(bool stuck);

// Moves n samples (returns how many moved: 0 when the block or its DMA is off).
size_t sim_sai_pump_samples(size_t n);
// Moves what the clock's time since the last call asks for at the block's rate.
size_t sim_sai_service();
// The running device: a host thread calls sim_sai_service every few milliseconds (off by default,
// so tests move samples themselves).
void sim_sai_set_realtime(bool on);
// The block's frame rate: kernel clock / (MCKDIV x 256), 0 while MCKDIV is 0
uint32_t sim_sai_sample_rate(uint32_t kernel_hz = 160000000u);

// Samples played (what the amplifier let through: it is on and settled, sim_ns4168.h) since the
// last clear
std::vector<int16_t> sim_sai_played();
void sim_sai_clear_played();
// Writes what was played as a mono 16-bit WAV file at the block's rate (atomically)
bool sim_sai_write_wav(const std::string& path);

// One WAV file per played sound: what the amplifier let through from the block's enable to its
// disable is written as DIR/sound-NNNN.wav (numbered on from the highest already there; written by
// the audio clock's thread in real time, at the disable otherwise). An empty DIR writes none.
void sim_sai_set_sound_dir(const std::string& dir);
// The block is enabled and the amplifier lets it through.
bool sim_sai_is_playing();
// Sounds written since start, and the last one's path ("" before the first).
uint32_t sim_sai_sounds_written();
std::string sim_sai_last_sound();

void sim_sai_reset();
