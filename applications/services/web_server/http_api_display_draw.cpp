// The draw request of the display API: its members, the order in which they are checked, every
// error text, and the canvas elements it becomes.
#include "http_api_display_internal.h"

#include <countdown.h>
#include <gui.h>
#include <image.h>
#include <xpm.h>

#include <anim_file.h>
#include <core/memmgr.h>
#include <core/string.h>
#include <lvgl.h>

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Turns the JSON body of a draw request into an HttpApiDrawRequest, stopping at the first problem.
// http_api_draw_parse prepares the element array and the JSON tree, and parse_request checks the
// request's own members before giving each item to a new ElementParser. The parser fills one
// CanvasElement, first the common members and then those of its type, and a good element is pushed
// to the array. The parsers share a counter for default z order and one error string, which starts
// with the item's index and has the failure text appended.
constexpr size_t kMaxElements = 100;
// Used when the priority is absent or not a number; given values must lie from 1 to 100.
constexpr int kDefaultPriority = 50;
// Distance between default z values, leaving room for explicit ones. Elements with no z_index,
// z_index 5 and no z_index get 0, 5 and 10, as an explicit value doesn't advance the counter.
constexpr int kZIndexStep = 10;
constexpr unsigned kXpmMaxColors = 32;
constexpr unsigned kXpmMaxCharsPerPixel = 4;
constexpr const char* kUserAssets = "/ext/user_assets/";
constexpr const char* kStockImages = "/ext/apps_assets/shared/images/";
constexpr const char* kStockAnimations = "/ext/apps_assets/shared/animations/";
constexpr Color kWhite = {255, 255, 255, 255};
constexpr Color kTransparent = {0, 0, 0, 0};

// Pairs a JSON word with an enum value, narrowed to a byte so that choice() can write it straight
// into the element's byte-sized fields.
struct Name {
    const char* name;
    uint8_t value;
};

const Name kAligns[] = {
    {"top_left", AlignTopLeft},       {"top_mid", AlignTopMid},       {"top_right", AlignTopRight},
    {"bottom_left", AlignBottomLeft}, {"bottom_mid", AlignBottomMid}, {"bottom_right", AlignBottomRight},
    {"mid_left", AlignLeftMid},       {"mid_right", AlignRightMid},   {"center", AlignCenter},
};
const Name kDisplays[] = {{"front", GuiDisplayIdFront}, {"back", GuiDisplayIdBack}};
// "xpmbitmap" is decoded here into a raw image
constexpr uint8_t kTypeXpm = 0xFF;
// kTypeXpm must differ from the canvas type values in this table, since parse() switches on the
// result.
const Name kTypes[] = {
    {"text", CanvasElementTypeText},
    {"image", CanvasElementTypeImage},
    {"animation", CanvasElementTypeAnimPlayer},
    {"rectangle", CanvasElementTypeRectangle},
    {"countdown", CanvasElementTypeCountdown},
    {"xpmbitmap", kTypeXpm},
};
const Name kFills[] = {
    {"none", RectangleFillNone},
    {"solid", RectangleFillSolid},
    {"gradient_h", RectangleFillGradientH},
    {"gradient_v", RectangleFillGradientV},
};
const Name kDirections[] = {{"time_left", CountdownDirectionTimeLeft}, {"time_since", CountdownDirectionTimeSince}};
const Name kShowHours[] = {{"always", CountdownShowHourAlways}, {"when_non_zero", CountdownShowHourWhenNonZero}};

struct Font {
    const char* name;
    const char* file;
};
// Names must be unique: text() duplicates the file path for each match without stopping at the
// first.
const Font kFonts[] = {
    {"tiny", "/ext/apps_assets/shared/fonts/kivo_tiny.font"},
    {"small", "/ext/apps_assets/shared/fonts/kivo_regular_5.font"},
    {"normal", "/ext/apps_assets/shared/fonts/kivo_regular_7.font"},
    {"condensed", "/ext/apps_assets/shared/fonts/kivo_condensed_7.font"},
    {"bold", "/ext/apps_assets/shared/fonts/kivo_bold_7.font"},
    {"large", "/ext/apps_assets/shared/fonts/kivo_regular_9.font"},
    {"extra_large", "/ext/apps_assets/shared/fonts/kivo_bold_10.font"},
    {"global", "/ext/apps_assets/shared/fonts/lana_pixel_regular_11.font"},
    {"superscript", "/ext/apps_assets/shared/fonts/kivo_superscript_7.font"},
};

