// The control protocol against a stand-in device: every command, its answer and what it does;
// bad lines change nothing. The socket server over a real unix socket.
#include "sim_panel_control.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "temp_dir.h"

namespace {

using Message = std::array<uint8_t, 4>;

struct FakeDevice {
    // Messages in the order they were injected. It is also the only memory of the switch position,
    // since switch_position searches it.
    std::vector<Message> sent;
    bool link_up = true;
    std::vector<std::vector<std::string>> backup_lines;
    bool plugged = true;
    // -1 means untouched here and in the battery fields: "light" accepts 0..100000 and "battery"
    // accepts no negative voltage or load, so an accepted command cannot leave this value behind.
    float lux = -1;
    int battery_mv = -1, battery_load = -1;
    SimPanelBatteryChange battery_change;
    int battery_changes = 0;
    std::atomic<int> reboots{0}, power_offs{0}; // counted on the server thread
    SimPanelLights lights;
    std::vector<uint8_t> back = std::vector<uint8_t>(SIM_PANEL_BACK_FRAME_BYTES, 0);

    // Builds a fresh set of hooks on each call, but all sets share this object's state: what one
    // device changes, a device from a later call sees. Tests may therefore call it once per
    // command or keep one device throughout.
    SimPanelDevice device() {
        SimPanelDevice d;
        d.front_picture = [] {
            SimPanelPicture p = sim_panel_picture_black(SIM_PANEL_FRONT_WIDTH, SIM_PANEL_FRONT_HEIGHT);
            p.rgb[0] = 0xAB; // pixel (0, 0) red
            p.rgb.back() = 0xCD; // pixel (71, 15) blue
            return p;
        };
        d.back_frame = [this] { return back; };
        d.inject_input = [this](const Message& m) {
            // A refused message is not recorded, and the false becomes "ERR link is not up" in the
            // answer.
            if(!link_up) return false;
            sent.push_back(m);
            return true;
        };
        d.linked = [this] { return link_up; };
        d.fail_link = [this] { link_up = false; };
        d.backup = [this](const std::vector<std::string>& args) {
            backup_lines.push_back(args);
            // Echoes the first word, so a test can see that the words arrived split and that the
            // hook's text is passed back: "backup short 100" gives {"short", "100"} and "OK
            // short". With no words the hook itself produces the error.
            return args.empty() ? std::string("ERR usage") : std::string("OK ") + args[0];
        };
        d.switch_position = [this] {
            // Searches from the newest message back for one whose first byte is 1 and takes the
            // position from its third byte. After {1,0,4,0} and {1,0,1,0} the result is 1, which
            // is reported as "status". Key and encoder messages are passed over, and -1 stands for
            // never put anywhere.
            for(auto it = sent.rbegin(); it != sent.rend(); ++it) {
                if((*it)[0] == 1) return static_cast<int>((*it)[2]);
            }
            return -1;
        };
        d.lights = [this] { return lights; };
        d.set_usb = [this](bool p) { plugged = p; };
        d.usb_plugged = [this] { return plugged; };
        d.usb_host = [] { return std::string("configured address=7"); };
        // Four bytes, none of them zero, so the test can compare the written file with a plain
        // string literal and expect "OK 4" as the answer.
        d.usb_capture = [] { return std::vector<uint8_t>{0xd4, 0xc3, 0xb2, 0xa1}; };
        d.set_light = [this](float l) {
            lux = l;
            return true;
        };
        // A fixed reading that does not follow change_battery: after "battery 4100 250" a bare
        // "battery" would still report 3850 mV. Temperature and presence keep the defaults of
        // SimPanelBattery, which the expected answer shows as 25.0 and 1.
        d.battery = [] {
            SimPanelBattery b;
            b.level = 62.5;
            b.open_circuit_mv = 3850;
            b.load_ma = 250;
            return std::optional<SimPanelBattery>(b);
        };
        // Keeps the latest change whole, so tests can see which parts a command filled in. The
        // voltage and load copies move only when their part is present: "battery level 15" after
        // "battery 4100 250" leaves them at 4100 and 250.
        d.change_battery = [this](const SimPanelBatteryChange& c) {
            battery_changes++;
            battery_change = c;
            if(c.open_circuit_mv) battery_mv = *c.open_circuit_mv;
            if(c.load_ma) battery_load = *c.load_ma;
            return true;
        };
        d.audio = [] {
            SimPanelAudio a;
            a.playing = true;
            a.amplifier = "on";
            a.sounds = 3;
            a.last = "/dev/audio/sound-0003.wav";
            return a;
        };
        // Only counts, so the process and the server go on afterwards and the same test can
        // connect again.
        d.reboot = [this] { reboots++; };
        d.power_off = [this] { power_offs++; };
        return d;
    }
};

struct InputCase {
    const char* line;
    std::vector<Message> messages;
};

TEST(PanelControl, InputCommandsSendTheirMessages) {
    // As the cases show, the first byte is the kind: 0 key, 1 switch, 2 encoder. A key message
    // carries the key in the third byte and 0 for press or 1 for release in the fourth. The
    // encoder sends one message per detent, with the step as a signed 16-bit value, low byte
    // first: +1 is 01 00 and -1 is FF FF, so "encoder -3" is three FF FF messages and not one of
    // -3.
    const std::vector<InputCase> cases = {
        {"press ok", {{0, 0, 0, 0}}},
        {"release back", {{0, 0, 1, 1}}},
        {"click start", {{0, 0, 2, 0}, {0, 0, 2, 1}}},
        {"encoder 1", {{2, 0, 1, 0}}},
        {"encoder +2", {{2, 0, 1, 0}, {2, 0, 1, 0}}},
        {"encoder -3", {{2, 0, 0xFF, 0xFF}, {2, 0, 0xFF, 0xFF}, {2, 0, 0xFF, 0xFF}}},
        {"switch kivo", {{1, 0, 0, 0}}},
        {"switch status", {{1, 0, 1, 0}}},
        {"switch off", {{1, 0, 2, 0}}},
        {"switch apps", {{1, 0, 3, 0}}},
        {"switch settings", {{1, 0, 4, 0}}},
        {"switch 3", {{1, 0, 3, 0}}},
        {"input 02000300", {{2, 0, 3, 0}}},
        {"input 02000000", {{2, 0, 0, 0}}},
        {"  press\tok  ", {{0, 0, 0, 0}}},
    };
    for(const InputCase& c : cases) {
        // A new fake for each case, so that sent holds the messages of this line alone and can be
        // compared whole.
        FakeDevice fake;
        const SimPanelControlAnswer answer = sim_panel_control_execute(fake.device(), c.line);
        EXPECT_EQ(answer.text, "OK") << c.line;
        EXPECT_EQ(answer.after, SimPanelControlAnswer::After::None) << c.line;
        EXPECT_EQ(fake.sent, c.messages) << c.line;
    }
    // The upper limit is inclusive: 100 detents are accepted and give 100 separate messages, while
    // 101 is among the bad lines of the next test.
    FakeDevice fake;
    EXPECT_EQ(sim_panel_control_execute(fake.device(), "encoder 100").text, "OK");
    EXPECT_EQ(fake.sent.size(), 100u);
}

TEST(PanelControl, BadLinesAreErrorsAndChangeNothing) {
    // Each line is paired with its exact answer, so a changed usage text has to be changed here
    // too. The cases cover wrong word counts, values just past a limit (101, -101, switch 5),
    // numbers with trailing characters (1x, 5lux), names in the wrong case, and "nan", which a
    // float parser may accept but which lies in no range.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "ERR empty line"},
        {"   ", "ERR empty line"},
        {"jump", "ERR unknown command: jump"},
        {"PRESS ok", "ERR unknown command: PRESS"},
        {"press", "ERR usage: press <ok|back|start>"},
        {"press up", "ERR usage: press <ok|back|start>"},
        {"press ok back", "ERR usage: press <ok|back|start>"},
        {"release", "ERR usage: release <ok|back|start>"},
        {"click x", "ERR usage: click <ok|back|start>"},
        {"encoder", "ERR usage: encoder <detents -100..100, not 0>"},
        {"encoder 0", "ERR usage: encoder <detents -100..100, not 0>"},
        {"encoder 101", "ERR usage: encoder <detents -100..100, not 0>"},
        {"encoder -101", "ERR usage: encoder <detents -100..100, not 0>"},
        {"encoder 1x", "ERR usage: encoder <detents -100..100, not 0>"},
        {"encoder +", "ERR usage: encoder <detents -100..100, not 0>"},
        {"switch 5", "ERR usage: switch <kivo|status|off|apps|settings|0..4>"},
        {"switch -1", "ERR usage: switch <kivo|status|off|apps|settings|0..4>"},
        {"switch Kivo", "ERR usage: switch <kivo|status|off|apps|settings|0..4>"},
        {"switch apps off", "ERR usage: switch <kivo|status|off|apps|settings|0..4>"},
        {"input 020003", "ERR usage: input <8 hex digits>"},
        {"input 0200030g", "ERR usage: input <8 hex digits>"},
        {"lights now", "ERR usage: lights"},
        {"link x", "ERR usage: link [fail]"},
        {"usb sideways", "ERR usage: usb [plug|unplug|host|capture <path>]"},
        {"usb plug now", "ERR usage: usb [plug|unplug|host|capture <path>]"},
        {"usb capture", "ERR usage: usb [plug|unplug|host|capture <path>]"},
        {"usb capture relative.pcap", "ERR path must be absolute, without . or .. segments"},
        {"light", "ERR usage: light <lux 0..100000>"},
        {"light -1", "ERR usage: light <lux 0..100000>"},
        {"light nan", "ERR usage: light <lux 0..100000>"},
        {"light 5lux", "ERR usage: light <lux 0..100000>"},
        {"battery 3800 1 2", "ERR usage: battery [<mV 0..20000> [<load mA 0..5000>] | level <0..100> | temperature "
                             "<-40..100> | remove | insert]"},
        {"battery 30000", "ERR usage: battery [<mV 0..20000> [<load mA 0..5000>] | level <0..100> | temperature "
                          "<-40..100> | remove | insert]"},
        {"battery level 101", "ERR usage: battery [<mV 0..20000> [<load mA 0..5000>] | level <0..100> | temperature "
                              "<-40..100> | remove | insert]"},
        {"battery remove now", "ERR usage: battery [<mV 0..20000> [<load mA 0..5000>] | level <0..100> | temperature "
                               "<-40..100> | remove | insert]"},
        {"battery 3800 -20000", "ERR usage: battery [<mV 0..20000> [<load mA 0..5000>] | level <0..100> | temperature "
                                "<-40..100> | remove | insert]"},
        {"frame", "ERR usage: frame <front|back> [hex|base64|png <path>]"},
        {"frame side", "ERR usage: frame <front|back> [hex|base64|png <path>]"},
        {"frame back jpeg", "ERR usage: frame <front|back> [hex|base64|png <path>]"},
        {"frame back png", "ERR usage: frame <front|back> [hex|base64|png <path>]"},
        {"frame back base64 x", "ERR usage: frame <front|back> [hex|base64|png <path>]"},
        {"frame back hex x", "ERR usage: frame <front|back> [hex|base64|png <path>]"},
        {"frame back png relative.png", "ERR path must be absolute, without . or .. segments"},
        {"frame back png /tmp/../etc/x.png", "ERR path must be absolute, without . or .. segments"},
        {"frame back png /tmp//x.png", "ERR path must be absolute, without . or .. segments"},
        {"frame back png /tmp/./x.png", "ERR path must be absolute, without . or .. segments"},
        {"frame back png /tmp/", "ERR path must be absolute, without . or .. segments"},
        {"reboot now", "ERR usage: reboot"},
        {"poweroff 1", "ERR usage: poweroff"},
        {"quit x", "ERR usage: quit"},
        {"help me", "ERR usage: help"},
    };
    for(const auto& [line, expected] : cases) {
        FakeDevice fake;
        const SimPanelControlAnswer answer = sim_panel_control_execute(fake.device(), line);
        EXPECT_EQ(answer.text, expected) << line;
        EXPECT_EQ(answer.after, SimPanelControlAnswer::After::None) << line;
        // The checks look for partial effects. "battery 3800 -20000" begins with a valid voltage,
        // so applying words one by one before checking the whole line would leave battery_mv at
        // 3800 instead of -1.
        EXPECT_TRUE(fake.sent.empty()) << line;
        EXPECT_TRUE(fake.plugged) << line;
        EXPECT_EQ(fake.lux, -1) << line;
        EXPECT_EQ(fake.battery_mv, -1) << line;
    }
}

