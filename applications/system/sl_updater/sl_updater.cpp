/*
 * Talks to a serial boot loader through its text menus, either to send it a firmware file over
 * Kermit or only to read its version line. An interrupt puts received bytes into a stream buffer;
 * the event loop gathers them in rx_string, where handle_rx looks for the expected prompt, answers
 * it and advances bootloader_state. Two timers on the same loop watch for silence and report the
 * install wait. A run blocks its caller until something stops the loop, and the state reached by
 * then decides the status. One object can serve several runs, one after another.
 */
#include "sl_updater.h"

#include <kermit.h>
#include <log_storage.h>
#include <orvo_hal_power.h>
#include <orvo_hal_serial.h>
#include <orvo_hal_serial_control.h>
#include <storage.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/stream_buffer.h>

#include <atomic>
#include <string>

namespace {

constexpr const char* kTag = "SlUpdater";
constexpr size_t kRxBufferSize = 512;
// Longest silence allowed between received bytes, until the install timeout takes over.
constexpr uint32_t kIdleTimeoutMs = 3000;
constexpr uint32_t kTickMs = 100;
// Speed at the start of each run; a probe stays at it, a firmware run changes it through the boot
// loader's menu.
constexpr uint32_t kLinkBaud = 115200;
constexpr uint32_t kAutoBaudTimeoutMs = 13000;
constexpr uint8_t kKermitTimeoutSeconds = 2;

// Indexed by baud_throttle, fastest first. The choice is the menu digit sent to the boot loader
// and doesn't follow the order: throttle 0 sends '4' for 921600, throttle 3 sends '5' for 115200.
constexpr SlUpdaterBaudeRate kRates[] = {
    {"4", 921600}, {"3", 460800}, {"2", 230400}, {"5", 115200}, {"1", 38400}, {"0", 9600},
};

} // namespace

struct SlUpdater {
    OrvoEventLoop* loop;
    OrvoStreamBuffer* rx_stream;
    // Received bytes not yet consumed. Text stays here until a prompt matches, so one split over
    // two reads is still found; during the upload it holds raw Kermit bytes.
    std::string rx_string;
    // Borrowed from the caller of sl_update_probe and set only during that call.
    OrvoString* bootloader_version;
    // Non-null only while a run holds the port.
    OrvoHalSerialHandle* serial;
    OrvoEventLoopTimer* idle_timer;
    OrvoEventLoopTimer* tick_timer;
    uint8_t install_timeout_seconds;
    bool is_stack_image;
    uint8_t baud_throttle;
    Si917BootloaderState bootloader_state;
    Si917BootloaderMode bootloader_mode;
    Storage* storage;
    File* file;
    Kermit* kermit;
    SlUpdaterProgressCallback progress_callback;
    void* progress_context;
    // Run state
    std::atomic<bool> rx_overflow;
    // Set once the idle timer has been switched to the install timeout; from then on received
    // bytes no longer restart it.
    bool install_timeout_armed;
    uint32_t install_wait_start;
    uint64_t file_size;
};

