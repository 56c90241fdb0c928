// Entry of the simulated device: one process is one Quilbex.
#include "boot.h"
#include "crash_handler.h"
#include "sim_options.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/thread.h>
#include <mongoose_port.h>
#include <network_host.h>
#include <orvo.h>
#include <orvo_hal.h>
#include <power.h>
#include <sim_board.h>
#include <sim_card.h>
#include <sim_chips.h>
#include <sim_console.h>
#include <sim_panel.h>
#include <sim_coprocessor.h>
#include <sim_update_stage.h>
#include <version/version.h>
#include <sim_usart.h>
#include <sim_usb_cable.h>
#include <sim_usb_host.h>
#include <svc_startup.h>
#include <tandrel.h>

#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// USART6, the serial console, among the board's U(S)ARTs.
constexpr uint32_t kConsoleUsart = 5;

// The console (stdout, or the --console file). The serial console (USART6) is connected to it, and
// until the hardware layer's serial control takes the log over, the log writes to it directly.
void console_write(const uint8_t* data, size_t size, void* context) {
    (void)context;
    // With the panel the console also scrolls below it
    sim_panel_console_write(data, size);
    sim_console_write(data, size);
}

std::string default_device_dir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if(ec) return "device";
    return (exe.parent_path() / "device").string();
}

bool prepare_device_dir(const std::string& dir, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if(ec) {
        error = "cannot create device folder " + dir + ": " + ec.message();
        return false;
    }
    if(!std::filesystem::is_directory(dir, ec)) {
        error = "device folder is not a folder: " + dir;
        return false;
    }
    return true;
}

// One process is one device: a second program on the same folder would write the same card, NVM
// and RTC files. The lock is a record lock on "device.lock", so it goes with this process (a crash or
// kill -9 frees it), the panel's forked watcher does not hold it, and a reset's re-exec takes it again.
bool lock_device_dir(const std::string& dir, std::string& error) {
    const std::string path = dir + "/device.lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if(fd < 0) {
        error = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if(fcntl(fd, F_SETLK, &lock) == 0) return true; // held while the descriptor stays open
    struct flock holder {};
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    const bool known = fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
    close(fd);
    error = "device folder " + dir + " is in use by another quilbex-sim" +
            (known ? " (process " + std::to_string(holder.l_pid) + ")" : std::string());
    return false;
}

// SIGINT and SIGTERM are orderly power-off. They are blocked in every thread and taken by one host
// thread, so no firmware thread is interrupted halfway. The thread sees a pending signal without
// taking it (a signal descriptor, polled) and takes it only once the power-off is its own: during
// a reset the signal stays pending across the exec, and the new image powers off.
void* power_signal_thread(void* arg) {
    pthread_setname_np(pthread_self(), "PowerSignals");
    const int fd = *static_cast<int*>(arg);
    pollfd pending{fd, POLLIN, 0};
    while(poll(&pending, 1, -1) != 1 || !(pending.revents & POLLIN)) {}
    if(!sim_board_begin_power_off()) {
        for(;;) pause(); // the exec of the reset under way ends this thread
    }
    signalfd_siginfo taken;
    ssize_t ignored = read(fd, &taken, sizeof(taken));
    (void)ignored;
    // The power service announces the shutdown first (files open for writing are synced).
    power_on_orderly_power_off();
    sim_board_power_off(0);
}

void start_power_signal_thread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    static int fd = signalfd(-1, &set, SFD_CLOEXEC);
    orvo_check(fd >= 0);
    pthread_t thread;
    orvo_check(pthread_create(&thread, nullptr, power_signal_thread, &fd) == 0);
    pthread_detach(thread);
}

// The C library's abort stops the system like any broken invariant.
void abort_handler(int) {
    signal(SIGABRT, SIG_DFL);
    orvo_crash_implementation("AbortHandler");
}

int32_t init_task(void* context) {
    (void)context;
    orvo_hal_init();
    const TandrelStartup startup = {static_cast<int>(orvo_hal_nvm_get_boot_mode()), tandrel_init_services};
    tandrel_init(&startup);
    orvo_thread_set_current_priority(OrvoThreadPriorityHighest);
    orvo_background();
}

} // namespace