TEST(PanelControl, InputNeedsTheLinkAndTheCoProcessorHere) {
    FakeDevice fake;
    // With the link down the hook exists but refuses, which must give a different error from a
    // device that has no hook at all, as tried further down.
    fake.link_up = false;
    EXPECT_EQ(sim_panel_control_execute(fake.device(), "press ok").text, "ERR link is not up");
    EXPECT_EQ(sim_panel_control_execute(fake.device(), "link").text, "OK down");
    fake.link_up = true;
    EXPECT_EQ(sim_panel_control_execute(fake.device(), "link").text, "OK up");
    // A link made to fail stays down
    EXPECT_EQ(sim_panel_control_execute(fake.device(), "link fail").text, "OK down");
    EXPECT_FALSE(fake.link_up);
    fake.link_up = true;
    // The co-processor's user-data area: the words go through, the answer's OK/ERR is kept
    EXPECT_EQ(sim_panel_control_execute(fake.device(), "backup short 100").text, "OK short");
    EXPECT_EQ(sim_panel_control_execute(fake.device(), "backup").text, "ERR usage");
    // The second entry is empty: a bare "backup" still reaches the hook, with no words, instead of
    // being rejected before it.
    EXPECT_EQ(fake.backup_lines, (std::vector<std::vector<std::string>>{{"short", "100"}, {}}));

    // A device whose co-processor hooks are unset. Each of these commands has to test its hook
    // before calling it and answer with the common error, even the queries "switch", "lights" and
    // "link" that send nothing.
    SimPanelDevice elsewhere = fake.device();
    elsewhere.inject_input = nullptr;
    elsewhere.lights = nullptr;
    elsewhere.linked = nullptr;
    elsewhere.switch_position = nullptr;
    elsewhere.fail_link = nullptr;
    elsewhere.backup = nullptr;
    for(const char* line :
        {"press ok", "encoder 1", "switch apps", "switch", "input 00000000", "lights", "link", "link fail", "backup"}) {
        EXPECT_EQ(sim_panel_control_execute(elsewhere, line).text, "ERR co-processor is not in this process") << line;
    }
    EXPECT_TRUE(fake.sent.empty());
}

