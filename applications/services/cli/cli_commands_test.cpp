// Output formats of the command set, the system switches and device information, with the refusals
// of the storage and tar commands that need no card.
#include "cli_main_commands.h"

#include "cli_command_test_support.h"

#include <applications.h>
#include <cli/cli_registry.h>
#include <core/event_loop_test_support.h>
#include <core/log.h>
#include <core/record.h>
#include <device_info.h>
#include <orvo_hal.h>
#include <orvo_hal_nvm.h>
#include <sim_board.h>
#include <sysctl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "temp_dir.h"

// The command table of this test: two rows, so the start-up hook's registration can be checked.
extern "C" {
// gpio and otp are left out on purpose of the checks below: they can appear in the registry only
// through the debug switch. The 1024 of the sysctl row is read back as its stack_depth.
const TandrelInternalCliCommand TANDREL_CLI_COMMANDS[] = {
    {cli_command_echo, "echo", 2048, 0},
    {cli_command_sysctl, "sysctl", 1024, 16},
};
// Kept by hand; it has to equal the number of rows above.
const size_t TANDREL_CLI_COMMANDS_COUNT = 2;
}

namespace {

using orvo::test::settle;

// Brings up the simulated board and the kernel once for the whole test program. Nothing is torn
// down between tests, so records, settings and the log level carry over from one test to the next.
class CommandsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the path has to be a writable string that
        // already ends in it.
        std::string dir = quilbex_test::temp_path("cli-commands-test-XXXXXX");
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        sim_board_init(dir.c_str(), 0, nullptr);
        orvo_log_init();
        orvo_hal_init_early();
        orvo_record_init();
        // From here on the tests move the clock themselves with advance(), so waits of minutes or
        // days cost no real time.
        orvo::test::start_kernel_virtual();
    }
};
// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// object, so it is not deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CommandsEnvironment);

using cli_test::command;
using cli_test::run;

// The two spaces in the echo argument check that the text is passed on whole and not split into
// words. Here and below, rfind(text, 0) == 0 tests that the output starts with text.
TEST(CliCommands, EchoUptimeAndFreeFormats) {
    EXPECT_EQ(command(cli_command_echo, "hello  world"), "hello  world\r\n");
    std::string uptime = command(cli_command_uptime, "");
    EXPECT_EQ(uptime.rfind("Uptime: ", 0), 0U) << uptime;
    uint32_t now = orvo_get_tick() / 1000;
    // Move the clock to exactly one day, one hour, one minute and one second past a whole minute.
    uint32_t target = 90061 + ((now / 86400) + 1) * 86400;
    // Subtracting the milliseconds already gone in this second lands the clock on a whole one.
    // From tick 5250, now is 5 and target 90061 + 86400 = 176461; the step of 176456000 - 250 ends
    // at tick 176461000, which is 2 days, 1 hour, 1 minute and 1 second.
    orvo::test::advance((target - now) * 1000 - (orvo_get_tick() % 1000));
    uptime = command(cli_command_uptime, "");
    // The search starts at the "d", so the number of days is left open; it depends on how long the
    // program has run.
    EXPECT_NE(uptime.find("d 01h 01m 01s"), std::string::npos) << uptime;

    std::string free_text = command(cli_command_free, "");
    for(const char* line : {"Free heap size: ", "\r\nTotal heap size: ", "\r\nMinimum heap size: ",
                            "\r\nMaximum heap block: ", "\r\nPool free: ", "\r\nMaximum pool block: "}) {
        EXPECT_NE(free_text.find(line), std::string::npos) << line;
    }
}

TEST(CliCommands, LogWithAnUnknownLevelListsTheLevels) {
    // command() returns after its thread has stopped, so this also shows that "?" prints the list
    // and ends instead of starting to log.
    std::string text = command(cli_command_log, "?");
    EXPECT_EQ(text.rfind("<log> — start logging using the current level from the system settings\r\n", 0), 0U);
    EXPECT_NE(text.find("<log trace> — system traces including <log debug> (may impact system performance)\r\n"),
              std::string::npos);
}

