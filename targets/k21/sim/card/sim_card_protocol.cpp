// The card's side of the SD/MMC command exchange: responses, the state machine of the bring-up,
// CID, CSD, the SD status, the SCR and, for an MMC card, EXT_CSD and its switch command.
#include "sim_card.h"

#include <sim_board.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

enum class State : uint8_t {
    Idle = 0,
    Ready = 1,
    Ident = 2,
    Standby = 3,
    Transfer = 4
};

// R1 card status bits
constexpr uint32_t kStatusAppCmd = 1u << 5;
constexpr uint32_t kStatusReadyForData = 1u << 8;
constexpr uint32_t kStatusSwitchError = 1u << 7;
constexpr uint32_t kStatusIllegalCommand = 1u << 22;

// OCR
constexpr uint32_t kOcrPowerUp = 1u << 31;
constexpr uint32_t kOcrCcs = 1u << 30;
constexpr uint32_t kOcrVoltages = 0x00FF8000u; // 2.7 to 3.6 V
constexpr uint32_t kSdHighCapacityFrom = 4194304u; // blocks: above 2 GB a card is SDHC/SDXC
constexpr uint16_t kSdRca = 0xB368;
// An SD card reports power-up done at its third ACMD41, an MMC card at its third CMD1.
constexpr int kBusyPolls = 2;

// EXT_CSD fields of an MMC card
constexpr size_t kExtBusWidth = 183, kExtHsTiming = 185, kExtPowerClass = 187, kExtDeviceType = 196;
constexpr size_t kExtPwrCl52 = 202, kExtSecCount = 212;

struct Protocol {
    std::mutex lock;
    bool powered = false;
    uint64_t supply_core_us = 0, supply_host_us = 0;
    State state = State::Idle;
    bool app_cmd = false;
    bool sd_v2 = false; // CMD8 seen
    int busy_polls = 0;
    uint16_t rca = 0;
    uint32_t block_length = 512;
    bool switch_error = false;
    std::array<uint8_t, 512> ext_csd{};
    std::vector<uint8_t> data;
};

Protocol& protocol() {
    static Protocol p;
    return p;
}

uint64_t host_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// The supply has settled once it has been on long enough by the core's time (which counts the
// core's busy waits) or by the host's.
bool supply_settled(const Protocol& p) {
    if(!p.powered) return false;
    return sim_board_core_time_us() - p.supply_core_us >= SIM_CARD_SUPPLY_RAMP_US ||
           host_us() - p.supply_host_us >= SIM_CARD_SUPPLY_RAMP_US;
}

// Writes `width` bits of `value` at bit `lsb` of a 128-bit register held as four words, most
// significant word first (the order of an R2 response).
void put_bits(uint32_t reg[4], unsigned lsb, unsigned width, uint32_t value) {
    for(unsigned i = 0; i < width; i++) {
        const unsigned bit = lsb + i;
        const unsigned word = 3 - bit / 32;
        const uint32_t mask = 1u << (bit % 32);
        if((value >> i) & 1u) {
            reg[word] |= mask;
        } else {
            reg[word] &= ~mask;
        }
    }
}

void make_cid(uint32_t reg[4]) {
    SimCardCid cid{};
    sim_card_get_cid(&cid);
    std::memset(reg, 0, 16);
    put_bits(reg, 120, 8, cid.manufacturer_id);
    put_bits(reg, 104, 16, (uint32_t(uint8_t(cid.oem_id[0])) << 8) | uint8_t(cid.oem_id[1]));
    for(int i = 0; i < 5; i++) put_bits(reg, 96 - 8 * i, 8, uint8_t(cid.product_name[i]));
    put_bits(reg, 56, 8, (uint32_t(cid.product_revision_major & 0xF) << 4) | (cid.product_revision_minor & 0xF));
    put_bits(reg, 24, 32, cid.product_serial_number);
    const uint32_t year = cid.manufacturing_year >= 2000 ? cid.manufacturing_year - 2000u : 0u;
    put_bits(reg, 12, 8, std::min<uint32_t>(year, 255));
    put_bits(reg, 8, 4, cid.manufacturing_month);
    put_bits(reg, 0, 1, 1);
}