namespace {

void progress(SlUpdater* u, SlUpdaterProgressPhase phase, uint8_t percent) {
    if(u->progress_callback) u->progress_callback(phase, percent, u->progress_context);
}

// Leaves bootloader_state alone, so a stop before InstallSuccess makes the run report a failure.
void stop(SlUpdater* u) {
    ORVO_LOG_I(kTag, "Stopping event loop, state: %d", static_cast<int>(u->bootloader_state));
    orvo_event_loop_stop(u->loop);
}

void send_char(SlUpdater* u, char c) {
    const uint8_t byte = static_cast<uint8_t>(c);
    orvo_hal_serial_tx(u->serial, &byte, 1, OrvoWaitForever);
}

// Whether the received text holds `text`; it is then cleared.
bool take(SlUpdater* u, const char* text) {
    // The whole string is cleared, including anything after the match. A caller that needs the
    // text behind a prompt has to restore it.
    if(u->rx_string.find(text) == std::string::npos) return false;
    u->rx_string.clear();
    return true;
}

// Kermit's source of file data. Progress follows the file position, so it counts bytes read, not
// bytes acknowledged.
size_t file_read(void* context, uint8_t* buffer, size_t size) {
    auto* u = static_cast<SlUpdater*>(context);
    const size_t n = storage_file_read(u->file, buffer, size);
    // The added 1 avoids dividing by zero for an empty file and keeps the result below 100: at the
    // end of a 999-byte file it is 99900 / 1000 = 99.
    progress(u, SlUpdaterProgressPhaseUploading,
             static_cast<uint8_t>(storage_file_tell(u->file) * 100 / (u->file_size + 1)));
    return n;
}

size_t serial_send(void* context, const uint8_t* data, size_t size) {
    auto* u = static_cast<SlUpdater*>(context);
    ORVO_LOG_T(kTag, "Sending %d bytes", static_cast<int>(size));
    orvo_hal_serial_tx(u->serial, data, size, OrvoWaitForever);
    return size;
}

// Runs on the event loop after each batch of received bytes. Each state waits for one prompt; if
// it hasn't arrived in full, the state stays and the next batch tries again.
void handle_rx(SlUpdater* u) {
    const bool network = u->is_stack_image;
    switch(u->bootloader_state) {
    case Si917BootloaderStateInit:
        if(take(u, "Enter 'U'")) {
            send_char(u, 'U');
            ORVO_LOG_I(kTag, "Leader sent: %c", 'U');
            u->bootloader_state = Si917BootloaderStateBoot;
        }
        break;
    case Si917BootloaderStateBoot:
        if(u->bootloader_mode == Si917BootloaderModeProbe) {
            const size_t at = u->rx_string.find("BootLoader Version");
            const size_t cr = u->rx_string.rfind('\r');
            // Waits until a carriage return follows the version text, as the line may arrive in
            // pieces. With "BootLoader Version" at 2 and the last return at 24, the 22 characters
            // from 2 to 23 are copied.
            if(at == std::string::npos || cr == std::string::npos || cr < at) break;
            orvo_string_set_str(u->bootloader_version, u->rx_string.substr(at, cr - at).c_str());
            u->rx_string.clear();
            ORVO_LOG_I(kTag, "Probe success");
            // A probe ends in the same state as a finished install, so the common check below
            // stops the loop and inner_run returns Ok.
            u->bootloader_state = Si917BootloaderStateInstallSuccess;
        } else if(take(u, "Change UART Baud Rate\r\n")) {
            send_char(u, 'b');
            ORVO_LOG_I(kTag, "UART Baud Rate change request sent: %c", 'b');
            u->bootloader_state = Si917BootloaderStateChangeBaudRate;
        }
        break;
    case Si917BootloaderStateChangeBaudRate:
        if(take(u, "5 115200\r\n")) {
            const SlUpdaterBaudeRate* rate = sl_updater_baud_rate(u->baud_throttle);
            send_char(u, rate->choice[0]);
            ORVO_LOG_I(kTag, "UART Baud Rate speed request sent: %s", rate->choice);
            // The digit has to go out at the old speed, so the port changes only after it.
            orvo_hal_serial_set_baud_rate(u->serial, rate->baudrate);
            ORVO_LOG_I(kTag, "Reference baud set %ld", static_cast<long>(orvo_hal_serial_get_baud_rate(u->serial)));
            send_char(u, 'U');
            // 'U' is 0x55, a byte of alternating bits that suits speed detection. If detection
            // fails, this is only logged and the dialogue goes on.
            if(orvo_hal_serial_set_auto_baud_rate(u->serial, OrvoHalSerialAutoBaudRateMode0x55Frame, kAutoBaudTimeoutMs)) {
                ORVO_LOG_I(kTag, "Baud rate auto set %ld", static_cast<long>(orvo_hal_serial_get_baud_rate(u->serial)));
            } else {
                ORVO_LOG_E(kTag, "Baud rate auto set failed");
            }
            u->bootloader_state = Si917BootloaderStateChangeBaudRateNewLeader;
        }
        break;
    case Si917BootloaderStateChangeBaudRateNewLeader:
        // Sent again on each batch of received bytes until the confirmation is found.
        send_char(u, 'U');
        ORVO_LOG_D(kTag, "New Leader sent: %c", 'U');
        [[fallthrough]];
    case Si917BootloaderStateChangeBaudRateSuccess:
        if(take(u, "Baud Rate was updated successfully!")) {
            ORVO_LOG_I(kTag, "BL baud rate set to %ld", static_cast<long>(orvo_hal_serial_get_baud_rate(u->serial)));
            // The rest of the confirmation ("Enter Next Command") may have come with it
            u->rx_string = "Enter Next Command";
            // take() dropped whatever followed the confirmation, so the prompt was put back by
            // hand and the nested call answers it at once. If the real one arrives later, it stays
            // in rx_string, where later searches look past it.
            u->bootloader_state = Si917BootloaderStateSetImageType;
            handle_rx(u);
        }
        break;
    case Si917BootloaderStateSetImageType:
        if(take(u, "Enter Next Command")) {
            orvo_delay_ms(10);
            // The image kind decides the type, the slot and the prompts awaited: 'B' and slot '0'
            // for a stack image, '4' and slot '1' otherwise.
            const char type = network ? 'B' : '4';
            send_char(u, type);
            ORVO_LOG_I(kTag, "Image type set to: %c", type);
            u->bootloader_state = Si917BootloaderStateSetImageSlot;
        }
        break;
    case Si917BootloaderStateSetImageSlot:
        if(take(u, network ? "Enter Wireless Image No(0-f)" : "Enter M4 Image No(1-f)")) {
            const char slot = network ? '0' : '1';
            send_char(u, slot);
            ORVO_LOG_I(kTag, "Image slot set to: %c", slot);
            u->bootloader_state = Si917BootloaderStateKermitInit;
        }
        break;
    case Si917BootloaderStateKermitInit:
        if(take(u, network ? "Send NWP firmware(*.rps) " : "Send MCU firmware(*.rps)")) {
            ORVO_LOG_W(kTag, "Kermit init");
            u->bootloader_state = Si917BootloaderStateKermitSend;
            if(!kermit_start(u->kermit, kKermitTimeoutSeconds)) {
                ORVO_LOG_E(kTag, "Kermit error");
                stop(u);
            }
        }
        break;
    case Si917BootloaderStateKermitSend: {
        size_t fed = 0;
        // Stops at the byte that completes the transfer. What follows is boot loader text, not
        // Kermit data, and must stay for the next state.
        while(fed < u->rx_string.size() && !kermit_is_done(u->kermit)) {
            if(!kermit_feed_byte(u->kermit, static_cast<uint8_t>(u->rx_string[fed++]))) {
                ORVO_LOG_E(kTag, "Kermit error");
                u->rx_string.clear();
                return stop(u);
            }
        }
        u->rx_string.erase(0, fed);
        if(!kermit_is_done(u->kermit)) break;
        ORVO_LOG_I(kTag, "Kermit upload complete");
        // Must change before the nested call below, which would otherwise enter this case again
        // with the transfer still done, without end.
        u->bootloader_state = Si917BootloaderStateWaitInstall;
        progress(u, SlUpdaterProgressPhaseAwaitingInstall, 0);
        // The boot loader's result often comes in the same read as the last answer: no other
        // byte may follow to look at it
        return handle_rx(u);
    }
    case Si917BootloaderStateWaitInstall:
        if(take(u, "Upgradation Successful")) {
            ORVO_LOG_W(kTag, "Install success");
            u->bootloader_state = Si917BootloaderStateInstallSuccess;
        } else if(take(u, "Upgradation Failed")) {
            ORVO_LOG_E(kTag, "Install failed");
            u->bootloader_state = Si917BootloaderStateInstallFail;
        }
        break;
    default:
        ORVO_LOG_E(kTag, "Invalid state: %d", static_cast<int>(u->bootloader_state));
        return stop(u);
    }
    // Both results end the run; only the state tells them apart afterwards.
    if(u->bootloader_state == Si917BootloaderStateInstallSuccess ||
       u->bootloader_state == Si917BootloaderStateInstallFail) {
        stop(u);
    }
}

// Interrupt context: every byte into the stream buffer. A full buffer fails the run (the loop
// drains it in time on any sane boot loader), it never stops the system.
void rx_callback(OrvoHalSerialHandle* handle, OrvoHalSerialRxEvent event, void* context) {
    auto* u = static_cast<SlUpdater*>(context);
    if(!(event & OrvoHalSerialRxEventData)) return;
    while(orvo_hal_serial_rx_available(handle)) {
        const uint8_t byte = orvo_hal_serial_rx(handle);
        // The zero wait is needed because an interrupt can't block. A lost byte would leave a gap
        // in a prompt or packet, so it sets a flag that the loop acts on.
        if(orvo_stream_buffer_send(u->rx_stream, &byte, 1, 0) != 1) u->rx_overflow = true;
    }
}

void rx_stream_callback(OrvoEventLoopObject*, void* context) {
    auto* u = static_cast<SlUpdater*>(context);
    // Every wake-up starts the watchdog's time again
    if(!u->install_timeout_armed) orvo_event_loop_timer_restart(u->idle_timer);
    // The stream holds up to 512 bytes, so emptying a full one takes four reads of 128.
    char buffer[128];
    size_t n;
    while((n = orvo_stream_buffer_receive(u->rx_stream, buffer, sizeof(buffer), 0)) > 0) u->rx_string.append(buffer, n);
    // Checked before handle_rx so that data with a gap isn't parsed; exchange reads and clears the
    // flag in one step, as the interrupt may set it at any time.
    if(u->rx_overflow.exchange(false)) {
        ORVO_LOG_E(kTag, "Receive buffer overflow");
        return stop(u);
    }
    handle_rx(u);
}

void idle_timer_callback(void* context) {
    auto* u = static_cast<SlUpdater*>(context);
    // The first silence after the upload doesn't end the run: it starts the install timeout. With
    // 60 seconds set, the run ends 60 s after this point unless a result arrives; the next expiry
    // falls through to the stop.
    if(u->bootloader_state == Si917BootloaderStateWaitInstall && !u->install_timeout_armed) {
        u->install_timeout_armed = true;
        u->install_wait_start = orvo_get_tick();
        orvo_event_loop_timer_start(u->idle_timer, u->install_timeout_seconds * 1000u);
        ORVO_LOG_I(kTag, "Setting install timeout to %d seconds", u->install_timeout_seconds);
        return;
    }
    ORVO_LOG_W(kTag, "Watchdog expired");
    stop(u);
}

// Ticks throughout the loop's life but reports only once the install timeout is running.
void tick_callback(void* context) {
    auto* u = static_cast<SlUpdater*>(context);
    if(u->bootloader_state != Si917BootloaderStateWaitInstall || !u->install_timeout_armed) return;
    const uint32_t limit = u->install_timeout_seconds * 1000u;
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32.
    const uint32_t elapsed = orvo_get_tick() - u->install_wait_start;
    // With a 30-second timeout, 7500 elapsed gives 25. A zero timeout reports 100 instead of
    // dividing by zero.
    progress(u, SlUpdaterProgressPhaseAwaitingInstall,
             static_cast<uint8_t>(limit ? (elapsed >= limit ? 100 : uint64_t(elapsed) * 100 / limit) : 100));
}

// Common body of an update and a probe. It clears what the previous run left behind, borrows the
// serial port, runs the loop and gives everything back on both paths.
SlUpdaterStatus inner_run(SlUpdater* u, Si917BootloaderMode mode, uint8_t baud_throttle) {
    u->baud_throttle = baud_throttle > 5 ? 5 : baud_throttle;
    kermit_reset_state(u->kermit);
    u->rx_string.clear();
    u->rx_overflow = false;
    u->install_timeout_armed = false;
    orvo_stream_buffer_reset(u->rx_stream);
    orvo_event_loop_timer_start(u->idle_timer, kIdleTimeoutMs);
    u->bootloader_mode = mode;
    u->bootloader_state = Si917BootloaderStateInit;

    auto* log_storage = static_cast<LogStorage*>(orvo_record_open(RECORD_LOG_STORAGE));
    log_storage_suspend_remote(log_storage);
    u->serial = orvo_hal_serial_control_acquire(OrvoHalSerialIdUsart2);
    SlUpdaterStatus status = SlUpdaterStatusFailure;
    if(!u->serial) {
        ORVO_LOG_E(kTag, "Second serial port is in use");
    } else {
        orvo_hal_serial_init(u->serial, kLinkBaud);
        // Reception is set up before the reset call, so the boot loader's first output isn't
        // missed.
        orvo_hal_serial_set_rx_callback(u->serial, rx_callback, u);
        orvo_hal_serial_async_rx_start(u->serial, false);
        orvo_hal_power_reset_917(true);
        send_char(u, '\0');
        orvo_event_loop_run(u->loop);
        orvo_hal_power_reset_917(false);
        // Reception stops and the callback is removed before the port is released, so no interrupt
        // uses u for a port it no longer holds.
        orvo_hal_serial_async_rx_stop(u->serial);
        orvo_hal_serial_set_rx_callback(u->serial, nullptr, nullptr);
        orvo_hal_serial_control_release(u->serial);
        u->serial = nullptr;
        // A timeout, an overflow, a Kermit error and a failed install all leave another state and
        // so return Failure.
        if(u->bootloader_state == Si917BootloaderStateInstallSuccess) status = SlUpdaterStatusOk;
    }
    // Also reached when the port was busy, since the timer was started before the port was
    // requested.
    orvo_event_loop_timer_stop(u->idle_timer);
    log_storage_resume_remote(log_storage);
    orvo_record_close(RECORD_LOG_STORAGE);
    return status;
}

} // namespace

