// The "audio" module of the API: play a sound file, stop (answered once playback has really
// ended), and the volume.
#include "http_api_display_internal.h"
#include "http_api_device_modules_internal.h"
#include "http_api_paths_internal.h"

#include <audio.h>
#include <storage.h>

#include <core/log.h>
#include <core/record.h>

#include <cjson/cJSON.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

// Serves play and volume from a handler table given to the shared dispatcher. Starting a sound and
// reading or setting the volume are answered within the request, while a stop keeps the connection
// open and parks an AudioStopCtx in its ConnectionContext. The wake-up sent after the play-end
// event, the timer or the closing of the connection then finishes the wait through stop_end, which
// clears the context pointer, so a callback that comes later finds nothing to do.
#define TAG "HttpAudio"

namespace {

constexpr uint64_t kStopTimeoutMs = 30000;
// Four characters leave room for a leading zero, as in "0100", and keep std::stoi at 9999 or less,
// so it cannot overflow.
constexpr size_t kVolumeValueMax = 4;
constexpr const char* kUserAssets = "/ext/user_assets/";
constexpr const char* kStockSounds = "/ext/apps_assets/shared/sounds/";
constexpr const char* kVolumeChangeSound = "/ext/apps_assets/shared/sounds/volume_change.snd";

// A stop waiting for playback to end: the subscription wakes the connection from the audio
// thread; the timer, the wake-up and the close run in the server thread, and the first of them
// ends it.
struct AudioStopCtx {
    unsigned long conn_id = 0;
    uint64_t ticket = http_api_wakeup_ticket();
    OpenRecord<Audio> audio{RECORD_AUDIO};
    OrvoPubSubSubscription* subscription = nullptr;
    mg_timer* timer = nullptr;
};

// Releases what could still wake the connection and the connection's callbacks.
void stop_end(mg_connection* conn, AudioStopCtx* ctx) {
    ConnectionContext* cc = http_connection_context(conn);
    cc->on_wakeup = nullptr;
    cc->on_close = nullptr;
    cc->context = nullptr;
    if(ctx->timer) mg_timer_free(&web_srv_get_mgr()->timers, ctx->timer);
    // Unsubscribing has to come before the delete: ctx is what the subscription hands to
    // stop_audio_event, and its audio handle is needed to reach the pubsub.
    if(ctx->subscription) orvo_pubsub_unsubscribe(audio_get_pubsub(ctx->audio.get()), ctx->subscription);
    delete ctx;
}

// Audio thread: only wakes the connection.
void stop_audio_event(const void* message, void* context) {
    const auto* event = static_cast<const AudioEvent*>(message);
    if(event->type != AudioEventPlayEnd) return;
    const auto* ctx = static_cast<const AudioStopCtx*>(context);
    // The connection is named by its id, since its pointer belongs to the server thread; the bytes
    // of the ticket travel as the message.
    mg_wakeup(web_srv_get_mgr(), ctx->conn_id, &ctx->ticket, sizeof(ctx->ticket));
}

void stop_wakeup(mg_connection* conn, const void* data, size_t size) {
    auto* ctx = static_cast<AudioStopCtx*>(http_connection_context(conn)->context);
    // A null context means the wait is already over, and a different ticket belongs to some other
    // wait. Neither may be answered here.
    if(!ctx || !http_api_wakeup_is(data, size, ctx->ticket)) return;
    stop_end(conn, ctx);
    http_api_reply_ok(conn, true);
    conn->is_draining = 1;
}

void stop_close(mg_connection* conn) {
    auto* ctx = static_cast<AudioStopCtx*>(http_connection_context(conn)->context);
    // No reply is due on a closing connection, but the wait must still end: the timer holds a raw
    // pointer to this connection.
    if(ctx) stop_end(conn, ctx);
}

void stop_timeout(void* arg) {
    auto* conn = static_cast<mg_connection*>(arg);
    auto* ctx = static_cast<AudioStopCtx*>(http_connection_context(conn)->context);
    if(!ctx) return;
    ctx->timer = nullptr; // a one-shot timer is freed by the manager once it ran
    stop_end(conn, ctx);
    http_api_reply_error(conn, 503, "Audio stop timeout", true);
    conn->is_draining = 1;
}

void play_delete(mg_connection* conn) {
    auto* ctx = new AudioStopCtx();
    ctx->conn_id = conn->id;
    // Subscribed before audio_stop, so that an end reported during that call is not missed. The
    // wake-up it causes is handled in this same server thread, hence only after the callbacks
    // below are in place.
    ctx->subscription = orvo_pubsub_subscribe(audio_get_pubsub(ctx->audio.get()), stop_audio_event, ctx);
    if(!audio_stop(ctx->audio.get())) {
        orvo_pubsub_unsubscribe(audio_get_pubsub(ctx->audio.get()), ctx->subscription);
        delete ctx;
        http_api_reply_error(conn, 410, "No audio is playing");
        return;
    }
    ConnectionContext* cc = http_connection_context(conn);
    cc->on_wakeup = stop_wakeup;
    cc->on_close = stop_close;
    cc->context = ctx;
    ctx->timer = mg_timer_add(web_srv_get_mgr(), kStopTimeoutMs, MG_TIMER_ONCE, stop_timeout, conn);
}

void play_post(mg_connection* conn, mg_http_message* msg) {
    cJSON* body = cJSON_ParseWithLength(msg->body.buf, msg->body.len);
    // A body that is not a JSON object leaves all three pointers null, which is reported as a
    // missing application_name. That name is required with stock_path too, though only the user
    // path is built from it.
    const cJSON* app = cJSON_IsObject(body) ? cJSON_GetObjectItemCaseSensitive(body, "application_name") : nullptr;
    const cJSON* path = cJSON_IsObject(body) ? cJSON_GetObjectItemCaseSensitive(body, "path") : nullptr;
    const cJSON* stock = cJSON_IsObject(body) ? cJSON_GetObjectItemCaseSensitive(body, "stock_path") : nullptr;
    const char* error = nullptr;
    std::string file;
    if(!cJSON_IsString(app)) {
        error = "Missing application_name";
    } else if(cJSON_IsString(path) && cJSON_IsString(stock)) {
        error = "Both path and stock_path are defined";
    } else if(!cJSON_IsString(path) && !cJSON_IsString(stock)) {
        error = "Missing path or stock_path";
    } else if(cJSON_IsString(path)) {
        // With "clock" and "beep.snd" this gives "/ext/user_assets/clock/beep.snd". The check runs
        // on the joined text, so a ".." component in either part is refused.
        file = std::string(kUserAssets) + app->valuestring + "/" + path->valuestring;
        if(!mg_path_is_sane(mg_str(file.c_str()))) error = "Invalid path";
    } else {
        // Only the last component counts: "a/b/ding.snd" becomes
        // "/ext/apps_assets/shared/sounds/ding.snd". A name without a slash, or ending in one, is
        // refused.
        const char* slash = strrchr(stock->valuestring, '/');
        if(!slash || slash[1] == '\0') {
            error = "Wrong file name";
        } else {
            file = std::string(kStockSounds) + (slash + 1);
        }
    }
    // The file string holds its own copy of the text and error points to literals, so both outlive
    // the parsed body.
    cJSON_Delete(body);
    if(error) {
        http_api_reply_error(conn, 400, error);
        return;
    }
    // The service takes a file while its amplifier warms up and opens it only then: a file that
    // is not there is refused here, so it is never answered as played
    const bool exists = storage_file_exists(OpenRecord<Storage>(RECORD_STORAGE).get(), file.c_str());
    OpenRecord<Audio> audio(RECORD_AUDIO);
    if(!exists || !audio_play_file(audio.get(), file.c_str())) {
        http_api_reply_error(conn, 404, "Failed to play audio");
        return;
    }
    http_api_reply_ok(conn);
}

bool play_request(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    if(method == HttpMethodPost) {
        play_post(conn, msg);
    } else {
        play_delete(conn);
    }
    return true;
}

bool volume_request(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    OpenRecord<Audio> audio{RECORD_AUDIO};
    if(method == HttpMethodGet) {
        // Rounds rather than truncates: a product of 28.99 is reported as 29, not 28.
        const unsigned long volume = std::lround(audio_get_volume(audio.get()) * 100.0f);
        mg_http_reply(conn, 200, HTTP_JSON_HEADERS, "{\"volume\":%lu}\n", volume);
        return true;
    }
    std::string value, silent;
    bool ok = http_api::query_var(msg, "volume", kVolumeValueMax, value) == http_api::QueryVar::Present && !value.empty();
    for(char c : value) ok = ok && isdigit(static_cast<unsigned char>(c));
    // std::stoi throws on text without digits, so it runs only once every character is known to be
    // a digit; -1 just marks a refused value. "-5" fails at its sign, "101" at the next line.
    const int volume = ok ? std::stoi(value) : -1;
    ok = ok && volume <= 100;
    bool is_silent = false;
    const http_api::QueryVar silent_var = http_api::query_var(msg, "silent", 1, silent);
    // The variable may be left out, but when given it must be exactly 0 or 1: "silent=" and
    // "silent=10" both end in 400.
    if(ok && silent_var != http_api::QueryVar::Absent) {
        ok = silent_var == http_api::QueryVar::Present && (silent == "0" || silent == "1");
        is_silent = silent == "1";
    }
    if(!ok) {
        http_api_reply_error(conn, 400, "Bad Request");
        return true;
    }
    ORVO_LOG_D(TAG, "HTTP Volume = %d", volume);
    audio_set_volume(audio.get(), static_cast<float>(volume) / 100.0f);
    if(!is_silent) audio_play_file(audio.get(), kVolumeChangeSound);
    http_api_reply_ok(conn);
    return true;
}

const HttpHandler kAudioHandlers[] = {
    {"play", HttpMethodPost | HttpMethodDelete, HttpHandlerCustom, {.custom = {nullptr, nullptr, play_request, nullptr}}},
    {"volume", HttpMethodGet | HttpMethodPost, HttpHandlerCustom, {.custom = {nullptr, nullptr, volume_request, nullptr}}},
};

} // namespace

void* http_api_audio_alloc(void) {
    return http_api_sub_table_alloc(kAudioHandlers, std::size(kAudioHandlers));
}
