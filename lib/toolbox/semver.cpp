/*
 * Parses, compares and prints three-part version numbers. Parsing and comparison walk the part
 * indexes from major to patch and reach the struct through the get and set helpers, which crash on
 * an index outside the three parts. The accepted text is strict: three decimal numbers separated
 * by dots, with nothing else around them.
 */
#include "semver.h"

#include <core/check.h>

#include <cinttypes>
#include <cstring>

bool semver_parse(SemVer* semver, const char* source) {
    orvo_check(semver);
    orvo_check(source);
    return semver_parse_with_length(semver, source, std::strlen(source));
}

// The source need not be terminated, since source_len bounds the reads. Parts are stored as they
// are parsed, so after a false result the earlier ones may already have changed.
bool semver_parse_with_length(SemVer* semver, const char* source, size_t source_len) {
    orvo_check(semver);
    orvo_check(source);
    if(source_len == 0) return false;
    size_t pos = 0;
    for(unsigned part = 0; part < SemVerPartIdxMax; part++) {
        if(part > 0) {
            if(pos >= source_len || source[pos] != '.') return false;
            pos++;
        }
        size_t digits = 0;
        uint64_t value = 0;
        while(pos < source_len && source[pos] >= '0' && source[pos] <= '9') {
            // Ten digits are enough for 4294967295 and cannot overflow uint64_t, so the range
            // check after the loop sees the true number. Leading zeros count as digits: 01 is
            // accepted as 1.
            if(++digits > 10) return false;
            value = value * 10 + static_cast<uint64_t>(source[pos] - '0');
            pos++;
        }
        if(digits == 0 || value > UINT32_MAX) return false;
        semver_set_part_value(semver, static_cast<SemVerPartIdx>(part), static_cast<uint32_t>(value));
    }
    return pos == source_len;
}

// The first differing part decides: 1.10.0 is newer than 1.9.5 because 10 > 9, and patch is not
// looked at.
SemVerOrdering semver_compare(const SemVer* a, const SemVer* b) {
    orvo_check(a);
    orvo_check(b);
    for(unsigned part = 0; part < SemVerPartIdxMax; part++) {
        uint32_t va = semver_get_part_value(a, static_cast<SemVerPartIdx>(part));
        uint32_t vb = semver_get_part_value(b, static_cast<SemVerPartIdx>(part));
        if(va > vb) return SemVerOrderingNewer;
        if(va < vb) return SemVerOrderingOlder;
    }
    return SemVerOrderingEqual;
}

void semver_to_string(const SemVer* semver, OrvoString* out_string) {
    orvo_check(semver);
    orvo_check(out_string);
    orvo_string_printf(out_string, "%" PRIu32 ".%" PRIu32 ".%" PRIu32, semver->major, semver->minor, semver->patch);
}

uint32_t semver_get_part_value(const SemVer* semver, SemVerPartIdx idx) {
    orvo_check(semver);
    switch(idx) {
    case SemVerPartIdxMajor:
        return semver->major;
    case SemVerPartIdxMinor:
        return semver->minor;
    case SemVerPartIdxPatch:
        return semver->patch;
    default:
        orvo_crash("semver part index out of range");
    }
}

void semver_set_part_value(SemVer* semver, SemVerPartIdx idx, uint32_t value) {
    orvo_check(semver);
    switch(idx) {
    case SemVerPartIdxMajor:
        semver->major = value;
        break;
    case SemVerPartIdxMinor:
        semver->minor = value;
        break;
    case SemVerPartIdxPatch:
        semver->patch = value;
        break;
    default:
        orvo_crash("semver part index out of range");
    }
}