// A capacity in the version 1 layout: (C_SIZE + 1) x 2^(C_SIZE_MULT + 2) x 2^READ_BL_LEN bytes,
// the largest one that does not exceed the card.
void sd_capacity_v1(uint32_t blocks, uint32_t& c_size, uint32_t& mult, uint32_t& bl_len) {
    uint64_t best = 0;
    c_size = 0;
    mult = 0;
    bl_len = 9;
    for(uint32_t len = 9; len <= 11; len++) {
        for(uint32_t m = 0; m <= 7; m++) {
            const uint64_t unit = (uint64_t{1} << (m + 2)) << len; // bytes per C_SIZE step
            uint64_t steps = (uint64_t{blocks} * 512u) / unit;
            steps = std::min<uint64_t>(steps, 4096);
            if(steps == 0) continue;
            if(steps * unit > best) {
                best = steps * unit;
                c_size = static_cast<uint32_t>(steps - 1);
                mult = m;
                bl_len = len;
            }
        }
    }
}

void make_csd(uint32_t reg[4], SimCardKind kind, uint32_t blocks) {
    std::memset(reg, 0, 16);
    put_bits(reg, 112, 8, 0x0E); // TAAC
    put_bits(reg, 96, 8, 0x32); // TRAN_SPEED: 25 MHz
    put_bits(reg, 84, 12, 0x5B5); // command classes
    put_bits(reg, 0, 1, 1);
    if(kind == SimCardKindSd && blocks > kSdHighCapacityFrom) {
        put_bits(reg, 126, 2, 1); // CSD version 2.0
        put_bits(reg, 80, 4, 9); // READ_BL_LEN 512
        put_bits(reg, 48, 22, blocks / 1024u - 1u); // C_SIZE: capacity in 512 KiB units
        put_bits(reg, 22, 4, 9); // WRITE_BL_LEN
        return;
    }
    uint32_t c_size = 0, mult = 0, bl_len = 9;
    if(kind == SimCardKindMmc && blocks > kSdHighCapacityFrom) {
        c_size = 0xFFF; // the capacity is in EXT_CSD
        mult = 7;
    } else {
        sd_capacity_v1(blocks, c_size, mult, bl_len);
    }
    put_bits(reg, 126, 2, kind == SimCardKindMmc ? 3 : 0);
    if(kind == SimCardKindMmc) put_bits(reg, 122, 4, 4); // SPEC_VERS 4
    put_bits(reg, 80, 4, bl_len);
    put_bits(reg, 62, 12, c_size);
    put_bits(reg, 47, 3, mult);
    put_bits(reg, 22, 4, bl_len);
}

void reset_ext_csd(Protocol& p, uint32_t blocks) {
    p.ext_csd.fill(0);
    p.ext_csd[192] = 6; // EXT_CSD revision
    p.ext_csd[kExtDeviceType] = 0x07; // 26 and 52 MHz, DDR at 52 MHz
    p.ext_csd[kExtPwrCl52] = 0x21; // power class 1 for a 4-bit bus at 52 MHz, 2 for 8-bit
    p.ext_csd[203] = 0x00;
    p.ext_csd[kExtPowerClass] = 0;
    for(int i = 0; i < 4; i++) p.ext_csd[kExtSecCount + i] = static_cast<uint8_t>(blocks >> (8 * i));
}

uint32_t r1(const Protocol& p, uint32_t extra = 0) {
    uint32_t status = (static_cast<uint32_t>(p.state) << 9) | extra;
    if(p.state == State::Transfer) status |= kStatusReadyForData;
    if(p.switch_error) status |= kStatusSwitchError;
    return status;
}

SimCardAnswer answer(uint32_t response[4], uint32_t word) {
    response[0] = word;
    return SimCardAnswerOk;
}

