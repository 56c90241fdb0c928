// SD/MMC block driver. The bring-up runs the MMC and then the SD command sequence against the card
// in the slot (the board's card model answers at command level) and decodes what the card tells;
// block transfers move whole blocks between memory and the card model.
#include "orvo_hal_sdmmc.h"

#include <atomic>
#include <cstring>
#include <optional>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/sim_clock.h>
#include <core/thread.h>

#include "orvo_hal_clock.h"
#include "orvo_hal_gpio.h"
#include "orvo_hal_regs_internal.h"
#include "sim_card.h"
#include <sim_board.h>
#include "toolbox/timers.h"

#define TAG "OrvoHalSDMMC"

namespace {

// Peripheral error bits (the order translate_sd_error maps)
constexpr uint32_t kErrCmdCrcFail = 0x00000001u;
constexpr uint32_t kErrCmdRspTimeout = 0x00000004u;
constexpr uint32_t kErrAddrMisaligned = 0x00000040u;
constexpr uint32_t kErrGeneralUnknown = 0x00010000u;
constexpr uint32_t kErrInvalidVoltRange = 0x01000000u;
constexpr uint32_t kErrRequestNotApplicable = 0x04000000u;
constexpr uint32_t kErrUnsupportedFeature = 0x10000000u;
constexpr uint32_t kErrTimeout = 0x80000000u;

// R1 card status
constexpr uint32_t kR1ErrorBits = 0xFDFFE008u;
constexpr uint32_t kR1CardLocked = 1u << 25;
constexpr uint32_t kR1ReadyForData = 1u << 8;
constexpr uint32_t kR1SwitchError = 1u << 7;
constexpr uint32_t kR1StateTransfer = 4u;

constexpr uint32_t kMaxVoltTrialMmc = 0xFFFFu;
constexpr uint32_t kMaxVoltTrialSd = 0xFFFEu;
constexpr uint32_t kSupplyWaitUs = 135000u;
constexpr uint32_t kStartupWaitUs = 5000000u; // 5 s limits of the start-up waits
constexpr uint32_t kMmcRca = 2u;

struct SdMmc {
    uint32_t csd[4] = {};
    uint32_t cid[4] = {};
    uint8_t sd_status[64] = {};
    uint8_t ext_csd_reg[512] = {};
    OrvoHalSdInfo info = {};
    uint32_t card_rca = 0;
    uint32_t kernel_clock = 0;
    uint32_t clock_div = 0; // SDMMC_CK = kernel clock / (2 x ClockDiv); 0: undivided
    bool wide_bus = false;
    bool ddr = false;
    bool power_save = false;
};
SdMmc sdmmc1;

std::atomic<bool> card_alive{false};
std::atomic<bool> completion_by_event{false}; // as on the board: only bookkeeping here
std::atomic<uint32_t> transfers{0}; // card commands issued by block transfers

// The requested range lies on the card; written so that address + count cannot wrap.
bool in_range(uint32_t address, uint32_t count) {
    const uint32_t total = sdmmc1.info.logical_block_count;
    return address <= total && count <= total - address;
}

// One transfer of `count` blocks between word-aligned memory and the card.
OrvoHalSdError transfer(bool write, uint8_t* memory, uint32_t address, uint32_t count) {
    if(write) {
        if(sim_card_write_blocks(memory, address, count)) return OrvoHalSdErrorNone;
        ORVO_LOG_E(TAG, "DMA operation error 0x%08lx for %lu blocks at 0x%08lx", 0x8ul, (unsigned long)count,
                   (unsigned long)address);
        return OrvoHalSdErrorDataTimeout;
    }
    if(sim_card_read_blocks(memory, address, count)) return OrvoHalSdErrorNone;
    ORVO_LOG_E(TAG, "DMA operation timeout for %lu blocks at 0x%08lx", (unsigned long)count, (unsigned long)address);
    return OrvoHalSdErrorTimeout;
}

// Block read or write: an aligned buffer in one multiple-block transfer, any other one block at a
// time through a bounce buffer. A failed transfer takes the card out of service.
OrvoHalSdError transfer_blocks(bool write, uint8_t* buffer, uint32_t address, uint32_t count) {
    if(count == 0) return OrvoHalSdErrorNone;
    orvo_check(buffer);
    if(!in_range(address, count)) {
        ORVO_LOG_E(TAG, "Address out of range");
        return OrvoHalSdErrorParam;
    }
    if(!card_alive) return OrvoHalSdErrorCardAbsent;
    alignas(4) uint8_t bounce[SIM_CARD_BLOCK_SIZE];
    while(count > 0) {
        const bool aligned = (reinterpret_cast<uintptr_t>(buffer) & 3u) == 0;
        const uint32_t blocks = aligned ? count : 1u;
        uint8_t* memory = aligned ? buffer : bounce;
        if(!aligned && write) std::memcpy(bounce, buffer, SIM_CARD_BLOCK_SIZE);
        const OrvoHalSdError error = transfer(write, memory, address, blocks);
        if(error != OrvoHalSdErrorNone) {
            card_alive = false;
            return error;
        }
        if(!aligned && !write) std::memcpy(buffer, bounce, SIM_CARD_BLOCK_SIZE);
        buffer += static_cast<size_t>(blocks) * SIM_CARD_BLOCK_SIZE;
        address += blocks;
        count -= blocks;
        transfers++;
    }
    return OrvoHalSdErrorNone;
}
// ---- Commands ----

// R1: the card's status; its error bits become the peripheral's error bits.
uint32_t r1_errors(uint32_t status) {
    if((status & kR1ErrorBits) == 0) return 0;
    static const struct {
        uint32_t r1;
        uint32_t error;
    } map[] = {
        {1u << 31, 0x02000000u}, {1u << 30, kErrAddrMisaligned}, {1u << 29, 0x00000080u},
        {1u << 28, 0x00000100u}, {1u << 27, 0x00000200u},        {1u << 26, 0x00000400u},
        {1u << 24, 0x00000800u}, {1u << 23, 0x00001000u},        {1u << 22, 0x00002000u},
        {1u << 21, 0x00004000u}, {1u << 20, 0x00008000u},        {1u << 19, kErrGeneralUnknown},
        {1u << 18, 0x00020000u}, {1u << 17, 0x00040000u},        {1u << 16, 0x00080000u},
        {1u << 15, 0x00100000u}, {1u << 14, 0x00200000u},        {1u << 13, 0x00400000u},
        {1u << 3, 0x00800000u},
    };
    for(const auto& m : map) {
        if(status & m.r1) return m.error;
    }
    return kErrGeneralUnknown;
}

enum class Response {
    None,
    R1,
    R2,
    R3,
    R6,
    R7
};

// Sends one command; the response words land in `response`. Returns the peripheral's error bits.
uint32_t command(uint8_t index, uint32_t argument, Response kind, uint32_t* response = nullptr) {
    uint32_t words[4];
    const SimCardAnswer answer = sim_card_command(index, argument, words);
    if(response) std::memcpy(response, words, kind == Response::R2 ? 16 : 4);
    if(kind == Response::None) return 0;
    if(answer == SimCardAnswerNone) return kErrCmdRspTimeout;
    // R3 (OCR) carries no CRC: the peripheral reports every R3 as a CRC failure, which is ignored
    if(answer == SimCardAnswerCrcError && kind != Response::R3) return kErrCmdCrcFail;
    if(kind == Response::R1) return r1_errors(words[0]);
    if(kind == Response::R6 && (words[0] & 0xE000u)) return kErrGeneralUnknown;
    return 0;
}

uint32_t card_status(uint32_t* status) {
    return command(13, sdmmc1.card_rca << 16, Response::R1, status);
}

// Polls the card until it reports the Transfer state (5 s).
uint32_t wait_for_transfer_state() {
    PreciseTimer timer = precise_timer_create(kStartupWaitUs);
    for(;;) {
        uint32_t status = 0;
        const uint32_t error = card_status(&status);
        if(error) return error;
        if(((status >> 9) & 0xFu) == kR1StateTransfer) return 0;
        if(precise_timer_is_expired(timer)) return kErrTimeout;
    }
}

// Reads a data block the card sends after a command (its FIFO, polled, 5 s).
uint32_t read_fifo(uint8_t* data, size_t size) {
    PreciseTimer timer = precise_timer_create(kStartupWaitUs);
    for(;;) {
        if(sim_card_read_data(data, size) == size) return 0;
        if(precise_timer_is_expired(timer)) {
            ORVO_LOG_E(TAG, "SDMMC_ReadFIFO failed with timeout");
            ORVO_LOG_E(TAG, "SDTIMEOUT");
            return kErrTimeout;
        }
    }
}

// ---- Register decoding ----

uint32_t bits(const uint32_t reg[4], unsigned lsb, unsigned width) {
    uint32_t value = 0;
    for(unsigned i = 0; i < width; i++) {
        const unsigned bit = lsb + i;
        value |= ((reg[3 - bit / 32] >> (bit % 32)) & 1u) << i;
    }
    return value;
}

// The CID, in the SD layout for both kinds of card.
void decode_cid(OrvoHalSdInfo* info, const uint32_t cid[4]) {
    info->manufacturer_id = static_cast<uint8_t>(bits(cid, 120, 8));
    info->oem_id[0] = static_cast<char>(bits(cid, 112, 8));
    info->oem_id[1] = static_cast<char>(bits(cid, 104, 8));
    info->oem_id[2] = '\0';
    for(int i = 0; i < 5; i++) info->product_name[i] = static_cast<char>(bits(cid, 96 - 8 * i, 8));
    info->product_name[5] = '\0';
    const uint32_t revision = bits(cid, 56, 8);
    info->product_revision_major = static_cast<uint8_t>(revision >> 4);
    info->product_revision_minor = static_cast<uint8_t>(revision & 0xFu);
    info->product_serial_number = bits(cid, 24, 32);
    info->manufacturing_year = static_cast<uint16_t>(2000u + bits(cid, 12, 8));
    info->manufacturing_month = static_cast<uint8_t>(bits(cid, 8, 4));
}

// Capacity of the version 1 layout in 512-byte blocks.
uint32_t csd_v1_blocks(const uint32_t csd[4]) {
    const uint64_t c_size = bits(csd, 62, 12);
    const uint64_t mult = bits(csd, 47, 3);
    const uint64_t bl_len = bits(csd, 80, 4);
    return static_cast<uint32_t>(((c_size + 1u) << (mult + 2u) << bl_len) / 512u);
}

void decode_card(OrvoHalSdInfo* info, bool mmc) {
    info->logical_block_size = 512;
    decode_cid(info, sdmmc1.cid);
    if(mmc) {
        if(info->type == OrvoHalSdTypeMMCHighCapacity) {
            const uint8_t* e = &sdmmc1.ext_csd_reg[212];
            info->logical_block_count =
                uint32_t{e[0]} | uint32_t{e[1]} << 8 | uint32_t{e[2]} << 16 | uint32_t{e[3]} << 24;
        } else {
            info->logical_block_count = csd_v1_blocks(sdmmc1.csd);
        }
        return;
    }
    if(info->type == OrvoHalSdTypeHCXC) {
        info->logical_block_count = (bits(sdmmc1.csd, 48, 22) + 1u) * 1024u;
    } else {
        info->logical_block_count = csd_v1_blocks(sdmmc1.csd);
    }
}

// ---- Peripheral set-up ----

void peripheral_setup() {
    static const GpioPin pins[] = {{GPIOC, 1u << 8},  {GPIOC, 1u << 9},  {GPIOC, 1u << 10},
                                   {GPIOC, 1u << 11}, {GPIOC, 1u << 12}, {&gpio_ports[3], 1u << 2}};
    for(const GpioPin& pin : pins) {
        orvo_hal_gpio_init_ex(&pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn12SDMMC1);
    }
    ORVO_REG_SET(SIM_RCC_CCIPR1, SIM_RCC_CCIPR1_SDMMCSEL); // kernel clock: PLL1 P
}

// The card's supply settles. A firmware thread sleeps on the clock for what is left (to the next
// millisecond), so the start-up of the other services goes on meanwhile and the wait costs no
// processor time. On virtual time the thread spins instead, counting as waiting: the clock moves only
// when a test moves it, and the spin's reads of the cycle counter carry the wait to its end. Before
// the kernel runs there is nothing else to do than spin.
void supply_wait() {
    // The slot's supply is on from power-on: only what is left of the wait since then is waited.
    const uint64_t on_for = sim_board_core_time_us();
    if(on_for >= kSupplyWaitUs) return;
    const uint32_t left = static_cast<uint32_t>(kSupplyWaitUs - on_for);
    if(orvo_kernel_is_running() && orvo_thread_get_current() != nullptr) {
        if(!sim_clock_is_virtual()) {
            orvo_delay_ms((left + 999u) / 1000u);
            return;
        }
        orvo::ExternalWait waiting;
        orvo_delay_us(left);
        return;
    }
    orvo_delay_us(left);
}

// The card in the slot, if the device folder has one. Opening its image is the host's work, begun
// while the board starts: in real time a kernel thread that finds it unfinished waits outside the
// kernel, so the launch of other threads goes on meanwhile, as it would on a card that is simply
// there. In virtual time the wait stays a running thread's, so the clock does not move past it.
void ensure_card_open() {
    std::optional<orvo::ExternalWait> waiting;
    if(orvo_kernel_is_running() && orvo_thread_get_current() != nullptr && !sim_clock_is_virtual()) waiting.emplace();
    sim_card_ensure_open();
}

// 1-bit bus at 400 kHz, power on, 74 bus clocks.
void low_speed_start() {
    sdmmc1.wide_bus = false;
    sdmmc1.ddr = false;
    sdmmc1.power_save = false;
    sdmmc1.clock_div = sdmmc1.kernel_clock / 800000u;
    orvo_delay_us(74000000u / 400000u);
}

// ---- MMC bring-up ----

uint32_t mmc_power_on() {
    command(0, 0, Response::None);
    uint32_t ocr = 0;
    for(uint32_t trial = 0;; trial++) {
        if(trial >= kMaxVoltTrialMmc) return kErrInvalidVoltRange;
        const uint32_t error = command(1, 0xC0FF8000u, Response::R3, &ocr);
        if(error) return error;
        if(ocr & (1u << 31)) break;
    }
    if(((ocr >> 29) & 3u) == 2u) {
        sdmmc1.info.type = OrvoHalSdTypeMMCHighCapacity;
        ORVO_LOG_D(TAG, "Found high capacity MMC");
    } else {
        sdmmc1.info.type = OrvoHalSdTypeMMCLowCapacity;
        ORVO_LOG_D(TAG, "Found low capacity MMC");
    }
    return 0;
}

uint32_t mmc_read_ext_csd() {
    uint32_t error = command(8, 0, Response::R1);
    if(error) return error;
    return read_fifo(sdmmc1.ext_csd_reg, sizeof(sdmmc1.ext_csd_reg));
}

uint32_t mmc_init_card() {
    uint32_t error = command(2, 0, Response::R2, sdmmc1.cid);
    if(!error) error = command(3, kMmcRca << 16, Response::R1);
    if(error) return error;
    sdmmc1.card_rca = kMmcRca;
    error = command(9, sdmmc1.card_rca << 16, Response::R2, sdmmc1.csd);
    if(!error) error = command(7, sdmmc1.card_rca << 16, Response::R1);
    uint32_t status = 0;
    if(!error) error = card_status(&status);
    if(!error) error = mmc_read_ext_csd();
    if(error) return error;
    decode_card(&sdmmc1.info, true);
    return card_status(&status);
}

// CMD6 (SWITCH), then CMD13 until the card is ready for data again.
uint32_t mmc_switch(uint32_t argument) {
    uint32_t error = command(6, argument, Response::R1);
    if(error) return error;
    for(uint32_t trial = 0;; trial++) {
        if(trial >= kMaxVoltTrialMmc) return kErrTimeout;
        uint32_t status = 0;
        error = card_status(&status);
        if(error) return error;
        if(status & kR1SwitchError) return kErrGeneralUnknown;
        if(status & kR1ReadyForData) return 0;
    }
}

uint32_t mmc_wide_bus_mode() {
    // The card's power class for a 4-bit bus at 52 MHz (EXT_CSD PWR_CL_52_360, low nibble)
    const uint8_t wanted = sdmmc1.ext_csd_reg[202] & 0x0Fu;
    if(sdmmc1.ext_csd_reg[187] != wanted) {
        uint32_t error = mmc_switch(0x03BB0000u | (uint32_t{wanted} << 8));
        if(!error) error = mmc_read_ext_csd();
        if(error) return error;
    }
    const uint32_t error = mmc_switch(0x03B70100u);
    if(error) return error;
    sdmmc1.wide_bus = true;
    return 0;
}

uint32_t mmc_high_speed() {
    uint32_t error = mmc_switch(0x03B90100u);
    if(error) return error;
    if(sdmmc1.kernel_clock > 52000000u) sdmmc1.clock_div = sdmmc1.kernel_clock / 104000000u + 1u;
    sdmmc1.power_save = true;
    return 0;
}

uint32_t mmc_config_speed_bus_mode() {
    const uint8_t device_type = sdmmc1.ext_csd_reg[196];
    uint32_t error = 0;
    if(sdmmc1.wide_bus && (device_type & 0x04u)) {
        error = mmc_high_speed();
        if(!error && sdmmc1.clock_div != 0) {
            error = mmc_switch(0x03B70500u);
            if(!error) sdmmc1.ddr = true;
        }
    } else if(device_type & 0x02u) {
        error = mmc_high_speed();
    }
    if(!error) error = wait_for_transfer_state();
    return error;
}

uint32_t init_mmc() {
    low_speed_start();
    uint32_t error = mmc_power_on();
    if(error) {
        ORVO_LOG_E(TAG, "sdmmc_mmc_power_on failed with error 0x%08x", (unsigned)error);
    } else if((error = mmc_init_card()) != 0) {
        ORVO_LOG_E(TAG, "sdmmc_mmc_init_card failed with error 0x%08x", (unsigned)error);
    } else if((error = command(16, 512, Response::R1)) != 0) {
        ORVO_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08x", (unsigned)error);
    }
    if(error) {
        ORVO_LOG_E(TAG, "sdmmc_init_mmc failed");
        return error;
    }
    if((error = mmc_wide_bus_mode()) != 0) {
        ORVO_LOG_E(TAG, "sdmmc_mmc_wide_bus_mode failed");
        return error;
    }
    if((error = mmc_config_speed_bus_mode()) != 0) {
        ORVO_LOG_E(TAG, "sdmmc_mmc_config_speed_bus_mode failed");
        return error;
    }
    sdmmc1.info.version = OrvoHalSdVersion2;
    sdmmc1.info.speed = OrvoHalSdSpeedHigh;
    return 0;
}

// ---- SD bring-up ----

uint32_t sd_power_on() {
    command(0, 0, Response::None);
    uint32_t echo = 0;
    uint32_t error = command(8, 0x1AAu, Response::R7, &echo);
    if(error == kErrCmdRspTimeout) {
        ORVO_LOG_D(TAG, "No response to CMD8, assume SD card v1.x");
        sdmmc1.info.version = OrvoHalSdVersion1;
        command(0, 0, Response::None);
    } else if(error) {
        ORVO_LOG_E(TAG, "Error sending CMD8");
        return error;
    } else {
        ORVO_LOG_D(TAG, "Response to CMD8, assume SD card v2.x");
        sdmmc1.info.version = OrvoHalSdVersion2;
        if(command(55, 0, Response::R1)) return kErrUnsupportedFeature;
    }
    uint32_t ocr = 0;
    for(uint32_t trial = 0;; trial++) {
        if(trial >= kMaxVoltTrialSd) return kErrInvalidVoltRange;
        if(command(55, 0, Response::R1)) return kErrUnsupportedFeature;
        if(command(41, 0xC1100000u, Response::R3, &ocr)) return kErrUnsupportedFeature;
        if(ocr & (1u << 31)) break;
    }
    sdmmc1.info.type = (ocr & (1u << 30)) ? OrvoHalSdTypeHCXC : OrvoHalSdTypeSC;
    return 0;
}

uint32_t sd_init_card() {
    uint32_t error = command(2, 0, Response::R2, sdmmc1.cid);
    if(error) return error;
    PreciseTimer timer = precise_timer_create(kStartupWaitUs);
    uint32_t r6 = 0;
    for(;;) {
        error = command(3, 0, Response::R6, &r6);
        if(error) return error;
        if((r6 >> 16) != 0) break;
        if(precise_timer_is_expired(timer)) return kErrTimeout;
    }
    sdmmc1.card_rca = r6 >> 16;
    error = command(9, sdmmc1.card_rca << 16, Response::R2, sdmmc1.csd);
    if(error) return error;
    decode_card(&sdmmc1.info, false);
    return command(7, sdmmc1.card_rca << 16, Response::R1);
}

uint32_t sd_card_status() {
    uint32_t error = command(16, 64, Response::R1);
    if(!error) error = command(55, sdmmc1.card_rca << 16, Response::R1);
    if(!error) error = command(13, 0, Response::R1);
    if(!error) error = read_fifo(sdmmc1.sd_status, sizeof(sdmmc1.sd_status));
    if(error) {
        ORVO_LOG_E(TAG, "sdmmc_send_status_command failed with error 0x%08x", (unsigned)error);
        return error;
    }
    const uint8_t uhs_speed_grade = sdmmc1.sd_status[14] >> 4;
    const uint8_t uhs_au_size = sdmmc1.sd_status[14] & 0x0Fu;
    if(sdmmc1.info.type != OrvoHalSdTypeHCXC) {
        sdmmc1.info.speed = OrvoHalSdSpeedNormal;
    } else if(uhs_speed_grade != 0 || uhs_au_size != 0) {
        sdmmc1.info.speed = OrvoHalSdSpeedUltraHigh;
    } else {
        sdmmc1.info.speed = OrvoHalSdSpeedHigh;
    }
    return 0;
}

uint32_t sd_wide_bus_enable() {
    uint32_t status = 0;
    uint32_t error = card_status(&status);
    if(error) return error;
    if(status & kR1CardLocked) ORVO_LOG_E(TAG, "SD Card unlock failed");
    uint8_t scr[8] = {};
    error = command(16, 8, Response::R1);
    if(!error) error = command(55, sdmmc1.card_rca << 16, Response::R1);
    if(!error) error = command(51, 0, Response::R1);
    if(!error) error = read_fifo(scr, sizeof(scr));
    if(error) return error;
    if(!(scr[1] & 0x04u)) return kErrRequestNotApplicable; // SD_BUS_WIDTHS: no 4-bit bus
    error = command(55, sdmmc1.card_rca << 16, Response::R1);
    if(!error) error = command(6, 2, Response::R1);
    return error;
}

uint32_t sd_config_wide_bus() {
    const uint32_t wide_error = sd_wide_bus_enable();
    if(wide_error) ORVO_LOG_E(TAG, "sdmmc_wide_bus_enable failed with error 0x%08x", (unsigned)wide_error);
    // The peripheral goes to a 4-bit bus whatever the card said.
    sdmmc1.wide_bus = true;
    sdmmc1.power_save = true;
    const uint32_t k = sdmmc1.kernel_clock;
    if(k < 50000000u || sdmmc1.info.speed == OrvoHalSdSpeedUltraHigh) {
        sdmmc1.clock_div = 0;
    } else if(sdmmc1.info.speed == OrvoHalSdSpeedHigh) {
        sdmmc1.clock_div = k / 100000000u;
    } else {
        sdmmc1.clock_div = k > 25000000u ? k / 50000000u : 0;
    }
    const uint32_t error = command(16, 512, Response::R1);
    if(wide_error || error) ORVO_LOG_E(TAG, "sdmmc_config_wide_bus_operation failed");
    return wide_error ? wide_error : error;
}

uint32_t init_sd() {
    low_speed_start();
    uint32_t error = sd_power_on();
    if(error) {
        ORVO_LOG_E(TAG, "sdmmc_power_on failed with error 0x%08x", (unsigned)error);
        return error;
    }
    if((error = sd_init_card()) != 0) {
        ORVO_LOG_E(TAG, "sdmmc_init_card failed with error 0x%08x", (unsigned)error);
        ORVO_LOG_E(TAG, "sdmmc_init_card failed");
        return error;
    }
    if((error = command(16, 512, Response::R1)) != 0) {
        ORVO_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08lx", (unsigned long)error);
        ORVO_LOG_E(TAG, "sdmmc_init_card failed");
        return error;
    }
    if((error = sd_card_status()) != 0) {
        ORVO_LOG_E(TAG, "sd_mmc_get_card_status failed");
        return error;
    }
    if((error = sd_config_wide_bus()) != 0) return error;
    if((error = wait_for_transfer_state()) != 0) {
        ORVO_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed");
        return error;
    }
    return 0;
}

} // namespace