TEST(PanelControl, LightsReportPresetColourBrightnessAndTheLastCommand) {
    FakeDevice fake;
    // Before a light command has come there is no colour, alpha or last message to show, so those
    // words are left out and do not appear as zeros.
    EXPECT_EQ(sim_panel_control_execute(fake.device(), "lights").text, "OK preset=none brightness=100 commands=0");
    // First byte 1 sets the brightness from the second byte: 40 is 28 in hex, hence last=0128
    // followed by zeros. The preset stays "none", and colour and alpha stay out of the answer.
    sim_panel_lights_apply(fake.lights, {1, 40, 0, 0, 0, 0});
    EXPECT_EQ(sim_panel_control_execute(fake.device(), "lights").text,
              "OK preset=none brightness=40 commands=1 last=012800000000");
    // The colour travels as b, g, r, a
    sim_panel_lights_apply(fake.lights, {0, 1, 10, 0, 255, 255});
    EXPECT_EQ(sim_panel_control_execute(fake.device(), "lights").text,
              "OK preset=StaticColor color=ff000a alpha=255 brightness=40 commands=2 last=00010a00ffff");
    // Brightness 150 is held to 100. Preset 9 is then reported by its number as "Preset9", and 1,
    // 2, 3, 4 turn into colour 030201 with alpha 4. Both commands count, which makes four in all,
    // and last shows the newer one.
    sim_panel_lights_apply(fake.lights, {1, 150, 0, 0, 0, 0});
    sim_panel_lights_apply(fake.lights, {0, 9, 1, 2, 3, 4});
    EXPECT_EQ(sim_panel_control_execute(fake.device(), "lights").text,
              "OK preset=Preset9 color=030201 alpha=4 brightness=100 commands=4 last=000901020304");
}

