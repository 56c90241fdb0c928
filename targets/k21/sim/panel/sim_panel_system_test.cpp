// The control socket and the snapshots of a running quilbex-sim.
#include "sim_panel_test_client.h"
#include "sim_process.h"

#include <eventually.h>

#include <gtest/gtest.h>

#include <spng.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using panel_test::Stream;
using quilbex_test::SimProcess;

// A decoded PNG, with rgb always three bytes per pixel whatever colour type the file uses.
struct PngInfo {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Returns a value only when the header, the size and the pixels could all be read. Every path
// reaches the single spng_ctx_free at the end.
std::optional<PngInfo> decode_png(const std::vector<uint8_t>& png) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    spng_ihdr ihdr{};
    std::optional<PngInfo> out;
    size_t size = 0;
    // The library works out the output size for RGB8, so the buffer fits before decoding begins.
    if(spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) == 0) {
        PngInfo info;
        info.width = ihdr.width;
        info.height = ihdr.height;
        info.rgb.resize(size);
        if(spng_decode_image(ctx, info.rgb.data(), size, SPNG_FMT_RGB8, 0) == 0) out = info;
    }
    spng_ctx_free(ctx);
    return out;
}

// A file that cannot be opened gives an empty vector, which the callers notice when decoding
// fails.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Decodes independently of the encoder under test. It stops at the first character outside the
// alphabet, which includes the '=' padding.
std::vector<uint8_t> from_base64(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for(char c : text) {
        int v;
        if(c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if(c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if(c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if(c == '+')
            v = 62;
        else if(c == '/')
            v = 63;
        else
            break;
        // Bits collect at the low end, and old ones drop off the top unharmed because only the
        // lowest count bits are still wanted.
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        // A byte leaves as soon as eight bits are there. For "Zg==" the values 25 and 32 make 1632
        // in 12 bits; shifting right by 4 gives 102, the letter f, and the 4 spare bits are
        // dropped.
        if(count >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return out;
}

// Starts a simulator of its own for each test, with the control socket and the snapshots in a
// temporary folder, and opens one control connection to it.
class PanelSystem : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = SimProcess::make_temp_dir("quilbex-panel");
        ASSERT_FALSE(dir_.empty());
        control_path_ = dir_ + "/control";
        snapshots_ = dir_ + "/frames";
        SimProcess::Options options;
        options.extra_args = {"--control", control_path_, "--snapshot-dir", snapshots_};
        ASSERT_TRUE(sim_.start(options));
        // The connection is tried only after the start-up message. The captured output is added to
        // the failure text, since it is the best hint at why a start failed.
        ASSERT_TRUE(sim_.wait_for("Startup complete")) << sim_.output() << sim_.error_output();
        ASSERT_TRUE(control_.connect_unix(control_path_)) << sim_.error_output();
    }
    void TearDown() override {
        control_.close();
        // A test may have ended the simulator itself, as the power-off test does.
        if(sim_.running()) sim_.stop();
        std::error_code ec;
        // The overload with an error code does not throw, so a failed removal cannot break the
        // teardown.
        std::filesystem::remove_all(dir_, ec);
    }

    std::string ask(const std::string& line) {
        return control_.ask(line);
    }

    SimProcess sim_;
    Stream control_;
    std::string dir_, control_path_, snapshots_;
};

// The pictures move (start-up, the clock, animations): a picture written as PNG or base64 is
// compared with the hex lines read just before and after it, once both gave the same picture.
// Twenty seconds bound the wait for such a still moment.
template <typename Read>
bool still_around(Stream& control, const std::string& hex_command, Read read, std::string* hex) {
    // Each attempt reads hex, then the other form, then hex again. Equal hex answers mean the
    // reading in between can be compared with them. Callers' variables are overwritten on every
    // attempt, so they end up holding the last one.
    return quilbex_test::eventually(
        [&] {
            const std::string before = control.ask(hex_command);
            read();
            *hex = control.ask(hex_command);
            return before == *hex;
        },
        std::chrono::seconds(20));
}

// Checks the shape of the hex answers first, then uses them as the reference for the PNG file and
// the base64 text.
TEST_F(PanelSystem, FramesReadBackAsHexBase64AndPng) {
    const std::string first_back = ask("frame back");
    // Three characters for "OK " and two digits for each of the 160 * 80 / 2 = 6400 packed bytes.
    ASSERT_EQ(first_back.size(), 3u + 6400u * 2u) << first_back.substr(0, 80);
    EXPECT_EQ(first_back.substr(0, 3), "OK ");
    EXPECT_EQ(first_back.find_first_not_of("0123456789abcdef", 3), std::string::npos);
    const std::string first_front = ask("frame front hex");
    // The front has three bytes per pixel, so 72 * 16 * 3 = 3456 bytes and 6912 digits follow the
    // "OK ".
    ASSERT_EQ(first_front.size(), 3u + 72u * 16u * 3u * 2u) << first_front.substr(0, 80);

    // The PNG files hold the same pictures the hex lines give
    const std::string back_png = dir_ + "/back.png";
    std::string answer, back;
    ASSERT_TRUE(still_around(
        control_, "frame back", [&] { answer = ask("frame back png " + back_png); }, &back));
    ASSERT_EQ(back.size(), 3u + 6400u * 2u) << back.substr(0, 80);
    ASSERT_EQ(answer.substr(0, 3), "OK ") << answer;
    const std::vector<uint8_t> png = read_file(back_png);
    // The answer to a PNG request carries the file's size in bytes, which must match what lies on
    // disk.
    EXPECT_EQ(answer.substr(3), std::to_string(png.size()));
    const std::optional<PngInfo> back_info = decode_png(png);
    ASSERT_TRUE(back_info);
    EXPECT_EQ(back_info->width, 160u);
    EXPECT_EQ(back_info->height, 80u);
    for(size_t i = 0; i < 160u * 80u; i++) {
        // Two pixels share a byte and a byte takes two digits. Pixel 5 lies in byte 2, so its
        // digits start at 3 + 4 = 7, and being odd it takes the low nibble.
        const unsigned byte = std::stoul(back.substr(3 + (i / 2) * 2, 2), nullptr, 16);
        const unsigned level = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
        ASSERT_EQ(back_info->rgb[i * 3], level * 17u) << "pixel " << i;
    }

    std::string front64, front;
    ASSERT_TRUE(still_around(
        control_, "frame front hex", [&] { front64 = ask("frame front base64"); }, &front));
    ASSERT_EQ(front.size(), 3u + 72u * 16u * 3u * 2u) << front.substr(0, 80);
    ASSERT_EQ(front64.substr(0, 3), "OK ");
    // The base64 text carries a whole PNG, not raw pixels, so it is decoded twice.
    const std::optional<PngInfo> front_info = decode_png(from_base64(front64.substr(3)));
    ASSERT_TRUE(front_info);
    EXPECT_EQ(front_info->width, 72u);
    EXPECT_EQ(front_info->height, 16u);
    for(size_t i = 0; i < front_info->rgb.size(); i++) {
        // Front pixels are not packed: byte i of the picture is simply digit pair i after the "OK
        // ".
        ASSERT_EQ(front_info->rgb[i], std::stoul(front.substr(3 + i * 2, 2), nullptr, 16)) << "byte " << i;
    }

    // Refused paths write nothing
    EXPECT_EQ(ask("frame back png " + dir_ + "/../x.png"), "ERR path must be absolute, without . or .. segments");
    EXPECT_EQ(ask("frame back png relative.png"), "ERR path must be absolute, without . or .. segments");
}

TEST_F(PanelSystem, SnapshotsHoldBothDisplays) {
    // Written once at the start, then whenever a picture changes
    for(const auto& [name, width, height] : {std::tuple{"front.png", 72u, 16u}, std::tuple{"back.png", 160u, 80u}}) {
        const std::string path = snapshots_ + "/" + name;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The files come from the simulator's own thread, so their arrival is polled for. They are
        // renamed into place complete, so one that exists can be decoded at once. If the deadline
        // passes, the read gives no bytes and the assertion below names the path.
        while(!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const std::optional<PngInfo> info = decode_png(read_file(path));
        ASSERT_TRUE(info) << path;
        EXPECT_EQ(info->width, width) << name;
        EXPECT_EQ(info->height, height) << name;
    }
}

// All lines go over the same connection, so an error that closed it would make the following lines
// fail as well.
TEST_F(PanelSystem, BadLinesGetErrorsAndTheConnectionGoesOn) {
    for(const auto& [line, expected] : std::vector<std::pair<std::string, std::string>>{
            {"", "ERR empty line"},
            {"fly away", "ERR unknown command: fly"},
            {"press", "ERR usage: press <ok|back|start>"},
            {"press menu", "ERR usage: press <ok|back|start>"},
            {"encoder 0", "ERR usage: encoder <detents -100..100, not 0>"},
            {"switch 7", "ERR usage: switch <kivo|status|off|apps|settings|0..4>"},
            {"input zz", "ERR usage: input <8 hex digits>"},
            {"frame middle", "ERR usage: frame <front|back> [hex|base64|png <path>]"},
            {"usb maybe", "ERR usage: usb [plug|unplug|host|capture <path>]"},
            {"light dark", "ERR usage: light <lux 0..100000>"},
            {"reboot please", "ERR usage: reboot"},
        }) {
        EXPECT_EQ(ask(line), expected) << line;
    }
    // An overlong line must be refused as one line: if its remainder were taken for a further
    // command, the next answer would no longer match its question.
    EXPECT_EQ(ask(std::string(5000, 'x')), "ERR line too long");
    EXPECT_EQ(ask("usb"), "OK plugged");
    EXPECT_TRUE(sim_.running());
}

// Asks for the state after unplugging as well, so the change must last beyond the command that
// made it.
TEST_F(PanelSystem, UsbCableUnplugsAndPlugs) {
    EXPECT_EQ(ask("usb"), "OK plugged");
    EXPECT_EQ(ask("usb unplug"), "OK unplugged");
    EXPECT_EQ(ask("usb"), "OK unplugged");
    EXPECT_EQ(ask("usb plug"), "OK plugged");
}

TEST_F(PanelSystem, SocketIsTheOwnersOnly) {
    struct stat st {};
    // lstat looks at the path itself, so a symbolic link to a socket would not pass.
    ASSERT_EQ(lstat(control_path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // 0077 covers all permission bits of group and others; none of them may be set.
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

// The answer to the command is expected before the connection ends. The old connection does not
// survive the restart, so the test opens a new one on the same path.
TEST_F(PanelSystem, RebootRestartsTheDeviceAndTheSocketComesBack) {
    const size_t first = sim_.find("Startup complete");
    EXPECT_EQ(ask("reboot"), "OK");
    EXPECT_TRUE(control_.ended());
    ASSERT_TRUE(sim_.wait_for("Startup complete", std::chrono::seconds(30), first)) << sim_.output();
    ASSERT_TRUE(control_.connect_unix(control_path_));
    // A real answer shows that the new socket is being served, not merely that it accepts
    // connections.
    EXPECT_EQ(ask("usb"), "OK plugged");
    EXPECT_TRUE(sim_.running());
}

TEST_F(PanelSystem, PowerOffEndsTheDeviceInOrder) {
    EXPECT_EQ(ask("poweroff"), "OK");
    // The wait is bounded, and the result is checked for a value before it is read. Status 0 then
    // tells an orderly end from a crash.
    const std::optional<int> status = sim_.wait_exit(std::chrono::seconds(20));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
}

} // namespace
