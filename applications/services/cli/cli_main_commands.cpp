// The system's command set: the registry "cli", its start-up hook, the commands free, free_blocks,
// echo, uptime, log, top, and the debug commands gpio and otp.
#include "cli_main_commands.h"

#include <applications.h>
#include <cli/args.h>
#include <cli/cli_shell.h>
#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/memmgr_heap.h>
#include <core/record.h>
#include <core/thread_list.h>
#include <orvo_hal_flash.h>
#include <orvo_hal_gpio.h>
#include <orvo_hal_nvm.h>
#include <orvo_hal_resources.h>
#include <version/version.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <print/firmware_stdio.h>

#define TAG "Cli"

// ---- Registry and start-up ----------------------------------------------------------------------

void cli_commands_init(CliRegistry* registry) {
    for(size_t i = 0; i < TANDREL_CLI_COMMANDS_COUNT; i++) {
        const TandrelInternalCliCommand& row = TANDREL_CLI_COMMANDS[i];
        cli_registry_add_command_ex(registry, row.name, row.flags, row.callback, nullptr, row.stack_size);
    }
}

void cli_on_system_start(void) {
    CliRegistry* registry = cli_registry_alloc();
    cli_commands_init(registry);
    orvo_record_create(RECORD_CLI, registry);
    cli_command_update_debug_mode();
}

void cli_command_update_debug_mode(void) {
    auto* registry = static_cast<CliRegistry*>(orvo_record_open(RECORD_CLI));
    if(orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug)) {
        cli_registry_add_command(registry, "gpio", CliCommandFlagDefault, cli_command_gpio, nullptr);
        cli_registry_add_command(registry, "otp", CliCommandFlagDefault, cli_command_otp, nullptr);
    } else {
        cli_registry_delete_command(registry, "gpio");
        cli_registry_delete_command(registry, "otp");
    }
    orvo_record_close(RECORD_CLI);
}

// ---- Welcome text -------------------------------------------------------------------------------

void cli_main_motd(void* context) {
    (void)context;
    const char* frame = "\033[38;2;255;130;0m";
    const char* red = "\033[91m";
    const char* green = "\033[92m";
    printf("%s+------------------------------------------------------------+\r\n", frame);
    printf("%s|%s   ___  _   _ ___ _     ____  _______  __                  %s|\r\n", frame, red, frame);
    printf("%s|%s  / _ \\| | | |_ _| |   | __ )| ____\\ \\/ /                  %s|\r\n", frame, red, frame);
    printf("%s|%s | | | | | | || || |   |  _ \\|  _|  \\  /                   %s|\r\n", frame, red, frame);
    printf("%s|%s | |_| | |_| || || |___| |_) | |___ /  \\                   %s|\r\n", frame, red, frame);
    printf("%s|%s  \\__\\_\\\\___/|___|_____|____/|_____/_/\\_\\   %s> CLI           %s|\r\n", frame, red, green, frame);
    printf("%s+------------------------------------------------------------+\r\n", frame);
    printf("\033[97mWelcome to Quilbex \033[33mU5\033[97m Command Line Interface!\r\n");
    printf("Read the manual: %s\r\n", CLI_MANUAL_URL);
    printf("Run `help` or `?` to list available commands\r\n");
    printf("\r\n\033[0m");
    const Version* version = version_get();
    if(version) {
        printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
               version_get_version(version), version_get_githash(version),
               version_get_dirty_flag(version) ? "-dirty" : "", version_get_builddate(version));
    }
}

// ---- free, free_blocks, echo, uptime ------------------------------------------------------------

void cli_command_free(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

void cli_command_free_blocks(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    memmgr_heap_printf_free_blocks();
}

void cli_command_echo(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)context;
    printf("%s\r\n", orvo_string_get_cstr(args));
}

void cli_command_uptime(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    unsigned long seconds = orvo_get_tick() / orvo_kernel_get_tick_frequency();
    printf("Uptime: %02lud %02luh %02lum %02lus", seconds / 86400UL, (seconds / 3600UL) % 24UL, (seconds / 60UL) % 60UL,
           seconds % 60UL);
}