TEST(CliCommands, LogToASlowTerminalNeverBlocksTheThreadsThatLog) {
    // A small pipe that nobody reads while another thread logs far more than it holds.
    PipeSideBundle bundle = pipe_alloc(4096, 1);
    // cli_test::run does not fit here: it waits for the command to end before it reads, while this
    // test has to act while the command is logging.
    struct LogRun {
        PipeSide* pipe;
        static int32_t body(void* context) {
            auto* self = static_cast<LogRun*>(context);
            pipe_install_as_stdio(self->pipe);
            OrvoString* args = orvo_string_alloc_set_str("debug");
            cli_command_log(self->pipe, args, nullptr);
            orvo_string_free(args);
            orvo_thread_stdout_flush();
            return 0;
        }
    };
    struct Spammer {
        static int32_t body(void*) {
            // Each message has at least 42 characters, so 2000 of them make 84000 bytes or more
            // against a pipe of 4096.
            for(int i = 0; i < 2000; i++) ORVO_LOG_D("Spam", "line %d padded to fill the terminal quickly", i);
            return 0;
        }
    };
    OrvoLogLevel before = orvo_log_get_level();
    LogRun log_run{bundle.bobs_side};
    OrvoThread* log_thread = orvo_thread_alloc_ex("log", 8192, &LogRun::body, &log_run);
    orvo_thread_start(log_thread);
    // Lets the command set its level and settle into waiting; a spammer started earlier could log
    // below the level and fill nothing.
    settle();
    EXPECT_EQ(orvo_log_get_level(), OrvoLogLevelDebug);

    OrvoThread* spammer = orvo_thread_alloc_ex("Spammer", 8192, &Spammer::body, nullptr);
    orvo_thread_start(spammer);
    orvo::test::wait_stopped(spammer); // would hang if a log call waited for the terminal
    orvo_thread_free(spammer);

    std::string text;
    // Receives just what is already there, so it cannot wait for data. It repeats until the pipe
    // is empty because the command may refill it once there is room.
    auto drain = [&] {
        while(size_t n = pipe_bytes_available(bundle.alices_side)) {
            std::string chunk(n, '\0');
            pipe_receive(bundle.alices_side, chunk.data(), n);
            text += chunk;
        }
    };
    // Nobody has read so far, so the pipe may be full; emptying it first gives the command room to
    // go on.
    drain();
    // Byte 3 is what a terminal sends for Ctrl+C.
    const char ctrl_c = 3;
    pipe_send(bundle.alices_side, &ctrl_c, 1);
    // At most 100 steps of 100 ms, ten virtual seconds. Draining on each step leaves room for
    // whatever the command prints while it ends; otherwise it could wait on a full pipe.
    for(int i = 0; i < 100 && orvo_thread_get_state(log_thread) != OrvoThreadStateStopped; i++) {
        orvo::test::advance(100);
        drain();
    }
    orvo::test::wait_stopped(log_thread);
    orvo_thread_free(log_thread);
    // Picks up what was written between the last step and the end of the thread, such as the
    // closing notice checked below.
    drain();

    EXPECT_EQ(
        text.rfind(
            "Current log level: debug\r\nUse <log ?> to list available log levels\r\nPress CTRL+C to stop...\r\n", 0),
        0U)
        << text.substr(0, 200);
    EXPECT_NE(text.find("[Spam]"), std::string::npos);
    // The dropped bytes have to be reported to the user and not vanish silently. On failure the
    // last 200 characters are shown.
    EXPECT_NE(text.find(" bytes) dropped: the terminal was too slow\r\n"), std::string::npos)
        << text.substr(text.size() > 200 ? text.size() - 200 : 0);
    EXPECT_EQ(orvo_log_get_level(), before);
    // Freed last, because the log thread had one end installed as its stdio.
    pipe_free(bundle.alices_side);
    pipe_free(bundle.bobs_side);
}

