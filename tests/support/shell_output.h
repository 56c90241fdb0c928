// A host command's output for tests that drive host tools (bundle builders, tar). Private to tests.
#pragma once

#include <cstdio>
#include <string>

namespace quilbex_test {

/** Runs `command` in a shell; its standard output without the trailing line ends. */
inline std::string shell_output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if(!p) return out;
    char buf[256];
    while(fgets(buf, sizeof(buf), p)) out += buf;
    pclose(p);
    while(!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

} // namespace quilbex_test
