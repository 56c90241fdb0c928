/*
 * Checks the option parser and the help text through their public functions, without starting a
 * device. Each test uses fresh options and a fresh error string, sends its arguments through one
 * local wrapper and looks at the result code before the stored fields, usage text or error text.
 * The port offset limit is tested from both sides, in separate tests.
 */
#include "sim_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes the vector by value, so putting the program name in front leaves the caller's list alone.
// The parser treats argv[0] as the program, so without that entry the first option would be lost.
// No null pointer ends the array: argc is the only bound.
SimOptionsResult parse(std::vector<const char*> args, SimOptions& options, std::string& error) {
    args.insert(args.begin(), "quilbex-sim");
    return sim_options_parse(static_cast<int>(args.size()), args.data(), "/default/device", options, error);
}

TEST(SimOptions, DefaultsWithoutArguments) {
    SimOptions o;
    std::string error;
    ASSERT_EQ(parse({}, o, error), SimOptionsResult::Ok);
    EXPECT_EQ(o.device_dir, "/default/device");
    EXPECT_EQ(o.port_offset, 8000u);
    EXPECT_EQ(o.wifi_address, "127.0.1.1");
    EXPECT_FALSE(o.panel);
    EXPECT_TRUE(o.console_file.empty());
    EXPECT_TRUE(o.control_path.empty());
    EXPECT_TRUE(o.snapshot_dir.empty());
    EXPECT_TRUE(o.coprocessor_socket.empty());
}

TEST(SimOptions, EveryOptionIsStored) {
    SimOptions o;
    std::string error;
    // Values are given as separate arguments except for --control, which uses the = form, so both
    // spellings are covered. Each value differs from its default, so an ignored option shows up
    // below.
    ASSERT_EQ(parse({"--device", "/tmp/d", "--port-offset", "9000", "--wifi-address", "192.0.2.7", "--panel",
                     "--console", "/tmp/c.log", "--control=/tmp/ctl", "--snapshot-dir", "/tmp/snap",
                     "--coprocessor-socket", "/tmp/co.sock"},
                    o, error),
              SimOptionsResult::Ok)
        << error;
    EXPECT_EQ(o.device_dir, "/tmp/d");
    EXPECT_EQ(o.port_offset, 9000u);
    EXPECT_EQ(o.wifi_address, "192.0.2.7");
    EXPECT_TRUE(o.panel);
    EXPECT_EQ(o.console_file, "/tmp/c.log");
    EXPECT_EQ(o.control_path, "/tmp/ctl");
    EXPECT_EQ(o.snapshot_dir, "/tmp/snap");
    EXPECT_EQ(o.coprocessor_socket, "/tmp/co.sock");
}

TEST(SimOptions, HelpIsRecognisedAndListsEveryOption) {
    SimOptions o;
    std::string error;
    EXPECT_EQ(parse({"--help"}, o, error), SimOptionsResult::Help);
    const std::string usage = sim_options_usage("quilbex-sim");
    for(const char* name : {"--device DIR", "--port-offset N", "--wifi-address ADDR", "--panel", "--console FILE",
                            "--control PATH", "--snapshot-dir DIR", "--coprocessor-socket PATH", "--help"}) {
        EXPECT_NE(usage.find(name), std::string::npos) << name;
    }
}

TEST(SimOptions, BadInputIsRefusedWithAReason) {
    struct Case {
        std::vector<const char*> args;
        const char* expected_in_error;
    };
    // The second member is only a fragment that the message must contain. 99999999999 does not fit
    // in 32 bits, and 64512 is one above the largest accepted offset.
    const std::vector<Case> cases = {
        {{"--bogus"}, "unknown option: --bogus"},
        {{"--wifi-up"}, "unknown option: --wifi-up"}, // the Wi-Fi service brings the interface up
        {{"--device"}, "needs a value"},
        {{"--device="}, "non-empty"},
        {{"--port-offset", "-1"}, "--port-offset"},
        {{"--port-offset", "12abc"}, "--port-offset"},
        {{"--port-offset", "99999999999"}, "--port-offset"},
        {{"--port-offset", "64512"}, "--port-offset"},
        {{"--wifi-address", "300.1.1.1"}, "IPv4"},
        {{"--wifi-address", "localhost"}, "IPv4"},
        {{"--panel=yes"}, "takes no value"},
        {{"positional"}, "unknown option"},
    };
    for(const Case& c : cases) {
        SimOptions o;
        std::string error;
        EXPECT_EQ(parse(c.args, o, error), SimOptionsResult::Error) << c.args[0];
        EXPECT_NE(error.find(c.expected_in_error), std::string::npos) << error;
    }
}

TEST(SimOptions, LargestPortOffsetIsAccepted) {
    SimOptions o;
    std::string error;
    ASSERT_EQ(parse({"--port-offset=64511"}, o, error), SimOptionsResult::Ok) << error;
    EXPECT_EQ(o.port_offset, 64511u);
}

} // namespace
