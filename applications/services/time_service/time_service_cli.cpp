// The console commands "date" and "timezone".
#include "time_service.h"

#include <cli/args.h>
#include <core/record.h>
#include <orvo_hal_rtc.h>

#include <print/firmware_stdio.h>

namespace {

// Lets the console read or set the clock and the time zone. Both commands hold the time record
// open through a scoped object, which closes it on leaving the function. Zone changes and local
// time go through the time service, while a new date is written straight to the RTC.
class TimeRecord {
public:
    TimeRecord() : time_(static_cast<Time*>(orvo_record_open(RECORD_TIME))) {}
    ~TimeRecord() {
        orvo_record_close(RECORD_TIME);
    }
    Time* get() const {
        return time_;
    }

private:
    Time* time_;
};

// format must hold exactly one %s, which receives the formatted local time.
void print_local_time(Time* time, const char* format) {
    const LocalTime local = time_get_local_time(time);
    char text[DATETIME_TIMESTAMP_BUF_SIZE];
    datetime_format_timestamp(&local, text);
    printf(format, text);
}

} // namespace

extern "C" void cli_command_date(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)context;
    TimeRecord time;
    OrvoString* word = orvo_string_alloc();
    if(!args_read_string_and_trim(args, word)) {
        print_local_time(time.get(), "%s\r\n");
    } else {
        DateTime utc{};
        if(!datetime_parse_timestamp(orvo_string_get_cstr(word), &utc)) {
            printf("Invalid datetime format, use ISO 8601 timestamp\r\n");
        } else {
            // The parsed time carries no milliseconds, so they start at 0. The reply is read back
            // through the service and thus shows local time, not the UTC value just set.
            DateTimeMs dt{utc, 0};
            orvo_hal_rtc_set_datetime(&dt);
            print_local_time(time.get(), "New datetime is: %s\r\n");
        }
    }
    orvo_string_free(word);
}

extern "C" void cli_command_timezone(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)context;
    TimeRecord time;
    TimeSettings settings;
    // time_set_settings replaces the whole struct, so the current values are fetched first and
    // only timezone is changed.
    time_get_settings(time.get(), &settings);
    // Zone names hold spaces ("New York"): the whole argument text is the name
    OrvoString* name = orvo_string_alloc_set(args);
    orvo_string_trim(name, " \t\r\n");
    if(orvo_string_empty(name)) {
        printf("%s\r\n", settings.timezone.name);
    } else {
        utz_zone_t zone;
        if(utz_get_zone_by_name(orvo_string_get_cstr(name), &zone)) {
            settings.timezone = zone;
            if(time_set_settings(time.get(), &settings)) {
                printf("Timezone set OK, new timezone: %s\r\n", zone.name);
            } else {
                printf("Error saving timezone\r\n");
            }
        } else {
            printf("Invalid timezone. Possible values:\r\n");
            // A null argument yields the first name, and a null result ends the list.
            for(const char* z = utz_next_zone_name(nullptr); z; z = utz_next_zone_name(z)) printf("%s\r\n", z);
        }
    }
    orvo_string_free(name);
}
