#include "url.h"

#include "heap_internal.h"

#include <core/check.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char to_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool url_encode_protocol(const StringSlice* part, OrvoString* out) {
    if(part->length < 2 || part->first_char[part->length - 1] != ':') return false;
    for(size_t i = 0; i + 1 < part->length; i++) {
        if(!is_alpha(part->first_char[i])) return false;
    }
    for(size_t i = 0; i + 1 < part->length; i++) {
        orvo_string_push_back(out, to_lower(part->first_char[i]));
    }
    orvo_string_push_back(out, ':');
    return true;
}

bool url_encode_hostname(const StringSlice* part, OrvoString* out) {
    for(size_t i = 0; i < part->length; i++) {
        char c = part->first_char[i];
        if(!is_alpha(c) && !is_digit(c) && c != '-' && c != '.' && c != '_') return false;
    }
    for(size_t i = 0; i < part->length; i++) {
        orvo_string_push_back(out, to_lower(part->first_char[i]));
    }
    return true;
}

bool url_encode_port(const StringSlice* part, OrvoString* out) {
    if(part->length == 0 || part->length > 5) return false;
    unsigned value = 0;
    for(size_t i = 0; i < part->length; i++) {
        char c = part->first_char[i];
        if(!is_digit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if(value >= 65536) return false;
    for(size_t i = 0; i < part->length; i++) orvo_string_push_back(out, part->first_char[i]);
    return true;
}

bool url_encode_percent(const StringSlice* part, OrvoString* out) {
    static const char kKept[] = "-._~:/?#[]@!$&'()*+,;=%";
    for(size_t i = 0; i < part->length; i++) {
        char c = part->first_char[i];
        if(is_alpha(c) || is_digit(c) || (c != '\0' && std::strchr(kKept, c))) {
            orvo_string_push_back(out, c);
        } else {
            orvo_string_cat_printf(out, "%%%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
        }
    }
    return true;
}

constexpr UrlParseStepIdx M = UrlParseStepIdxMax;

} // namespace

const UrlParseStep url_parse_steps[UrlParseStepIdxMax] = {
    {UrlPartIdProtocol, true, false, false, "", {UrlParseStepIdxHostname, M}, url_encode_protocol},
    {UrlPartIdHostname,
     true,
     false,
     false,
     "//",
     {UrlParseStepIdxPort, UrlParseStepIdxPathname, UrlParseStepIdxSearch, UrlParseStepIdxHash, M},
     url_encode_hostname},
    {UrlPartIdPort,
     false,
     false,
     false,
     ":",
     {UrlParseStepIdxPathname, UrlParseStepIdxSearch, UrlParseStepIdxHash, M},
     url_encode_port},
    {UrlPartIdPathname, false, true, true, "/", {UrlParseStepIdxSearch, UrlParseStepIdxHash, M}, url_encode_percent},
    {UrlPartIdSearch, false, true, false, "?", {UrlParseStepIdxHash, M}, url_encode_percent},
    {UrlPartIdHash, false, true, false, "#", {M}, url_encode_percent},
};

const UrlCompoundPart url_compound_parts[4] = {
    {UrlPartIdHref,
     {UrlParseStepIdxProtocol, UrlParseStepIdxHostname, UrlParseStepIdxPort, UrlParseStepIdxPathname,
      UrlParseStepIdxSearch, UrlParseStepIdxHash, M}},
    {UrlPartIdRequest,
     {UrlParseStepIdxProtocol, UrlParseStepIdxHostname, UrlParseStepIdxPort, UrlParseStepIdxPathname,
      UrlParseStepIdxSearch, M}},
    {UrlPartIdOrigin, {UrlParseStepIdxProtocol, UrlParseStepIdxHostname, UrlParseStepIdxPort, M}},
    {UrlPartIdHost, {UrlParseStepIdxHostname, UrlParseStepIdxPort, M}},
};

static void url_reset_parts(Url* url) {
    for(auto& part : url->parts) string_slice_reset(&part);
}

Url* url_alloc(void) {
    Url* url = toolbox::heap_new<Url>();
    url->source = orvo_string_alloc();
    url_reset_parts(url);
    return url;
}

void url_free(Url* url) {
    orvo_check(url);
    orvo_string_free(url->source);
    toolbox::heap_delete(url);
}

namespace {

struct Span {
    bool present = false;
    size_t start = 0;
    size_t end = 0;
};

// Splits `text` into the steps' parts (spans into `text`). False on a malformed URL.
bool url_split(std::string_view text, Span (&parts)[UrlParseStepIdxMax]) {
    size_t step = UrlParseStepIdxProtocol;
    size_t offset = 0;
    for(;;) {
        const UrlParseStep& current = url_parse_steps[step];
        size_t own_delim = current.is_include_delim ? std::strlen(current.delim) : 0;
        size_t part_start = offset - own_delim;

        size_t best_pos = std::string_view::npos;
        size_t best_step = UrlParseStepIdxMax;
        bool any_required = false;
        for(const UrlParseStepIdx* n = current.next_step_idxs; *n != UrlParseStepIdxMax; n++) {
            const UrlParseStep& next = url_parse_steps[*n];
            if(next.is_required) any_required = true;
            if(next.delim[0] == '\0') continue;
            size_t pos = text.find(next.delim, offset);
            if(pos != std::string_view::npos && pos < best_pos) {
                best_pos = pos;
                best_step = *n;
            }
        }

        if(best_step == UrlParseStepIdxMax) {
            if(any_required) return false;
            if(text.size() == part_start) return false;
            parts[step] = {true, part_start, text.size()};
            return true;
        }
        if(best_pos == part_start) return false;
        parts[step] = {true, part_start, best_pos};

        const UrlParseStep& next = url_parse_steps[best_step];
        size_t after = best_pos + std::strlen(next.delim);
        if(next.is_required && after >= text.size()) return false;
        step = best_step;
        offset = after;
    }
}

} // namespace

bool url_parse(Url* url, const char* source_str) {
    orvo_check(url);
    orvo_check(source_str);
    url_reset_parts(url);
    orvo_string_reset(url->source);

    std::string_view text = source_str;
    Span split[UrlParseStepIdxMax];
    bool ok = url_split(text, split);

    Span encoded[UrlParseStepIdxMax];
    for(size_t i = 0; ok && i < UrlParseStepIdxMax; i++) {
        const UrlParseStep& step = url_parse_steps[i];
        if(!split[i].present) {
            if(step.is_required) {
                ok = false;
            } else if(step.is_default_delim) {
                size_t start = orvo_string_size(url->source);
                orvo_string_cat_str(url->source, step.delim);
                encoded[i] = {true, start, orvo_string_size(url->source)};
            }
            continue;
        }
        if(!step.is_include_delim) orvo_string_cat_str(url->source, step.delim);
        size_t start = orvo_string_size(url->source);
        StringSlice part = {source_str + split[i].start, split[i].end - split[i].start};
        if(!step.encode_callback(&part, url->source)) {
            ok = false;
            break;
        }
        encoded[i] = {true, start, orvo_string_size(url->source)};
    }
    if(!ok) {
        orvo_string_reset(url->source);
        url_reset_parts(url);
        return false;
    }

    const char* base = orvo_string_get_cstr(url->source);
    for(size_t i = 0; i < UrlParseStepIdxMax; i++) {
        if(!encoded[i].present) continue;
        StringSliceOffset offset = {encoded[i].start, encoded[i].end};
        string_slice_from_offset(&url->parts[url_parse_steps[i].part_id], offset, base);
    }
    for(const UrlCompoundPart& compound : url_compound_parts) {
        bool any = false;
        size_t start = 0;
        size_t end = 0;
        for(const UrlParseStepIdx* s = compound.subparts; *s != UrlParseStepIdxMax; s++) {
            if(!encoded[*s].present) continue;
            if(!any) start = encoded[*s].start;
            end = encoded[*s].end;
            any = true;
        }
        if(any) string_slice_from_offset(&url->parts[compound.part_id], {start, end}, base);
    }
    return true;
}

const StringSlice* url_get_part(const Url* url, UrlPartId part_id) {
    orvo_check(url);
    orvo_check(static_cast<unsigned>(part_id) < UrlPartIdMax);
    return &url->parts[part_id];
}
