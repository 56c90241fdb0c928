// Time service: keeps the real-time clock right over SNTP (after start-up, whenever Wi-Fi connects
// and on a repeating timer), owns the time settings and gives the local time of the chosen zone.
// Published as the record "time". (The header is not named time.h so that it cannot shadow libc's.)
#pragma once

#include <containers/pipe.h>
#include <core/string.h>
#include <datetime.h>
#include <utz.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_TIME "time"
#define TIME_SETTINGS_PATH "/data/settings.json"
#define TIME_SETTINGS_VERSION 1
#define TIME_DEFAULT_SERVER_ADDRESS "udp://time.quilbex.com:123"
#define TIME_DEFAULT_TIMEZONE "New York"
/** One synchronisation gives up after this long without an answer. */
#define TIME_UPDATE_TIMEOUT_MS 30000U
/** A server time more than this many days after the firmware's build date is refused. */
#define TIME_SANE_DAYS_AFTER_BUILD (365U * 30U)

typedef enum : uint8_t {
    TimeSettingTimeFormat24h = 0,
    TimeSettingTimeFormat12h = 1,
} TimeSettingTimeFormat;

typedef struct {
    bool is_enabled;
    char server_address[64];
    utz_zone_t timezone;
    int boot_delay; /**< seconds, 60..600 */
    int background_sync_interval; /**< seconds, 7200..172800 */
    int retry_sync_interval; /**< seconds, 300..3600 */
    TimeSettingTimeFormat time_format;
} TimeSettingsV1;

typedef TimeSettingsV1 TimeSettings;

typedef enum : uint8_t {
    TimeStatusBoot = 0,
    TimeStatusInSync = 1,
    TimeStatusRetry = 2,
} TimeStatus;

typedef struct OrvoState OrvoState;
typedef struct Time Time;

void time_get_settings(Time* time, TimeSettings* out);
/** Saves, then applies; false (nothing changed) when saving failed. */
bool time_set_settings(Time* time, const TimeSettings* settings);
LocalTime time_get_local_time(Time* time);
/** The clock's UTC time in milliseconds since 1970 (no service call). */
uint64_t time_get_timestamp_ms(void);
/** The observable settings: subscribers get every applied TimeSettings. */
OrvoState* time_get_settings_state(Time* time);
/** For tests and the status screens: Boot, InSync or Retry (read without the service). */
TimeStatus time_get_status(Time* time);

/** Whether a server time may set the clock: not before the build date, not absurdly far after. */
bool time_is_sane_server_time(int64_t timestamp_ms);

/** Service entry (thread "TimeSrv"). Never returns. */
int32_t time_srv(void* context);

/** The console commands "date [iso8601]" and "timezone [name]". */
void cli_command_date(PipeSide* pipe, OrvoString* args, void* context);
void cli_command_timezone(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