/** One "log" run on its own thread and pipe, ended by Ctrl+C. */
class LogSession {
public:
    // Returns once the command has settled, so the caller can check the log level at once. The
    // thread is given this object's address and the level pointer is kept, so the session must
    // stay in place and the level text must outlive it.
    explicit LogSession(const char* level) : bundle_(pipe_alloc(1 << 16, 1)), level_(level) {
        thread_ = orvo_thread_alloc_ex("log", 8192, &LogSession::body, this);
        orvo_thread_start(thread_);
        settle();
    }
    // Has to be called before the object goes out of scope: the destructor frees the thread but
    // does not end it. The command gets up to ten steps of 100 ms to notice the key.
    void stop() {
        const char ctrl_c = 3;
        pipe_send(bundle_.alices_side, &ctrl_c, 1);
        for(int i = 0; i < 10 && orvo_thread_get_state(thread_) != OrvoThreadStateStopped; i++) {
            orvo::test::advance(100);
        }
        orvo::test::wait_stopped(thread_);
    }
    ~LogSession() {
        orvo_thread_free(thread_);
        pipe_free(bundle_.alices_side);
        pipe_free(bundle_.bobs_side);
    }

private:
    static int32_t body(void* context) {
        auto* self = static_cast<LogSession*>(context);
        pipe_install_as_stdio(self->bundle_.bobs_side);
        OrvoString* args = orvo_string_alloc_set_str(self->level_);
        cli_command_log(self->bundle_.bobs_side, args, nullptr);
        orvo_string_free(args);
        orvo_thread_stdout_flush();
        return 0;
    }
    PipeSideBundle bundle_;
    const char* level_;
    OrvoThread* thread_ = nullptr;
};

// The runs end in both orders, because a command that merely saved and restored the level it found
// would pass when the second ends first and fail when the first does: it would put the old level
// back while the second still runs.
TEST(CliCommands, OverlappingLogRunsGiveTheLevelBackOnlyWhenTheLastEnds) {
    const OrvoLogLevel before = orvo_log_get_level();
    for(bool first_ends_first : {true, false}) {
        SCOPED_TRACE(first_ends_first ? "first ends first" : "second ends first");
        LogSession first("debug");
        EXPECT_EQ(orvo_log_get_level(), OrvoLogLevelDebug);
        LogSession second("error");
        // The run started last decides the level.
        EXPECT_EQ(orvo_log_get_level(), OrvoLogLevelError);
        {
            LogSession plain(""); // without a level it leaves the level alone
            EXPECT_EQ(orvo_log_get_level(), OrvoLogLevelError);
            plain.stop();
        }
        EXPECT_EQ(orvo_log_get_level(), OrvoLogLevelError);
        if(first_ends_first) {
            first.stop();
            // The older run has ended, but the newer one still holds its own level.
            EXPECT_EQ(orvo_log_get_level(), OrvoLogLevelError);
            second.stop();
        } else {
            second.stop();
            // With the newer run gone, the level of the one still running comes back, not the
            // level from before both.
            EXPECT_EQ(orvo_log_get_level(), OrvoLogLevelDebug);
            first.stop();
        }
        // Also makes the second round of the loop start from the same level as the first.
        EXPECT_EQ(orvo_log_get_level(), before);
    }
}

