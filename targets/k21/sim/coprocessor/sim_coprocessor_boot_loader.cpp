// The stand-in boot loader of the co-processor: its text menu and its Kermit receiver.
#include "sim_coprocessor_boot_loader_internal.h"

#include "sim_coprocessor_internal.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace sim_coprocessor {

namespace {

// Plays a serial boot loader as a state machine that takes bytes and returns the text or packets
// to answer with. feed() hands a byte to the leader states, to on_menu_key() or, once an image
// slot is chosen, to kermit_byte(). Complete packets go on to kermit_packet(), which collects
// decoded data in file_, and the closing packet makes install() record the version and return to
// the menu. start() must run after a reset to begin again at the leader, and poll() supplies the
// output that depends on time.
constexpr uint8_t kMark = 0x01;
constexpr uint8_t kCr = 0x0D;
constexpr const char* kVersionLine = "BootLoader Version 1.0.4\r\n";

// Maps a small number to a printable character, so values must stay within 0 to 94: 0 becomes a
// space and 94 becomes '~'. unchar() is the reverse.
uint8_t tochar(uint32_t x) {
    return static_cast<uint8_t>(x + 32);
}
uint32_t unchar(uint8_t c) {
    return static_cast<uint32_t>(c) - 32;
}

// The rate menu: key and rate, in the order the boot loader lists them.
struct Rate {
    char key;
    uint32_t baud;
};
// on_menu_key() spells out this list in two text answers as well, so a change here must be made in
// both of them.
constexpr Rate kRates[] = {{'0', 9600}, {'1', 38400}, {'2', 230400}, {'3', 460800}, {'4', 921600}, {'5', 115200}};

const char* file_name(BootLoader::Image image) {
    return image == BootLoader::Image::Network ? "boot_loader_nwp_version" : "boot_loader_m4_version";
}

} // namespace

// Folds the top two bits of the low sum byte into the lower six. A sum of 453 is cut to 197, then
// 197 + 3 = 200, 200 & 63 = 8, and the result is character 40, '('.
uint8_t kermit_block_check(const uint8_t* data, size_t size) {
    uint32_t s = 0;
    for(size_t i = 0; i < size; i++) s += data[i];
    s &= 0xFF;
    return tochar((s + (s >> 6)) & 63);
}

BootLoader::BootLoader(std::string state_dir) : state_dir_(std::move(state_dir)) {}

std::string BootLoader::start() {
    state_ = State::WaitLeader;
    baud_ = 115200;
    rx_ = Rx::Mark;
    file_.clear();
    transfer_done_ = false;
    return "\r\nSiWx917 boot loader\r\nEnter 'U' to start\r\n";
}

std::string BootLoader::menu_prompt() const {
    return std::string(kVersionLine) + "1 Load Wireless Firmware (TA)\r\n"
                                       "4 Load M4 Image\r\n"
                                       "b Change UART Baud Rate\r\n"
                                       "Enter Next Command\r\n";
}

// State is kept between calls, so a menu key or a packet may arrive split at any point. The
// default branch serves the three menu states: Menu, RateMenu and ImageSlot.
std::string BootLoader::feed(const uint8_t* data, size_t size) {
    std::string out;
    for(size_t i = 0; i < size; i++) {
        const uint8_t byte = data[i];
        switch(state_) {
        case State::WaitLeader:
            if(byte == 'U') {
                state_ = State::Menu;
                out += menu_prompt();
            }
            break;
        case State::NewLeader:
            // The first leader at the new rate is answered with one, from which the device
            // measures the rate; the next one is confirmed
            if(byte == 'U') {
                baud_ = pending_baud_;
                state_ = State::NewLeaderSeen;
                last_leader_ = std::chrono::steady_clock::now();
                out += "U";
            }
            break;
        case State::NewLeaderSeen:
            if(byte == 'U') {
                state_ = State::Menu;
                out += "Baud Rate was updated successfully!\r\nEnter Next Command\r\n";
            }
            break;
        case State::Receive:
            out += kermit_byte(byte);
            break;
        default:
            out += on_menu_key(byte);
            break;
        }
    }
    return out;
}

// Speaks only between the two leaders of a rate change. The clock here is real time, not the
// simulator's, and last_leader_ was set when the first leader was answered.
std::string BootLoader::poll() {
    if(state_ != State::NewLeaderSeen) return "";
    const auto now = std::chrono::steady_clock::now();
    if(now - last_leader_ < std::chrono::milliseconds(50)) return "";
    last_leader_ = now;
    return "U";
}