// ---- log ----------------------------------------------------------------------------------------

namespace {

/** The log output of one "log" run. It is called by every thread that logs, so it never waits for
 * the terminal: text that does not fit into the pipe right now is dropped and counted. */
struct LogPipeOutput {
    PipeSide* pipe;
    std::mutex mutex;
    std::atomic<size_t> dropped_bytes{0};
    std::atomic<size_t> dropped_chunks{0};
};

void log_to_pipe(const uint8_t* data, size_t size, void* context) {
    auto* output = static_cast<LogPipeOutput*>(context);
    std::lock_guard<std::mutex> lock(output->mutex);
    if(pipe_state(output->pipe) == PipeStateBroken) return;
    if(pipe_spaces_available(output->pipe) < size) {
        output->dropped_bytes += size;
        output->dropped_chunks++;
        return;
    }
    pipe_send(output->pipe, data, size);
}

/** Levels asked for by "log" runs that are still running, in the order they started. Runs in
 * several shells overlap: the newest one's level applies, and the level from before the first of
 * them comes back only when the last one ends (a plain save-and-restore per run would leave the
 * level of whichever run ended first). */
class LogLevelOverrides {
public:
    void push(const void* run, OrvoLogLevel level) {
        std::lock_guard<std::mutex> lock(mutex_);
        if(runs_.empty()) base_ = orvo_log_get_level();
        runs_.push_back({run, level});
        orvo_log_set_level(level);
    }
    void pop(const void* run) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(runs_, [run](const auto& entry) { return entry.first == run; });
        orvo_log_set_level(runs_.empty() ? base_ : runs_.back().second);
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<const void*, OrvoLogLevel>> runs_;
    OrvoLogLevel base_ = OrvoLogLevelDefault;
};

LogLevelOverrides log_level_overrides;

} // namespace

void cli_command_log(PipeSide* pipe, OrvoString* args, void* context) {
    (void)context;
    bool level_changed = false;
    if(!orvo_string_empty(args)) {
        OrvoLogLevel level;
        if(!orvo_log_level_from_string(orvo_string_get_cstr(args), &level)) {
            puts("<log> — start logging using the current level from the system settings\r");
            puts("<log error> — only critical errors and other important messages\r");
            puts("<log warn> — non-critical errors and warnings including <log error>\r");
            puts("<log info> — non-critical information including <log warn>\r");
            puts("<log default> — the default system log level (equivalent to <log info>)\r");
            puts("<log debug> — debug information including <log info> (may impact system performance)\r");
            puts("<log trace> — system traces including <log debug> (may impact system performance)\r");
            return;
        }
        log_level_overrides.push(&level_changed, level);
        level_changed = true;
    }
    const char* name = "unknown";
    orvo_log_level_to_string(orvo_log_get_level(), &name);
    printf("Current log level: %s\r\n", name);

    puts("Use <log ?> to list available log levels\r");
    puts("Press CTRL+C to stop...\r");
    fflush(stdout);
    // The handler is added only once this thread has finished writing: from then on every write into
    // the pipe goes through the handler's lock, so the free space it sees cannot shrink before its send
    // and a send never waits for the terminal.
    LogPipeOutput output;
    output.pipe = pipe;
    OrvoLogHandler handler = {.callback = log_to_pipe, .context = &output};
    orvo_log_add_handler(handler);

    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        orvo_delay_ms(100);
    }
    orvo_log_remove_handler(handler);
    if(level_changed) log_level_overrides.pop(&level_changed);
    if(output.dropped_chunks.load() > 0) {
        printf("\r\n%zu log messages (%zu bytes) dropped: the terminal was too slow\r\n", output.dropped_chunks.load(),
               output.dropped_bytes.load());
    }
}

// ---- top ----------------------------------------------------------------------------------------

