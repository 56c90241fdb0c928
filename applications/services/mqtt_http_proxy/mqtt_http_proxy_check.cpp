// The relay's check of a request text (as parsed, never by search) and its reading of a response.
#include "mqtt_http_proxy_internal.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

namespace mqtt_http_proxy {

namespace {

constexpr size_t kHeadMax = 8192;
constexpr size_t kHeadersMax = 30;

const MqttHttpProxyBlocklistEntry kBlocklist[] = {
    {"update", MqttHttpProxyMethodIdPost},       {"account", MqttHttpProxyMethodIdDelete},
    {"account/link", MqttHttpProxyMethodIdPost}, {"account/backend", MqttHttpProxyMethodIdPut},
    {"wifi/connect", MqttHttpProxyMethodIdPost}, {"wifi/disconnect", MqttHttpProxyMethodIdPost},
    {"wifi/networks", MqttHttpProxyMethodIdGet}, {"apps/list", MqttHttpProxyMethodIdGet},
    {"apps", MqttHttpProxyMethodIdDelete},       {"apps/stage", MqttHttpProxyMethodIdPost},
    {"apps/install", MqttHttpProxyMethodIdPost}, {"apps/launch", MqttHttpProxyMethodIdPost},
    {"apps/quit", MqttHttpProxyMethodIdPost},    {"apps/settings", MqttHttpProxyMethodIdGet},
    {"apps/settings", MqttHttpProxyMethodIdPut}, {"apps/settings", MqttHttpProxyMethodIdDelete},
};

// Routes the cloud never reaches, with any sub-path: the access mode and key and the API tokens
// (minting and revocation) by any method, firmware installation by any but GET (its status).
struct BlockedTree {
    const char* route;
    bool get_allowed;
};
const BlockedTree kBlockedTrees[] = {{"access", false}, {"update", true}};

// Single routes refused by any method beside the list above: the pairing resets and app
// installation.
const MqttHttpProxyBlocklistEntry kExtraBlocklist[] = {
    {"ble/pairing", MqttHttpProxyMethodIdDelete},
    {"smart_home/pairing", MqttHttpProxyMethodIdDelete},
    {"apps/stage", MqttHttpProxyMethodIdPut},
    {"apps/install", MqttHttpProxyMethodIdPut},
};

MqttHttpProxyMethodId method_id(std::string_view m) {
    if(m == "GET") return MqttHttpProxyMethodIdGet;
    if(m == "POST") return MqttHttpProxyMethodIdPost;
    if(m == "PUT") return MqttHttpProxyMethodIdPut;
    if(m == "DELETE") return MqttHttpProxyMethodIdDelete;
    return MqttHttpProxyMethodIdNone;
}

bool iequal(std::string_view a, std::string_view b) {
    if(a.size() != b.size()) return false;
    for(size_t i = 0; i < a.size(); i++) {
        if(tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while(!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while(!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Whether a comma-separated header value lists `token` (without regard to case).
bool lists(std::string_view value, std::string_view token) {
    while(true) {
        const size_t comma = value.find(',');
        if(iequal(trim(value.substr(0, comma)), token)) return true;
        if(comma == std::string_view::npos) return false;
        value.remove_prefix(comma + 1);
    }
}

int hex(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path decoded as the server routes on it; nullopt when it cannot be decoded.
std::optional<std::string> decode(std::string_view path) {
    std::string out;
    for(size_t i = 0; i < path.size(); i++) {
        if(path[i] != '%') {
            out += path[i];
            continue;
        }
        if(i + 2 >= path.size()) return std::nullopt;
        const int hi = hex(path[i + 1]);
        const int lo = hex(path[i + 2]);
        if(hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

struct Head {
    std::string_view method, target, version;
    std::vector<std::pair<std::string_view, std::string_view>> headers;
    size_t size = 0; // with the blank line
};

std::optional<Head> parse_head(std::string_view text) {
    const size_t end = text.find("\r\n\r\n");
    if(end == std::string_view::npos || end + 4 > kHeadMax) return std::nullopt;
    Head h;
    h.size = end + 4;
    std::string_view head = text.substr(0, end);
    const size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if(sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return std::nullopt;
    h.method = line.substr(0, sp1);
    h.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    h.version = line.substr(sp2 + 1);
    if(h.method.empty() || h.target.empty() || (h.version != "HTTP/1.1" && h.version != "HTTP/1.0"))
        return std::nullopt;
    std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while(!rest.empty()) {
        const size_t e = rest.find("\r\n");
        const std::string_view l = rest.substr(0, e);
        rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
        const size_t colon = l.find(':');
        // No folded lines, no name without a colon, no space before the colon
        if(colon == std::string_view::npos || colon == 0 || l[0] == ' ' || l[0] == '\t' || l[colon - 1] == ' ') {
            return std::nullopt;
        }
        for(char c : l) {
            if(c == '\r' || c == '\n' || c == '\0') return std::nullopt;
        }
        h.headers.emplace_back(l.substr(0, colon), trim(l.substr(colon + 1)));
        if(h.headers.size() > kHeadersMax) return std::nullopt;
    }
    return h;
}

} // namespace

const char* verdict_name(Verdict v) {
    switch(v) {
    case Verdict::Ok:
        return "ok";
    case Verdict::Malformed:
        return "malformed";
    case Verdict::Method:
        return "method";
    case Verdict::NotApi:
        return "not an API path";
    case Verdict::BadPath:
        return "bad path";
    case Verdict::Blocked:
        return "blocked";
    case Verdict::Upgrade:
        return "upgrade";
    case Verdict::Framing:
        return "framing";
    case Verdict::Trailing:
        return "trailing bytes";
    }
    return "unknown";
}

Verdict check_request(std::string_view request) {
    const std::optional<Head> head = parse_head(request);
    if(!head) return Verdict::Malformed;
    const MqttHttpProxyMethodId method = method_id(head->method);
    if(method == MqttHttpProxyMethodIdNone) return Verdict::Method;

    // Framing: exactly the head and the body its one Content-Length gives
    size_t lengths = 0;
    size_t length = 0;
    for(const auto& [name, value] : head->headers) {
        if(iequal(name, "Transfer-Encoding")) return Verdict::Framing;
        if(!iequal(name, "Content-Length")) continue;
        if(++lengths > 1 || value.empty() || value.size() > 9) return Verdict::Framing;
        for(char c : value) {
            if(c < '0' || c > '9') return Verdict::Framing;
            length = length * 10 + static_cast<size_t>(c - '0');
        }
    }
    if(request.size() < head->size + length) return Verdict::Framing;
    if(request.size() > head->size + length) return Verdict::Trailing;

    // The path as the server routes on it
    std::string_view target = head->target;
    const size_t query = target.find('?');
    const std::optional<std::string> decoded = decode(target.substr(0, query));
    if(!decoded) return Verdict::BadPath;
    if(decoded->compare(0, 5, "/api/") != 0) return Verdict::NotApi;
    std::string rest = decoded->substr(5);
    if(!rest.empty() && rest.back() == '/') rest.pop_back();
    if(rest.empty()) return Verdict::NotApi;
    if(rest.find("..") != std::string::npos || rest.find("//") != std::string::npos ||
       rest.find('\0') != std::string::npos || rest.front() == '/') {
        return Verdict::BadPath;
    }
    for(const auto& row : kBlocklist) {
        if(rest == row.route && method == row.method) return Verdict::Blocked;
    }
    for(const auto& row : kExtraBlocklist) {
        if(rest == row.route && method == row.method) return Verdict::Blocked;
    }
    for(const BlockedTree& tree : kBlockedTrees) {
        const size_t n = strlen(tree.route);
        const bool inside = rest.compare(0, n, tree.route) == 0 && (rest.size() == n || rest[n] == '/');
        if(inside && !(tree.get_allowed && method == MqttHttpProxyMethodIdGet)) return Verdict::Blocked;
    }

    // No protocol switch: the relay carries one request and its one response
    for(const auto& [name, value] : head->headers) {
        if(iequal(name, "Upgrade")) return Verdict::Upgrade;
        if(iequal(name, "Connection") && lists(value, "upgrade")) return Verdict::Upgrade;
    }
    return Verdict::Ok;
}

size_t response_complete(std::string_view data) {
    const size_t end = data.find("\r\n\r\n");
    if(end == std::string_view::npos) return 0;
    const size_t head_size = end + 4;
    std::string_view head = data.substr(0, end);
    bool chunked = false;
    std::optional<size_t> length;
    // Status codes without a body
    if(head.size() >= 12 && (head.substr(9, 3) == "204" || head.substr(9, 3) == "304" || head[9] == '1'))
        return head_size;
    size_t pos = head.find("\r\n");
    while(pos != std::string_view::npos) {
        const size_t next = head.find("\r\n", pos + 2);
        const std::string_view line = head.substr(pos + 2, next == std::string_view::npos ? next : next - pos - 2);
        const size_t colon = line.find(':');
        if(colon != std::string_view::npos) {
            const std::string_view name = line.substr(0, colon);
            const std::string_view value = trim(line.substr(colon + 1));
            if(iequal(name, "Content-Length")) {
                size_t v = 0;
                for(char c : value) v = c >= '0' && c <= '9' ? v * 10 + static_cast<size_t>(c - '0') : v;
                length = v;
            }
            if(iequal(name, "Transfer-Encoding") && lists(value, "chunked")) chunked = true;
        }
        pos = next;
    }
    if(chunked) {
        // Walk the chunks to the last one and its trailer
        size_t p = head_size;
        while(true) {
            const size_t le = data.find("\r\n", p);
            if(le == std::string_view::npos) return 0;
            size_t size = 0;
            for(size_t i = p; i < le && hex(data[i]) >= 0; i++) size = size * 16 + static_cast<size_t>(hex(data[i]));
            p = le + 2;
            if(size == 0) {
                const size_t trailer = data.find("\r\n", p);
                if(trailer == std::string_view::npos) return 0;
                if(trailer == p) return p + 2;
                const size_t last = data.find("\r\n\r\n", p);
                return last == std::string_view::npos ? 0 : last + 4;
            }
            if(data.size() < p + size + 2) return 0;
            p += size + 2;
        }
    }
    if(length) return data.size() >= head_size + *length ? head_size + *length : 0;
    return 0;
}

} // namespace mqtt_http_proxy
