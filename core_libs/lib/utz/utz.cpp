#include "utz.h"
#include "utz_zones_internal.h"

#include <core/check.h>

#include <cstring>
#include <mutex>

static_assert(sizeof(uzone_packed_t) == 6, "zone definitions are 6 bytes");
static_assert(sizeof(utz_rule_packed_t) == 6, "rules are 6 bytes");

const char* const utz_letters[5] = {"", "S", "D", "GMT", "BST"};

namespace {

constexpr uint8_t kDaysPerMonth[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

constexpr uint8_t kShortYearNoEnd = 255;
constexpr int kCacheRules = 5;

uint8_t days_in_month(uint16_t year, uint8_t month) {
    return kDaysPerMonth[utz_is_leap_year(year) ? 1 : 0][month - 1];
}

bool date_is_valid(uint16_t year, uint8_t month, uint8_t day) {
    return year >= 2000 && year <= 2255 && month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

int offset_total_minutes(utz_offset_t offset) {
    return offset.hours * 60 + offset.minutes;
}

utz_offset_t offset_from_total_minutes(int total) {
    int hours = total / 60;
    int minutes = total % 60;
    if(minutes < 0) {
        minutes += 60;
        hours -= 1;
    }
    return utz_offset_t{static_cast<uint8_t>(minutes), static_cast<int8_t>(hours)};
}

void date_step_forward(utz_datetime_t* dt) {
    const uint8_t month = (dt->month >= 1 && dt->month <= 12) ? dt->month : 12;
    if(dt->dayofmonth >= days_in_month(dt->year, month)) {
        dt->dayofmonth = 1;
        if(dt->month >= 12) {
            dt->month = 1;
            dt->year++;
        } else {
            dt->month++;
        }
    } else {
        dt->dayofmonth++;
    }
}

void date_step_back(utz_datetime_t* dt) {
    if(dt->dayofmonth <= 1) {
        if(dt->month <= 1) {
            dt->month = 12;
            dt->year--;
        } else if(dt->month > 12) {
            dt->month = 12;
        } else {
            dt->month--;
        }
        dt->dayofmonth = days_in_month(dt->year, dt->month);
    } else {
        dt->dayofmonth--;
    }
}

// The day of the month on which a packed rule takes effect in a year.
uint8_t rule_day(const utz_rule_packed_t& rule, uint16_t year) {
    const uint8_t month = rule.in_month;
    if(month < 1 || month > 12) return 1;
    const uint8_t length = days_in_month(year, month);
    if(rule.on_dayofweek == 0) {
        return rule.on_dayofmonth < 1 ? 1 : (rule.on_dayofmonth > length ? length : rule.on_dayofmonth);
    }
    const uint8_t wanted = rule.on_dayofweek > 7 ? 7 : rule.on_dayofweek;
    if(rule.on_dayofmonth == 0) {
        // The last such weekday of the month.
        const uint8_t last_dow = utz_dayofweek(year, month, length);
        return static_cast<uint8_t>(length - (last_dow - wanted + 7) % 7);
    }
    // The first such weekday on or after the day.
    const uint8_t start = rule.on_dayofmonth > length ? length : rule.on_dayofmonth;
    const uint8_t start_dow = utz_dayofweek(year, month, start);
    const uint8_t day = static_cast<uint8_t>(start + (wanted - start_dow + 7) % 7);
    return day > length ? length : day;
}

const char* rule_letters(const utz_rule_packed_t& rule) {
    return rule.letter < 5 ? utz_letters[rule.letter] : utz_letters[0];
}

void unpack_rule(const utz_rule_packed_t& packed, uint16_t year, utz_rule_t* out) {
    *out = utz_rule_t{};
    const uint8_t day = rule_day(packed, year);
    const uint8_t month = (packed.in_month >= 1 && packed.in_month <= 12) ? packed.in_month : 1;
    out->datetime.date = utz_date_init(year, month, day);
    out->datetime.hour = packed.at_hours;
    out->datetime.minute = static_cast<uint8_t>(15 * packed.at_inc_minutes);
    out->datetime.second = 0;
    out->is_local_time = packed.at_is_local_time;
    out->letters = rule_letters(packed);
    out->offset_hours = packed.offset_hours;
}

// Rules of one zone unpacked for one year: entry 0 is the rule in force on 1 January, entries 1
// to 4 the rules that take effect during the year, in table order. Shared by every caller and
// guarded by its lock.
struct RuleCache {
    std::mutex lock;
    const uzone_packed_t* zone = nullptr;
    uint16_t year = 0;
    utz_rule_t rules[kCacheRules] = {};
};

RuleCache& rule_cache() {
    static RuleCache cache;
    return cache;
}

// Whether a rule applies to a year. The tables hold short years (year - 2000); years before 2000
// and after 2254 are evaluated with the rules of the nearest year the tables can express.
bool rule_applies(const utz_rule_packed_t& rule, uint16_t year) {
    int short_year = static_cast<int>(year) - 2000;
    if(short_year < 0) short_year = 0;
    if(short_year > 254) short_year = 254;
    return rule.from_year <= short_year && (rule.to_year == kShortYearNoEnd || short_year <= rule.to_year);
}

void rebuild_cache(RuleCache& cache, const utz_zone_t* zone, uint16_t year) {
    for(auto& entry : cache.rules) entry = utz_rule_t{};
    const utz_rule_packed_t* candidate = zone->rules_len ? &zone->rules[0] : nullptr;
    int next = 1;
    for(uint8_t i = 0; i < zone->rules_len; i++) {
        const utz_rule_packed_t& rule = zone->rules[i];
        if(!rule_applies(rule, year)) continue;
        if(next < kCacheRules) {
            unpack_rule(rule, year, &cache.rules[next]);
            next++;
        }
        if(rule.in_month > candidate->in_month) candidate = &rule;
    }
    if(candidate) {
        unpack_rule(*candidate, year, &cache.rules[0]);
        cache.rules[0].datetime.date = utz_date_init(year, 1, 1);
        cache.rules[0].datetime.time = utz_time_t{0, 0, 0};
    }
    cache.zone = zone->src;
    cache.year = year;
}

} // namespace

extern "C" {

utz_dayofweek_t utz_dayofweek(uint16_t y, uint8_t m, uint8_t d) {
    static const int kMonthTable[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if(m < 1 || m > 12) return static_cast<utz_dayofweek_t>(0);
    const int a = (m < 3) ? static_cast<int>(y) - 1 : static_cast<int>(y);
    // a / 400 in full: a fixed 5 would be wrong for January and February 2000 (a = 1999).
    const int r = (d + a + a / 4 - a / 100 + a / 400 + kMonthTable[m - 1]) % 7;
    return static_cast<utz_dayofweek_t>(r == 0 ? UTZ_SUNDAY : r);
}

bool utz_dayofweek_checked(uint16_t y, uint8_t m, uint8_t d, utz_dayofweek_t* dow_out) {
    orvo_check(dow_out);
    if(!date_is_valid(y, m, d)) return false;
    *dow_out = utz_dayofweek(y, m, d);
    return true;
}

bool utz_is_leap_year(uint16_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

utz_date_t utz_date_init(uint16_t year, uint8_t month, uint8_t day) {
    return utz_date_t{year, month, day, static_cast<uint8_t>(utz_dayofweek(year, month, day))};
}

bool utz_date_init_checked(uint16_t year, uint8_t month, uint8_t day, utz_date_t* date_out) {
    orvo_check(date_out);
    if(!date_is_valid(year, month, day)) return false;
    *date_out = utz_date_init(year, month, day);
    return true;
}

bool utz_time_init_checked(uint8_t hour, uint8_t minute, uint8_t second, utz_time_t* time_out) {
    orvo_check(time_out);
    if(hour >= 24 || minute >= 60 || second >= 60) return false;
    *time_out = utz_time_t{hour, minute, second};
    return true;
}

utz_offset_t utz_offset_init(bool negative, uint8_t hours, uint8_t minutes) {
    const int total = hours * 60 + minutes;
    return offset_from_total_minutes(negative ? -total : total);
}

utz_offset_t utz_offset_neg(utz_offset_t offset) {
    return offset_from_total_minutes(-offset_total_minutes(offset));
}

int utz_offset_cmp(utz_offset_t a, utz_offset_t b) {
    if(a.hours != b.hours) return a.hours < b.hours ? -1 : 1;
    if(a.minutes != b.minutes) return a.minutes < b.minutes ? -1 : 1;
    return 0;
}

int utz_udatetime_cmp(const utz_datetime_t* a, const utz_datetime_t* b) {
    orvo_check(a && b);
    const int fields_a[6] = {a->year, a->month, a->dayofmonth, a->hour, a->minute, a->second};
    const int fields_b[6] = {b->year, b->month, b->dayofmonth, b->hour, b->minute, b->second};
    for(int i = 0; i < 6; i++) {
        if(fields_a[i] != fields_b[i]) return fields_a[i] < fields_b[i] ? -1 : 1;
    }
    return 0;
}

utz_datetime_t utz_udatetime_add(const utz_datetime_t* dt, utz_offset_t offset) {
    orvo_check(dt);
    utz_datetime_t result = *dt;
    int minutes = dt->minute + offset.minutes;
    int hours = dt->hour + offset.hours;
    if(minutes >= 60) {
        minutes -= 60;
        hours += 1;
    }
    // Offsets may exceed a day in principle; move as many days as needed.
    int days = 0;
    while(hours > 23) {
        hours -= 24;
        days++;
    }
    while(hours < 0) {
        hours += 24;
        days--;
    }
    if(days != 0) {
        for(; days > 0; days--) date_step_forward(&result);
        for(; days < 0; days++) date_step_back(&result);
        result.dayofweek = static_cast<uint8_t>(utz_dayofweek(result.year, result.month, result.dayofmonth));
    }
    result.hour = static_cast<uint8_t>(hours);
    result.minute = static_cast<uint8_t>(minutes);
    return result;
}

utz_datetime_t utz_udatetime_sub(const utz_datetime_t* dt, utz_offset_t offset) {
    return utz_udatetime_add(dt, utz_offset_neg(offset));
}

bool utz_get_zone_by_name(const char* name, utz_zone_t* zone_out) {
    orvo_check(name && zone_out);
    if(name[0] == '\0') return false;
    const char* entry = reinterpret_cast<const char*>(utz_zone_names);
    while(entry[0] != '\0') {
        const size_t length = strlen(entry);
        if(strcmp(entry, name) == 0) {
            const uint8_t index = static_cast<uint8_t>(entry[length + 1]);
            orvo_check(index < utz_num_zone_defns);
            const uzone_packed_t* defn = &utz_zone_defns[index];
            int hours = defn->offset_inc_minutes / 4;
            int minutes = (defn->offset_inc_minutes % 4) * 15;
            if(minutes < 0) {
                minutes += 60;
                hours -= 1;
            }
            const uint16_t abrev = static_cast<uint16_t>(defn->abrev_formatter[0] | (defn->abrev_formatter[1] << 8));
            orvo_check(abrev < utz_zone_abrevs_size);
            orvo_check(defn->rules_len == 0 || defn->rules_idx + defn->rules_len <= utz_num_zone_rules);
            zone_out->name = entry;
            zone_out->offset = utz_offset_t{static_cast<uint8_t>(minutes), static_cast<int8_t>(hours)};
            zone_out->rules = &utz_zone_rules[defn->rules_idx];
            zone_out->rules_len = defn->rules_len;
            zone_out->abrev_formatter = &utz_zone_abrevs[abrev];
            zone_out->src = defn;
            return true;
        }
        entry += length + 2;
    }
    return false;
}

const char* utz_next_zone_name(const char* prev) {
    const char* first = reinterpret_cast<const char*>(utz_zone_names);
    if(prev == nullptr) return first[0] ? first : nullptr;
    const char* entry = first;
    while(entry[0] != '\0') {
        const size_t length = strlen(entry);
        const char* following = entry + length + 2;
        if(entry == prev || strcmp(entry, prev) == 0) {
            return following[0] ? following : nullptr;
        }
        entry = following;
    }
    return nullptr;
}

const char* utz_get_current_offset(const utz_zone_t* zone, const utz_datetime_t* datetime, utz_offset_t* offset) {
    orvo_check(zone && datetime && offset);
    *offset = zone->offset;
    if(zone->rules_len == 0 || zone->rules == nullptr) return utz_letters[0];

    RuleCache& cache = rule_cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    if(cache.zone != zone->src || cache.year != datetime->year || cache.rules[0].letters == nullptr) {
        rebuild_cache(cache, zone, datetime->year);
    }

    const utz_datetime_t local = utz_udatetime_add(datetime, zone->offset);
    int active = kCacheRules - 1;
    for(int i = 1; i < kCacheRules; i++) {
        const utz_rule_t& rule = cache.rules[i];
        if(rule.letters == nullptr) {
            active = i - 1;
            break;
        }
        const utz_datetime_t* checked = rule.is_local_time ? &local : datetime;
        if(utz_udatetime_cmp(&rule.datetime, checked) > 0) {
            active = i - 1;
            break;
        }
    }
    const utz_rule_t& rule = cache.rules[active];
    offset->hours = static_cast<int8_t>(offset->hours + rule.offset_hours);
    // The letters point into the constant letters table, so they stay valid after the lock.
    return rule.letters;
}

} // extern "C"
