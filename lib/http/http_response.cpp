#include "http_response.h"

#include <core/check.h>

#include <cstring>

namespace {

constexpr size_t kMinimumSize = 15; // "HTTP/1.0 200 \r\n"
constexpr size_t kStatusPosition = 9;
constexpr size_t kStatusTextPosition = 13;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

void http_response_init(HttpResponse* response) {
    orvo_check(response);
    response->status = 0;
    string_slice_reset(&response->status_text);
    string_slice_reset(&response->headers);
}

bool http_response_parse(HttpResponse* response, const char* data, size_t size) {
    orvo_check(response);
    orvo_check(data);
    if(size < kMinimumSize) return false;
    if(memcmp(data, "HTTP/", 5) != 0) return false;
    if(!is_digit(data[5]) || data[6] != '.' || !is_digit(data[7]) || data[8] != ' ') return false;

    uint32_t status = 0;
    for(size_t i = kStatusPosition; i < kStatusPosition + 3; i++) {
        if(!is_digit(data[i])) return false;
        status = status * 10 + static_cast<uint32_t>(data[i] - '0');
    }
    response->status = status;
    if(data[12] != ' ') return false;

    const void* cr = memchr(data + kStatusTextPosition, '\r', size - kStatusTextPosition);
    if(!cr) return false;
    const size_t cr_position = static_cast<const char*>(cr) - data;
    if(cr_position + 1 >= size || data[cr_position + 1] != '\n') return false;

    response->status_text.first_char = data + kStatusTextPosition;
    response->status_text.length = cr_position - kStatusTextPosition;
    response->headers.first_char = data + cr_position + 2;
    response->headers.length = size - (cr_position + 2);
    return true;
}
