// Tests: the "key    : value" lines that console commands print (power info and the like), and a
// wait for one of them to read a value.
#pragma once

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>

namespace quilbex_test {

/** The value of the property line `key` in `output`, or "<missing key>". */
inline std::string property_value(const std::string& output, const std::string& key) {
    const std::regex line("(^|\\n)" + std::regex_replace(key, std::regex("\\."), "\\.") + " *: ([^\\r\\n]*)");
    std::smatch m;
    return std::regex_search(output, m, line) ? m[2].str() : "<missing " + key + ">";
}

/** Runs `read` (a command's output) every 200 ms until its line `key` reads `expected`; false once
 * `limit` has passed. */
inline bool wait_property(const std::function<std::string()>& read, const std::string& key, const std::string& expected,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while(std::chrono::steady_clock::now() < deadline) {
        if(property_value(read(), key) == expected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

} // namespace quilbex_test
