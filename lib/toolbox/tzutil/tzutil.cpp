#include "tzutil.h"

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>

#include <algorithm>
#include <cstring>

#define TAG "tzutil"

extern "C" {

bool tzutil_get_info_by_name(const char* name, const DateTime* dt, TzutilTzInfo* out) {
    orvo_check(name && dt && out);
    utz_zone_t zone;
    if(!utz_get_zone_by_name(name, &zone)) return false;
    utz_offset_t offset;
    const char* letters = utz_get_current_offset(&zone, dt, &offset);
    out->name = zone.name;
    out->abbr_formatter = zone.abrev_formatter;
    out->abbr_param = letters;
    out->offset = offset;
    return true;
}

TzutilTzInfoList tzutil_compile_zone_list(const DateTime* dt) {
    orvo_check(dt);
    TzutilTzInfoList list{};
    list.entries = static_cast<TzutilTzInfo*>(orvo_calloc(utz_num_zone_names, sizeof(TzutilTzInfo)));
    for(const char* name = utz_next_zone_name(nullptr); name && list.count < utz_num_zone_names;
        name = utz_next_zone_name(name)) {
        if(!tzutil_get_info_by_name(name, dt, &list.entries[list.count])) {
            ORVO_LOG_E(TAG, "Cannot get zone %s", name);
            orvo_crash("utz_get_zone_by_name");
        }
        list.count++;
    }
    std::sort(list.entries, list.entries + list.count, [](const TzutilTzInfo& a, const TzutilTzInfo& b) {
        const int by_offset = utz_offset_cmp(a.offset, b.offset);
        if(by_offset != 0) return by_offset < 0;
        return strcmp(a.name, b.name) < 0;
    });
    return list;
}

void tzutil_info_list_free(const TzutilTzInfoList* list) {
    orvo_check(list);
    orvo_free(list->entries);
}

void tzutil_get_abbr(const TzutilTzInfo* info, char* buf, size_t buf_size) {
    orvo_check(info && buf);
    if(buf_size == 0) return;
    const char* format = info->abbr_formatter ? info->abbr_formatter : "";
    const char* letters = info->abbr_param ? info->abbr_param : "";
    // The formatter comes with the zone but is not used as a printf format: only its "%s" is
    // replaced, so a stray conversion cannot read past the arguments.
    size_t out = 0;
    bool substituted = false;
    auto put = [&](char c) {
        if(out + 1 < buf_size) buf[out++] = c;
    };
    for(const char* p = format; *p; p++) {
        if(!substituted && p[0] == '%' && p[1] == 's') {
            for(const char* l = letters; *l; l++) put(*l);
            substituted = true;
            p++;
            continue;
        }
        put(*p);
    }
    buf[out] = '\0';
}

} // extern "C"