SimCardAnswer sd_command(Protocol& p, uint8_t index, uint32_t arg, uint32_t response[4], bool app, uint32_t blocks) {
    const bool high_capacity = blocks > kSdHighCapacityFrom;
    if(app) {
        switch(index) {
        case 41: { // SD_SEND_OP_COND
            if(p.state != State::Idle && p.state != State::Ready) return SimCardAnswerNone;
            uint32_t ocr = kOcrVoltages;
            if((arg & kOcrVoltages) == 0) return answer(response, ocr); // inquiry only
            if(p.busy_polls++ >= kBusyPolls) {
                ocr |= kOcrPowerUp;
                if(high_capacity && p.sd_v2 && (arg & kOcrCcs)) ocr |= kOcrCcs;
                p.state = State::Ready;
            }
            return answer(response, ocr);
        }
        case 6: // SET_BUS_WIDTH
            if(p.state != State::Transfer) return answer(response, r1(p, kStatusIllegalCommand | kStatusAppCmd));
            return answer(response, r1(p, kStatusAppCmd));
        case 13: { // SD_STATUS: 64 bytes; no UHS speed grade, no allocation-unit size
            if(p.state != State::Transfer) return answer(response, r1(p, kStatusIllegalCommand | kStatusAppCmd));
            p.data.assign(64, 0);
            p.data[8] = 0x02; // speed class 4
            return answer(response, r1(p, kStatusAppCmd));
        }
        case 51: { // SEND_SCR: SD 3.0, 1- and 4-bit bus
            if(p.state != State::Transfer) return answer(response, r1(p, kStatusIllegalCommand | kStatusAppCmd));
            p.data = {0x02, 0x35, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00};
            return answer(response, r1(p, kStatusAppCmd));
        }
        default:
            break; // the other application commands are the ordinary ones
        }
    }
    switch(index) {
    case 8: // SEND_IF_COND: echoes the voltage and check pattern
        if(p.state != State::Idle) return SimCardAnswerNone;
        p.sd_v2 = true;
        return answer(response, arg & 0xFFFu);
    case 55: // APP_CMD
        p.app_cmd = true;
        return answer(response, r1(p, kStatusAppCmd));
    case 2: // ALL_SEND_CID
        if(p.state != State::Ready) return SimCardAnswerNone;
        make_cid(response);
        p.state = State::Ident;
        return (sim_card_get_faults() & SimCardFaultCommandCrc) ? SimCardAnswerCrcError : SimCardAnswerOk;
    case 3: // SEND_RELATIVE_ADDR: R6, the published address and a few status bits
        if(p.state != State::Ident && p.state != State::Standby) return SimCardAnswerNone;
        p.rca = kSdRca;
        p.state = State::Standby;
        return answer(response, (uint32_t{p.rca} << 16) | (static_cast<uint32_t>(p.state) << 9));
    default:
        return SimCardAnswerNone;
    }
}

SimCardAnswer mmc_command(Protocol& p, uint8_t index, uint32_t arg, uint32_t response[4], uint32_t blocks) {
    switch(index) {
    case 1: { // SEND_OP_COND
        if(p.state != State::Idle && p.state != State::Ready) return SimCardAnswerNone;
        uint32_t ocr = kOcrVoltages | (blocks > kSdHighCapacityFrom ? (2u << 29) : 0u);
        if(p.busy_polls++ >= kBusyPolls) {
            ocr |= kOcrPowerUp;
            p.state = State::Ready;
        }
        return answer(response, ocr);
    }
    case 2:
        if(p.state != State::Ready) return SimCardAnswerNone;
        make_cid(response);
        p.state = State::Ident;
        return (sim_card_get_faults() & SimCardFaultCommandCrc) ? SimCardAnswerCrcError : SimCardAnswerOk;
    case 3: // SET_RELATIVE_ADDR: the host gives the address
        if(p.state != State::Ident) return SimCardAnswerNone;
        p.rca = static_cast<uint16_t>(arg >> 16);
        p.state = State::Standby;
        return answer(response, r1(p));
    case 8: // SEND_EXT_CSD
        if(p.state != State::Transfer) return answer(response, r1(p, kStatusIllegalCommand));
        p.data.assign(p.ext_csd.begin(), p.ext_csd.end());
        return answer(response, r1(p));
    case 6: { // SWITCH: write one byte of EXT_CSD
        if(p.state != State::Transfer) return answer(response, r1(p, kStatusIllegalCommand));
        const uint32_t access = (arg >> 24) & 3u, field = (arg >> 16) & 0xFFu, value = (arg >> 8) & 0xFFu;
        if(access == 3 && (field == kExtBusWidth || field == kExtHsTiming || field == kExtPowerClass)) {
            p.ext_csd[field] = static_cast<uint8_t>(value);
        } else {
            p.switch_error = true;
        }
        return answer(response, r1(p));
    }
    default:
        return SimCardAnswerNone;
    }
}

} // namespace