namespace {

/** Waits the refresh interval in short steps, so that Ctrl+C or a hang-up ends "top" at once even
 * with a long interval; false when it should end. */
bool top_wait(PipeSide* pipe, uint32_t interval) {
    constexpr uint32_t kPollMs = 100;
    for(uint32_t waited = 0; waited < interval;) {
        const uint32_t step = std::min(kPollMs, interval - waited);
        orvo_delay_ms(step);
        waited += step;
        if(waited < interval && cli_is_pipe_broken_or_is_etx_next_char(pipe)) return false;
    }
    return true;
}

} // namespace

void cli_command_top(PipeSide* pipe, OrvoString* args, void* context) {
    (void)context;
    uint32_t interval = 1000;
    args_read_int_and_trim(args, &interval);
    OrvoThreadList* list = orvo_thread_list_alloc();
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        orvo_thread_enumerate(list);
        if(interval) printf("\033[1;1H");
        unsigned long uptime = orvo_get_tick() / orvo_kernel_get_tick_frequency();
        printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\033[0K\r\n", orvo_thread_list_size(list),
               (double)(orvo_thread_list_get_isr_time(list) * 100.0f), uptime / 3600UL, (uptime / 60UL) % 60UL,
               uptime % 60UL);
        printf("Heap: total %zu, free %zu, minimum %zu, max block %zu\033[0K\r\n\033[0K\r\n", memmgr_get_total_heap(),
               memmgr_get_free_heap(), memmgr_get_minimum_free_heap(), memmgr_heap_get_max_free_block());
        printf("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\033[0K\r\n", "AppID", "Name", "State", "Prio",
               "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
        for(size_t i = 0; i < orvo_thread_list_size(list); i++) {
            const OrvoThreadListItem* item = orvo_thread_list_get_at(list, i);
            printf("%-17s %-20s %-10s %5d   0x%08lx %6lu %10lu %7zu %5.1f\033[0K\r\n", item->app_id ? item->app_id : "",
                   item->name ? item->name : "", item->state ? item->state : "", (int)item->priority,
                   (unsigned long)item->stack_address, (unsigned long)item->stack_size,
                   (unsigned long)item->stack_min_free, item->heap, (double)item->cpu);
        }
        printf("\033[0J");
        fflush(stdout);
        if(interval < 1 || !top_wait(pipe, interval)) break;
    }
    orvo_thread_list_free(list);
}

// ---- gpio (debug) -------------------------------------------------------------------------------

namespace {

struct CliGpioPin {
    const char* name;
    const GpioPin* pin;
};

const CliGpioPin cli_gpio_pins[] = {
    {"en_back_disp", &gpio_back_display_vcc_en},
    {"en_front_disp", &gpio_front_display_power_en},
    {"en_audio", &gpio_audio_en},
};

} // namespace

void cli_command_gpio(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)context;
    OrvoString* name = orvo_string_alloc();
    uint32_t value = 0;
    const CliGpioPin* found = nullptr;
    if(args_read_string_and_trim(args, name)) {
        for(const auto& pin : cli_gpio_pins) {
            if(orvo_string_equal_str(name, pin.name)) found = &pin;
        }
    }
    if(found && args_read_int_and_trim(args, &value) && value <= 1) {
        orvo_hal_gpio_write(found->pin, value == 1);
        printf("Pin %s => %u", found->name, (unsigned)value);
    } else {
        puts("Usage:\r");
        puts("gpio <pin_name> <0|1>\t - Set gpio value\r");
        printf("Pins: ");
        for(size_t i = 0; i < sizeof(cli_gpio_pins) / sizeof(cli_gpio_pins[0]); i++) {
            printf("%s%s", i ? ", " : "", cli_gpio_pins[i].name);
        }
    }
    orvo_string_free(name);
}

bool cli_read_yes_no(PipeSide* pipe, bool* yes) {
    char c = 0;
    while(pipe_receive(pipe, &c, 1) == 1) {
        if(c == 'y' || c == 'Y' || c == 'n' || c == 'N') {
            *yes = c == 'y' || c == 'Y';
            return true;
        }
    }
    return false;
}

// ---- otp (debug) --------------------------------------------------------------------------------