const cJSON* member(const cJSON* object, const char* name) {
    // Key case must match, and of repeated keys the first one counts.
    return cJSON_GetObjectItemCaseSensitive(object, name);
}

const char* string_member(const cJSON* object, const char* name) {
    const cJSON* item = member(object, name);
    // The result points into the JSON tree and lasts only as long as it does, so texts that are
    // kept get duplicated. A member of another type looks absent: a numeric "font" is reported as
    // required.
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// A number member truncated to an integer; false when absent or not a number.
bool integer_member(const cJSON* object, const char* name, long long* out) {
    const cJSON* item = member(object, name);
    if(!cJSON_IsNumber(item)) return false;
    // Clamping comes before the cast because converting a double outside the integer range is
    // undefined. So 2.9 gives 2, -0.5 gives 0 and 1e30 gives INT64_MAX. On a false return *out is
    // untouched, which lets callers preset a default.
    const double v = item->valuedouble;
    *out = v >= 9.2e18 ? INT64_MAX : v <= -9.2e18 ? INT64_MIN : static_cast<long long>(std::trunc(v));
    return true;
}

bool bool_member(const cJSON* object, const char* name) {
    // Only the JSON literal true counts; 1, "true" and an absent member all give false.
    return cJSON_IsTrue(member(object, name));
}

// A string holding a decimal Unix time in seconds.
bool time_member(const cJSON* object, const char* name, int64_t* out) {
    const char* text = string_member(object, name);
    if(!text) return false;
    *out = strtoll(text, nullptr, 10);
    return true;
}

// Builds the ending that invalid() puts after "must", for kDisplays: be one of: "front", "back".
template <size_t N>
std::string one_of(const Name (&names)[N]) {
    std::string out = "be one of: ";
    for(size_t i = 0; i < N; i++) {
        if(i > 0) out += ", ";
        out += std::string("\"") + names[i].name + "\"";
    }
    return out;
}

// Looks `text` up in the table.
template <size_t N>
bool lookup(const Name (&names)[N], const char* text, uint8_t* out) {
    // The comparison is exact, including case, and *out is written only on a match.
    for(const Name& n : names) {
        if(strcmp(n.name, text) == 0) {
            *out = n.value;
            return true;
        }
    }
    return false;
}

// The checks of one element; each failure appends its message to the error text.
class ElementParser {
public:
    // Keeps references to the tree, the application name and the error text, so all of them must
    // outlive the parser. The error text arrives already holding the element's index.
    ElementParser(const cJSON* json, const std::string& application, int* z_counter, std::string& error)
        : json_(json), application_(application), z_counter_(z_counter), error_(error) {}

    // Fills e in place and returns at the first failure, leaving it partly filled; the caller
    // clears it either way. The order of the checks decides which error a client sees when several
    // apply.
    bool parse(CanvasElement* e) {
        const char* id = string_member(json_, "id");
        if(!id) return required("id");
        e->id = orvo_strdup(id);
        long long timeout = -1;
        // A negative timeout counts as absent, but 0 counts as given and so conflicts with
        // display_until.
        const bool has_timeout = integer_member(json_, "timeout", &timeout) && timeout >= 0;
        // Values above the 32-bit range are capped instead of wrapping to a short timeout.
        e->timeout = has_timeout ? static_cast<uint32_t>(std::min<long long>(timeout, UINT32_MAX)) : 0;
        long long z = 0;
        if(integer_member(json_, "z_index", &z)) {
            if(z < 0) return invalid("z_index", "be >= 0");
            e->z_index = static_cast<int32_t>(std::min<long long>(z, INT32_MAX));
        } else {
            e->z_index = *z_counter_;
            *z_counter_ += kZIndexStep;
        }
        int64_t until = 0;
        const bool has_until = time_member(json_, "display_until", &until);
        // Only both together are refused; with neither, both fields are 0.
        if(has_timeout && has_until) return exactly_one("timeout,display_until");
        e->display_until = has_until ? until : 0;
        long long v = 0;
        e->x = integer_member(json_, "x", &v) ? static_cast<int16_t>(v) : 0;
        e->y = integer_member(json_, "y", &v) ? static_cast<int16_t>(v) : 0;
        // Defaults are set before choice(), which leaves the value alone when the member is
        // absent.
        e->align = AlignDefault;
        if(!choice("align", kAligns, &e->align, false)) return false;
        // The display must be settled before the type's own checks, because image() and
        // decode_xpm() compare sizes with it.
        e->display = GuiDisplayIdFront;
        if(!choice("display", kDisplays, &e->display, false)) return false;
        uint8_t type = 0;
        if(!string_member(json_, "type")) return required("type");
        if(!choice("type", kTypes, &type, true)) return false;
        switch(type) {
        case CanvasElementTypeText:
            return text(e);
        case CanvasElementTypeImage:
            return image(e);
        case CanvasElementTypeAnimPlayer:
            return animation(e);
        case CanvasElementTypeRectangle:
            return rectangle(e);
        case CanvasElementTypeCountdown:
            return countdown(e);
        // Only kTypeXpm gets here, as choice() yields nothing but values from kTypes.
        default:
            return xpm(e);
        }
    }

private:
    // Returns false so that a check can report and leave in one statement. The pieces join up as,
    // for example, elements[2].width value is invalid; must be >= 1.
    bool fail(const std::string& message) {
        error_ += message;
        return false;
    }
    bool required(const char* name) {
        return fail(std::string(".") + name + " is required");
    }
    bool invalid(const char* name, const std::string& must) {
        return fail(std::string(".") + name + " value is invalid; must " + must);
    }
    bool exactly_one(const char* names) {
        return fail(std::string(".{") + names + "}: exactly one of these must be present");
    }

    // An optional (or required) name of a table; the value stays when absent.
    template <size_t N>
    bool choice(const char* name, const Name (&names)[N], uint8_t* out, bool need) {
        const char* text = string_member(json_, name);
        // A member that isn't a string is treated as absent too, so an optional one then keeps its
        // default without an error.
        if(!text) return need ? required(name) : true;
        if(!lookup(names, text, out)) return invalid(name, one_of(names));
        return true;
    }

    bool color(const char* name, Color* out, Color fallback) {
        *out = fallback;
        const cJSON* item = member(json_, name);
        if(!item) return true;
        // Stricter than choice(): a member that is present but not a string, null included, is an
        // error and doesn't fall back.
        if(!cJSON_IsString(item) || !color_parse_hexa_string(item->valuestring, out))
            return invalid(name, "be in #RRGGBBAA format");
        return true;
    }

    bool at_least(const char* name, long long min, long long fallback, long long* out) {
        *out = fallback;
        // The minimum applies only to a number that was given; the fallback isn't checked against
        // it. That lets text() use a width of 0 for "absent" while refusing an explicit 0. The
        // message knows only the minimums 0 and 1.
        if(integer_member(json_, name, out) && *out < min) return invalid(name, min == 0 ? "be >= 0" : "be >= 1");
        return true;
    }

    bool opacity(uint8_t* out) {
        // Percent is scaled to a byte with integer division: 100, also the default, gives 255, 50
        // gives 127 and 0 gives 0.
        long long v = 100;
        integer_member(json_, "opacity", &v);
        if(v < 0 || v > 100) return invalid("opacity", "be in range [0; 100]");
        *out = static_cast<uint8_t>(v * 255 / 100);
        return true;
    }

    // "path" (the application's own file) or "stock_path" (a shared one in `stock_folder`).
    bool file_path(const char* stock_folder, std::string* out) {
        const char* path = string_member(json_, "path");
        const char* stock = string_member(json_, "stock_path");
        // Equal presence means both or neither, and both cases are refused.
        if((path != nullptr) == (stock != nullptr)) return exactly_one("path,stock_path");
        // The check runs on the joined path, so the application name is covered as well as the
        // member. Application "demo" with path "a/b.png" gives /ext/user_assets/demo/a/b.png, and
        // a ".." component is refused.
        if(path) {
            *out = kUserAssets + application_ + "/" + path;
            if(!mg_path_is_sane(mg_str(out->c_str())))
                return invalid("path", "be clean, without path escape sequences");
            return true;
        }
        // Only the file name after the last slash is used, appended to the stock folder:
        // "x/icon.png" becomes icon.png there. A value without a slash, or ending in one, is
        // refused.
        const char* slash = strrchr(stock, '/');
        if(!slash || slash[1] == '\0') return fail(".stock_path value is invalid");
        *out = std::string(stock_folder) + (slash + 1);
        return true;
    }

    bool text(CanvasElement* e) {
        // Like the other type methods, sets the type before anything can fail, so a rejected
        // element already carries it when the caller clears it.
        e->type = CanvasElementTypeText;
        const char* text = string_member(json_, "text");
        if(!text) return required("text");
        e->text.text_str = orvo_strdup(text);
        const char* font = string_member(json_, "font");
        if(!font) return required("font");
        for(const Font& f : kFonts) {
            if(strcmp(f.name, font) == 0) e->text.font_path = orvo_strdup(f.file);
        }
        // The element starts zeroed, so a null path after the loop means that no font name
        // matched.
        if(!e->text.font_path) return fail(".font value is invalid");
        if(!color("color", &e->text.color, kWhite)) return false;
        long long v = 0;
        if(!at_least("width", 1, 0, &v)) return false;
        e->text.width = static_cast<size_t>(v);
        if(!at_least("scroll_rate", 0, 0, &v)) return false;
        e->text.scroll_rate_cpm = static_cast<size_t>(v);
        if(!at_least("scroll_start_delay", 0, 0, &v)) return false;
        e->text.scroll_start_delay = static_cast<size_t>(v);
        if(!at_least("scroll_repeat_delay", 0, 0, &v)) return false;
        e->text.scroll_repeat_delay = static_cast<size_t>(v);
        return true;
    }

    bool image(CanvasElement* e) {
        e->type = CanvasElementTypeImage;
        if(!opacity(&e->image.opacity)) return false;
        std::string path;
        if(!file_path(kStockImages, &path)) return false;
        e->image.file_path = orvo_string_alloc_set_str(path.c_str());
        lv_image_header_t header{};
        // LVGL isn't thread-safe, so its decoder is used only under its lock. The lock is released
        // before the result is examined, so that no error return can leave it held.
        lv_lock();
        const lv_result_t info = lv_image_decoder_get_info(path.c_str(), &header);
        lv_unlock();
        if(info != LV_RESULT_OK) return fail(": failed to decode image " + path);
        const GuiDisplayParameters* display = gui_display_get_parameters(static_cast<GuiDisplayId>(e->display));
        // An image exactly as large as the display passes. The element's x and y play no part in
        // this check.
        if(header.w > display->width || header.h > display->height) {
            return fail(": image " + path + " exceeds display dimensions " + std::to_string(display->width) + "x" +
                        std::to_string(display->height) + ".");
        }
        return true;
    }

    // Unlike image(), this doesn't open the file, so a missing or broken animation isn't reported
    // here.
    bool animation(CanvasElement* e) {
        e->type = CanvasElementTypeAnimPlayer;
        std::string path;
        if(!file_path(kStockAnimations, &path)) return false;
        e->anim_player.file_path = orvo_string_alloc_set_str(path.c_str());
        const char* section = string_member(json_, "section");
        // The section falls back to the name "default" when it is absent or not a string.
        e->anim_player.section = orvo_string_alloc_set_str(section ? section : "default");
        e->anim_player.flags = (bool_member(json_, "loop") ? AnimFilePlayFlagLoop : 0) |
                               (bool_member(json_, "await_previous_end") ? AnimFilePlayFlagFinishCurrent : 0);
        return opacity(&e->anim_player.opacity);
    }

    bool rectangle(CanvasElement* e) {
        e->type = CanvasElementTypeRectangle;
        auto& r = e->rectangle;
        long long v = 0;
        if(!at_least("width", 1, 0, &v)) return false;
        // An absent width passes at_least() with the fallback 0, so this second test is what makes
        // the member mandatory. The height is handled the same way.
        if(v < 1) return invalid("width", "be >= 1");
        r.width = static_cast<size_t>(v);
        if(!at_least("height", 1, 0, &v)) return false;
        if(v < 1) return invalid("height", "be >= 1");
        r.height = static_cast<size_t>(v);
        r.fill = RectangleFillNone;
        if(!choice("fill", kFills, &r.fill, false)) return false;
        // Used where no colours are given: a gradient then runs from white to transparent. A
        // fill_colors that isn't an array is ignored.
        r.fill_color[0] = kWhite;
        r.fill_color[1] = kTransparent;
        const cJSON* colors = member(json_, "fill_colors");
        bool given[2] = {false, false};
        if(cJSON_IsArray(colors)) {
            for(int i = 0; i < 2; i++) {
                const cJSON* item = cJSON_GetArrayItem(colors, i);
                // The lookup gives null past the end of the array, so given[] records how many of
                // the first two colours were supplied; later entries aren't read.
                if(!item) continue;
                given[i] = true;
                if(!cJSON_IsString(item) || !color_parse_hexa_string(item->valuestring, &r.fill_color[i]))
                    return invalid(i == 0 ? "fill_colors[0]" : "fill_colors[1]", "be in #RRGGBBAA format");
            }
        }
        const bool gradient = r.fill == RectangleFillGradientH || r.fill == RectangleFillGradientV;
        // The second colour can't be present without the first, so unequal flags mean exactly one
        // colour. A gradient needs both or none.
        if(gradient && given[0] != given[1])
            return invalid("fill_colors", "have exactly 2 elements with \"gradient_X\" fill value");
        if(r.fill == RectangleFillSolid && given[1])
            return invalid("fill_colors", "have only one element with \"solid\" fill value");
        // A border of width 1 is the default; a rectangle without one has to ask for 0.
        if(!at_least("border_width", 0, 1, &v)) return false;
        r.border_width = static_cast<size_t>(v);
        if(!at_least("radius", 0, 0, &v)) return false;
        r.radius = static_cast<size_t>(v);
        return color("border_color", &r.border_color, kWhite);
    }

    bool countdown(CanvasElement* e) {
        e->type = CanvasElementTypeCountdown;
        auto& c = e->countdown;
        if(!color("color", &c.color, kWhite)) return false;
        int64_t stamp = 0;
        // The timestamp, direction and show_hours have no defaults, unlike the colour, so leaving
        // one out fails the element.
        if(!time_member(json_, "timestamp", &stamp)) return required("timestamp");
        c.timestamp = static_cast<time_t>(stamp);
        if(!choice("direction", kDirections, &c.direction, true)) return false;
        return choice("show_hours", kShowHours, &c.hours, true);
    }

    bool xpm(CanvasElement* e) {
        e->type = CanvasElementTypeRawImage;
        auto& raw = e->raw_image;
        if(!opacity(&raw.opacity)) return false;
        const char* data = string_member(json_, "data");
        if(!data) return required("data");
        Xpm* decoder = xpm_alloc(data);
        // Decoding sits in its own method so that each of its early returns still passes the
        // single xpm_free() below.
        const bool ok = decode_xpm(decoder, e);
        xpm_free(decoder);
        return ok;
    }

    bool decode_xpm(Xpm* decoder, CanvasElement* e) {
        auto& raw = e->raw_image;
        // The steps build on each other: header, colour table, pixels. The limits on colours, key
        // length and size are tested on the header alone, before the larger parts are decoded.
        if(!xpm_decode_header(decoder)) return invalid("data", "have valid XPM header");
        const XpmHeaderData header = xpm_get_header_data(decoder);
        if(header.colors_count > kXpmMaxColors || header.chars_per_pixel > kXpmMaxCharsPerPixel)
            return invalid("data", "have <= 32 colors and <= 4 chars per pixel");
        const GuiDisplayParameters* display = gui_display_get_parameters(static_cast<GuiDisplayId>(e->display));
        if(header.width > display->width || header.height > display->height) {
            return invalid("data", "be no larger than the display (" + std::to_string(display->width) + "x" +
                                       std::to_string(display->height) + ")");
        }
        if(!xpm_decode_colors(decoder)) return invalid("data", "have valid XPM color table");
        // The front display gets four bytes per pixel with colour, the back one two bytes with
        // lightness and alpha. The decoder's format and raw.format below must be chosen by the
        // same test, or the pixels would be misread.
        const bool front = e->display == GuiDisplayIdFront;
        size_t size = 0;
        // The buffer goes straight into the element and isn't freed here; it has to outlive the
        // decoder.
        raw.data = xpm_decode_pixels(decoder, front ? XpmPixelFormatBGRA8888 : XpmPixelFormatLA88, &size);
        if(!raw.data) return invalid("data", "have valid XPM pixel data");
        raw.data_size = size;
        raw.width = header.width;
        raw.height = header.height;
        raw.format = front ? ImageColorFormatBGRA8888 : ImageColorFormatLA88;
        return true;
    }

    const cJSON* json_;
    const std::string& application_;
    int* z_counter_;
    std::string& error_;
};

bool parse_request(const cJSON* root, HttpApiDrawRequest* request, std::string& error) {
    // A body that isn't valid JSON gives a null root, which isn't an object either, so it is
    // reported as a missing application_name.
    const char* application = cJSON_IsObject(root) ? string_member(root, "application_name") : nullptr;
    if(!application) {
        error = "Missing application_name";
        return false;
    }
    request->application_name = application;
    long long priority = kDefaultPriority;
    // The limits apply after truncation: 0.5 becomes 0 and is refused, while 100.9 becomes 100 and
    // is accepted.
    if(integer_member(root, "priority", &priority)) {
        if(priority < 1) {
            error = "Priority must be >= 1";
            return false;
        }
        if(priority > 100) {
            error = "Priority must be <= 100";
            return false;
        }
    }
    request->priority = static_cast<size_t>(priority);
    const cJSON* led = member(root, "led_notification_color");
    if(led) {
        if(!cJSON_IsString(led) || !color_parse_hexa_string(led->valuestring, &request->led_color)) {
            error = "Invalid LED notification color";
            return false;
        }
        // Set only once the colour has been parsed, so the flag guarantees a usable led_color.
        request->has_led_color = true;
    }
    const cJSON* elements = member(root, "elements");
    if(!cJSON_IsArray(elements)) {
        error = "Missing or invalid elements array";
        return false;
    }
    int z_counter = 0;
    size_t index = 0;
    for(const cJSON* item = elements->child; item; item = item->next, index++) {
        // Restarts the text for each item, so that a failure names its index, as in elements[2].id
        // is required.
        error = "elements[" + std::to_string(index) + "]";
        // Zeroed on each pass, so nothing carries over from the item before and pointers not yet
        // filled are null.
        CanvasElement element{};
        ElementParser parser(item, request->application_name, &z_counter, error);
        // An item that isn't an object gets the same message as one without an id; the comma
        // expression appends it and yields false.
        const bool ok = cJSON_IsObject(item) ? parser.parse(&element) : (error += ".id is required", false);
        if(ok && index < kMaxElements) canvas_elements_array_push_back(&request->elements, &element);
        // Runs after good and failed items alike, because parse() may have stored duplicated
        // strings before it failed.
        canvas_element_clear(&element);
        if(!ok) return false;
        // Items 0 to 99 are kept. The item at index 100 is still parsed, so its own error comes
        // before the limit message, but it isn't pushed.
        if(index == kMaxElements) {
            error = "Elements number limit exceeded";
            return false;
        }
    }
    if(index == 0) {
        error = "Elements array is empty";
        return false;
    }
    // The string still holds the last item's index after a success and is emptied so that it
    // doesn't look like an error.
    error.clear();
    return true;
}

} // namespace

bool http_api_draw_parse(const char* body, size_t length, HttpApiDrawRequest* request, std::string& error) {
    // Comes before any check so that the caller can clear the array after a failure too; it may
    // then hold the elements that came before the bad one.
    canvas_elements_array_init(&request->elements);
    // The explicit length matters because the body is a slice of the received message and need not
    // end in a null byte.
    cJSON* root = cJSON_ParseWithLength(body, length);
    const bool ok = parse_request(root, request, error);
    // The tree can go now because the request keeps its own copies of the strings; deleting a null
    // root does nothing.
    cJSON_Delete(root);
    return ok;
}
