// A shell session over a pipe with the system's command set on a simulated card: the welcome text,
// help, the chunked transfer handshake, switches, device information and uptime, as a host program
// driving the shell would see them.
#include <applications.h>
#include <cli/cli_shell.h>
#include <cli_command_test_support.h>
#include <cli_main_commands.h>
#include <core/record.h>
#include <device_info.h>
#include <storage_cli_test_support.h>
#include <sysctl.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>

// The command table of this binary: the rows of the modules linked into it.
extern "C" {
const TandrelInternalCliCommand TANDREL_CLI_COMMANDS[] = {
    {cli_command_free, "free", 2048, 0},     {storage_command, "storage", 2048, 0},
    {cli_command_sysctl, "sysctl", 2048, 0}, {cli_command_uptime, "uptime", 2048, 0},
    {cli_command_echo, "echo", 2048, 0},     {cli_command_device_info, "device_info", 2048, 0},
    {tar_command, "tar", 2048, 0},
};
const size_t TANDREL_CLI_COMMANDS_COUNT = sizeof(TANDREL_CLI_COMMANDS) / sizeof(TANDREL_CLI_COMMANDS[0]);

// No application ever runs in this test: the loader lock is always granted.
typedef struct Loader Loader;
bool loader_lock(Loader*) {
    return true;
}
void loader_unlock(Loader*) {}
}

namespace {

int g_loader = 0;

class ShellSessionTest : public cli_test::StorageRecordFixture {
protected:
    void SetUp() override {
        cli_test::StorageRecordFixture::SetUp();
        static std::once_flag once;
        std::call_once(once, [] {
            cli_test::run([](PipeSide*) {
                cli_on_system_start();
                device_info_on_system_start();
                sysctl_on_system_start();
            });
            // The loader record lives as long as the process, like the loader service.
            struct Owner {
                static int32_t body(void*) {
                    orvo_record_create("loader", &g_loader);
                    return 0;
                }
            };
            OrvoThread* owner = orvo_thread_alloc_ex("LoaderRecord", 4096, &Owner::body, nullptr);
            orvo_thread_start(owner);
            orvo::test::wait_stopped(owner);
            orvo_thread_free(owner);
        });
        registry_ = static_cast<CliRegistry*>(orvo_record_open(RECORD_CLI));
        bundle_ = pipe_alloc(8192, 1);
        shell_ = cli_shell_alloc(cli_main_motd, nullptr, bundle_.bobs_side, registry_, nullptr);
        cli_shell_free_pipe_on_exit(shell_);
        cli_shell_start(shell_);
    }
    void TearDown() override {
        pipe_free(bundle_.alices_side);
        cli_shell_join(shell_);
        cli_shell_free(shell_);
        orvo_record_close(RECORD_CLI);
        cli_test::StorageRecordFixture::TearDown();
    }
    void type(const std::string& bytes) {
        ASSERT_EQ(pipe_send(bundle_.alices_side, bytes.data(), bytes.size()), bytes.size());
    }
    std::string read() {
        orvo::test::settle();
        std::string text;
        while(size_t n = pipe_bytes_available(bundle_.alices_side)) {
            std::string chunk(n, '\0');
            pipe_receive(bundle_.alices_side, chunk.data(), n);
            text += chunk;
            orvo::test::settle();
        }
        return text;
    }
    /** Types a command line and returns what followed its echo, up to and including the prompt. */
    std::string run_line(const std::string& line) {
        type(line + "\r");
        std::string text = read();
        EXPECT_EQ(text.rfind(line + "\r\n", 0), 0U) << text;
        return text.substr(std::min(text.size(), line.size() + 2));
    }

    CliRegistry* registry_ = nullptr;
    PipeSideBundle bundle_{};
    CliShell* shell_ = nullptr;
};

TEST_F(ShellSessionTest, HostProgramSession) {
    std::string welcome = read();
    EXPECT_NE(welcome.find("Welcome to Quilbex \033[33mU5"), std::string::npos) << welcome;
    EXPECT_NE(welcome.find("Run `help` or `?` to list available commands\r\n"), std::string::npos);
    EXPECT_NE(welcome.find("Firmware version: "), std::string::npos);
    EXPECT_EQ(welcome.substr(welcome.size() - 5), "\r\n>: ");

    std::string help = run_line("help");
    for(const char* name : {"device_info", "echo", "free", "storage", "sysctl", "tar", "uptime", "help", "exit", "?"}) {
        EXPECT_NE(help.find(name), std::string::npos) << name;
    }
    EXPECT_EQ(help.find("gpio"), std::string::npos);

    // Upload in one chunk: the shell answers "Ready", then takes exactly the announced bytes.
    EXPECT_EQ(run_line("storage write_chunk /ext/up.txt 11"), "Ready\r\n");
    type("hello world");
    EXPECT_EQ(read(), "\r\n>: ");
    EXPECT_EQ(host_text("ext/up.txt"), "hello world");

    EXPECT_EQ(run_line("storage read /ext/up.txt"), "Size: 11\r\nhello world\r\n\r\n>: ");

    // Download in blocks of 6: one byte from the host per "Ready?".
    EXPECT_EQ(run_line("storage read_chunks /ext/up.txt 6"), "Size: 11\r\n\r\nReady?\r\n");
    type(".");
    EXPECT_EQ(read(), "hello \r\nReady?\r\n");
    type(".");
    EXPECT_EQ(read(), "world\r\n\r\n>: ");

    EXPECT_EQ(run_line("sysctl cli_wifi_enabled 1"), "CLI over WiFi enabled.\r\n>: ");
    EXPECT_TRUE(sysctl_get_cli_wifi_enabled());
    EXPECT_EQ(run_line("sysctl cli_wifi_enabled 0"), "CLI over WiFi disabled.\r\n>: ");

    std::string info = run_line("device_info");
    EXPECT_EQ(info.substr(30, 2), ": ") << info; // keys aligned to 30 columns
    EXPECT_NE(info.find("u5_firmware_version           : "), std::string::npos) << info;
    EXPECT_EQ(info.substr(info.size() - 5), "\r\n>: ");

    std::string uptime = run_line("uptime");
    EXPECT_EQ(uptime.rfind("Uptime: 00d ", 0), 0U) << uptime;
    EXPECT_EQ(uptime.substr(uptime.size() - 6), "s\r\n>: ");

    EXPECT_EQ(run_line("tar c /ext/a.tar /ext/missing"),
              "\033[31mError: Source directory does not exist: /ext/missing\r\n\033[0mRET: 1\r\n\r\n>: ");
    type("exit\r");
    EXPECT_EQ(read(), "exit\r\n");
}

} // namespace
