// Co-processor stand-in, CryptoBackup channel: NwpInit/NwpDeinit bring user-data access up and
// down, Read sends the area in 512-byte Read messages after its Ask, UserDataWipe and Write build a
// new area that replaces the kept one only once it has arrived whole.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "sim_coprocessor_backup_internal.h"
#include "sim_coprocessor_internal.h"
#include "sim_coprocessor_keystore_internal.h"

namespace sim_coprocessor {

namespace {

// Each device message is handled in one on_frame call. Under the lock the message is decoded, the
// access and staging state changes and the replies are put in a list; the replies and a played
// link loss go out after the lock is released. A replacement area needs init, then wipe, then
// writes, and a read needs init alone. Arriving bytes collect in a staging buffer with a per-byte
// mask, which replaces the kept area, in memory and in the file, once each byte has come. Control
// lines set the played faults under the same lock, and those settings outlast a chip restart.
constexpr uint32_t kRead = 0;
constexpr uint32_t kWrite = 1;
constexpr uint32_t kNwpInit = 2;
constexpr uint32_t kNwpDeinit = 3;
constexpr uint32_t kUserDataWipe = 4;
constexpr uint32_t kAsk = 5;
constexpr uint32_t kNack = 6;
constexpr size_t kHeader = 12;

// Reads little-endian byte by byte, so neither alignment nor host byte order matters: 00 02 00 00
// gives 512. The caller makes sure that four bytes are there.
uint32_t get_u32(const uint8_t* at) {
    return (uint32_t)at[0] | ((uint32_t)at[1] << 8) | ((uint32_t)at[2] << 16) | ((uint32_t)at[3] << 24);
}

void set_u32(uint8_t* at, uint32_t v) {
    for(int i = 0; i < 4; i++) at[i] = (uint8_t)(v >> (8 * i));
}

// The result has the full 524 bytes whatever `size` is, with the unused tail zero. `size` must not
// exceed 512, since the copy does not check it; on_frame keeps to this by cutting the area into
// pieces. With size 0 the copy is skipped, so null data is fine.
std::vector<uint8_t> message(uint32_t cmd, uint32_t address = 0, const uint8_t* data = nullptr, size_t size = 0) {
    std::vector<uint8_t> m(kBackupMessageSize, 0);
    set_u32(&m[0], cmd);
    set_u32(&m[4], address);
    set_u32(&m[8], (uint32_t)size);
    if(size) std::memcpy(&m[kHeader], data, size);
    return m;
}

// A failed fetch or digest sets the length to 0, so the result is then an empty string instead of
// a wrong hash.
std::string sha256_hex(const std::vector<uint8_t>& bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_MD* sha256 = EVP_MD_fetch(chip_crypto_context(), "SHA256", nullptr);
    if(!sha256 || !EVP_Digest(bytes.data(), bytes.size(), digest, &length, sha256, nullptr)) length = 0;
    EVP_MD_free(sha256);
    std::string hex;
    char two[3];
    for(unsigned i = 0; i < length; i++) {
        snprintf(two, sizeof(two), "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// Seven digits at most keep std::stol from overflowing, even where long has 32 bits. A sign fails
// the digit test, so a control line cannot set -1, the value that means a fault is off; "normal"
// does that. On failure `value` is left alone.
bool parse_count(const std::string& text, long& value) {
    if(text.empty() || text.size() > 7) return false;
    for(char c : text)
        if(c < '0' || c > '9') return false;
    value = std::stol(text);
    return true;
}

} // namespace

void BackupSide::open(const std::string& dir) {
    std::lock_guard<std::mutex> g(lock_);
    file_ = dir.empty() ? "" : dir + "/user_data";
    bool loaded = false;
    if(!file_.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        std::ifstream in(file_, std::ios::binary);
        if(in) {
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if(bytes.size() == kUserDataSize) {
                // Moving is fine here because the other branch, which still needs bytes.size(), is
                // not reached.
                area_ = std::move(bytes);
                loaded = true;
            } else {
                // Kept aside, never silently replaced
                std::filesystem::rename(file_, file_ + ".bad", ec);
                fprintf(stderr, "[coprocessor] user data of %zu bytes kept aside as %s.bad\n", bytes.size(),
                        file_.c_str());
            }
        }
    }
    if(!loaded) {
        // A new chip: its material as the factory made it (from the host's generator, as the board's
        // random generator; the chip's crypto library need not start up for it)
        area_.assign(kUserDataSize, 0);
        size_t filled = 0;
        // getrandom may return fewer bytes than asked, so each round goes on at the filled offset.
        // An error or a zero return ends the loop, and the fallback below then generates the whole
        // area again, not just the missing tail.
        while(filled < area_.size()) {
            const ssize_t n = getrandom(area_.data() + filled, area_.size() - filled, 0);
            if(n <= 0) break;
            filled += static_cast<size_t>(n);
        }
        if(filled < area_.size()) RAND_bytes_ex(chip_crypto_context(), area_.data(), area_.size(), 0);
        save_locked();
    }
}

// The caller holds lock_. Building the string from the iterator range keeps zero bytes inside the
// area. A failed write is reported and the area in memory stays in use.
void BackupSide::save_locked() {
    if(file_.empty()) return;
    if(!write_text_atomic(file_, std::string(area_.begin(), area_.end()))) {
        fprintf(stderr, "[coprocessor] user data could not be kept\n");
    }
}

void BackupSide::on_boot() {
    std::lock_guard<std::mutex> g(lock_);
    access_ = false;
    wiped_ = false;
    staged_.clear();
    staged_mask_.clear();
    staged_bytes_ = 0;
    // A played link loss ends with the restart, so messages are answered again. The kept area and
    // the count of replacements are not touched.
    failed_ = false;
}

void BackupSide::on_frame(const uint8_t* data, size_t size, const Send& send, const std::function<void()>& fail_link) {
    // Replies wait here until lock_ is released, because lock_ is not recursive and a `send` that
    // led back into this object would deadlock.
    std::vector<std::vector<uint8_t>> out;
    bool fail = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        // These cases return without any reply, not even a Nack.
        if(silent_ || failed_ || size < kHeader) return;
        const uint32_t cmd = get_u32(data);
        const uint32_t address = get_u32(data + 4);
        size_t data_size = get_u32(data + 8);
        // The declared size is cut to one piece and then to the bytes really present: a 112-byte
        // message that declares 600 gives 512, then 100. The subtraction cannot wrap, since size
        // was checked against kHeader above.
        if(data_size > kBackupPieceSize) data_size = kBackupPieceSize;
        if(data_size > size - kHeader) data_size = size - kHeader;
        // Counts a piece toward a played link loss; true when the link goes now
        auto piece_due = [&] {
            if(fail_after_ < 0) return false;
            // With a count of 2, two pieces pass and lower it to 1 and 0, and the third finds 0
            // and trips the loss. Going back to -1 disarms it, so it fires once per setting.
            if(fail_after_ == 0) {
                failed_ = true;
                fail_after_ = -1;
                return true;
            }
            fail_after_--;
            return false;
        };
        bool ok = false;
        switch(cmd) {
        case kNwpInit:
            access_ = true;
            ok = true;
            break;
        case kNwpDeinit:
            // Read before access_ is cleared: a deinit without an init before it gets a Nack,
            // though staging is dropped either way.
            ok = access_;
            access_ = false;
            // A new area that did not arrive whole is dropped: the kept one stays
            wiped_ = false;
            staged_.clear();
            staged_mask_.clear();
            staged_bytes_ = 0;
            break;
        case kUserDataWipe:
            if(!access_) break;
            wiped_ = true;
            // Wiping again starts the staging over. The 0xFF fill cannot reach the kept area,
            // which is replaced when the mask shows that each byte was written.
            staged_.assign(kUserDataSize, 0xFF);
            staged_mask_.assign(kUserDataSize, false);
            staged_bytes_ = 0;
            ok = true;
            break;
        case kWrite:
            // Counted before the checks below, so a write that would be refused uses up a piece as
            // well.
            if(piece_due()) {
                fail = true;
                break;
            }
            // The address is tested first so that the subtraction cannot wrap. At address 20000
            // there is room for 480 bytes, so a 512-byte piece is refused whole and not cut.
            if(!access_ || !wiped_ || address > kUserDataSize || data_size > kUserDataSize - address) break;
            std::memcpy(&staged_[address], data + kHeader, data_size);
            for(size_t i = address; i < address + data_size; i++) {
                // Counting through the mask means a piece sent twice counts once, and pieces may
                // come in any order. 40 distinct pieces of 512 bytes make up the 20480.
                if(!staged_mask_[i]) staged_bytes_++;
                staged_mask_[i] = true;
            }
            if(staged_bytes_ == kUserDataSize) {
                area_ = staged_;
                // Further writes get a Nack until the next wipe.
                wiped_ = false;
                staged_bytes_ = 0;
                writes_++;
                save_locked();
            }
            ok = true;
            break;
        case kRead: {
            if(!access_) break;
            ok = true;
            out.push_back(message(kAsk));
            // The short cut applies first and the extra bytes follow it. "short 1000" gives pieces
            // of 512 and 488 bytes; "extra 100" on a whole area adds a 41st message at address
            // 20480 with 100 bytes.
            size_t total = short_bytes_ >= 0 ? std::min((size_t)short_bytes_, kUserDataSize) : kUserDataSize;
            std::vector<uint8_t> content(area_.begin(), area_.begin() + (long)total);
            for(size_t i = 0; i < extra_bytes_; i++) content.push_back((uint8_t)i);
            for(size_t at = 0; at < content.size(); at += kBackupPieceSize) {
                // Pieces queued before the loss, and the Ask, are still sent; fail_link comes
                // after them.
                if(piece_due()) {
                    fail = true;
                    break;
                }
                const size_t n = std::min(kBackupPieceSize, content.size() - at);
                out.push_back(message(kRead, (uint32_t)at, &content[at], n));
            }
            break;
        }
        default:
            break;
        }
        // A Read that was accepted has queued its Ask already, so it is skipped here. Unknown
        // commands and refused steps leave ok false and get a Nack, and a message that trips the
        // link loss gets no verdict.
        if(!fail && (cmd != kRead || !ok)) out.insert(out.begin(), message(ok ? kAsk : kNack));
    }
    for(const auto& m : out) send(m.data(), m.size());
    if(fail) fail_link();
}

// Each verb needs its exact number of words; a bad count or value falls through to the usage line
// with nothing changed. The size test comes before args[1] is read.
std::string BackupSide::command(const std::vector<std::string>& args) {
    std::lock_guard<std::mutex> g(lock_);
    const std::string verb = args.empty() ? "status" : args[0];
    long value = 0;
    if(verb == "status" && args.size() <= 1) {
        return "OK sha256=" + sha256_hex(area_) + " access=" + (access_ ? "on" : "off") +
               " staged=" + std::to_string(staged_bytes_) + " replaced=" + std::to_string(writes_);
    }
    if(verb == "short" && args.size() == 2 && parse_count(args[1], value) && value <= (long)kUserDataSize) {
        short_bytes_ = value;
        return "OK";
    }
    if(verb == "extra" && args.size() == 2 && parse_count(args[1], value)) {
        extra_bytes_ = (size_t)value;
        return "OK";
    }
    if(verb == "fail-after" && args.size() == 2 && parse_count(args[1], value)) {
        fail_after_ = value;
        return "OK";
    }
    if(verb == "silent" && args.size() == 2 && (args[1] == "on" || args[1] == "off")) {
        silent_ = args[1] == "on";
        return "OK";
    }
    if(verb == "change" && args.size() == 1) {
        // An XOR always alters the byte, so the hash in "status" changes; a second "change" puts
        // the old area back.
        area_[kUserDataSize / 2] ^= 0x5A;
        save_locked();
        return "OK";
    }
    if(verb == "normal" && args.size() == 1) {
        // failed_ is not reset here: after a played link loss, answers resume with on_boot.
        short_bytes_ = -1;
        extra_bytes_ = 0;
        fail_after_ = -1;
        silent_ = false;
        return "OK";
    }
    return "ERR usage: backup status | short <bytes> | extra <bytes> | fail-after <pieces> | silent on|off | change | "
           "normal";
}

} // namespace sim_coprocessor
