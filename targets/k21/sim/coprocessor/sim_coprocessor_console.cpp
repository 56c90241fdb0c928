// Co-processor stand-in, Cli channel: a console of ours that echoes what is typed and answers a few
// commands; "exit" ends it from this side with a Disconnect.
#include <string>
#include <vector>

#include "sim_coprocessor_console_internal.h"

namespace sim_coprocessor {

namespace {

constexpr uint8_t kSpawn = 0x00;
constexpr uint8_t kDisconnect = 0x40;
constexpr uint8_t kData = 0x80;
// A data header has 0x80 in its top two bits and the byte count in its low six, so 63 is the
// largest count that leaves the kind bits intact.
constexpr size_t kDataMax = 63;
constexpr const char* kPrompt = "nwp> ";

// Splits text into data transfers: 150 bytes go out as 63, 63 and 24, with headers 0xBF, 0xBF and
// 0x98. Empty text sends nothing.
void send_text(const std::string& text, const ConsoleSide::Send& send) {
    for(size_t at = 0; at < text.size(); at += kDataMax) {
        const size_t n = text.size() - at < kDataMax ? text.size() - at : kDataMax;
        std::vector<uint8_t> transfer(1 + n);
        transfer[0] = (uint8_t)(kData | n);
        std::copy(text.begin() + (long)at, text.begin() + (long)(at + n), transfer.begin() + 1);
        send(transfer.data(), transfer.size());
    }
}

} // namespace

void ConsoleSide::set_version(const std::string& version) {
    std::lock_guard<std::mutex> g(lock_);
    version_ = version;
}

void ConsoleSide::on_boot() {
    std::lock_guard<std::mutex> g(lock_);
    open_ = false;
    line_.clear();
}

void ConsoleSide::print_locked(std::string& out, const std::string& text) {
    out += text;
}

// Called with lock_ held, so it only appends to out; on_transfer sends the result after unlocking.
// An empty line just gets a new prompt.
void ConsoleSide::run_locked(std::string& out, const std::string& line, bool& end) {
    if(line == "help") {
        print_locked(out, "commands: help, version, wifi status, dump <bytes>, exit\r\n");
    } else if(line == "version") {
        print_locked(out, "nwp firmware " + version_ + "\r\n");
    } else if(line == "wifi status") {
        print_locked(out, "wifi: station idle, not connected\r\n");
    } else if(line.rfind("dump ", 0) == 0) {
        // A long output, for a terminal that does not keep up
        const long n = strtol(line.c_str() + 5, nullptr, 10);
        std::string text;
        // Repeats the alphabet, so 28 gives a to z, then ab. The count is capped at 1000000; text
        // that is not a number parses as 0 and leaves only the end marker.
        for(long i = 0; i < n && i < 1000000; i++) text += (char)('a' + i % 26);
        print_locked(out, text + "\r\nend of dump\r\n");
    } else if(line == "exit") {
        print_locked(out, "bye\r\n");
        end = true;
        // Returns early so that no prompt follows the farewell.
        return;
    } else if(!line.empty()) {
        print_locked(out, "unknown command: " + line + "\r\n");
    }
    print_locked(out, kPrompt);
}

void ConsoleSide::on_transfer(const uint8_t* data, size_t size, const Send& send) {
    std::string out;
    bool end = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        if(size == 0) return;
        if(data[0] == kSpawn) {
            open_ = true;
            line_.clear();
            print_locked(out, "\r\nQuilbex network co-processor console (type help)\r\n");
            print_locked(out, kPrompt);
        } else if(data[0] == kDisconnect) {
            open_ = false;
            line_.clear();
            return;
        } else if((data[0] & 0xC0) == kData && open_) {
            size_t n = data[0] & 0x3F;
            // Trusts the header only up to what arrived: header 0x85 in a 3-byte transfer yields 2
            // characters. The size check above keeps size - 1 from wrapping.
            if(n > size - 1) n = size - 1;
            // Once exit has run, the remaining bytes of the transfer are dropped.
            for(size_t i = 0; i < n && !end; i++) {
                const char ch = (char)data[1 + i];
                if(ch == '\r' || ch == '\n') {
                    print_locked(out, "\r\n");
                    // CR and LF each end a line, so a CR LF pair runs the command, then an empty
                    // line that prints a second prompt.
                    const std::string line = line_;
                    line_.clear();
                    run_locked(out, line, end);
                } else if(ch == 0x7F || ch == 0x08) {
                    if(!line_.empty()) {
                        line_.pop_back();
                        print_locked(out, "\b \b");
                    }
                } else if(ch >= ' ') {
                    line_ += ch;
                    out += ch; // echo
                }
            }
            if(end) open_ = false;
        }
    }
    // Sent without lock_, so a callback that re-enters this object cannot deadlock. Text goes
    // before the Disconnect so the farewell arrives while the console is still open.
    send_text(out, send);
    if(end) {
        const uint8_t disconnect = kDisconnect;
        send(&disconnect, 1);
    }
}

} // namespace sim_coprocessor
