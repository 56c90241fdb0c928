// Helpers shared by the toolbox tests.
#pragma once

#include <core/string.h>

#include <memory>
#include <string>

namespace toolbox_test {

struct StringDeleter {
    void operator()(OrvoString* s) const {
        orvo_string_free(s);
    }
};
using StringPtr = std::unique_ptr<OrvoString, StringDeleter>;

inline StringPtr make_string(const char* text = "") {
    return StringPtr(orvo_string_alloc_set_str(text));
}

inline std::string str(const OrvoString* s) {
    return orvo_string_get_cstr(s);
}

} // namespace toolbox_test

// A call that must stop the system (the crash report goes to the console).
#define EXPECT_CRASH(statement) EXPECT_DEATH(statement, "")
