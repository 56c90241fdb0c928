// Cutting UTF-8 text at character boundaries.
#include "utf8_cut.h"

#include <core/check.h>

#include <cstring>

namespace {

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The longest UTF-8 sequence: a cut backs off at most this many bytes less one.
constexpr size_t kSequenceMax = 4;

} // namespace

extern "C" size_t utf8_cut_length(const char* text, size_t length, size_t max) {
    if(length <= max) return length;
    // The byte at the cut starts the first character left out; while it continues a sequence,
    // the sequence it belongs to goes too
    size_t cut = max;
    while(cut > 0 && max - cut < kSequenceMax - 1 && is_continuation(text[cut])) cut--;
    if(is_continuation(text[cut])) return max; // not UTF-8: a byte cut like any other
    return cut;
}

extern "C" void utf8_copy_cut(char* out, size_t out_size, const char* text) {
    orvo_check(out && out_size > 0);
    const size_t n = text ? utf8_cut_length(text, strlen(text), out_size - 1) : 0;
    if(n > 0) memmove(out, text, n);
    out[n] = '\0';
}

extern "C" void utf8_string_cut(OrvoString* string, size_t max) {
    orvo_check(string);
    const char* text = orvo_string_get_cstr(string);
    orvo_string_left(string, utf8_cut_length(text, orvo_string_size(string), max));
}