std::string BootLoader::on_menu_key(uint8_t key) {
    // Line ends and a repeated leader are ignored, as otherwise they would draw an "Invalid"
    // answer after the menu has opened.
    if(key == 0 || key == '\r' || key == '\n' || key == 'U') return "";
    if(state_ == State::RateMenu) {
        for(const Rate& r : kRates) {
            if(r.key == static_cast<char>(key)) {
                // The rate is only noted here. baud_ follows when the leader arrives: 'b', '2'
                // sets 230400 as pending, and the next 'U' makes it current.
                pending_baud_ = r.baud;
                state_ = State::NewLeader;
                return "";
            }
        }
        return "Invalid choice\r\n0 9600\r\n1 38400\r\n2 230400\r\n3 460800\r\n4 921600\r\n5 115200\r\n";
    }
    if(state_ == State::ImageSlot) {
        const bool network = image_ == Image::Network;
        // The network image takes slot 0 alone, the application image 1 to 9 and a to f. Any other
        // key repeats the prompt and stays in this state.
        const bool valid = network ? key == '0' : (key >= '1' && key <= '9') || (key >= 'a' && key <= 'f');
        if(!valid) return network ? "Enter Wireless Image No(0-f)" : "Enter M4 Image No(1-f)";
        state_ = State::Receive;
        rx_ = Rx::Mark;
        file_.clear();
        transfer_done_ = false;
        return network ? "\r\nSend NWP firmware(*.rps) " : "\r\nSend MCU firmware(*.rps)";
    }
    // Case matters here: 'b' opens the rate menu while 'B' selects the network image.
    switch(key) {
    case 'b':
        state_ = State::RateMenu;
        return "0 9600\r\n1 38400\r\n2 230400\r\n3 460800\r\n4 921600\r\n5 115200\r\n";
    case 'B':
        image_ = Image::Network;
        state_ = State::ImageSlot;
        return "Enter Wireless Image No(0-f)";
    case '4':
        image_ = Image::Application;
        state_ = State::ImageSlot;
        return "Enter M4 Image No(1-f)";
    default:
        return "Invalid command\r\nEnter Next Command\r\n";
    }
}

// The length counts sequence, type and check besides the data, hence the 3. The check leaves out
// the mark. An empty 'Y' for sequence 0 is 0x01, '#', ' ', 'Y', '>', CR. Data must stay within 91
// bytes, or the length no longer fits one character.
std::string BootLoader::packet(char type, uint8_t seq, const std::string& data) const {
    std::string p;
    p += static_cast<char>(kMark);
    p += static_cast<char>(tochar(static_cast<uint32_t>(data.size()) + 3));
    p += static_cast<char>(tochar(seq));
    p += type;
    p += data;
    p += static_cast<char>(kermit_block_check(reinterpret_cast<const uint8_t*>(p.data()) + 1, p.size() - 1));
    p += static_cast<char>(kCr);
    return p;
}

std::string BootLoader::kermit_byte(uint8_t byte) {
    switch(rx_) {
    case Rx::Mark:
        if(byte == kMark) {
            head_.clear();
            data_.clear();
            rx_ = Rx::Len;
        }
        return "";
    case Rx::Len:
        head_.push_back(byte);
        rx_ = Rx::Seq;
        return "";
    case Rx::Seq:
        head_.push_back(byte);
        rx_ = Rx::Type;
        return "";
    case Rx::Type:
        head_.push_back(byte);
        // A length of zero announces a long packet, whose real length follows in two more
        // characters with a check of their own.
        if(unchar(head_[0]) == 0) {
            rx_ = Rx::LenX1;
        } else {
            data_len_ = unchar(head_[0]) < 3 ? 0 : unchar(head_[0]) - 3;
            rx_ = data_len_ ? Rx::Data : Rx::Check;
        }
        return "";
    case Rx::LenX1:
        head_.push_back(byte);
        rx_ = Rx::LenX2;
        return "";
    case Rx::LenX2:
        head_.push_back(byte);
        rx_ = Rx::HeaderCheck;
        return "";
    case Rx::HeaderCheck: {
        // The header check covers LEN..LENX2; the block check then covers the header check too
        check_ok_ = kermit_block_check(head_.data(), head_.size()) == byte;
        head_.push_back(byte);
        // Base 95, counting the data and the final check: characters for 94 and 94 give 94 * 95 +
        // 94 = 9024, which leaves 9023 data bytes.
        const uint32_t n = unchar(head_[3]) * 95 + unchar(head_[4]);
        data_len_ = n > 0 ? n - 1 : 0;
        rx_ = data_len_ ? Rx::Data : Rx::Check;
        return "";
    }
    case Rx::Data:
        data_.push_back(byte);
        // The end of the data is found by count alone, so a mark or CR value inside it does not
        // end the packet.
        if(data_.size() == data_len_) rx_ = Rx::Check;
        return "";
    case Rx::Check: {
        std::vector<uint8_t> covered = head_;
        covered.insert(covered.end(), data_.begin(), data_.end());
        check_ = byte;
        // Only ever clears the flag, so a failed header check of a long packet is not forgotten
        // when this one matches.
        if(kermit_block_check(covered.data(), covered.size()) != byte) check_ok_ = false;
        rx_ = Rx::End;
        return "";
    }
    case Rx::End:
        rx_ = Rx::Mark;
        // A packet is acted on only once its CR arrives. With another byte here it is dropped
        // without an answer.
        if(byte != kCr) return "";
        {
            const bool ok = check_ok_;
            check_ok_ = true;
            // A damaged packet is answered with a NAK of its number: the sender sends it again
            if(!ok) return packet('N', static_cast<uint8_t>(unchar(head_[1])), "");
        }
        return kermit_packet();
    }
    return "";
}

