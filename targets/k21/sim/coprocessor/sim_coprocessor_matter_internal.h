// Co-processor stand-in, Matter channel: the co-processor's Matter side (backend, on/off switch,
// commissioning window, fabrics) and the smart-home controller of ours that commissions it and
// works its switch. Private to targets/k21/sim/coprocessor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sim_coprocessor {

constexpr uint8_t kChannelMatter = 8;
constexpr size_t kMatterFrameSize = 538;

// Replaces the file's content through a temporary file and a rename; false when it failed.
bool write_text_atomic(const std::string& path, const std::string& text);

// The onboarding forms of a device's pairing data.
// The 11-digit manual pairing code (no vendor and product id) with its Verhoeff check digit.
std::string matter_manual_code(uint32_t passcode, uint16_t discriminator);
// The "MT:" QR-code payload: version 0, the ids, the flow, the discovery capabilities, the 12-bit
// discriminator and the 27-bit passcode, packed and written in base 38.
std::string matter_qr_payload(uint16_t vendor_id, uint16_t product_id, uint8_t flow, uint8_t capabilities,
                              uint16_t discriminator, uint32_t passcode);
// The Verhoeff check digit of a string of digits.
char matter_verhoeff_check(const std::string& digits);

class MatterSide {
public:
    using Send = std::function<void(const uint8_t* frame, size_t size)>;

    // `dir`: where the fabrics and the pairing data are kept ("" keeps them in memory).
    void open(const std::string& dir);
    // The chip started again: the backend waits for its Initialization.
    void on_boot();
    // A frame from the device; answers go out through `send` (never called under the lock).
    void on_frame(const uint8_t* data, size_t size, const Send& send);
    // A control line ("matter ..." without the first word); the answer text starts with OK or ERR.
    std::string command(const std::vector<std::string>& args, const Send& send);

private:
    struct Out {
        std::vector<std::vector<uint8_t>> frames;
    };
    void save_locked();
    void frame_locked(Out& out, uint8_t type, uint8_t value);
    void pairing_codes_locked(Out& out, bool success);
    std::string status_locked() const;

    std::mutex lock_;
    std::string file_;
    bool backend_ready_ = false;
    bool silent_ = false;
    uint8_t switch_state_ = 1; // Off
    uint8_t startup_mode_ = 3; // Last
    bool window_open_ = false;
    uint32_t passcode_ = 0;
    uint16_t discriminator_ = 0;
    uint32_t fabrics_ = 0;
    uint32_t next_fabric_ = 1;
    uint8_t hardware_version_ = 0;
    std::string hardware_version_text_;
    uint32_t initialisations_ = 0;
};

} // namespace sim_coprocessor