TEST(CliCommands, RegistryFromTheTableAndDebugCommandsFollowTheFlag) {
    // The debug flag is cleared before the start-up hook so that the registry begins without the
    // debug commands. The record is opened after run() has returned, when the hook is done.
    run([](PipeSide*) {
        orvo_hal_nvm_reset_flag(OrvoHalNvmFlagDebug);
        cli_on_system_start();
    });
    auto* registry = static_cast<CliRegistry*>(orvo_record_open(RECORD_CLI));
    // Looks a command up by name and drops the row; asked again after each change of the debug
    // switch.
    auto has = [&](const char* name) {
        OrvoString* s = orvo_string_alloc_set_str(name);
        CliRegistryCommand c{};
        bool found = cli_registry_get_command(registry, s, &c);
        orvo_string_free(s);
        return found;
    };
    OrvoString* name = orvo_string_alloc_set_str("sysctl");
    CliRegistryCommand row{};
    ASSERT_TRUE(cli_registry_get_command(registry, name, &row));
    orvo_string_free(name);
    EXPECT_EQ(row.stack_depth, 1024U);
    EXPECT_NE(row.run_semaphore, nullptr);
    EXPECT_TRUE(has("echo"));
    EXPECT_FALSE(has("gpio"));
    EXPECT_FALSE(has("otp"));

    EXPECT_EQ(command(cli_command_sysctl, "debug 1"), "Debug enabled.");
    EXPECT_TRUE(orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug));
    // The commands appear at once, without a restart or a second call of the hook.
    EXPECT_TRUE(has("gpio"));
    EXPECT_TRUE(has("otp"));
    EXPECT_NE(command(cli_command_sysctl, "").find("\tstorage_bkp_unlock - lock/unlock backup storage (debug only)\r\n"),
              std::string::npos);
    EXPECT_NE(command(storage_command, "").find("\tmkfs\t\t - create filesystem, path must be \"/\"\r\n"),
              std::string::npos);

    // otp program: header checks before any confirmation.
    EXPECT_EQ(command(cli_command_otp, "program OTP2 13370101"),
              "Error: OTP index mismatch - data contains index 1, but writing to OTP2\r\n");
    EXPECT_EQ(command(cli_command_otp, "program OTP2 12370201"),
              "Error: Invalid magic value 0x3712, expected 0x3713\r\n");
    // Six digits are three bytes, one short of the header.
    EXPECT_EQ(command(cli_command_otp, "program OTP2 133702"),
              "Error: Data too short for OTP header (min 4 bytes)\r\n");
    // 8 + 250 digits are 129 bytes, one more than a block holds, so the usage is printed.
    EXPECT_EQ(command(cli_command_otp, "program OTP2 13370201" + std::string(250, 'a')),
              "Usage:\r\notp program <OTP1/OTP2/OTP3/OTP4> <data>\r\n");
    // The x is neither answer and must not count as one; the n cancels. The block name is accepted
    // in lower case too.
    EXPECT_EQ(command(cli_command_otp, "program otp2 13370201", "xn"),
              "OTP header validated: magic=0x3713, index=2, version=1\r\n"
              "Warning! This operation is irreversible! Are you sure? y/n\r\n\r\nCancelled.");
    // otp dump: the block's 128 bytes as hexadecimal digits; program asks, then writes once only.
    std::string blank = command(cli_command_otp, "dump OTP4");
    // 128 bytes give 256 digits, and the line end makes 258.
    ASSERT_EQ(blank.size(), 258U) << blank;
    EXPECT_EQ(blank.substr(256), "\r\n");
    EXPECT_EQ(command(cli_command_otp, "DUMP otp4"), blank);
    EXPECT_EQ(command(cli_command_otp, "program OTP4 1337040155", "y"),
              "OTP header validated: magic=0x3713, index=4, version=1\r\n"
              "Warning! This operation is irreversible! Are you sure? y/n\r\nProgramming OTP...\r\nDone\r\n");
    // The five bytes written replace the first ten digits; the rest of the block must still read
    // as before.
    EXPECT_EQ(command(cli_command_otp, "dump OTP4"), "1337040155" + blank.substr(10));
    // A second write to the same block has to fail even though its header is valid and it is
    // confirmed.
    std::string again = command(cli_command_otp, "program OTP4 1337040166", "y");
    // 39 is the length of the two last lines, 20 + 19 characters with their line ends, so the
    // prompt before them is not compared.
    EXPECT_EQ(again.substr(again.size() - 39), "Programming OTP...\r\nProgramming error\r\n") << again;
    const std::string dump_usage = "Usage:\r\notp dump <OTP1/OTP2/OTP3/OTP4>\r\n";
    const std::string otp_usage =
        "Usage:\r\notp <cmd>\r\nCmd list:\r\n\tdump - dump OTP content\r\n\tprogram - program OTP\r\n";
    const std::string program_usage = "Usage:\r\notp program <OTP1/OTP2/OTP3/OTP4> <data>\r\n";
    // output is a reference, so the usage strings have to be declared before the table and live as
    // long as it does.
    struct Case {
        const char* args;
        const std::string& output;
    } otp_cases[] = {
        {"", otp_usage},
        {"erase OTP1", otp_usage},
        {"dump", dump_usage},
        {"dump OTP5", dump_usage},
        {"program OTP1", program_usage},
        {"program OTP1 1337010", program_usage}, // odd number of digits
        {"program OTP1 1337010g", program_usage},
        {"program OTP0 13370001", program_usage},
    };
    for(const auto& c : otp_cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(command(cli_command_otp, c.args), c.output);
    }
    // A value other than 0 or 1 is refused with the usage, which also names the pins.
    EXPECT_EQ(command(cli_command_gpio, "en_audio 2"),
              "Usage:\r\ngpio <pin_name> <0|1>\t - Set gpio value\r\nPins: en_back_disp, en_front_disp, en_audio");
    EXPECT_EQ(command(cli_command_gpio, "en_audio 1"), "Pin en_audio => 1");

    EXPECT_EQ(command(cli_command_sysctl, "debug 0"), "Debug disabled.");
    // Switching debug off removes the command again, and the debug-only switch below falls back to
    // the usage.
    EXPECT_FALSE(has("gpio"));
    EXPECT_EQ(command(cli_command_sysctl, "storage_bkp_unlock 1").rfind("Usage:\r\nsysctl <cmd>\r\nCmd list:\r\n", 0),
              0U);
    orvo_record_close(RECORD_CLI);
}