std::string BootLoader::kermit_packet() {
    const uint8_t seq = static_cast<uint8_t>(unchar(head_[1]));
    const char type = static_cast<char>(head_[2]);
    switch(type) {
    case 'S': {
        // Our parameters: long packets of up to 9024 bytes, '#' prefix, no eighth-bit quoting,
        // check type 1, no repeat counts
        std::string params;
        // The last two values carry 9024 in base 95 as 94 and 94, the same form that the
        // long-packet header is decoded from.
        for(uint8_t c : {tochar(94), tochar(5), tochar(0), static_cast<uint8_t>(64), tochar(13),
                         static_cast<uint8_t>('#'), static_cast<uint8_t>('N'), static_cast<uint8_t>('1'),
                         static_cast<uint8_t>(' '), tochar(2), tochar(0), tochar(9024 / 95), tochar(9024 % 95)}) {
            params += static_cast<char>(c);
        }
        return packet('Y', seq, params);
    }
    case 'F':
    case 'Z':
        return packet('Y', seq, "");
    case 'D':
        for(size_t i = 0; i < data_.size(); i++) {
            uint8_t c = data_[i];
            if(c == '#' && i + 1 < data_.size()) {
                // "#A" gives 0x01, "#?" gives 0x7F and "##" gives '#'. The eighth bit is left out
                // of the test but kept in the result, so '#' with 0xC1 gives 0x81.
                c = data_[++i];
                // '#' then a letter of the control range: the control byte; otherwise the byte itself
                if((c & 0x7F) >= 0x3F && (c & 0x7F) <= 0x5F) c ^= 64;
            }
            file_.push_back(c);
        }
        return packet('Y', seq, "");
    case 'B':
        transfer_done_ = true;
        // The acknowledgement goes first so that the sender can finish before the menu text of
        // install() follows.
        return packet('Y', seq, "") + install();
    default:
        return packet('E', seq, "Unsupported packet");
    }
}

std::string BootLoader::install() {
    // Set before the checks, so that a refused image also leads back to the menu.
    state_ = State::Menu;
    const std::string text(file_.begin(), file_.end());
    const std::string magic = kImageMagic;
    if(text.compare(0, magic.size(), magic) != 0) return "\r\nUpgradation Failed\r\nEnter Next Command\r\n";
    const size_t end = text.find('\n');
    // "QBXRPS 2.4.20\n" gives "2.4.20". Without a line end the rest of the image is taken as the
    // version.
    const std::string version =
        text.substr(magic.size(), end == std::string::npos ? std::string::npos : end - magic.size());
    // Without a state folder the image is still reported as installed, but installed_version()
    // keeps returning "".
    if(!state_dir_.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(state_dir_, ec);
        if(!write_text_atomic(state_dir_ + "/" + file_name(image_), version + "\n")) {
            return "\r\nUpgradation Failed\r\nEnter Next Command\r\n";
        }
    }
    return "\r\nUpgradation Successful\r\nEnter Next Command\r\n";
}

std::string BootLoader::installed_version(Image image) const {
    // None has to be turned away here because file_name() maps whatever is not Network to the
    // application file. A missing file gives an empty line and so "".
    if(state_dir_.empty() || image == Image::None) return "";
    std::ifstream in(state_dir_ + "/" + file_name(image));
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace sim_coprocessor
