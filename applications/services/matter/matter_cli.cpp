// The console command "matter": a sub-shell with the switch, start-up mode, factory reset,
// commissioning window, fabric count and certification declaration commands.
#include "matter_internal.h"

#include <cli/cli_registry.h>
#include <cli/cli_shell.h>
#include <containers/pipe.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/string.h>
#include <core/thread.h>

#include <print/firmware_stdio.h>

#include <strings.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

// Runs an interactive shell inside the calling console session and turns its commands into Matter
// service calls. Two paths meet in the MatterCli object: commands run on the shell's thread and
// print their results directly, while service events and switch changes arrive in callbacks, are
// turned into text, queued by note() and printed by a separate notifier thread. matter_cli_command
// builds all of this on its own stack, waits for the shell to end and takes it apart again, so no
// callback or thread may outlive that function.
#define TAG "MatterCli"

namespace {

// Notifications wait here for the notifier thread: the publishers (the service thread) must not
// wait for the shell, which may itself be waiting for the service.
constexpr size_t kNotesMax = 8;

// Shared by the shell commands, the service callbacks and the notifier thread. Only notes needs
// the lock; matter and shell are set before any of the others start and do not change afterwards.
struct MatterCli {
    Matter* matter;
    CliShell* shell;
    std::mutex lock;
    std::deque<std::string> notes;
    // Wakes the notifier. It holds at most one token, so a single wake-up may stand for several
    // queued notes.
    OrvoSemaphore* notes_ready;
    std::atomic<bool> stop{false};
};

// Words typed by the user, in the order of the enumeration. They differ from the file words:
// "development" here is stored as "dev" in the selection file.
const char* const kCliWords[MatterCertificationTypeMax] = {"production", "development", "certification"};
const char* const kCliHelp[MatterCertificationTypeMax] = {"for end users", "for in-house development and testing",
                                                          "for performing certification testing"};

// Starts from the UNKNOWN label, so a state that is neither off nor on still gets a text.
std::string switch_text(uint8_t state) {
    const char* colour = "\033[33m";
    const char* label = "UNKNOWN";
    if(state == MatterSwitchStateOff) {
        colour = "\033[31m";
        label = "OFF";
    } else if(state == MatterSwitchStateOn) {
        colour = "\033[32m";
        label = "ON";
    }
    return std::string("Switch: ") + colour + label + "\033[0m";
}

// Keeps a notification for the notifier; more than kNotesMax waiting drops the oldest (logged).
void note(MatterCli* cli, std::string text) {
    {
        // The block ends the lock before the semaphore is released, so the woken notifier does not
        // run straight into a held lock.
        std::lock_guard<std::mutex> g(cli->lock);
        if(cli->notes.size() >= kNotesMax) {
            cli->notes.pop_front();
            ORVO_LOG_W(TAG, "Notification dropped");
        }
        cli->notes.push_back(std::move(text));
    }
    orvo_semaphore_release(cli->notes_ready);
}

// Runs in the publisher's context, so it only formats and queues.
void on_switch(const void* value, void* context) {
    note(static_cast<MatterCli*>(context), switch_text(*static_cast<const uint8_t*>(value)));
}

void on_event(const void* message, void* context) {
    const auto* event = static_cast<const MatterEvent*>(message);
    auto* cli = static_cast<MatterCli*>(context);
    switch(event->type) {
    case MatterEventTypeCommissioning: {
        static const char* const kNames[MatterCommissioningStatusMax] = {"never started", "started", "complete",
                                                                         "failed"};
        // The status comes from outside as a number; the bound check keeps a value past the table
        // from indexing kNames.
        const unsigned s = event->commissioning.status;
        note(cli, std::string("Commissioning status: ") + (s < MatterCommissioningStatusMax ? kNames[s] : "unknown"));
        break;
    }
    case MatterEventTypeFabricCountChanged:
        note(cli, "Fabrics count: " + std::to_string(event->fabric_count));
        break;
    case MatterEventTypeWillReboot:
        // Queues an empty text, which still passes through the notifier as a notification of its
        // own.
        note(cli, "");
        break;
    }
}

int32_t notifier_thread(void* context) {
    auto* cli = static_cast<MatterCli*>(context);
    while(!cli->stop.load()) {
        orvo_semaphore_acquire(cli->notes_ready, OrvoWaitForever);
        // Empties the whole queue after each wake-up. Taking one note per token would leave notes
        // behind when several arrived before the notifier ran.
        for(;;) {
            std::string text;
            {
                // The note is moved out under the lock and printed after it is released, so a slow
                // shell does not hold up note() and the publisher behind it.
                std::lock_guard<std::mutex> g(cli->lock);
                if(cli->notes.empty()) break;
                text = std::move(cli->notes.front());
                cli->notes.pop_front();
            }
            // Checked again after the wait, because the wake-up may be the one sent at shutdown.
            // Notes still queued at that point are discarded, not printed.
            if(cli->stop.load()) break;
            cli_shell_notification_print(cli->shell, orvo_string_alloc_set_str(text.c_str()));
        }
    }
    return 0;
}

void motd(void* context) {
    auto* cli = static_cast<MatterCli*>(context);
    // Keeps the banner at UNKNOWN should the read leave the value untouched.
    uint8_t state = MatterSwitchStateUnknown;
    orvo_state_get(matter_get_switch_state(cli->matter), &state);
    puts("");
    puts("\033[30m\033[107m   ↓  Matter  \033[0m\r");
    puts("\033[30m\033[107m  ↗ ↖ CLI     \033[0m\r");
    puts("");
    printf("  %s\r\n", switch_text(state).c_str());
}

// The first word of the arguments.
std::string first_word(OrvoString* args) {
    // Only spaces separate words: "  on now" gives "on". Empty arguments give an empty string,
    // which matches no keyword and so leads to the usage text.
    const char* s = orvo_string_get_cstr(args);
    while(*s == ' ') s++;
    const char* end = s;
    while(*end && *end != ' ') end++;
    return std::string(s, end);
}

void cmd_switch(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    auto* cli = static_cast<MatterCli*>(context);
    const std::string word = first_word(args);
    if(strcasecmp(word.c_str(), "OFF") == 0) {
        matter_set_switch_state(cli->matter, MatterSwitchStateOff);
    } else if(strcasecmp(word.c_str(), "ON") == 0) {
        matter_set_switch_state(cli->matter, MatterSwitchStateOn);
    } else {
        puts("Usage: switch <state>\r");
        puts("  state: on|off\r");
    }
}

void cmd_startup(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    auto* cli = static_cast<MatterCli*>(context);
    static const char* const kModes[] = {"OFF", "ON", "TOGGLE", "LAST"};
    const std::string word = first_word(args);
    // The position in kModes is cast to the mode, so the table must follow the enumeration up to
    // MatterSwitchStartupModeLast: "toggle" is found at 2 and sent as mode 2.
    for(int i = 0; i <= MatterSwitchStartupModeLast; i++) {
        if(strcasecmp(word.c_str(), kModes[i]) == 0) {
            matter_set_switch_startup_mode(cli->matter, static_cast<MatterSwitchStartupMode>(i));
            return;
        }
    }
    puts("Usage: startup <mode>\r");
    puts("  mode: off|on|toggle|last\r");
}

void cmd_reset(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)args;
    auto* cli = static_cast<MatterCli*>(context);
    if(matter_factory_reset(cli->matter, MatterRebootAutomatically) != MatterStatusOk) {
        printf("\033[31mfailed to reset\r\n\033[0m");
        return;
    }
    puts("Done. Device will reboot shortly.\r");
}