TEST(PanelControl, SwitchReportsWhereItWasPut) {
    FakeDevice fake;
    // One device serves all the commands because the position asked for later comes from messages
    // sent earlier. Names and numbers lead to the same report: "switch 1" reads back as "status".
    const SimPanelDevice device = fake.device();
    EXPECT_EQ(sim_panel_control_execute(device, "switch").text, "OK unknown");
    EXPECT_EQ(sim_panel_control_execute(device, "switch settings").text, "OK");
    EXPECT_EQ(sim_panel_control_execute(device, "switch").text, "OK settings");
    EXPECT_EQ(sim_panel_control_execute(device, "switch 1").text, "OK");
    EXPECT_EQ(sim_panel_control_execute(device, "switch").text, "OK status");
}

TEST(PanelControl, BoardCommands) {
    FakeDevice fake;
    const SimPanelDevice device = fake.device();
    EXPECT_EQ(sim_panel_control_execute(device, "usb").text, "OK plugged");
    EXPECT_EQ(sim_panel_control_execute(device, "usb unplug").text, "OK unplugged");
    EXPECT_FALSE(fake.plugged);
    EXPECT_EQ(sim_panel_control_execute(device, "usb plug").text, "OK plugged");
    EXPECT_EQ(sim_panel_control_execute(device, "usb host").text, "OK configured address=7");
    {
        // mkdtemp replaces the X characters in the string itself, so dir holds the real folder
        // name only after the call and path must be built later.
        std::string dir = quilbex_test::temp_path("panel_usb_capture_XXXXXX");
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        const std::string path = std::string(dir) + "/enumeration.pcap";
        EXPECT_EQ(sim_panel_control_execute(device, "usb capture " + path).text, "OK 4");
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
                  std::string("\xd4\xc3\xb2\xa1"));
        std::filesystem::remove_all(dir);
    }
    EXPECT_EQ(sim_panel_control_execute(device, "light 350.5").text, "OK");
    EXPECT_FLOAT_EQ(fake.lux, 350.5f);
    EXPECT_EQ(sim_panel_control_execute(device, "battery 3700").text, "OK");
    EXPECT_EQ(fake.battery_mv, 3700);
    EXPECT_EQ(sim_panel_control_execute(device, "battery 4100 250").text, "OK");
    EXPECT_EQ(fake.battery_load, 250);
    EXPECT_EQ(sim_panel_control_execute(device, "battery").text,
              "OK level=62.5 mV=3850 load=250 temperature=25.0 present=1");
    EXPECT_EQ(sim_panel_control_execute(device, "battery level 15").text, "OK");
    // The fallback -1 makes a missing level fail the comparison. The fallback 0 does the same for
    // the temperature below, where -5.5 is expected.
    EXPECT_DOUBLE_EQ(fake.battery_change.level.value_or(-1), 15.0);
    EXPECT_EQ(sim_panel_control_execute(device, "battery temperature -5.5").text, "OK");
    EXPECT_FLOAT_EQ(fake.battery_change.temperature.value_or(0), -5.5f);
    EXPECT_EQ(sim_panel_control_execute(device, "battery remove").text, "OK");
    EXPECT_EQ(fake.battery_change.present, std::optional<bool>(false));
    EXPECT_EQ(sim_panel_control_execute(device, "battery insert").text, "OK");
    EXPECT_EQ(fake.battery_change.present, std::optional<bool>(true));
    // Six changes: two with a voltage, then level, temperature, remove and insert. The bare
    // "battery" in between is a query and must not reach change_battery.
    EXPECT_EQ(fake.battery_changes, 6);
    EXPECT_EQ(sim_panel_control_execute(device, "help").text,
              "OK help press release click encoder switch input lights link ble matter backup wifi usb light battery audio frame "
              "reboot poweroff quit");
    EXPECT_EQ(sim_panel_control_execute(device, "audio").text,
              "OK playing=1 amplifier=on sounds=3 last=/dev/audio/sound-0003.wav");
    EXPECT_EQ(sim_panel_control_execute(device, "audio now").text, "ERR usage: audio");
    SimPanelDevice silent = device;
    silent.audio = nullptr;
    EXPECT_EQ(sim_panel_control_execute(silent, "audio").text, "ERR no audio output on the board");

    // The actions that end the connection come after the answer; the server runs them
    const auto reboot = sim_panel_control_execute(device, "reboot");
    EXPECT_EQ(reboot.text, "OK");
    EXPECT_EQ(reboot.after, SimPanelControlAnswer::After::Reboot);
    EXPECT_EQ(sim_panel_control_execute(device, "poweroff").after, SimPanelControlAnswer::After::PowerOff);
    EXPECT_EQ(sim_panel_control_execute(device, "quit").after, SimPanelControlAnswer::After::Close);
    // Running a command line only reports what should follow in its after value. Calling the
    // reboot hook at this point would come before the answer could be sent.
    EXPECT_EQ(fake.reboots.load(), 0);

    // No hook is set at all, so these commands must notice the missing part of the board before
    // they use it.
    SimPanelDevice bare;
    EXPECT_EQ(sim_panel_control_execute(bare, "light 1").text, "ERR no light sensor on the board");
    EXPECT_EQ(sim_panel_control_execute(bare, "battery 1").text, "ERR no battery on the board");
    EXPECT_EQ(sim_panel_control_execute(bare, "battery").text, "ERR no battery on the board");
    EXPECT_EQ(sim_panel_control_execute(bare, "usb").text, "ERR no USB cable");
}

