// The libraries the firmware is built with. Reviewed by hand; the unit test compares the
// "linked_as" column with the built executable, so a library added to or dropped from the link
// must be added to or dropped from this table. A library loaded when first used is found by the
// jump the program holds for one of its functions.
#include "about.h"

#include <core/check.h>

namespace {

const AboutLibInfo about_libs_info[] = {
    {"Boost", "BSL-1.0", "https://www.boost.org", "sym:boost::"},
    {"c-ares", "MIT", "https://c-ares.org", "so:libcares.so"},
    {"cJSON", "MIT", "https://github.com/DaveGamble/cJSON", "so:libcjson.so"},
    {"GCC runtime", "GPLv3+ with GCC Runtime Library Exception", "https://gcc.gnu.org",
     "so?:libstdc++.so so?:libgcc_s.so sym:std::terminate"},
    {"GNU C Library", "LGPLv2.1+", "https://www.gnu.org/software/libc", "so:libc.so so:libm.so so?:ld-linux"},
    {"libmosquitto", "EPL-2.0 OR BSD-3-Clause", "https://mosquitto.org", "so?:libmosquitto.so sym:mosquitto_new"},
    {"libqrencode", "LGPLv2.1+", "https://fukuchi.org/works/qrencode", "so:libqrencode.so"},
    {"libspng", "BSD-2-Clause", "https://libspng.org", "so:libspng.so"},
    {"Nanopb", "Zlib", "https://jpa.kapsi.fi/nanopb", "sym:pb_encode"},
    {"SpiderMonkey (with ICU)", "MPL-2.0 (ICU: Unicode License)", "https://spidermonkey.dev",
     "so?:libmozjs-102.so sym:JS_NewContext"},
    {"OpenSSL", "Apache-2.0", "https://www.openssl.org", "so?:libssl.so so?:libcrypto.so sym:SSL_CTX_new"},
    {"zlib", "Zlib", "https://zlib.net", "so:libz.so"},
    {"DejaVu fonts", "Bitstream Vera", "https://dejavu-fonts.github.io", "asset:DEJAVU_FONTS"},
    {"X11 misc-fixed fonts", "Public domain", "https://www.x.org", "asset:X11_MISC_FONTS"},
};

} // namespace

extern "C" {

size_t about_get_libs_count(void) {
    return sizeof(about_libs_info) / sizeof(about_libs_info[0]);
}

const AboutLibInfo* about_get_lib_info(size_t index) {
    orvo_check(index < about_get_libs_count());
    return &about_libs_info[index];
}

} // extern "C"
