// Benchmark helper: CPU time of a process's host threads, read from /proc.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace bench {

inline std::string read_first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// CPU time of one thread in nanoseconds: the scheduler's own sum where the kernel reports it, else
// the clock ticks of user and system time.
inline uint64_t thread_cpu_ns(const std::string& task_dir) {
    std::ifstream sched(task_dir + "/sched");
    std::string line;
    while(std::getline(sched, line)) {
        if(line.rfind("se.sum_exec_runtime", 0) != 0) continue;
        const size_t colon = line.find(':');
        if(colon == std::string::npos) break;
        return static_cast<uint64_t>(std::stod(line.substr(colon + 1)) * 1e6); // milliseconds
    }
    const std::string stat = read_first_line(task_dir + "/stat");
    const size_t close = stat.rfind(')');
    if(close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    uint64_t utime = 0, stime = 0;
    for(int i = 3; fields >> field; i++) {
        if(i == 14) utime = std::stoull(field);
        if(i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    static const long ticks = sysconf(_SC_CLK_TCK);
    return (utime + stime) * 1000000000ull / static_cast<uint64_t>(ticks);
}

// CPU time per thread id, with the thread's name.
inline std::map<std::string, std::pair<std::string, uint64_t>> sample(pid_t pid) {
    std::map<std::string, std::pair<std::string, uint64_t>> out;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(base.c_str());
    if(!dir) return out;
    while(dirent* e = readdir(dir)) {
        if(e->d_name[0] == '.') continue;
        const std::string task = base + "/" + e->d_name;
        out[e->d_name] = {read_first_line(task + "/comm"), thread_cpu_ns(task)};
    }
    closedir(dir);
    return out;
}

/** CPU time used between two samples, summed per thread name. */
inline std::map<std::string, uint64_t> used_by_name(const std::map<std::string, std::pair<std::string, uint64_t>>& before,
                                                    const std::map<std::string, std::pair<std::string, uint64_t>>& after) {
    std::map<std::string, uint64_t> by_name;
    for(const auto& [tid, now] : after) {
        const auto it = before.find(tid);
        by_name[now.first] += now.second - (it == before.end() ? 0 : std::min(it->second.second, now.second));
    }
    return by_name;
}

} // namespace bench
