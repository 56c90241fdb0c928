// Co-processor stand-in, CryptoBackup channel: the co-processor's 20480-byte user-data area (its
// cryptographic material) with the access commands the device's "crypto_backup" uses, and the
// faults a test plays on it. Private to targets/k21/sim/coprocessor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sim_coprocessor {

constexpr uint8_t kChannelCryptoBackup = 6;
constexpr size_t kUserDataSize = 20480;
constexpr size_t kBackupMessageSize = 524; // cmd, address, data_size (u32 LE each), 512 data bytes
constexpr size_t kBackupPieceSize = 512;

class BackupSide {
public:
    using Send = std::function<void(const uint8_t* message, size_t size)>;

    // `dir`: the area lives in `dir`/user_data (provisioned with random bytes on first use; a file
    // of another size is kept aside as user_data.bad); "" keeps it in memory.
    void open(const std::string& dir);
    // The chip started again: user-data access is down and a half-written area is dropped.
    void on_boot();
    // A message from the device; answers and area data go out through `send` (never under the
    // lock). `fail_link` is called when a played link loss is due.
    void on_frame(const uint8_t* data, size_t size, const Send& send, const std::function<void()>& fail_link);
    // A control line (the words after "backup"): "status", "short <bytes>", "extra <bytes>",
    // "fail-after <pieces>", "silent on|off", "change", "normal". Answers "OK ..." or "ERR ...".
    std::string command(const std::vector<std::string>& args);

private:
    void save_locked();

    std::mutex lock_;
    std::string file_;
    std::vector<uint8_t> area_ = std::vector<uint8_t>(kUserDataSize, 0);
    bool access_ = false; // between NwpInit and NwpDeinit
    bool wiped_ = false; // a new area is being written
    std::vector<uint8_t> staged_; // the new area as it arrives
    std::vector<bool> staged_mask_; // which of its bytes arrived
    size_t staged_bytes_ = 0;
    uint32_t writes_ = 0; // areas replaced whole since start
    // Played faults
    long short_bytes_ = -1; // a Read delivers only this many bytes (-1: the whole area)
    size_t extra_bytes_ = 0; // a Read delivers this many bytes beyond the area
    long fail_after_ = -1; // pieces (Read messages sent, Write messages taken) before the link fails
    bool silent_ = false; // no answers
    bool failed_ = false; // the played link loss happened: nothing more is answered
};

} // namespace sim_coprocessor
