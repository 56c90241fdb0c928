// The co-processor's boot loader as the stand-in plays it on its second serial port: a text menu
// (leader 'U', baud-rate change, image type and slot) and a Kermit receiver (the published
// protocol, block check type 1, long packets) that takes one image, then installs it by recording
// its version in the chip's state folder. Byte in, bytes out: the caller moves them on the wire.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace sim_coprocessor {

class BootLoader {
public:
    enum class Image {
        None,
        Network, // the wireless processor's image ("B", slot 0)
        Application, // the application processor's image ("4", slot 1)
    };

    // `state_dir`: where installed images record their version ("" keeps nothing).
    explicit BootLoader(std::string state_dir);

    // What the boot loader prints when it starts after a reset with the boot strap low.
    std::string start();
    // Takes bytes from the device; returns what the boot loader answers.
    std::string feed(const uint8_t* data, size_t size);
    // Called now and then (every few milliseconds): after a rate change the boot loader repeats
    // its leader every 50 ms until the device answers, so the device measures the new rate from
    // one of them whenever it starts to listen.
    std::string poll();

    // The rate the menu switched to (115200 until changed).
    uint32_t baud_rate() const {
        return baud_;
    }
    // The version of the last installed image of that kind ("" when none), also after a restart
    // of the stand-in (read from the state folder).
    std::string installed_version(Image image) const;

    // The bytes of the last image received.
    const std::vector<uint8_t>& received() const {
        return file_;
    }
    // The image's first line that names its version: the stand-in's RPS images begin with it.
    static constexpr const char* kImageMagic = "QBXRPS ";

private:
    enum class State {
        WaitLeader,
        Menu,
        RateMenu,
        NewLeader,
        NewLeaderSeen,
        ImageSlot,
        Receive,
    };
    std::string menu_prompt() const;
    std::string on_menu_key(uint8_t key);
    std::string kermit_byte(uint8_t byte);
    std::string kermit_packet();
    std::string packet(char type, uint8_t seq, const std::string& data) const;
    std::string install();

    std::string state_dir_;
    State state_ = State::WaitLeader;
    uint32_t baud_ = 115200;
    uint32_t pending_baud_ = 115200;
    std::chrono::steady_clock::time_point last_leader_{};
    Image image_ = Image::None;

    // Kermit receiver
    enum class Rx {
        Mark,
        Len,
        Seq,
        Type,
        LenX1,
        LenX2,
        HeaderCheck,
        Data,
        Check,
        End,
    };
    Rx rx_ = Rx::Mark;
    std::vector<uint8_t> head_; // LEN, SEQ, TYPE (and LENX1, LENX2) of the packet being received
    std::vector<uint8_t> data_;
    size_t data_len_ = 0;
    uint8_t check_ = 0;
    bool check_ok_ = true;
    std::vector<uint8_t> file_;
    bool transfer_done_ = false;
};

// Type 1 block check of the bytes.
uint8_t kermit_block_check(const uint8_t* data, size_t size);

} // namespace sim_coprocessor
