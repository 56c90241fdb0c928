#include "sim_console.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

// How long a tail without a line end may wait for the rest of its line.
constexpr auto kTailDelay = std::chrono::milliseconds(1);

struct Console {
    std::mutex lock;
    std::condition_variable tail_waiting;
    std::string held;
    std::atomic<int> fd{STDOUT_FILENO};
    bool tail_writer_started = false;
    bool tail_writer_idle = false; // waiting for a tail (not yet in its delay)
};

Console& console() {
    // Never destroyed: threads may still write while the process ends
    static Console* c = new Console();
    return *c;
}

void write_all(int fd, const char* data, size_t size) {
    while(size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if(n < 0) {
            if(errno == EINTR) continue;
            return; // a console that went away: the bytes are dropped, the device goes on
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Under the lock: writes the held bytes up to `count`.
void write_held_locked(Console& c, size_t count) {
    write_all(c.fd.load(), c.held.data(), count);
    c.held.erase(0, count);
}

void tail_writer() {
    pthread_setname_np(pthread_self(), "ConsoleTail");
    Console& c = console();
    std::unique_lock<std::mutex> lk(c.lock);
    for(;;) {
        c.tail_writer_idle = true;
        c.tail_waiting.wait(lk, [&] { return !c.held.empty(); });
        c.tail_writer_idle = false;
        // The rest of the line usually follows at once and takes the tail along with it
        c.tail_waiting.wait_for(lk, kTailDelay, [&] { return c.held.empty(); });
        if(!c.held.empty()) write_held_locked(c, c.held.size());
    }
}

} // namespace

extern "C" {

void sim_console_set_fd(int fd) {
    sim_console_flush();
    console().fd = fd;
}

void sim_console_write(const uint8_t* data, size_t size) {
    if(size == 0) return;
    Console& c = console();
    std::lock_guard<std::mutex> g(c.lock);
    // Only the new bytes can end a line (the serial console brings them one at a time)
    const void* last_end = memrchr(data, '\n', size);
    c.held.append(reinterpret_cast<const char*>(data), size);
    if(last_end) {
        const size_t in_new = static_cast<size_t>(static_cast<const uint8_t*>(last_end) - data);
        write_held_locked(c, c.held.size() - size + in_new + 1);
    }
    if(c.held.empty()) return;
    if(!c.tail_writer_started) {
        c.tail_writer_started = true;
        std::thread(tail_writer).detach();
    }
    if(c.tail_writer_idle) c.tail_waiting.notify_one();
}

void sim_console_flush(void) {
    Console& c = console();
    std::unique_lock<std::mutex> lk(c.lock, std::try_to_lock);
    if(!lk.owns_lock() || c.held.empty()) return;
    write_held_locked(c, c.held.size());
    c.tail_waiting.notify_one();
}

} // extern "C"