TEST(PanelControl, FramesInHexBase64AndPng) {
    FakeDevice fake;
    // Marks the first and the last byte with different digits, so that a swapped nibble, a
    // reversed order or a cut end shows in the hex text.
    fake.back[0] = 0xF1;
    fake.back.back() = 0x2E;
    const SimPanelDevice device = fake.device();

    const std::string back = sim_panel_control_execute(device, "frame back").text;
    // Three characters for "OK " and two digits per byte: 6400 bytes give 12803 characters. The
    // front picture below has 72 x 16 x 3 = 3456 bytes and so 6915 characters.
    ASSERT_EQ(back.size(), 3u + SIM_PANEL_BACK_FRAME_BYTES * 2u);
    EXPECT_EQ(back.substr(0, 5), "OK f1");
    EXPECT_EQ(back.substr(back.size() - 2), "2e");
    EXPECT_EQ(sim_panel_control_execute(device, "frame back hex").text, back);

    const std::string front = sim_panel_control_execute(device, "frame front hex").text;
    ASSERT_EQ(front.size(), 3u + 72u * 16u * 3u * 2u);
    EXPECT_EQ(front.substr(0, 5), "OK ab");
    EXPECT_EQ(front.substr(front.size() - 2), "cd");

    const std::string png64 = sim_panel_control_execute(device, "frame front base64").text;
    // "\x89PNG" in base64
    EXPECT_EQ(png64.substr(0, 8), "OK iVBOR");

    // The process id in the name keeps test processes running at the same time out of each other's
    // folders.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("panel_control_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "back.png").string();
    const std::string answer = sim_panel_control_execute(device, "frame back png " + path).text;
    ASSERT_EQ(answer.substr(0, 3), "OK ");
    // The number in the answer is the size of the PNG file, not of the raw frame.
    EXPECT_EQ(std::to_string(std::filesystem::file_size(path)), answer.substr(3));
    const std::string missing = (dir / "no" / "x.png").string();
    // The parent folder "no" does not exist and must not be created. Only the first 18 characters
    // are compared, which leaves out the rest of the path and whatever follows it.
    EXPECT_EQ(sim_panel_control_execute(device, "frame back png " + missing).text.substr(0, 18), "ERR cannot write /");

    // Only a regular file is replaced: a pipe, a link or a folder at the path is refused and stays.
    const std::string fifo = (dir / "fifo.png").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = (dir / "link.png").string();
    // The link points at back.png, which is a regular file, and is still refused: the check has to
    // look at the link itself and not at its target.
    std::filesystem::create_symlink(path, link);
    const std::string folder = (dir / "folder.png").string();
    std::filesystem::create_directory(folder);
    // The type has to be checked before opening for writing: a blocking open of a pipe waits until
    // somebody reads from it, so without the check this loop could hang and not just fail.
    for(const std::string& taken : {fifo, link, folder}) {
        EXPECT_EQ(sim_panel_control_execute(device, "frame back png " + taken).text,
                  "ERR " + taken + " is not a regular file");
    }
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Nothing but the files this test made is left in the folder (no temporary files).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 4);
    std::filesystem::remove_all(dir);

    // A missing or wrong-sized frame reads as dark
    fake.back.clear();
    // The empty vector still yields a full frame, 6400 bytes as 12800 zero digits, so a client can
    // rely on the length.
    EXPECT_EQ(sim_panel_control_execute(device, "frame back").text, "OK " + std::string(12800, '0'));
}