TEST(CliCommands, SysctlSwitchesAndIllegalOptions) {
    EXPECT_EQ(command(cli_command_sysctl, "cli_wifi_enabled 1"), "CLI over WiFi enabled.");
    EXPECT_TRUE(sysctl_get_cli_wifi_enabled());
    EXPECT_EQ(command(cli_command_sysctl, "cli_wifi_enabled 0"), "CLI over WiFi disabled.");
    EXPECT_FALSE(sysctl_get_cli_wifi_enabled());
    EXPECT_EQ(command(cli_command_sysctl, "websrv_accesslog_level 3"), "Web server access log level set to 3.");
    EXPECT_EQ(sysctl_get_websrv_accesslog_level(), 3);
    // 4 is just above the range, and 3x starts with a valid digit. 4294967296 is 2 to the power of
    // 32: cut down to 32 bits it would be 0 and pass as a valid level, and so would its negative.
    for(const char* bad : {"4", "3x", "", "-1", "4294967296", "-4294967296"}) {
        SCOPED_TRACE(bad);
        std::string args = std::string("websrv_accesslog_level ") + bad;
        EXPECT_EQ(command(cli_command_sysctl, args), std::string("websrv_accesslog_level: illegal option -- ") + bad +
                                                         "\r\nusage: websrv_accesslog_level <0|1|2|3>");
    }
    // None of the refused values may have changed the level set above.
    EXPECT_EQ(sysctl_get_websrv_accesslog_level(), 3);
    EXPECT_EQ(command(cli_command_sysctl, "ui_debug 2"),
              "UI debug overlay enabled for all layers. Restart device for changes to take effect.");
    EXPECT_EQ(sysctl_get_ui_debug_mode(), 2);
    // An unknown switch gives the same text as no switch at all.
    EXPECT_EQ(command(cli_command_sysctl, "nope"), command(cli_command_sysctl, ""));
}

TEST(CliCommands, StorageAndTarRefusalsNeedNoCard) {
    // A block size above the cap is refused with the usage instead of allocating it.
    std::string usage = command(storage_command, "read_chunks /ext/a 99999999999");
    EXPECT_EQ(usage.rfind("Usage:\r\nstorage <cmd> <path> <args>\r\n", 0), 0U) << usage;
    // 1048576 is refused as well, so the cap lies below it; the value above does not even fit in
    // 32 bits.
    EXPECT_EQ(command(storage_command, "read_chunks /ext/a 1048576"), usage);
    EXPECT_EQ(command(storage_command, "read_chunks /ext/a x"), usage);
    EXPECT_EQ(command(storage_command, "write_chunk /ext/a 12x"), usage);
    EXPECT_EQ(command(storage_command, "list"), usage);
    // The root is answered with the two storage names themselves, which is why it works without a
    // card.
    EXPECT_EQ(command(storage_command, "list /"), "\t[D] bkp\r\n\t[D] ext\r\n");
    EXPECT_EQ(command(storage_command, "stat /"), "Storage\r\n");

    // Each message names the path it is about: for c the archive is the destination, for x the source.
    EXPECT_EQ(command(tar_command, "c /tmp/a.tar /ext/dir"),
              "\033[31mError: Destination path must start with /ext or /bkp: /tmp/a.tar\r\n\033[0m"
              "Example: tar c /ext/backup.tar /ext/mydir\r\nRET: 1\r\n");
    EXPECT_EQ(command(tar_command, "c /ext/a.tar /tmp/dir"),
              "\033[31mError: Source path must start with /ext or /bkp: /tmp/dir\r\n\033[0m"
              "Example: tar c /ext/backup.tar /ext/mydir\r\nRET: 1\r\n");
    EXPECT_EQ(command(tar_command, "x /tmp/a.tar /ext/out"),
              "\033[31mError: Source path must start with /ext or /bkp: /tmp/a.tar\r\n\033[0m"
              "Example: tar x /ext/backup.tar /ext/mydir\r\nRET: 1\r\n");
    EXPECT_EQ(command(tar_command, "x /ext/a.tar /out"),
              "\033[31mError: Destination path must start with /ext or /bkp: /out\r\n\033[0m"
              "Example: tar x /ext/backup.tar /ext/mydir\r\nRET: 1\r\n");
    EXPECT_EQ(command(tar_command, "z /ext/a /ext/b"),
              "Usage:\r\ntar <cmd> <path> <args>\r\nThe path must start with /bkp or /ext\r\nCmd list:\r\n"
              "\tc\t - Compress directory to tar archive, <path> is the destination path, <args> is the source "
              "directory\r\n"
              "\tx\t - Extract files from tar archive, <path> is the tar file path, <args> is the destination "
              "directory\r\n");
}