int main(int argc, char** argv) {
    // The device's forty-odd threads share a few of the C library's allocation arenas: by default
    // each thread that allocates makes its own (up to eight a core), each a 64 MiB reservation whose
    // set-up and first pages cost about a millisecond of a start in all. The threads allocate little
    // and rarely at once (the kernel's heap serves the services), and each keeps its own cache of
    // small blocks.
    mallopt(M_ARENA_MAX, 4);
    // The process's own name, also after a reset re-executed it through /proc/self/exe; threads
    // name themselves.
    pthread_setname_np(pthread_self(), "quilbex-sim");
    sim_board_block_reset_signal();
    SimOptions options;
    std::string error;
    switch(sim_options_parse(argc, argv, default_device_dir(), options, error)) {
    case SimOptionsResult::Help:
        fputs(sim_options_usage(argv[0]).c_str(), stdout);
        return 0;
    case SimOptionsResult::Error:
        fprintf(stderr, "quilbex-sim: %s\n%s", error.c_str(), sim_options_usage(argv[0]).c_str());
        return 2;
    case SimOptionsResult::Ok:
        break;
    }
    if(!prepare_device_dir(options.device_dir, error) || !lock_device_dir(options.device_dir, error)) {
        fprintf(stderr, "quilbex-sim: %s\n", error.c_str());
        return 1;
    }
    // The panel takes the terminal: the console goes to a file
    if(options.panel && options.console_file.empty()) {
        options.console_file = sim_panel_default_console_file(options.device_dir);
    }
    if(!options.console_file.empty()) {
        const int console_fd = open(options.console_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if(console_fd < 0) {
            fprintf(stderr, "quilbex-sim: cannot open console file %s: %s\n", options.console_file.c_str(),
                    strerror(errno));
            return 1;
        }
        sim_console_set_fd(console_fd);
    }
    sim_options_set(options);
    // The network co-processor's stand-in is made (its state read) while the board starts; a start
    // given up before it is attached waits for it before the program ends
    if(options.coprocessor_socket.empty()) sim_coprocessor_prepare_board(options.device_dir);
    struct PreparedCoprocessor {
        ~PreparedCoprocessor() {
            sim_coprocessor_prepare_finish();
        }
    } prepared_coprocessor;
    // The network core's interfaces on host addresses, from the options.
    network::HostConfig network_config;
    network_config.port_offset = options.port_offset;
    if(!options.wifi_address.empty()) network_config.wifi_address = options.wifi_address;
    // The Wi-Fi interface comes up when the Wi-Fi service has joined a network
    network_config.online = options.online;
    network::host_configure(network_config);
    // OpenSSL and its device-key provider are loaded when first used (the CA bundle's parse at the
    // end of the start, or the first TLS context), not by the network's start
    network_set_library_port({nullptr, mongoose_dns_startup});
    start_power_signal_thread();
    signal(SIGABRT, abort_handler);
    // A console or peer that went away is an error result of the write, not the end of the device.
    signal(SIGPIPE, SIG_IGN);
    sim_board_set_console(
        [](const char* text, size_t size) { console_write(reinterpret_cast<const uint8_t*>(text), size, nullptr); });
    sim_board_init(options.device_dir.c_str(), argc, argv);
    // The chips on the board's buses: charger, light sensor, OLED; the audio clock runs
    sim_chips_attach_board(true);
    // The USB cable starts plugged: VBUS reaches the charger before the firmware looks
    sim_usb_cable_set(sim_usb_cable_plugged());
    // The computer on the cable: it enumerates the device once the firmware shows it on the bus
    sim_usb_host_start();
    // The owner's side: terminal panel, control socket, snapshots
    SimPanelConfig panel;
    panel.panel = options.panel;
    panel.console_file = options.console_file;
    panel.control_path = options.control_path;
    panel.snapshot_dir = options.snapshot_dir;
    panel.coprocessor_here = options.coprocessor_socket.empty();
    if(!sim_panel_start(panel, error)) {
        fprintf(stderr, "quilbex-sim: %s\n", error.c_str());
        return 1;
    }
    // The card in the slot: its model opens (and a new card gets its factory content) while the
    // board starts. From here on the program ends only by power-off or reset, which wait for it.
    sim_card_open_early();
    // The services' and start-up hooks' host threads are made meanwhile, ahead of their launch
    svc_startup_prepare_threads();
    // The network co-processor behind USART1: the stand-in in this process, or one on a socket
    if(options.coprocessor_socket.empty()) {
        sim_coprocessor_attach_board();
    } else {
        sim_coprocessor_attach_socket(options.coprocessor_socket);
    }

    // The serial console's bytes go to the console's host end (gathered into lines there)
    sim_usart_set_sink(kConsoleUsart, [](const uint8_t* data, size_t size) { console_write(data, size, nullptr); });

    orvo_init();
    orvo_log_set_boot_console(console_write, nullptr);
    crash_handler_install();
    orvo_hal_init_early();
    // The version record reports the build the flash holds (an update may have installed another)
    version_set_installed_version(sim_board_flash_image_version());

    OrvoThread* init = orvo_thread_alloc_ex("Init", 4096, init_task, nullptr);
    orvo_thread_set_priority(init, OrvoThreadPriorityInit);

    if(boot_mode_is_update()) {
        boot_to_update();
    } else {
        orvo_thread_start(init);
        orvo_run();
    }
    orvo_crash("Kernel is Dead");
}