// ---- The server over a real socket ----

class PanelControlServer : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("panel_server_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "control").string();
        // The server gets hooks that point into fake_, and its thread calls them from start() on.
        server_ = std::make_unique<SimPanelControlServer>(fake_.device());
        std::string error;
        ASSERT_TRUE(server_->start(path_, error)) << error;
    }
    void TearDown() override {
        // The server goes first: its thread uses fake_, and its socket file lies in the folder
        // removed next.
        server_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Opens a new connection, and the caller closes the descriptor. A failed connect is reported
    // but the descriptor is still returned, so the test runs on to its later checks.
    int connect_client() {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the array holds. With the structure zeroed beforehand,
        // the path always ends in a zero byte.
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        // Limits each recv to ten seconds. If an answer never comes, recv returns -1, read_lines
        // gives back what it has, and the test fails instead of hanging.
        timeval timeout{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        return fd;
    }
    static void send_all(int fd, const std::string& text) {
        // MSG_NOSIGNAL turns a send to a closed connection into an error, where a SIGPIPE would
        // end the whole test program. A failed ASSERT leaves only this helper, so the calling test
        // continues.
        ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }
    // Reads until `lines` answer lines have come (or the connection ends).
    static std::string read_lines(int fd, size_t lines) {
        std::string out;
        char c;
        // Takes one byte at a time so that nothing after the last wanted line end is consumed; the
        // tests that check for the end of the connection next depend on that.
        while(static_cast<size_t>(std::count(out.begin(), out.end(), '\n')) < lines && recv(fd, &c, 1, 0) == 1) {
            out.push_back(c);
        }
        return out;
    }

    FakeDevice fake_;
    std::filesystem::path dir_;
    std::string path_;
    // Declared after fake_ and so destroyed before it, which keeps the hooks' target alive even if
    // TearDown has not reset the server.
    std::unique_ptr<SimPanelControlServer> server_;
};

TEST_F(PanelControlServer, LinesInAnyPiecesGetOneAnswerEach) {
    const int fd = connect_client();
    // The first piece ends inside a word, so the server has to keep "rel" until "ease ok" and the
    // line end arrive. The CR before the first LF is dropped, and the empty line gets an answer of
    // its own, which makes four.
    send_all(fd, "press ok\r\nrel");
    send_all(fd, "ease ok\n\nbogus\n");
    EXPECT_EQ(read_lines(fd, 4), "OK\nOK\nERR empty line\nERR unknown command: bogus\n");
    EXPECT_EQ(fake_.sent, (std::vector<Message>{{0, 0, 0, 0}, {0, 0, 0, 1}}));
    close(fd);
}

TEST_F(PanelControlServer, OverlongLineIsRefusedOnceAndSkipped) {
    const int fd = connect_client();
    // 4196 bytes with no line end already exceed the limit of 4096. The 3000 that follow belong to
    // the same line and are below the limit by themselves, so the server must remember that it is
    // skipping, or it would answer a second time. After the LF, "click back" works as usual.
    send_all(fd, std::string(SIM_PANEL_CONTROL_MAX_LINE + 100, 'x'));
    send_all(fd, std::string(3000, 'y') + "\nclick back\n");
    EXPECT_EQ(read_lines(fd, 2), "ERR line too long\nOK\n");
    EXPECT_EQ(fake_.sent, (std::vector<Message>{{0, 0, 1, 0}, {0, 0, 1, 1}}));
    close(fd);
}

TEST_F(PanelControlServer, QuitEndsOneConnectionOthersGoOn) {
    const int a = connect_client();
    const int b = connect_client();
    send_all(a, "quit\n");
    EXPECT_EQ(read_lines(a, 1), "OK\n");
    char c;
    // 0 is an orderly end of the connection; a timeout would give -1 and fail, so a connection
    // left open is noticed.
    EXPECT_EQ(recv(a, &c, 1, 0), 0); // closed by the device
    send_all(b, "usb unplug\n");
    EXPECT_EQ(read_lines(b, 1), "OK unplugged\n");
    close(a);
    close(b);
}

TEST_F(PanelControlServer, RebootAndPowerOffAnswerFirst) {
    const int fd = connect_client();
    send_all(fd, "reboot\n");
    EXPECT_EQ(read_lines(fd, 1), "OK\n");
    char c;
    EXPECT_EQ(recv(fd, &c, 1, 0), 0);
    // The count is read as soon as the end of the connection is seen, with no further wait, so
    // this check relies on the server calling the hook before it closes the connection.
    EXPECT_EQ(fake_.reboots.load(), 1);
    close(fd);
    const int again = connect_client();
    send_all(again, "poweroff\n");
    EXPECT_EQ(read_lines(again, 1), "OK\n");
    EXPECT_EQ(recv(again, &c, 1, 0), 0);
    EXPECT_EQ(fake_.power_offs.load(), 1);
    close(again);
}

TEST_F(PanelControlServer, SocketIsForTheOwnerOnlyAndGoesAwayOnStop) {
    struct stat st {};
    // lstat does not follow links, so the socket file itself is examined. The mask 0077 covers all
    // rights of group and others, and none of them may be set.
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0077, 0u);
    server_->stop();
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(PanelControlServer, StaleSocketIsReplacedOtherFilesAreNot) {
    // A socket file left behind (as after a crash) is taken over
    server_->stop();
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Closing a unix socket does not remove its file, so what remains is a socket file that nobody
    // listens on, just as after a crash.
    close(stale);
    std::string error;
    // The same server object is started a second time, so stop() must leave it in a state from
    // which start() works again.
    ASSERT_TRUE(server_->start(path_, error)) << error;
    const int fd = connect_client();
    send_all(fd, "usb\n");
    EXPECT_EQ(read_lines(fd, 1), "OK plugged\n");
    close(fd);

    const std::string plain = (dir_ / "plain").string();
    std::ofstream(plain) << "keep";
    SimPanelControlServer other(fake_.device());
    // A regular file at the path is refused and stays, because replacing it as if it were a stale
    // socket would destroy someone's data.
    EXPECT_FALSE(other.start(plain, error));
    EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::exists(plain));
    // 200 characters do not fit into sun_path, which has 108 bytes on Linux. start() must report
    // this as a failure, since a shortened path would put the socket somewhere else.
    EXPECT_FALSE(other.start(std::string(200, 'x'), error));
}

} // namespace
