/*
 * Runs a device program as a child process and lets tests follow its console. Starting forks the
 * child with stdout and stderr on two pipes, and one reader thread per pipe appends what arrives
 * to a string under mutex_ and signals changed_. The wait and search methods look at those strings
 * under the same lock, so text that came before the call counts too. Ending goes through waitpid,
 * which fills exit_status_ once; the reader threads touch neither that nor pid_. As pid_ is never
 * reset, an object can start one child only.
 */
#include "sim_process.h"

#include <free_ports.h>
#include <temp_dir.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#ifndef QUILBEX_SIM_PROGRAM
#error "QUILBEX_SIM_PROGRAM must name the built quilbex-sim"
#endif

namespace quilbex_test {

SimProcess::SimProcess() = default;

// The order matters: the readers finish only at end of file, so the child is killed before the
// joins, and the folder goes last, when nothing writes to it any more. A folder given by the
// caller stays, so another SimProcess can start on it.
SimProcess::~SimProcess() {
    if(running()) {
        signal(SIGKILL);
        wait_exit(std::chrono::seconds(10));
    }
    if(stdout_reader_.joinable()) stdout_reader_.join();
    if(stderr_reader_.joinable()) stderr_reader_.join();
    if(owns_device_dir_ && !device_dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(device_dir_, ec);
    }
}

std::string SimProcess::program() {
    // QUILBEX_SIM_PROGRAM in the environment names another build of the program (benchmarks compare two).
    if(const char* other = std::getenv("QUILBEX_SIM_PROGRAM"); other && *other) return other;
    return QUILBEX_SIM_PROGRAM;
}

// Without the file or a match the offset stays 0 and the result is the host's time. The offset is
// kept in microseconds and may be negative or in exponent form: 2.5e6 gives 2500 ms.
int64_t SimProcess::device_clock_ms(const std::string& device_dir) {
    std::ifstream in(device_dir + "/rtc.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch m;
    int64_t offset_ms = 0;
    if(std::regex_search(text, m, std::regex("\"offset_us\"\\s*:\\s*(-?[0-9.eE+]+)"))) {
        offset_ms = static_cast<int64_t>(std::stod(m[1].str())) / 1000;
    }
    const auto wall =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    return wall.count() + offset_ms;
}

std::string SimProcess::make_temp_dir(const char* prefix) {
    std::string pattern = quilbex_test::temp_path((std::string(prefix) + "-XXXXXX").c_str());
    // mkdtemp replaces the six X characters in place, hence the writable string; failure is
    // reported as an empty path.
    if(!mkdtemp(pattern.data())) return "";
    return pattern;
}

uint32_t SimProcess::pick_port_offset() {
    const uint32_t offset =
        quilbex_test::free_port_offset({"127.0.0.1", "127.0.1.1", "127.0.2.1"}, {23, 80, 443, 1883, 8080});
    // The fallback lies between 10000 and 23999, for instance process id 30000 gives 12000. Even
    // port 8080 then maps to at most 32079, which fits in 16 bits.
    return offset ? offset : 10000 + static_cast<uint32_t>(getpid()) % 14000;
}

void SimProcess::mark_first_boot_done(const std::string& device_dir) {
    std::error_code ec;
    // A missing folder is left missing, so that the program itself gets to create it.
    if(!std::filesystem::is_directory(device_dir, ec)) return;
    const std::filesystem::path marker = std::filesystem::path(device_dir) / "card/ext/apps_data/power_on/done.txt";
    if(std::filesystem::exists(marker, ec)) return;
    std::filesystem::create_directories(marker.parent_path(), ec);
    std::ofstream{marker};
}

bool SimProcess::start() {
    return start(Options{});
}

bool SimProcess::start(const Options& options) {
    if(pid_ > 0) return false;
    if(options.device_dir.empty()) {
        device_dir_ = make_temp_dir("quilbex-device");
        if(device_dir_.empty()) return false;
        owns_device_dir_ = true;
    } else {
        device_dir_ = options.device_dir;
    }
    // Tests whether an offset was given, not its value, so an explicit 0 is kept.
    port_offset_ = options.port_offset ? *options.port_offset : pick_port_offset();
    if(options.pass_device && !options.first_boot) mark_first_boot_done(device_dir_);

    std::vector<std::string> args = {program()};
    if(options.pass_device) {
        args.push_back("--device");
        args.push_back(device_dir_);
    }
    if(options.pass_port_offset) {
        args.push_back("--port-offset");
        args.push_back(std::to_string(port_offset_));
    }
    // Extra arguments come last, after the --device and --port-offset pairs, so a test can repeat
    // an option with another value.
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());

    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the started program and of children of
    // other SimProcess objects; a stray write end there would hold back end of file. The copies
    // made by dup2 do not carry the flag.
    if(pipe2(out_pipe, O_CLOEXEC) != 0) return false;
    if(pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return false;
    }
    // Built before the fork, since a child forked from a threaded process should not allocate
    // memory. The pointers refer into args, which must not change until execv.
    std::vector<char*> argv;
    for(auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if(pid < 0) return false;
    if(pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        const int devnull = open("/dev/null", O_RDONLY);
        if(devnull >= 0) dup2(devnull, STDIN_FILENO);
        // A clean signal mask: the test runner's must not leak into the device.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv[0], argv.data());
        // A failed execv shows up as exit status 127, not as a false return from start.
        _exit(127);
    }
    // The parent has to drop its write ends, or the readers would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    pid_ = pid;
    // Set before the threads exist, because each of them counts it down when its pipe ends.
    open_streams_ = 2;
    stdout_reader_ = std::thread(&SimProcess::reader_loop, this, out_pipe[0], &stdout_);
    stderr_reader_ = std::thread(&SimProcess::reader_loop, this, err_pipe[0], &stderr_);
    return true;
}

// Owns fd and closes it. The read blocks outside the lock, so waiting tests can still look at the
// output.
void SimProcess::reader_loop(int fd, std::string* sink) {
    char buffer[4096];
    while(true) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        sink->append(buffer, static_cast<size_t>(n));
        changed_.notify_all();
    }
    close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    open_streams_--;
    changed_.notify_all();
}

// The result can serve as `from` in a later wait, which then skips this occurrence.
size_t SimProcess::find(const std::string& text, size_t from) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t pos = stdout_.find(text, from);
    return pos == std::string::npos ? pos : pos + text.size();
}