extern "C" {

OrvoHalSdError translate_sd_error(uint32_t hal_error) {
    if(hal_error == 0) return OrvoHalSdErrorNone;
    if(hal_error & (hal_error - 1)) return OrvoHalSdErrorOther; // more than one bit
    // Bit 1 (data CRC) upward to bit 31 (time-out) map in order; bit 0 and bit 2 (command CRC and
    // command response time-out) have no value of their own.
    if(hal_error == 0x1u || hal_error == 0x4u) return OrvoHalSdErrorOther;
    static const OrvoHalSdError by_bit[32] = {
        OrvoHalSdErrorOther, // 0x1 command CRC
        OrvoHalSdErrorDataCrcFail, // 0x2
        OrvoHalSdErrorOther, // 0x4 command response time-out
        OrvoHalSdErrorDataTimeout, // 0x8
        OrvoHalSdErrorTxUnderrun,
        OrvoHalSdErrorRxOverrun,
        OrvoHalSdErrorAddrMisaligned,
        OrvoHalSdErrorBlockLenErr,
        OrvoHalSdErrorEraseSeqErr,
        OrvoHalSdErrorBadEraseParam,
        OrvoHalSdErrorWriteProtViolation,
        OrvoHalSdErrorLockUnlockFailed,
        OrvoHalSdErrorComCrcFailed,
        OrvoHalSdErrorIllegalCmd,
        OrvoHalSdErrorCardEccFailed,
        OrvoHalSdErrorCcErr,
        OrvoHalSdErrorGeneralUnknownErr,
        OrvoHalSdErrorStreamReadUnderrun,
        OrvoHalSdErrorStreamWriteOverrun,
        OrvoHalSdErrorCidCsdOverwrite,
        OrvoHalSdErrorWpEraseSkip,
        OrvoHalSdErrorCardEccDisabled,
        OrvoHalSdErrorEraseReset,
        OrvoHalSdErrorAkeSeqErr,
        OrvoHalSdErrorInvalidVoltRange,
        OrvoHalSdErrorAddrOutOfRange,
        OrvoHalSdErrorRequestNotApplicable,
        OrvoHalSdErrorParam,
        OrvoHalSdErrorUnsupportedFeature,
        OrvoHalSdErrorBusy,
        OrvoHalSdErrorDma,
        OrvoHalSdErrorTimeout, // 0x80000000
    };
    return by_bit[__builtin_ctz(hal_error)];
}

void orvo_hal_sdmmc_init(bool have_rtos) {
    completion_by_event = have_rtos;
    card_alive = false;
    ORVO_LOG_I(TAG, "Init OK");
}

uint32_t orvo_hal_sdmmc_transfer_count(void) {
    return transfers;
}

OrvoHalSdError orvo_hal_sdmmc_init_card(void) {
    card_alive = false;
    peripheral_setup();
    ensure_card_open();
    sim_card_power_on();
    supply_wait();
    sdmmc1 = SdMmc{};
    // The kernel clock (PLL1 P, 160 MHz once the clock tree runs; unknown on a board whose clock
    // tree was never set up, as in some tests)
    if((ORVO_REG_READ(SIM_RCC_CCIPR1) & SIM_RCC_CCIPR1_SDMMCSEL) &&
       (ORVO_REG_READ(SIM_RCC_PLL1CFGR) & SIM_RCC_PLL1CFGR_SRC_MASK) == SIM_RCC_PLL1_SRC_HSE) {
        sdmmc1.kernel_clock = orvo_hal_clock_get_freq(OrvoHalClockHwSdMmc12);
    }
    uint32_t error = init_mmc();
    if(error) {
        ORVO_LOG_I(TAG, "MMC init failed, trying SD card");
        const uint32_t kernel_clock = sdmmc1.kernel_clock;
        sdmmc1 = SdMmc{};
        sdmmc1.kernel_clock = kernel_clock;
        error = init_sd();
        if(error) ORVO_LOG_E(TAG, "SD card init failed");
    }
    if(error) return translate_sd_error(error);
    card_alive = true;
    return OrvoHalSdErrorNone;
}

bool orvo_hal_sd_alive(void) {
    return card_alive;
}

OrvoHalSdError orvo_hal_sdmmc_get_card_info(OrvoHalSdInfo* info) {
    orvo_check(info);
    if(!card_alive) return OrvoHalSdErrorCardAbsent;
    *info = sdmmc1.info;
    return OrvoHalSdErrorNone;
}

OrvoHalSdError orvo_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    (void)timeout_ms; // the card model answers at once
    return transfer_blocks(false, buffer, address, count);
}

OrvoHalSdError orvo_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    (void)timeout_ms;
    // The write path only reads the caller's memory.
    return transfer_blocks(true, const_cast<uint8_t*>(buffer), address, count);
}

} // extern "C"
