// Board model: the device folder, persistence, factory provisioning, reset and power-off.
#include "sim_board.h"
#include "sim_console.h"
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <core/sim_clock.h>
#include <core/sim_kernel.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim_internal.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace sim {

Board& board() {
    static Board* instance = new Board(); // never destroyed: interrupts may run during exit
    return *instance;
}

namespace {

SimBoardResetHook g_reset_hook = nullptr;
std::atomic<SimBoardConsoleSink> g_console_sink{nullptr};
std::atomic<SimBoardPowerOffHook> g_power_off_hook{nullptr};
std::atomic<SimBoardSettleHook> g_settle_hooks[SimBoardSettleCount] = {};

void settle() {
    for(auto& slot : g_settle_hooks) {
        if(const SimBoardSettleHook hook = slot.load()) hook();
    }
}

// argv for the re-exec, prepared in advance so the signal handler only calls execv
std::vector<char*> g_exec_argv;

int64_t g_wall_at_start_us = 0;
uint64_t g_clock_at_start_us = 0;
bool g_wall_taken = false;

void take_wall_reference() {
    if(g_wall_taken) return;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    g_wall_at_start_us = (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
    g_clock_at_start_us = sim_clock_now_us();
    g_wall_taken = true;
}

void random_bytes(uint8_t* out, size_t len) {
    size_t got = 0;
    while(got < len) {
        ssize_t n = getrandom(out + got, len - got, 0);
        if(n > 0) got += (size_t)n;
    }
}

std::string path_of(const Board& b, const char* name) {
    return b.device_dir + "/" + name;
}

bool mkdirs(const std::string& dir) {
    std::string cur;
    for(size_t i = 0; i <= dir.size(); i++) {
        if(i == dir.size() || dir[i] == '/') {
            if(!cur.empty() && ::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
        if(i < dir.size()) cur += dir[i];
    }
    return true;
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for(int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Flushes what stdio still holds, unless another thread is inside stdio right now (a crash or a
// reset may come at any moment; waiting for that thread could wait forever).
void flush_stdio() {
    sim_console_flush();
    for(FILE* f : {stdout, stderr}) {
        if(ftrylockfile(f) == 0) {
            fflush_unlocked(f);
            funlockfile(f);
        }
    }
}

// Set once a reset or an orderly power-off has begun: a second request (another SIGHUP, a reboot
// from another thread, a reset during the power-off) is folded into the one under way.
std::atomic<bool> g_resetting{false};

[[noreturn]] void wait_for_reset() {
    for(;;) pause();
}

[[noreturn]] void reexec_now() {
    if(g_resetting.exchange(true)) wait_for_reset();
    sim_kernel_begin_reset();
    // Nothing of the old image may survive: every descriptor above stderr is closed by the exec
    // (and whatever another thread opens meanwhile is closed by the new image at its start).
    if(syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        for(int fd = 3; fd < 4096; fd++) {
            int flags = fcntl(fd, F_GETFD);
            if(flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
    // The new image starts with no signal blocked but SIGHUP, which stays blocked until it has its
    // handler (a reset button pressed again meanwhile cannot kill it), and SIGINT and SIGTERM,
    // which the program blocks anyway for the thread that takes them: a power-off asked for while
    // it starts waits for that thread instead of ending the device unsaved.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGHUP);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    if(!g_exec_argv.empty()) execv("/proc/self/exe", g_exec_argv.data());
    // No image to run: the board stays off
    const char msg[] = "board: reset failed, powering off\n";
    ssize_t ignored = write(2, msg, sizeof(msg) - 1);
    (void)ignored;
    _exit(1);
}

void on_sighup(int) {
    // An external reset (the reset button): as a reboot does; one while a reset is under way is
    // part of it
    if(g_resetting.load()) return;
    if(g_reset_hook) {
        g_reset_hook();
        _exit(1);
    }
    reexec_now();
}

} // namespace

bool write_file_atomic(const std::string& path, const void* data, size_t size) {
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if(fd < 0) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while(done < size) {
        ssize_t n = ::write(fd, p + done, size - done);
        if(n < 0) {
            if(errno == EINTR) continue;
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        done += (size_t)n;
    }
    if(::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if(fd < 0) return false;
    uint8_t buf[4096];
    bool ok = true;
    for(;;) {
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if(n < 0 && errno == EINTR) continue;
        if(n < 0) ok = false; // a folder reads as EISDIR
        if(n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return ok;
}

bool path_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string hex_of(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for(size_t i = 0; i < size; i++) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
    return out;
}

bool info_commit(Board& b) {
    if(!b.open) return true;
    b.info_unsaved = !write_file_atomic(path_of(b, "otp.bin"), b.info.data(), b.info.size());
    if(b.info_unsaved) sim_board_notice("board: otp.bin cannot be written: %s", std::strerror(errno));
    return !b.info_unsaved;
}

void provision_info_block(Board& b) {
    // As the factory leaves a device: erased OTP with the device records programmed, the unique id
    // and the flash size of the chip, option bytes in their delivery state.
    b.info.fill(0xFF);
    uint8_t uid[12];
    random_bytes(uid, sizeof(uid));
    std::memcpy(&b.info[SIM_INFO_UID_OFFSET], uid, sizeof(uid));
    put16(&b.info[SIM_INFO_FLASH_SIZE_OFFSET], 2048); // KiB
    put32(&b.info[SIM_INFO_OPTION_OFFSET], 0x1FEFF8AAu); // PA15 pull-up still enabled

    uint32_t now_s = (uint32_t)(sim_board_wall_us() / 1000000);
    uint8_t* otp1 = &b.info[0x000];
    put16(otp1 + 0, 0x3713);
    otp1[2] = 1; // index
    otp1[3] = 1; // record version
    put32(otp1 + 4, now_s);
    uint8_t mac[6];
    random_bytes(mac, sizeof(mac));
    mac[0] = (uint8_t)((mac[0] & 0xFC) | 0x02); // locally administered, unicast
    std::memcpy(otp1 + 8, mac, 6);
    std::memcpy(otp1 + 14, "QUILBEX1", 8);
    otp1[22] = 1; // hardware version
    otp1[23] = 22; // target
    otp1[24] = 1; // body
    otp1[25] = 1; // connectivity

    uint8_t* otp2 = &b.info[0x080];
    put16(otp2 + 0, 0x3713);
    otp2[2] = 2;
    otp2[3] = 1;
    put32(otp2 + 4, now_s);
    otp2[8] = 1; // colour: white
    otp2[9] = 0; // region
}

} // namespace sim

using sim::board;

extern "C" void sim_board_init(const char* device_dir, int argc, char** argv) {
    auto& b = board();
    sim::take_wall_reference();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    b.device_dir = device_dir ? device_dir : "";
    while(b.device_dir.size() > 1 && b.device_dir.back() == '/') b.device_dir.pop_back();
    b.argv.clear();
    for(int i = 0; i < argc; i++) b.argv.emplace_back(argv[i]);
    sim::g_exec_argv.clear();
    for(auto& a : b.argv) sim::g_exec_argv.push_back(a.data());
    sim::g_exec_argv.push_back(nullptr);

    if(!b.device_dir.empty() && !sim::mkdirs(b.device_dir)) {
        std::fprintf(stderr, "board: cannot create device folder %s: %s\n", b.device_dir.c_str(), std::strerror(errno));
    }
    b.open = true;

    // Flash information block (OTP, ids, option word): provisioned on first start, and anew when
    // otp.bin cannot be used (kept aside first)
    std::vector<uint8_t> data;
    const std::string otp = sim::path_of(b, "otp.bin");
    b.info_unsaved = false;
    if(sim::read_file(otp, data) && data.size() == SIM_INFO_BLOCK_SIZE) {
        std::memcpy(b.info.data(), data.data(), SIM_INFO_BLOCK_SIZE);
    } else {
        const bool existed = sim::path_exists(otp);
        std::string old_uid = "unknown";
        if(data.size() == SIM_INFO_BLOCK_SIZE || data.size() >= SIM_INFO_UID_OFFSET + 12u) {
            old_uid = sim::hex_of(&data[SIM_INFO_UID_OFFSET], 12);
        }
        if(existed) sim_board_keep_aside(otp.c_str());
        sim::provision_info_block(b);
        sim::info_commit(b);
        if(existed) {
            sim_board_notice("board: otp.bin provisioned anew: unique id %s (was %s)",
                             sim::hex_of(&b.info[SIM_INFO_UID_OFFSET], 12).c_str(), old_uid.c_str());
        }
    }

    // Backup SRAM: whatever nvm.bin holds (zeros when the backup domain never had power); a file
    // that cannot be read or is not a whole image is kept aside
    b.bkpsram.fill(0);
    b.bkpsram_file_known = false;
    const std::string nvm = sim::path_of(b, "nvm.bin");
    if(sim::read_file(nvm, data) && data.size() == b.bkpsram.size()) {
        std::memcpy(b.bkpsram.data(), data.data(), b.bkpsram.size());
        b.bkpsram_file = b.bkpsram;
        b.bkpsram_file_known = true;
    } else if(sim::path_exists(nvm)) {
        sim_board_keep_aside(nvm.c_str());
    }

    sim::rtc_load(b);
    sim::regs_reset(b);

    struct sigaction sa {};
    sa.sa_handler = sim::on_sighup;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGHUP, &sa, nullptr);
    // A SIGHUP that came while the program started (blocked until now) asked for the reset that
    // this start is: it is folded into it.
    sigset_t hup;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    sigset_t pending;
    if(sigpending(&pending) == 0 && sigismember(&pending, SIGHUP)) {
        const timespec now{};
        sigtimedwait(&hup, nullptr, &now);
        sim_board_notice("board: reset requested while starting, folded into this start");
    }
    pthread_sigmask(SIG_UNBLOCK, &hup, nullptr);
}

extern "C" void sim_board_block_reset_signal(void) {
    // Every descriptor above stderr belongs to an image that is gone (or to whoever started this
    // program): none is used here, and a socket of the old image would hold its port.
    syscall(SYS_close_range, 3u, ~0u, 0u);
    sigset_t hup;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &hup, nullptr);
}

extern "C" void sim_board_set_console(SimBoardConsoleSink sink) {
    sim::g_console_sink = sink;
}

extern "C" void sim_board_notice(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof(line) - 1, format, args);
    va_end(args);
    if(n < 0) return;
    size_t size = std::min(static_cast<size_t>(n), sizeof(line) - 2);
    line[size++] = '\n';
    ssize_t ignored = ::write(STDERR_FILENO, line, size);
    (void)ignored;
    if(const SimBoardConsoleSink sink = sim::g_console_sink.load()) sink(line, size);
}

extern "C" bool sim_board_keep_aside(const char* path) {
    std::string bad = std::string(path) + ".bad";
    for(int i = 1; sim::path_exists(bad) && i < 100; i++) bad = std::string(path) + ".bad." + std::to_string(i);
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    const char* bad_name = std::strrchr(bad.c_str(), '/');
    bad_name = bad_name ? bad_name + 1 : bad.c_str();
    if(sim::path_exists(bad) || ::rename(path, bad.c_str()) != 0) {
        sim_board_notice("board: %s unreadable and cannot be kept aside: %s", name, std::strerror(errno));
        return false;
    }
    sim_board_notice("board: %s unreadable, kept as %s", name, bad_name);
    return true;
}

extern "C" const char* sim_board_device_dir(void) {
    return board().device_dir.c_str();
}

extern "C" bool sim_board_is_open(void) {
    return board().open;
}

extern "C" void sim_board_set_reset_hook(SimBoardResetHook hook) {
    sim::g_reset_hook = hook;
}

extern "C" void sim_board_set_settle_hook(SimBoardSettleSlot slot, SimBoardSettleHook hook) {
    if(slot < SimBoardSettleCount) sim::g_settle_hooks[slot] = hook;
}

extern "C" void sim_board_reset(void) {
    sim::settle();
    sim::flush_stdio();
    if(sim::g_reset_hook) {
        sim::g_reset_hook();
        _exit(1); // a reset hook must not return
    }
    sim::reexec_now();
}

extern "C" void sim_board_set_power_off_hook(SimBoardPowerOffHook hook) {
    sim::g_power_off_hook = hook;
}

// The process ends with _exit, which skips LeakSanitizer's check at exit: under AddressSanitizer
// the check runs here instead (a no-op unless detect_leaks=1), with every thread still in place, so
// that only memory nothing refers to any more is reported.
extern "C" bool sim_board_begin_power_off(void) {
    return !sim::g_resetting.exchange(true);
}

extern "C" void sim_board_power_off(int status) {
    sim::settle();
    if(const SimBoardPowerOffHook hook = sim::g_power_off_hook.exchange(nullptr)) hook();
#if defined(__SANITIZE_ADDRESS__)
    if(__lsan_do_recoverable_leak_check() != 0 && status == 0) status = SIM_BOARD_EXIT_LEAKS;
#endif
    sim::flush_stdio();
    _exit(status);
}

extern "C" uint64_t sim_board_now_us(void) {
    return sim_clock_now_us();
}

extern "C" int64_t sim_board_wall_us(void) {
    sim::take_wall_reference();
    return sim::g_wall_at_start_us + (int64_t)(sim_clock_now_us() - sim::g_clock_at_start_us);
}

extern "C" void sim_board_set_debugger_attached(bool attached) {
    sim_reg_modify(SIM_DCB_DHCSR, SIM_DCB_DHCSR_C_DEBUGEN, attached ? SIM_DCB_DHCSR_C_DEBUGEN : 0);
}

bool sim_board_run_sram_image(void);

extern "C" void sim_board_branch(uint32_t vector_table_address) {
    switch(vector_table_address) {
    case 0x08000000u:
        // The application image is this program
        sim_board_reset();
    case 0x0BF90000u: {
        const char msg[] = "board: system boot loader (DFU) started; no USB host here, the board stops\n";
        ssize_t ignored = write(2, msg, sizeof(msg) - 1);
        (void)ignored;
        sim_board_power_off(SIM_BOARD_EXIT_DFU);
    }
    case 0x20000000u:
        // An update stage loaded by the update boot path
        if(sim_board_run_sram_image()) return; // does not come back when it ran
        return;
    default:
        return; // nothing to run there
    }
}

extern "C" uint8_t* sim_bkpsram(void) {
    return board().bkpsram.data();
}

extern "C" void sim_bkpsram_commit(void) {
    auto& b = board();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    if(!b.open) return;
    // Snapshot word by word: other threads may be updating words atomically meanwhile; each of
    // them commits again after its own update
    std::array<uint32_t, SIM_BKPSRAM_SIZE / 4> words;
    const auto* src = reinterpret_cast<const uint32_t*>(b.bkpsram.data());
    for(size_t i = 0; i < words.size(); i++) words[i] = __atomic_load_n(&src[i], __ATOMIC_RELAXED);
    // A commit that changes nothing writes nothing: replacing the file costs the better part of a
    // millisecond, and the start commits the same bytes it has just read
    static_assert(sizeof(words) == sizeof(b.bkpsram_file));
    if(b.bkpsram_file_known && std::memcmp(words.data(), b.bkpsram_file.data(), sizeof(words)) == 0) return;
    b.bkpsram_file_known = sim::write_file_atomic(sim::path_of(b, "nvm.bin"), words.data(), sizeof(words));
    if(b.bkpsram_file_known) std::memcpy(b.bkpsram_file.data(), words.data(), sizeof(words));
}

extern "C" const uint8_t* sim_info_block_ptr(uint32_t address) {
    if(address < SIM_INFO_BLOCK_ADDRESS || address >= SIM_INFO_BLOCK_ADDRESS + SIM_INFO_BLOCK_SIZE) return nullptr;
    return board().info.data() + (address - SIM_INFO_BLOCK_ADDRESS);
}

extern "C" void sim_board_lose_backup_power(void) {
    auto& b = board();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    b.bkpsram.fill(0);
    b.bkpsram_file_known = false;
    ::unlink(sim::path_of(b, "nvm.bin").c_str());
    ::unlink(sim::path_of(b, "rtc.json").c_str());
    sim::rtc_load(b);
}