bool SimProcess::join_wifi(const std::string& ssid, const std::string& password, const std::string& security,
                           std::string* reply) {
    // Taken before the request, so that a "Connection success" from an earlier join does not
    // count.
    const size_t from = output().size();
    const std::string body = "{\"ssid\":\"" + ssid + "\",\"password\":\"" + password + "\",\"security\":\"" + security +
                             "\",\"ip_config\":{\"ip_method\":\"dhcp\"}}";
    const std::string body_file = make_temp_dir("quilbex-join-") + "/body.json";
    {
        std::ofstream out(body_file);
        out << body;
    }
    // The -s option keeps curl's own error text away, so a refused connection leaves the answer
    // empty and is tried again.
    const std::string cmd = "curl -s -m 70 -X POST --data-binary @" + body_file +
                            " http://127.0.2.1:" + std::to_string(host_port(80)) + "/api/wifi/connect 2>&1";
    // The web server may still be starting, and the Wi-Fi service comes up after the card: asked
    // again while nothing answers or the service is not there yet (503)
    std::string answer;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto not_yet = [&] { return answer.empty() || answer.find("WiFi service not available") != std::string::npos; };
    while(not_yet() && running() && std::chrono::steady_clock::now() < until) {
        answer.clear();
        if(FILE* p = popen(cmd.c_str(), "r")) {
            char buf[512];
            size_t n;
            while((n = fread(buf, 1, sizeof(buf), p)) > 0) answer.append(buf, n);
            pclose(p);
        }
        if(not_yet()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::filesystem::remove_all(std::filesystem::path(body_file).parent_path());
    if(reply) *reply = answer;
    return answer.find("\"result\":\"OK\"") != std::string::npos &&
           wait_for("Connection success", std::chrono::seconds(20), from);
}

bool SimProcess::wait_for(const std::string& text, std::chrono::milliseconds timeout, size_t from) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Closed pipes end the wait early; the second search then tells a match from an end or a
    // time-out.
    return changed_.wait_for(lock, timeout, [&] {
        return stdout_.find(text, from) != std::string::npos || open_streams_ == 0;
    }) && stdout_.find(text, from) != std::string::npos;
}

std::optional<std::string> SimProcess::wait_for_regex(const std::string& pattern, std::chrono::milliseconds timeout,
                                                      size_t from) {
    const std::regex re(pattern);
    std::optional<std::string> found;
    auto matched = [&] {
        // substr would throw for a start beyond the end.
        if(from >= stdout_.size()) return false;
        std::smatch m;
        const std::string tail = stdout_.substr(from);
        if(!std::regex_search(tail, m, re)) return false;
        found = m.str(0);
        return true;
    };
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return matched() || open_streams_ == 0; });
    if(!found) matched();
    return found;
}

size_t SimProcess::count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    // Counts without overlap: "aa" in "aaaa" gives 2. An empty text gives 0, as it would never
    // advance.
    for(size_t pos = stdout_.find(text); !text.empty() && pos != std::string::npos;
        pos = stdout_.find(text, pos + text.size()))
        n++;
    return n;
}

std::string SimProcess::output() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stdout_;
}

std::string SimProcess::error_output() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stderr_;
}

void SimProcess::signal(int signal_number) {
    // Once the child is reaped, the system may give its id to another process, so nothing is sent
    // then.
    if(pid_ > 0 && !exit_status_) kill(pid_, signal_number);
}

void SimProcess::reap_locked() {
    if(pid_ <= 0 || exit_status_) return;
    int status = 0;
    if(waitpid(pid_, &status, WNOHANG) == pid_) {
        // A child ended by SIGKILL (9) gives 137.
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
}

std::optional<int> SimProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while(true) {
        reap_locked();
        if(exit_status_ || pid_ <= 0) break;
        // Checked after the reaping, so a zero time-out still makes one attempt.
        if(std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The output of a process that has ended is complete once both pipes are closed.
    std::unique_lock<std::mutex> lock(mutex_);
    // Bounded, because a descendant of the child may still hold a pipe open.
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return open_streams_ == 0; });
    return exit_status_;
}

bool SimProcess::running() const {
    if(pid_ <= 0 || exit_status_) return false;
    // kill with signal 0 also succeeds for an ended child not yet reaped, so a zero-time wait_exit
    // decides, and records the status if it has ended.
    return kill(pid_, 0) == 0 && !const_cast<SimProcess*>(this)->wait_exit(std::chrono::milliseconds(0));
}

// Gives -1 if nothing was started or no status could be had; a child that has already been reaped
// just returns its stored status.
int SimProcess::stop(std::chrono::milliseconds timeout) {
    if(pid_ <= 0) return -1;
    if(!exit_status_) {
        signal(SIGTERM);
        if(!wait_exit(timeout)) {
            signal(SIGKILL);
            wait_exit(std::chrono::seconds(10));
        }
    }
    return exit_status_.value_or(-1);
}

} // namespace quilbex_test
