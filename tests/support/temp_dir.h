// Where tests put their files: under $TMPDIR, which the common test main points at a folder of the
// test process's own and removes when the process ends, so a run leaves nothing behind in /tmp.
#pragma once

#include <cstdlib>
#include <string>

namespace quilbex_test {

// "<TMPDIR or /tmp>/<name>", for mkdtemp or mkstemp (name ends in XXXXXX).
inline std::string temp_path(const char* name) {
    const char* base = std::getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/" + name;
}

} // namespace quilbex_test