// Uses the separator in the first key alone, so a change of separator shows there, and marks its
// second fact as its last. The 42 characters of that key check that long keys are not cut.
void segment_a(PropertyValueCallback out, char sep, void*, void* out_context) {
    std::string key = std::string("hw") + sep + "model";
    out(key.c_str(), "K21", false, out_context);
    out("a_very_long_key_that_is_longer_than_thirty", "x", true, out_context);
}
// Takes its value from the context, so two registrations of this one function can be told apart.
void segment_b(PropertyValueCallback out, char, void* context, void* out_context) {
    out("name", static_cast<const char*>(context), true, out_context);
}

TEST(CliCommands, DeviceInfoMarksOnlyTheLastFactOfTheLastSegment) {
    DeviceInfo* info = device_info_alloc();
    std::vector<std::string> facts;
    // Adds "!" to a fact reported as last, so the flag can be compared along with the text.
    auto collect = [](const char* key, const char* value, bool last, void* context) {
        static_cast<std::vector<std::string>*>(context)->push_back(std::string(key) + "=" + value + (last ? "!" : ""));
    };
    device_info_register_segment(info, segment_a, nullptr);
    device_info_query(info, collect, '_', &facts);
    EXPECT_EQ(facts, (std::vector<std::string>{"hw_model=K21", "a_very_long_key_that_is_longer_than_thirty=x!"}));

    device_info_register_segment(info, segment_b, const_cast<char*>("first"));
    device_info_register_segment(info, segment_b, const_cast<char*>("second"));
    facts.clear();
    // Each segment marks its own last fact, but the query has to pass the mark on for the final
    // segment alone: segment_a's long key loses the "!" it had above, and so does "first".
    device_info_query(info, collect, '.', &facts);
    EXPECT_EQ(facts, (std::vector<std::string>{"hw.model=K21", "a_very_long_key_that_is_longer_than_thirty=x",
                                               "name=first", "name=second!"}));
    // Named by function alone, this has to remove both registrations; if one were left, the last
    // fact would still be a name.
    device_info_unregister_segment(info, segment_b);
    facts.clear();
    device_info_query(info, collect, '_', &facts);
    EXPECT_EQ(facts.back(), "a_very_long_key_that_is_longer_than_thirty=x!");

    device_info_free(info);
}

TEST(CliCommands, DeviceInfoCommandStartsWithTheHardwareFacts) {
    run([](PipeSide*) { device_info_on_system_start(); });
    auto* info = static_cast<DeviceInfo*>(orvo_record_open(RECORD_DEVICE_INFO));
    std::vector<std::string> facts;
    device_info_query(
        info,
        [](const char* key, const char* value, bool last, void* context) {
            static_cast<std::vector<std::string>*>(context)->push_back(std::string(key) + "=" + value + (last ? "!" : ""));
        },
        '_', &facts);
    ASSERT_FALSE(facts.empty());
    EXPECT_EQ(facts.back().back(), '!'); // the hardware layer's last fact ends the query
    for(size_t i = 0; i + 1 < facts.size(); i++) EXPECT_NE(facts[i].back(), '!') << facts[i];

    // Registered last, so its one fact has to be the last line of the command's output.
    device_info_register_segment(info, segment_b, const_cast<char*>("desk"));
    std::string text = command(cli_command_device_info, "");
    // 38 characters: the key padded to 30, ": ", the four of the value and the line end.
    EXPECT_EQ(text.substr(text.size() - 38), "name                          : desk\r\n");
    size_t lines = 0;
    for(size_t pos = 0; (pos = text.find("\r\n", pos)) != std::string::npos; pos += 2) lines++;
    // One line for each fact counted before, and one for the segment added since.
    EXPECT_EQ(lines, facts.size() + 1);
    EXPECT_EQ(text[30], ':') << text.substr(0, 40);
    device_info_unregister_segment(info, segment_b);
    orvo_record_close(RECORD_DEVICE_INFO);
}