extern "C" {

void sim_card_power_on(void) {
    Protocol& p = protocol();
    std::lock_guard<std::mutex> g(p.lock);
    // The slot's supply comes on with the board and stays on: the card's power-up counts from then.
    if(!p.powered) {
        p.supply_core_us = 0;
        p.supply_host_us = host_us() - std::min<uint64_t>(host_us(), sim_board_core_time_us());
    }
    p.powered = true;
    p.state = State::Idle;
    p.app_cmd = false;
    p.sd_v2 = false;
    p.busy_polls = 0;
    p.rca = 0;
    p.switch_error = false;
    p.data.clear();
}

SimCardAnswer sim_card_command(uint8_t index, uint32_t argument, uint32_t response[4]) {
    std::memset(response, 0, 16);
    if(!sim_card_is_open()) return SimCardAnswerNone; // no card in the slot
    const uint32_t faults = sim_card_get_faults();
    const SimCardKind kind = sim_card_kind();
    const uint32_t blocks = sim_card_block_count();
    Protocol& p = protocol();
    std::lock_guard<std::mutex> g(p.lock);
    const bool app = p.app_cmd;
    p.app_cmd = false;
    if(!supply_settled(p) || (faults & SimCardFaultDead)) return SimCardAnswerNone;
    if(index == 0) { // GO_IDLE_STATE: no response
        p.state = State::Idle;
        p.busy_polls = 0;
        p.switch_error = false;
        if(kind == SimCardKindMmc) reset_ext_csd(p, blocks);
        return SimCardAnswerOk;
    }
    if(faults & SimCardFaultNoProtocol) return SimCardAnswerNone;
    // Commands both kinds answer alike once the card has an address (application commands of
    // the same numbers are the SD card's own).
    switch(app ? 0xFF : index) {
    case 9: // SEND_CSD
        if(p.state != State::Standby || (argument >> 16) != p.rca) return SimCardAnswerNone;
        make_csd(response, kind, blocks);
        return SimCardAnswerOk;
    case 7: // SELECT/DESELECT_CARD
        if((argument >> 16) != p.rca || p.rca == 0) {
            if(p.state == State::Transfer) p.state = State::Standby;
            return answer(response, r1(p));
        }
        if(p.state != State::Standby && p.state != State::Transfer) return SimCardAnswerNone;
        p.state = State::Transfer;
        return answer(response, r1(p));
    case 13: { // SEND_STATUS
        if(p.state < State::Standby || (argument >> 16) != p.rca) return SimCardAnswerNone;
        const SimCardAnswer a = answer(response, r1(p, app ? kStatusAppCmd : 0));
        p.switch_error = false; // reported once
        return a;
    }
    case 16: // SET_BLOCKLEN
        if(p.state != State::Transfer) return answer(response, r1(p, kStatusIllegalCommand));
        p.block_length = argument;
        return answer(response, r1(p));
    default:
        break;
    }
    if(kind == SimCardKindMmc) return mmc_command(p, index, argument, response, blocks);
    return sd_command(p, index, argument, response, app, blocks);
}

size_t sim_card_read_data(uint8_t* data, size_t size) {
    Protocol& p = protocol();
    std::lock_guard<std::mutex> g(p.lock);
    const size_t n = std::min(size, p.data.size());
    std::memcpy(data, p.data.data(), n);
    p.data.clear();
    return n;
}

} // extern "C"