void cmd_comm(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)args;
    auto* cli = static_cast<MatterCli*>(context);
    MatterCommissioningInfo info{};
    if(matter_enable_commissioning(cli->matter, &info) != MatterStatusOk) {
        printf("\033[31mfailed to enable commissioning\r\n\033[0m");
        return;
    }
    printf("Manual pairing code : %s\r\n", info.manual_code);
    printf("QR code payload     : %s\r\n", info.qr_code);
    printf("Ready to pair for   : %lu seconds\r\n", static_cast<unsigned long>(info.window_duration_s));
}

void cmd_fabrics(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)args;
    auto* cli = static_cast<MatterCli*>(context);
    MatterCommissionedFabrics fabrics{};
    if(matter_get_commissioned_fabrics(cli->matter, &fabrics) != MatterStatusOk) {
        printf("\033[31mfailed to get fabrics\r\n\033[0m");
    } else if(fabrics.count > 0) {
        printf("device is commissioned to %lu fabrics\r\n", static_cast<unsigned long>(fabrics.count));
    } else {
        puts("device is not commissioned to any fabric\r");
    }
}

const char* cli_word(MatterCertificationType type) {
    return type < MatterCertificationTypeMax ? kCliWords[type] : "(not set)";
}

void cmd_cd(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    auto* cli = static_cast<MatterCli*>(context);
    const char* text = orvo_string_get_cstr(args);
    for(int i = 0; i < MatterCertificationTypeMax; i++) {
        // Compares the complete argument text, case included, unlike the switch and startup
        // commands: "dev" or "Development" falls through to the listing below.
        if(std::strcmp(text, kCliWords[i]) != 0) continue;
        if(matter_set_certification_config(cli->matter, static_cast<MatterCertificationType>(i)) == MatterStatusOk) {
            puts("Done. Please do a manual hardware reset of both chips.\r");
        } else {
            printf("Failed to set configuration");
        }
        return;
    }
    // Reached when no word matched, also for empty arguments. Shows the service's own
    // configuration, where wanted and actual can differ if the wanted declaration was not usable.
    MatterCertificationConfig config{};
    matter_get_certification_config(cli->matter, &config);
    printf("configured CD : %s\r\n", cli_word(config.wanted));
    printf("effective  CD : %s\r\n", cli_word(config.actual));
    puts("\r\nuse `cd <certificate_name>` to configure new CD\r");
    puts("\r\navailable CDs:\r");
    for(int i = 0; i < MatterCertificationTypeMax; i++) printf("\t%s:\t%s\r\n", kCliWords[i], kCliHelp[i]);
}

} // namespace