extern "C" {

// Values above 5 are clamped to the slowest rate: 200 gives 9600. The result points into a static
// table and must not be freed.
const SlUpdaterBaudeRate* sl_updater_baud_rate(uint8_t baud_throttle) {
    return &kRates[baud_throttle > 5 ? 5 : baud_throttle];
}

SlUpdater* sl_updater_alloc(void) {
    ORVO_LOG_I(kTag, "Starting");
    // The parentheses zero the plain members, so serial and the progress callback start as null.
    // Later checks rely on this.
    auto* u = new SlUpdater();
    u->loop = orvo_event_loop_alloc();
    u->rx_stream = orvo_stream_buffer_alloc(kRxBufferSize, 1);
    u->storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    u->file = storage_file_alloc(u->storage);
    // Static, so the table outlives this call.
    static const KermitIo kIo = {file_read, serial_send};
    u->kermit = kermit_alloc(&kIo, u);
    u->idle_timer = orvo_event_loop_timer_alloc(u->loop, idle_timer_callback, OrvoEventLoopTimerTypePeriodic, u);
    u->tick_timer = orvo_event_loop_timer_alloc(u->loop, tick_callback, OrvoEventLoopTimerTypePeriodic, u);
    orvo_event_loop_timer_start(u->tick_timer, kTickMs);
    orvo_event_loop_subscribe_stream_buffer(u->loop, u->rx_stream, OrvoEventLoopEventIn, rx_stream_callback, u);
    u->bootloader_state = Si917BootloaderStateInit;
    u->install_timeout_seconds = 1;
    return u;
}

void sl_updater_free(SlUpdater* u) {
    // Freeing during a run is a programming error: serial is still set then.
    orvo_check(u && !u->serial);
    // The subscription and both timers are removed before the stream buffer and the loop they use,
    // and the file before its storage record is closed.
    orvo_event_loop_unsubscribe(u->loop, reinterpret_cast<OrvoEventLoopObject*>(u->rx_stream));
    orvo_event_loop_timer_free(u->tick_timer);
    orvo_event_loop_timer_free(u->idle_timer);
    kermit_free(u->kermit);
    storage_file_free(u->file);
    orvo_record_close(RECORD_STORAGE);
    orvo_stream_buffer_free(u->rx_stream);
    orvo_event_loop_free(u->loop);
    delete u;
    ORVO_LOG_I(kTag, "Stopped");
}

// A null callback turns progress reports off. Otherwise it is called on the thread that runs the
// loop.
void sl_updater_set_progress_callback(SlUpdater* u, SlUpdaterProgressCallback callback, void* context) {
    u->progress_callback = callback;
    u->progress_context = context;
}

// Blocks until the install succeeds, fails or times out. The file stays open throughout because
// Kermit reads it piece by piece through file_read.
SlUpdaterStatus sl_updater_run(SlUpdater* u, const char* path, bool is_stack_image, uint8_t install_timeout_seconds,
                               uint8_t baud_throttle) {
    orvo_check(u && path);
    if(!storage_file_open(u->file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        ORVO_LOG_E(kTag, "Failed to open firmware file");
        storage_file_close(u->file);
        return SlUpdaterStatusFileNotFound;
    }
    u->file_size = storage_file_size(u->file);
    u->is_stack_image = is_stack_image;
    u->install_timeout_seconds = install_timeout_seconds;
    const SlUpdaterStatus status = inner_run(u, Si917BootloaderModeDefault, baud_throttle);
    storage_file_close(u->file);
    return status;
}

// Sends no firmware and opens no file. The version is written only when the probe succeeds;
// otherwise the caller's string keeps its content.
SlUpdaterStatus sl_update_probe(SlUpdater* u, uint8_t baud_throttle, OrvoString* version) {
    orvo_check(u && version);
    u->bootloader_version = version;
    const SlUpdaterStatus status = inner_run(u, Si917BootloaderModeProbe, baud_throttle);
    // The string belongs to the caller, so no pointer to it is kept after the run.
    u->bootloader_version = nullptr;
    return status;
}

} // extern "C"