namespace {

constexpr uint16_t kOtpMagic = 0x3713;
constexpr size_t kOtpHeaderSize = 4;

bool otp_read_block(OrvoString* args, OrvoHalFlashOtpBlock* block) {
    OrvoString* word = orvo_string_alloc();
    bool ok = false;
    if(args_read_string_and_trim(args, word)) {
        for(int i = 1; i <= 4; i++) {
            std::string name = "OTP" + std::to_string(i);
            if(orvo_string_cmpi_str(word, name.c_str()) == 0) {
                *block = static_cast<OrvoHalFlashOtpBlock>(i);
                ok = true;
            }
        }
    }
    orvo_string_free(word);
    return ok;
}

bool otp_parse_hex(OrvoString* args, std::vector<uint8_t>& data) {
    OrvoString* word = orvo_string_alloc();
    bool ok = args_read_string_and_trim(args, word);
    std::string hex = orvo_string_get_cstr(word);
    orvo_string_free(word);
    if(!ok || hex.empty() || hex.size() % 2) return false;
    for(char c : hex) {
        if(!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    for(size_t i = 0; i < hex.size(); i += 2) {
        data.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return data.size() <= ORVO_HAL_FLASH_OTP_BLOCK_SIZE;
}

void otp_dump(OrvoString* args) {
    OrvoHalFlashOtpBlock block;
    if(!otp_read_block(args, &block)) {
        puts("Usage:\r");
        puts("otp dump <OTP1/OTP2/OTP3/OTP4>\r");
        return;
    }
    uint8_t bytes[ORVO_HAL_FLASH_OTP_BLOCK_SIZE];
    orvo_hal_flash_otp_read(block, bytes);
    for(size_t i = 0; i < ORVO_HAL_FLASH_OTP_BLOCK_SIZE; i++) {
        printf("%02x", bytes[i]);
    }
    printf("\r\n");
}

void otp_program(PipeSide* pipe, OrvoString* args) {
    OrvoHalFlashOtpBlock block;
    std::vector<uint8_t> data;
    if(!otp_read_block(args, &block) || !otp_parse_hex(args, data)) {
        puts("Usage:\r");
        puts("otp program <OTP1/OTP2/OTP3/OTP4> <data>\r");
        return;
    }
    if(data.size() < kOtpHeaderSize) {
        printf("Error: Data too short for OTP header (min %zu bytes)\r\n", kOtpHeaderSize);
        return;
    }
    uint16_t magic = static_cast<uint16_t>(data[0] | (data[1] << 8));
    if(magic != kOtpMagic) {
        printf("Error: Invalid magic value 0x%04X, expected 0x%04X\r\n", magic, kOtpMagic);
        return;
    }
    if(data[2] != static_cast<uint8_t>(block)) {
        printf("Error: OTP index mismatch - data contains index %d, but writing to OTP%d\r\n", (int)data[2], (int)block);
        return;
    }
    printf("OTP header validated: magic=0x%04X, index=%d, version=%d\r\n", magic, (int)data[2], (int)data[3]);
    puts("Warning! This operation is irreversible! Are you sure? y/n\r");
    fflush(stdout);
    bool yes = false;
    if(!cli_read_yes_no(pipe, &yes)) return;
    if(!yes) {
        printf("\r\nCancelled.");
        return;
    }
    puts("Programming OTP...\r");
    fflush(stdout);
    if(orvo_hal_flash_otp_program(block, data.data(), static_cast<uint16_t>(data.size()))) {
        puts("Done\r");
    } else {
        puts("Programming error\r");
    }
}

} // namespace

void cli_command_otp(PipeSide* pipe, OrvoString* args, void* context) {
    (void)context;
    OrvoString* command = orvo_string_alloc();
    bool have = args_read_string_and_trim(args, command);
    if(have && orvo_string_cmpi_str(command, "dump") == 0) {
        otp_dump(args);
    } else if(have && orvo_string_cmpi_str(command, "program") == 0) {
        otp_program(pipe, args);
    } else {
        puts("Usage:\r");
        puts("otp <cmd>\r");
        puts("Cmd list:\r");
        puts("\tdump - dump OTP content\r");
        puts("\tprogram - program OTP\r");
    }
    orvo_string_free(command);
}
