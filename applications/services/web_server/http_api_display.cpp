// The "display" module of the API: draw requests handed to the canvas service and answered when it
// has handled them, removal of elements, and the brightness.
#include "http_api_display_internal.h"
#include "http_api_device_modules_internal.h"
#include "http_api_paths_internal.h"

#include <brightness_control.h>
#include <status_lights.h>

#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

// Serves draw and brightness requests from one handler table. A draw POST is parsed, handed to the
// canvas together with a CanvasDrawCtx, and left unanswered for the moment. draw_done later stores
// the outcome on the canvas thread and wakes the connection, and draw_wakeup then sends the reply
// on the server thread. If the connection closes first, draw_close detaches it and no reply is
// sent. A draw DELETE and both brightness methods are answered before their handler returns, a
// brightness change only after polling for its effect.
#define TAG "HttpDisplay"

namespace {

constexpr size_t kAppNameQueryMax = 63;
// Length limit given to the query lookup of "value": "auto" has four characters and the highest
// number, 100, has three.
constexpr size_t kBrightnessValueMax = 4;
// How long a brightness change may take to show in the brightness state before the request fails.
constexpr uint32_t kBrightnessApplyWaitMs = 2000;
constexpr uint32_t kBrightnessApplyPollMs = 1;

// One waiting draw request, shared by the server thread (wake-up, close) and the canvas thread
// (completion). Each side holds one reference; the last one to let go frees it.
struct CanvasDrawCtx {
    std::atomic<unsigned long> conn_id; // 0 once the connection closed
    // Atomic because the canvas thread writes it and the server thread reads it; draw_done stores
    // it before sending the wake-up.
    std::atomic<CanvasResult> result{CanvasResultOk};
    Color led_color{};
    bool blink_led = false;
    std::atomic<int> refs{2};
    // Tells this request's wake-up from others arriving on the same connection; draw_wakeup
    // ignores data that doesn't carry it.
    uint64_t ticket = http_api_wakeup_ticket();
};

void draw_ctx_release(CanvasDrawCtx* ctx) {
    // fetch_sub returns the count before the decrement, so 1 means the other side has already let
    // go. The acquire-release order makes that side's writes visible before the delete.
    if(ctx->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete ctx;
}

// Must run before the server thread gives up its reference: a context pointer left behind would
// let a later wake-up or close use freed memory or release twice.
void clear_callbacks(ConnectionContext* cc) {
    cc->on_wakeup = nullptr;
    cc->on_close = nullptr;
    cc->context = nullptr;
}

struct ResultReply {
    int status;
    const char* text;
};

ResultReply draw_reply(CanvasResult result) {
    // Only a low-priority refusal is a conflict (409); other failures, including results not
    // listed here, become 400. The text is null for 200 because draw_wakeup doesn't read it then.
    switch(result) {
    case CanvasResultOk:
        return {200, nullptr};
    case CanvasResultLowPriority:
        return {409, "Not drawn due to low priority"};
    case CanvasResultEmptyScreen:
        return {400, "Nothing to display"};
    case CanvasResultTooManyElements:
        return {400, "Elements number limit exceeded"};
    default:
        return {400, "Unspecified request error"};
    }
}

// Canvas thread: store the result and wake the connection, unless it closed meanwhile.
void draw_done(CanvasResult result, void* context) {
    auto* ctx = static_cast<CanvasDrawCtx*>(context);
    ctx->result.store(result);
    const unsigned long id = ctx->conn_id.load();
    // The ticket is read from ctx, so the reference may be dropped only after this call. A close
    // between the load and this line is harmless to ctx, since this side still holds its own
    // reference.
    if(id != 0) mg_wakeup(web_srv_get_mgr(), id, &ctx->ticket, sizeof(ctx->ticket));
    draw_ctx_release(ctx);
}

// Server thread: the one reply of a draw.
void draw_wakeup(mg_connection* conn, const void* data, size_t size) {
    ConnectionContext* cc = http_connection_context(conn);
    auto* ctx = static_cast<CanvasDrawCtx*>(cc->context);
    // Returning here leaves the callbacks in place, so the real wake-up can still be answered.
    if(!ctx || !http_api_wakeup_is(data, size, ctx->ticket)) return; // not this request's
    clear_callbacks(cc);
    const ResultReply reply = draw_reply(ctx->result.load());
    if(reply.status == 200) {
        // The LED blinks only after a successful draw; a refused one leaves the lights alone.
        if(ctx->blink_led) {
            status_lights_run_preset(OpenRecord<StatusLights>(RECORD_STATUS_LIGHTS).get(),
                                     StatusLightsPresetNotification, ctx->led_color);
        }
        http_api_reply_ok(conn);
    } else {
        http_api_reply_error(conn, reply.status, reply.text);
    }
    draw_ctx_release(ctx);
}

void draw_close(mg_connection* conn) {
    ConnectionContext* cc = http_connection_context(conn);
    auto* ctx = static_cast<CanvasDrawCtx*>(cc->context);
    clear_callbacks(cc);
    if(!ctx) return;
    // Zero makes draw_done skip the wake-up. If close comes first, the count goes from 2 to 1 here
    // and draw_done frees the context; if draw_done came first, the release below frees it.
    ctx->conn_id.store(0);
    draw_ctx_release(ctx);
}

void draw_post(mg_connection* conn, mg_http_message* msg) {
    HttpApiDrawRequest request;
    std::string error;
    if(!http_api_draw_parse(msg->body.buf, msg->body.len, &request, error)) {
        canvas_elements_array_clear(&request.elements);
        http_api_reply_error(conn, 400, error);
        return;
    }
    auto* ctx = new CanvasDrawCtx();
    // The id and the callbacks have to be set before the canvas gets ctx, because draw_done may
    // run at once on the other thread. With the id still 0 it would skip the wake-up and the
    // client would wait without an answer.
    ctx->conn_id.store(conn->id);
    ctx->led_color = request.led_color;
    ctx->blink_led = request.has_led_color;
    ConnectionContext* cc = http_connection_context(conn);
    cc->on_wakeup = draw_wakeup;
    cc->on_close = draw_close;
    cc->context = ctx;
    canvas_show_elements_async(OpenRecord<CanvasSrv>(RECORD_CANVAS).get(), request.application_name.c_str(),
                               request.priority, &request.elements, draw_done, ctx);
    canvas_elements_array_clear(&request.elements);
}

void draw_delete(mg_connection* conn, mg_http_message* msg) {
    std::string app;
    bool has_app = false;
    std::vector<std::string> ids;
    bool has_ids = false;
    if(msg->body.len > 0) {
        cJSON* body = cJSON_ParseWithLength(msg->body.buf, msg->body.len);
        // Points only at string literals, so it is still valid after the JSON tree is deleted.
        const char* error = nullptr;
        if(!body) {
            error = "body contains malformed JSON";
        } else if(!cJSON_IsObject(body)) {
            error = "body JSON must be an object";
        } else {
            const cJSON* list = cJSON_GetObjectItemCaseSensitive(body, "element_ids");
            if(list) {
                // An empty array is valid and leaves has_ids true with no ids. A single non-string
                // entry makes the whole list invalid, and nothing is removed.
                has_ids = cJSON_IsArray(list);
                for(const cJSON* item = has_ids ? list->child : nullptr; item; item = item->next) {
                    if(!cJSON_IsString(item)) has_ids = false;
                    if(cJSON_IsString(item)) ids.emplace_back(item->valuestring);
                }
                if(!has_ids) error = "element_ids must be an array of strings";
            }
            const cJSON* name = cJSON_GetObjectItemCaseSensitive(body, "application_name");
            // A bad element_ids is reported first; the name is then not examined.
            if(!error && name) {
                if(cJSON_IsString(name)) {
                    app = name->valuestring;
                    has_app = true;
                } else {
                    error = "application_name must be a string";
                }
            }
        }
        cJSON_Delete(body);
        if(error) {
            http_api_reply_error(conn, 400, error);
            return;
        }
    }
    // The query's name: a longer one than the canvas knows is passed on whole, so it matches no
    // application instead of counting as absent (which would remove everyone's elements)
    std::string query_app;
    const bool in_query =
        http_api::query_var(msg, "application_name", msg->query.len, query_app) == http_api::QueryVar::Present;
    if(in_query && has_app) {
        http_api_reply_error(conn, 400,
                             "application_name present in both the body and query parameters; exactly one is required");
        return;
    }
    if(in_query) {
        app = query_app;
        has_app = true;
    }
    // The pointers refer to strings inside ids, so the list is built once ids has stopped growing.
    // The trailing null marks its end, and an empty array is passed as a lone null, distinct from
    // no list.
    std::vector<const char*> list;
    for(const std::string& id : ids) list.push_back(id.c_str());
    list.push_back(nullptr);
    const CanvasResult result = canvas_delete_elements(OpenRecord<CanvasSrv>(RECORD_CANVAS).get(),
                                                       has_app ? app.c_str() : nullptr, has_ids ? list.data() : nullptr);
    if(result == CanvasResultOk) {
        http_api_reply_ok(conn);
    } else if(result == CanvasResultNonexistentElementId) {
        http_api_reply_error(conn, 400, "one of element_ids is non-existent");
    } else {
        http_api_reply_error(conn, 400, "this application_name is currently not displaying anything");
    }
}

bool draw_request(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    if(method == HttpMethodPost) {
        draw_post(conn, msg);
    } else {
        draw_delete(conn, msg);
    }
    return true;
}

// The brightness service applies (and saves) a change on its own thread and then updates its
// state: the reply waits, bounded, until the state shows the change, so that a read right after it
// and a reset right after it both see the new value.
bool brightness_applied(BrightnessControl* control, bool is_auto, int manual) {
    // Reads before the first delay, so a value already in effect returns at once. Only the delays
    // are counted: 2000 waits of 1 ms allow 2001 reads. The calling thread is blocked meanwhile.
    for(uint32_t waited = 0;; waited += kBrightnessApplyPollMs) {
        BrightnessControlState state{};
        orvo_state_get(brightness_control_get_state(control), &state);
        const bool shown = is_auto
                               ? state.mode == BrightnessControlBrightnessModeAuto
                               : state.mode != BrightnessControlBrightnessModeAuto && state.brightness_setting == manual;
        if(shown) return true;
        if(waited >= kBrightnessApplyWaitMs) return false;
        orvo_delay_ms(kBrightnessApplyPollMs);
    }
}

bool brightness_request(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    OpenRecord<BrightnessControl> record(RECORD_BRIGHTNESS_CONTROL);
    BrightnessControl* control = record.get();
    if(method == HttpMethodGet) {
        BrightnessControlState state{};
        orvo_state_get(brightness_control_get_state(control), &state);
        if(state.mode == BrightnessControlBrightnessModeAuto) {
            mg_http_reply(conn, 200, HTTP_JSON_HEADERS, "{\"value\":\"auto\"}\n");
        } else {
            mg_http_reply(conn, 200, HTTP_JSON_HEADERS, "{\"value\":\"%u\"}\n", state.brightness_setting);
        }
    } else {
        std::string value;
        bool ok = http_api::query_var(msg, "value", kBrightnessValueMax, value) == http_api::QueryVar::Present &&
                  !value.empty();
        int number = -1;
        const bool is_auto = ok && value == "auto";
        if(is_auto) {
            brightness_control_set_auto_brightness(control);
        } else if(ok) {
            // Signs, spaces and letters fail here, so stoi sees digits only: "007" gives 7, "-5"
            // is refused, and "101" fails the range check below. A refused value leaves the
            // brightness unchanged.
            for(char c : value) ok = ok && isdigit(static_cast<unsigned char>(c));
            if(ok) number = std::stoi(value);
            ok = ok && number <= 100;
            if(ok) brightness_control_set_manual_brightness(control, number);
        }
        if(!ok) {
            http_api_reply_error(conn, 400, "Bad Request");
        } else if(brightness_applied(control, is_auto, number)) {
            http_api_reply_ok(conn);
        } else {
            ORVO_LOG_E(TAG, "Brightness not applied within %u ms", static_cast<unsigned>(kBrightnessApplyWaitMs));
            http_api_reply_error(conn, 500, "Failed to apply brightness");
        }
    }
    return true;
}

// The handlers rely on these method masks: their else branches take whatever isn't tested first as
// DELETE for draw and as POST for brightness. A method added here needs its own branch there.
const HttpHandler kDisplayHandlers[] = {
    {"draw", HttpMethodPost | HttpMethodDelete, HttpHandlerCustom, {.custom = {nullptr, nullptr, draw_request, nullptr}}},
    {"brightness",
     HttpMethodGet | HttpMethodPost,
     HttpHandlerCustom,
     {.custom = {nullptr, nullptr, brightness_request, nullptr}}},
};

} // namespace

void* http_api_display_alloc(void) {
    return http_api_sub_table_alloc(kDisplayHandlers, std::size(kDisplayHandlers));
}