TEST(CliCommands, CtrlCEndsTopWithoutWaitingForTheNextScreen) {
    PipeSideBundle bundle = pipe_alloc(1 << 20, 1);
    struct TopRun {
        PipeSide* pipe;
        static int32_t body(void* context) {
            auto* self = static_cast<TopRun*>(context);
            pipe_install_as_stdio(self->pipe);
            // An interval of 600000 ms, ten minutes, far longer than the test lets pass.
            OrvoString* args = orvo_string_alloc_set_str("600000");
            cli_command_top(self->pipe, args, nullptr);
            orvo_string_free(args);
            return 0;
        }
    };
    // Takes everything out of the pipe as it counts, so each call reports just the screens drawn
    // since the previous one.
    auto screens = [&] {
        std::string text(pipe_bytes_available(bundle.alices_side), '\0');
        pipe_receive(bundle.alices_side, text.data(), text.size());
        size_t count = 0;
        for(size_t pos = 0; (pos = text.find("\033[1;1HThreads: ", pos)) != std::string::npos; pos++) count++;
        return count;
    };
    TopRun top{bundle.bobs_side};
    OrvoThread* thread = orvo_thread_alloc_ex("top", 8192, &TopRun::body, &top);
    orvo_thread_start(thread);
    settle();
    EXPECT_EQ(screens(), 1U); // a refresh interval: the cursor goes home first
    // Half a second in all; the command must neither redraw nor end on its own in that time.
    for(int i = 0; i < 5; i++) orvo::test::advance(100);
    EXPECT_EQ(screens(), 0U);
    EXPECT_NE(orvo_thread_get_state(thread), OrvoThreadStateStopped);
    // Ctrl+C ends it within one polling step, ten minutes before the next screen.
    const char ctrl_c = 3;
    pipe_send(bundle.alices_side, &ctrl_c, 1);
    orvo::test::advance(100);
    orvo::test::advance(100);
    EXPECT_EQ(orvo_thread_get_state(thread), OrvoThreadStateStopped);
    orvo::test::wait_stopped(thread);
    orvo_thread_free(thread);
    // Ending must not draw one more screen.
    EXPECT_EQ(screens(), 0U);
    pipe_free(bundle.alices_side);
    pipe_free(bundle.bobs_side);
}

TEST(CliCommands, TopOneScreenAndFreeBlocks) {
    // Interval 0 has to print once and return; command() would otherwise wait for it.
    std::string top = command(cli_command_top, "0");
    EXPECT_EQ(top.rfind("Threads: ", 0), 0U) << top.substr(0, 80);
    EXPECT_EQ(top.find("\033[1;1H"), std::string::npos); // interval 0: no cursor home
    // ESC[0K clears the rest of the line, so a shorter row leaves nothing behind from the row it
    // overwrites.
    EXPECT_NE(top.find("\033[0K\r\nHeap: total "), std::string::npos);
    EXPECT_NE(top.find("AppID             Name                 State       Prio  Stack start  Stack  Stack Min    Heap "
                       " %CPU\033[0K\r\n"),
              std::string::npos)
        << top;
    // The name cli_test::run gives its thread: the list has to include the thread that runs top
    // itself.
    EXPECT_NE(top.find("CommandTest"), std::string::npos);
    // ESC[0J, four characters, clears everything below the last row, such as rows of threads that
    // have since ended.
    EXPECT_EQ(top.substr(top.size() - 4), "\033[0J");

    std::string blocks = command(cli_command_free_blocks, "");
    EXPECT_EQ(blocks.rfind("A ", 0), 0U) << blocks;
    EXPECT_NE(blocks.find(" S "), std::string::npos);
}

} // namespace
