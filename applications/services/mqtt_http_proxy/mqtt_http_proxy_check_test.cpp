// The relay's check of request texts (a table of what it carries and what it refuses) and its
// reading of whole responses.
#include "mqtt_http_proxy_internal.h"

#include <gtest/gtest.h>

using namespace mqtt_http_proxy;

namespace {

std::string req(const std::string& line, const std::string& headers = "", const std::string& body = "") {
    return line + "\r\nHost: 127.0.0.1\r\n" + headers + "\r\n" + body;
}

TEST(MqttHttpProxyCheck, RequestsCarriedAndRefused) {
    struct Case {
        std::string request;
        Verdict verdict;
    } cases[] = {
        // Carried
        {req("GET /api/status HTTP/1.1"), Verdict::Ok},
        {req("GET /api/apps HTTP/1.1"), Verdict::Ok},
        {req("GET /api/version?x=1 HTTP/1.1"), Verdict::Ok},
        {req("POST /api/kivo/snapshot HTTP/1.1", "Content-Length: 2\r\n", "{}"), Verdict::Ok},
        {req("GET /api/status HTTP/1.1", "Connection: keep-alive\r\n"), Verdict::Ok},
        {req("GET /api/status HTTP/1.0"), Verdict::Ok},
        // The block list, also with a trailing slash and as the server decodes the path
        {req("DELETE /api/apps HTTP/1.1"), Verdict::Blocked},
        {req("POST /api/update/ HTTP/1.1"), Verdict::Blocked},
        {req("POST /api/account/link HTTP/1.1"), Verdict::Blocked},
        {req("POST /api/%61ccount/link HTTP/1.1"), Verdict::Blocked},
        {req("POST /api/account%2Flink HTTP/1.1"), Verdict::Blocked},
        {req("DELETE /api/account HTTP/1.1"), Verdict::Blocked},
        {req("PUT /api/account/backend HTTP/1.1"), Verdict::Blocked},
        {req("POST /api/wifi/connect HTTP/1.1"), Verdict::Blocked},
        {req("POST /api/wifi/disconnect HTTP/1.1"), Verdict::Blocked},
        {req("GET /api/wifi/networks HTTP/1.1"), Verdict::Blocked},
        {req("GET /api/apps/list HTTP/1.1"), Verdict::Blocked},
        {req("POST /api/apps/stage HTTP/1.1"), Verdict::Blocked},
        {req("POST /api/apps/install HTTP/1.1"), Verdict::Blocked},
        {req("POST /api/apps/launch HTTP/1.1"), Verdict::Blocked},
        {req("POST /api/apps/quit HTTP/1.1"), Verdict::Blocked},
        {req("GET /api/apps/settings HTTP/1.1"), Verdict::Blocked},
        {req("PUT /api/apps/settings HTTP/1.1"), Verdict::Blocked},
        {req("DELETE /api/apps/settings HTTP/1.1"), Verdict::Blocked},
        // Beyond the list: access management, firmware, pairing resets
        {req("GET /api/access HTTP/1.1"), Verdict::Blocked},
        {req("POST /api/access HTTP/1.1"), Verdict::Blocked},
        {req("POST /api/access/tokens HTTP/1.1"), Verdict::Blocked},
        {req("DELETE /api/access/tokens/abc HTTP/1.1"), Verdict::Blocked},
        {req("POST /api/update/install HTTP/1.1"), Verdict::Blocked},
        {req("PUT /api/update/upload HTTP/1.1"), Verdict::Blocked},
        {req("GET /api/update/status HTTP/1.1"), Verdict::Ok},
        {req("GET /api/access/tokens HTTP/1.1"), Verdict::Blocked},
        {req("DELETE /api/ble/pairing HTTP/1.1"), Verdict::Blocked},
        {req("DELETE /api/smart_home/pairing HTTP/1.1"), Verdict::Blocked},
        // Not the API
        {req("GET /api HTTP/1.1"), Verdict::NotApi},
        {req("GET /api/ HTTP/1.1"), Verdict::NotApi},
        {req("GET /other HTTP/1.1"), Verdict::NotApi},
        {req("GET /%61pi/status HTTP/1.1"), Verdict::Ok},
        {req("GET /api/%2e%2e/x HTTP/1.1"), Verdict::BadPath},
        {req("GET /api/a/../account HTTP/1.1"), Verdict::BadPath},
        {req("GET /api//account HTTP/1.1"), Verdict::BadPath},
        {req("GET /api/a%00b HTTP/1.1"), Verdict::BadPath},
        {req("GET /api/a%zz HTTP/1.1"), Verdict::BadPath},
        {req("GET /api/a% HTTP/1.1"), Verdict::BadPath},
        // Upgrades, the Connection header read as a list
        {req("GET /api/status/ws HTTP/1.1", "Connection: Upgrade\r\nUpgrade: websocket\r\n"), Verdict::Upgrade},
        {req("GET /api/status/ws HTTP/1.1", "Connection: keep-alive, Upgrade\r\n"), Verdict::Upgrade},
        {req("GET /api/status/ws HTTP/1.1", "Upgrade: websocket\r\n"), Verdict::Upgrade},
        // Methods
        {req("PATCH /api/status HTTP/1.1"), Verdict::Method},
        {req("OPTIONS /api/status HTTP/1.1"), Verdict::Method},
        // Framing and what follows the request
        {req("POST /api/kivo/snapshot HTTP/1.1", "Transfer-Encoding: chunked\r\n", "2\r\n{}\r\n0\r\n\r\n"),
         Verdict::Framing},
        {req("POST /api/kivo/snapshot HTTP/1.1", "Content-Length: 2\r\nContent-Length: 2\r\n", "{}"), Verdict::Framing},
        {req("POST /api/kivo/snapshot HTTP/1.1", "Content-Length: 2\r\nTransfer-Encoding: identity\r\n", "{}"),
         Verdict::Framing},
        {req("POST /api/kivo/snapshot HTTP/1.1", "Content-Length: -2\r\n", "{}"), Verdict::Framing},
        {req("POST /api/kivo/snapshot HTTP/1.1", "Content-Length: 5\r\n", "{}"), Verdict::Framing},
        {req("GET /api/status HTTP/1.1") + "DELETE /api/apps HTTP/1.1\r\n\r\n", Verdict::Trailing},
        {req("POST /api/kivo/snapshot HTTP/1.1", "Content-Length: 2\r\n", "{}x"), Verdict::Trailing},
        // Not a request head
        {"GET /api/status HTTP/1.1\r\n", Verdict::Malformed},
        {"GET /api/status\r\n\r\n", Verdict::Malformed},
        {"GET  /api/status HTTP/1.1\r\n\r\n", Verdict::Malformed},
        {"GET /api/status HTTP/2\r\n\r\n", Verdict::Malformed},
        {req("GET /api/status HTTP/1.1", " folded: line\r\n"), Verdict::Malformed},
        {req("GET /api/status HTTP/1.1", "NoColon\r\n"), Verdict::Malformed},
        {req("GET /api/status HTTP/1.1", "Name : value\r\n"), Verdict::Malformed},
        {"", Verdict::Malformed},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(check_request(c.request), c.verdict) << c.request << " -> " << verdict_name(check_request(c.request));
    }
}

TEST(MqttHttpProxyCheck, WholeResponses) {
    struct Case {
        std::string data;
        size_t whole;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", 41},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab", 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", 41},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", 0},
        {"HTTP/1.1 204 No Content\r\n\r\n", 27},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 60},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", 0},
        {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end", 0},
    };
    for(const Case& c : cases) EXPECT_EQ(response_complete(c.data), c.whole) << c.data;
}

} // namespace
