// Co-processor stand-in, Matter channel: the backend answers the device's frames at once, the
// switch reports every change whoever made it, and the controller of ours commissions the device
// with its manual pairing code and works the switch from the smart-home side.
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "sim_coprocessor_matter_internal.h"

namespace sim_coprocessor {

namespace {

// Frame types and offsets of the Matter channel
constexpr uint8_t kInitialization = 0;
constexpr uint8_t kBackendReady = 1;
constexpr uint8_t kSwitchState = 2;
constexpr uint8_t kSwitchStartupMode = 3;
constexpr uint8_t kReset = 4;
constexpr uint8_t kCommission = 5;
constexpr uint8_t kPairingCodes = 6;
constexpr uint8_t kCommissionStatus = 7;
constexpr uint8_t kFabricCountUpdate = 8;
constexpr uint8_t kSwitchOff = 1;
constexpr uint8_t kSwitchOn = 2;
constexpr uint8_t kStatusStarted = 1;
constexpr uint8_t kStatusComplete = 2;
constexpr uint8_t kModeOff = 0, kModeOn = 1, kModeToggle = 2;

// The ids and discovery of the device's onboarding payload: test vendor, BLE discovery
constexpr uint16_t kVendorId = 0xFFF1;
constexpr uint16_t kProductId = 0x8000;
constexpr uint8_t kDiscoveryBle = 0x02;

const char kBase38[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.";

const uint8_t kVerhoeffD[10][10] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5},
                                    {2, 3, 4, 0, 1, 7, 8, 9, 5, 6}, {3, 4, 0, 1, 2, 8, 9, 5, 6, 7},
                                    {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
                                    {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3},
                                    {8, 7, 6, 5, 9, 3, 2, 1, 0, 4}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
const uint8_t kVerhoeffP[8][10] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4},
                                   {5, 8, 0, 3, 7, 9, 6, 1, 4, 2}, {8, 9, 1, 6, 0, 4, 3, 5, 2, 7},
                                   {9, 4, 5, 3, 1, 2, 6, 8, 7, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
                                   {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8}};
const uint8_t kVerhoeffInv[10] = {0, 4, 3, 2, 1, 5, 6, 7, 8, 9};

// Passcodes that the onboarding rules forbid (trivial ones)
bool passcode_valid(uint32_t p) {
    static const uint32_t kInvalid[] = {0,        11111111, 22222222, 33333333, 44444444, 55555555,
                                        66666666, 77777777, 88888888, 99999999, 12345678, 87654321};
    if(p < 1 || p > 99999998) return false;
    for(uint32_t bad : kInvalid) {
        if(p == bad) return false;
    }
    return true;
}

void send_all(const std::vector<std::vector<uint8_t>>& frames, const MatterSide::Send& send) {
    for(const auto& f : frames) send(f.data(), f.size());
}

} // namespace

char matter_verhoeff_check(const std::string& digits) {
    int c = 0;
    const size_t n = digits.size();
    for(size_t i = 0; i < n; i++) {
        const int digit = digits[n - 1 - i] - '0';
        c = kVerhoeffD[c][kVerhoeffP[(i + 1) % 8][digit]];
    }
    return (char)('0' + kVerhoeffInv[c]);
}

std::string matter_manual_code(uint32_t passcode, uint16_t discriminator) {
    const uint32_t short_discriminator = (discriminator >> 8) & 0x0F;
    const uint32_t chunk1 = short_discriminator >> 2;
    const uint32_t chunk2 = ((short_discriminator & 0x03) << 14) | (passcode & 0x3FFF);
    const uint32_t chunk3 = (passcode >> 14) & 0x1FFF;
    char text[16];
    snprintf(text, sizeof(text), "%01u%05u%04u", chunk1, chunk2, chunk3);
    std::string code(text);
    return code + matter_verhoeff_check(code);
}

std::string matter_qr_payload(uint16_t vendor_id, uint16_t product_id, uint8_t flow, uint8_t capabilities,
                              uint16_t discriminator, uint32_t passcode) {
    uint8_t bytes[11] = {};
    size_t bit = 0;
    auto put = [&](uint64_t value, size_t width) {
        for(size_t i = 0; i < width; i++, bit++) {
            if((value >> i) & 1) bytes[bit / 8] |= (uint8_t)(1u << (bit % 8));
        }
    };
    put(0, 3); // version
    put(vendor_id, 16);
    put(product_id, 16);
    put(flow, 2);
    put(capabilities, 8);
    put(discriminator & 0x0FFF, 12);
    put(passcode & 0x07FFFFFF, 27);
    put(0, 4); // padding
    std::string out = "MT:";
    for(size_t i = 0; i < sizeof(bytes); i += 3) {
        const size_t n = sizeof(bytes) - i < 3 ? sizeof(bytes) - i : 3;
        uint32_t value = 0;
        for(size_t k = 0; k < n; k++) value |= (uint32_t)bytes[i + k] << (8 * k);
        const size_t chars = n == 3 ? 5 : n == 2 ? 4 : 2;
        for(size_t k = 0; k < chars; k++) {
            out += kBase38[value % 38];
            value /= 38;
        }
    }
    return out;
}

void MatterSide::open(const std::string& dir) {
    std::lock_guard<std::mutex> g(lock_);
    file_ = dir.empty() ? "" : dir + "/matter";
    fabrics_ = 0;
    next_fabric_ = 1;
    passcode_ = 0;
    if(!file_.empty()) {
        std::ifstream in(file_);
        std::string key;
        uint64_t value = 0;
        while(in >> key >> value) {
            if(key == "passcode") passcode_ = (uint32_t)value;
            if(key == "discriminator") discriminator_ = (uint16_t)(value & 0x0FFF);
            if(key == "fabrics") fabrics_ = (uint32_t)value;
            if(key == "next_fabric") next_fabric_ = (uint32_t)value;
            if(key == "switch") switch_state_ = value == kSwitchOn ? kSwitchOn : kSwitchOff;
            if(key == "startup") startup_mode_ = (uint8_t)(value <= 3 ? value : 3);
        }
    }
    if(!passcode_valid(passcode_)) {
        // First start: the factory's pairing data for this device
        std::random_device rd;
        std::mt19937 gen(rd());
        do {
            passcode_ = std::uniform_int_distribution<uint32_t>(1, 99999998)(gen);
        } while(!passcode_valid(passcode_));
        discriminator_ = (uint16_t)std::uniform_int_distribution<uint32_t>(0, 0x0FFF)(gen);
        save_locked();
    }
}

void MatterSide::save_locked() {
    if(file_.empty()) return;
    std::ostringstream s;
    s << "passcode " << passcode_ << "\ndiscriminator " << discriminator_ << "\nfabrics " << fabrics_ << "\nnext_fabric "
      << next_fabric_ << "\nswitch " << (unsigned)switch_state_ << "\nstartup " << (unsigned)startup_mode_ << "\n";
    if(!write_text_atomic(file_, s.str())) fprintf(stderr, "[coprocessor] Matter state could not be kept\n");
}

void MatterSide::on_boot() {
    std::lock_guard<std::mutex> g(lock_);
    backend_ready_ = false;
    window_open_ = false;
}

void MatterSide::frame_locked(Out& out, uint8_t type, uint8_t value) {
    std::vector<uint8_t> f(kMatterFrameSize, 0);
    f[0] = type;
    f[2] = value;
    out.frames.push_back(std::move(f));
}

void MatterSide::pairing_codes_locked(Out& out, bool success) {
    std::vector<uint8_t> f(kMatterFrameSize, 0);
    f[0] = kPairingCodes;
    f[2] = success ? 1 : 0;
    if(success) {
        const std::string qr = matter_qr_payload(kVendorId, kProductId, 0, kDiscoveryBle, discriminator_, passcode_);
        const std::string manual = matter_manual_code(passcode_, discriminator_);
        std::memcpy(&f[3], qr.data(), qr.size() < 255 ? qr.size() : 255);
        std::memcpy(&f[259], manual.data(), manual.size() < 26 ? manual.size() : 26);
    }
    out.frames.push_back(std::move(f));
}

void MatterSide::on_frame(const uint8_t* data, size_t size, const Send& send) {
    Out out;
    {
        std::lock_guard<std::mutex> g(lock_);
        if(size != kMatterFrameSize) {
            fprintf(stderr, "[coprocessor] Matter: frame of the wrong size dropped\n");
            return;
        }
        if(silent_) return;
        switch(data[0]) {
        case kInitialization: {
            hardware_version_ = data[2];
            hardware_version_text_.assign((const char*)&data[3], strnlen((const char*)&data[3], 20));
            backend_ready_ = true;
            initialisations_++;
            if(startup_mode_ == kModeOff) switch_state_ = kSwitchOff;
            if(startup_mode_ == kModeOn) switch_state_ = kSwitchOn;
            if(startup_mode_ == kModeToggle) switch_state_ = switch_state_ == kSwitchOn ? kSwitchOff : kSwitchOn;
            frame_locked(out, kBackendReady, 0);
            frame_locked(out, kSwitchState, switch_state_);
            frame_locked(out, kFabricCountUpdate, (uint8_t)(fabrics_ > 255 ? 255 : fabrics_));
            break;
        }
        case kSwitchState:
            if(!backend_ready_ || (data[2] != kSwitchOff && data[2] != kSwitchOn)) break;
            if(data[2] != switch_state_) {
                switch_state_ = data[2];
                save_locked();
            }
            frame_locked(out, kSwitchState, switch_state_);
            break;
        case kSwitchStartupMode:
            if(data[2] <= 3) {
                startup_mode_ = data[2];
                save_locked();
            }
            break;
        case kReset:
            fabrics_ = 0;
            window_open_ = false;
            save_locked();
            frame_locked(out, kFabricCountUpdate, 0);
            break;
        case kCommission:
            window_open_ = backend_ready_;
            pairing_codes_locked(out, backend_ready_);
            break;
        default:
            break;
        }
    }
    send_all(out.frames, send);
}

std::string MatterSide::status_locked() const {
    return std::string("backend=") + (backend_ready_ ? "ready" : "down") +
           " switch=" + (switch_state_ == kSwitchOn ? "on" : "off") + " fabrics=" + std::to_string(fabrics_) +
           " window=" + (window_open_ ? "open" : "closed") + " startup=" + std::to_string(startup_mode_) +
           " initialisations=" + std::to_string(initialisations_) + " hw=" + std::to_string(hardware_version_) + "/" +
           (hardware_version_text_.empty() ? "-" : hardware_version_text_);
}

std::string MatterSide::command(const std::vector<std::string>& args, const Send& send) {
    const std::string usage = "ERR usage: matter [status|codes|commission <manual code>|switch on|off|remove-fabric|"
                              "silent on|off]";
    Out out;
    std::string answer;
    {
        std::lock_guard<std::mutex> g(lock_);
        const std::string verb = args.empty() ? "status" : args[0];
        const size_t n = args.size();
        if(verb == "status" && n <= 1) {
            answer = "OK " + status_locked();
        } else if(verb == "codes" && n == 1) {
            answer = "OK manual=" + matter_manual_code(passcode_, discriminator_) +
                     " qr=" + matter_qr_payload(kVendorId, kProductId, 0, kDiscoveryBle, discriminator_, passcode_);
        } else if(verb == "commission" && n == 2) {
            if(!backend_ready_) {
                answer = "ERR backend not ready";
            } else if(!window_open_) {
                answer = "ERR no commissioning window";
            } else if(args[1] != matter_manual_code(passcode_, discriminator_)) {
                answer = "ERR wrong pairing code";
            } else {
                window_open_ = false;
                fabrics_++;
                const uint32_t fabric = next_fabric_++;
                save_locked();
                frame_locked(out, kCommissionStatus, kStatusStarted);
                frame_locked(out, kFabricCountUpdate, (uint8_t)(fabrics_ > 255 ? 255 : fabrics_));
                frame_locked(out, kCommissionStatus, kStatusComplete);
                answer = "OK fabric=" + std::to_string(fabric) + " fabrics=" + std::to_string(fabrics_);
            }
        } else if(verb == "switch" && n == 2 && (args[1] == "on" || args[1] == "off")) {
            if(!backend_ready_) {
                answer = "ERR backend not ready";
            } else if(fabrics_ == 0) {
                answer = "ERR not commissioned";
            } else {
                const uint8_t state = args[1] == "on" ? kSwitchOn : kSwitchOff;
                if(state != switch_state_) {
                    switch_state_ = state;
                    save_locked();
                    frame_locked(out, kSwitchState, switch_state_);
                }
                answer = "OK switch=" + args[1];
            }
        } else if(verb == "remove-fabric" && n == 1) {
            if(fabrics_ == 0) {
                answer = "ERR not commissioned";
            } else {
                fabrics_--;
                save_locked();
                if(backend_ready_) frame_locked(out, kFabricCountUpdate, (uint8_t)(fabrics_ > 255 ? 255 : fabrics_));
                answer = "OK fabrics=" + std::to_string(fabrics_);
            }
        } else if(verb == "silent" && n == 2 && (args[1] == "on" || args[1] == "off")) {
            silent_ = args[1] == "on";
            answer = "OK";
        } else {
            answer = usage;
        }
    }
    send_all(out.frames, send);
    return answer;
}

} // namespace sim_coprocessor