extern "C" void matter_cli_command(PipeSide* pipe, OrvoString* args, void* context) {
    (void)args;
    (void)context;
    // Lives on this stack and is handed out as context to the shell, the callbacks, the commands
    // and the notifier. All of them must be finished before the function returns.
    MatterCli cli;
    cli.matter = static_cast<Matter*>(orvo_record_open(RECORD_MATTER));
    // Must exist before the subscriptions below, since a callback may call note() at once.
    cli.notes_ready = orvo_semaphore_alloc(1, 0);
    CliRegistry* registry = cli_registry_alloc();
    cli.shell = cli_shell_alloc(motd, &cli, pipe, registry, nullptr);
    cli_shell_set_prompt(cli.shell, "matter");
    OrvoPubSubSubscription* events = orvo_pubsub_subscribe(matter_get_pubsub(cli.matter), on_event, &cli);
    // No initial value is asked for here, as motd reads the state itself for the banner.
    OrvoStateSub* sw = orvo_state_get_subscribe(matter_get_switch_state(cli.matter), nullptr, on_switch, &cli);
    const struct {
        const char* name;
        CliCommandExecuteCallback callback;
    } commands[] = {{"switch", cmd_switch}, {"startup", cmd_startup}, {"reset", cmd_reset},
                    {"comm", cmd_comm},     {"fabrics", cmd_fabrics}, {"cd", cmd_cd}};
    for(const auto& c : commands)
        cli_registry_add_command(registry, c.name, CliCommandFlagUseShellThread, c.callback, &cli);
    OrvoThread* notifier = orvo_thread_alloc_ex("MatterCliNote", 1024, notifier_thread, &cli);
    orvo_thread_start(notifier);
    cli_shell_start(cli.shell);
    // Blocks here for the whole session; everything below is teardown, and its order matters.
    cli_shell_join(cli.shell);
    // Both subscriptions go first, so that no new note is queued while the notifier is being
    // stopped.
    orvo_state_unsubscribe(sw);
    orvo_pubsub_unsubscribe(matter_get_pubsub(cli.matter), events);
    // Set before the release: a notifier woken with stop still false would find nothing to print
    // and wait again for ever, and the join would hang.
    cli.stop = true;
    orvo_semaphore_release(cli.notes_ready);
    orvo_thread_join(notifier);
    orvo_thread_free(notifier);
    // Only after the join, because the notifier prints through this shell.
    cli_shell_free(cli.shell);
    cli_registry_free(registry);
    orvo_semaphore_free(cli.notes_ready);
    orvo_record_close(RECORD_MATTER);
}
