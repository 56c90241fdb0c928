// The API root's access decision as a table over interface, mode, presented value, script mark,
// method and path; and POST "access" when the settings cannot be written. Settings and tokens go
// through the storage client API's host-folder stand-in.
#include "http_api_root.h"

#include <api_tokens.h>
#include <storage_test_fixture.h>

#include <applications.h>
#include <core/record.h>
#include <orvo_hal.h>
#include <orvo_hal_random.h>
#include <orvo_hal_rtc.h>
#include <sim_board.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "temp_dir.h"

// The command table the system switches' library refers to, and the API's module rows: this test
// runs no command and serves the root's own endpoints alone.
extern "C" {
const TandrelInternalCliCommand TANDREL_CLI_COMMANDS[] = {{nullptr, "none", 0, 0}};
const size_t TANDREL_CLI_COMMANDS_COUNT = 0;
const HttpHandler HTTP_API_MODULE_ROWS[1] = {};
const size_t HTTP_API_MODULE_ROWS_COUNT = 0;
}

namespace {

// A connection and request as the server would hand them over, without a socket: replies
// collect in the connection's send buffer.
struct FakeRequest {
    mg_connection conn{};
    mg_http_message msg{};
    std::string method, uri, query;
    std::vector<std::pair<std::string, std::string>> headers;

    FakeRequest(uint8_t iface, const std::string& m, const std::string& u, uint8_t client) : method(m), uri(u) {
        conn.iface = iface;
        conn.rem.ip[0] = 10;
        conn.rem.ip[3] = client;
        const size_t q = uri.find('?');
        if(q != std::string::npos) {
            query = uri.substr(q + 1);
            uri = uri.substr(0, q);
        }
    }
    ~FakeRequest() {
        mg_iobuf_free(&conn.send);
    }
    mg_http_message* message() {
        msg = mg_http_message{};
        msg.method = mg_str_n(method.data(), method.size());
        msg.uri = mg_str_n(uri.data(), uri.size());
        msg.query = mg_str_n(query.data(), query.size());
        for(size_t i = 0; i < headers.size(); i++) {
            msg.headers[i].name = mg_str_n(headers[i].first.data(), headers[i].first.size());
            msg.headers[i].value = mg_str_n(headers[i].second.data(), headers[i].second.size());
        }
        return &msg;
    }
    std::string reply() const {
        return std::string(reinterpret_cast<const char*>(conn.send.buf), conn.send.len);
    }
};

std::string api_path(const std::string& uri) {
    std::string p = uri.substr(std::min<size_t>(uri.size(), 5)); // behind "/api/"
    return p.substr(0, p.find('?'));
}

class HttpApiAccess : public storage_test::StorageTest {
protected:
    void SetUp() override {
        storage_test::StorageTest::SetUp();
        static std::once_flag once;
        std::call_once(once, [] {
            static std::string dir = quilbex_test::temp_path("http_api_access_XXXXXX");
            sim_board_init(mkdtemp(dir.data()), 0, nullptr);
            orvo_hal_init_early();
            orvo_hal_rtc_init();
            orvo_hal_random_init();
        });
        if(!orvo_record_exists(RECORD_API_TOKENS)) orvo_record_create(RECORD_API_TOKENS, api_tokens_alloc());
        tokens_ = static_cast<ApiTokens*>(orvo_record_open(RECORD_API_TOKENS));
        ctx_ = static_cast<ApiRootCtx*>(http_api_root_alloc());
    }
    void TearDown() override {
        http_api_root_free(ctx_);
        orvo_record_close(RECORD_API_TOKENS);
        storage_test::StorageTest::TearDown();
    }
    // The message stage of the API root for a request; the reply text.
    std::string call(uint8_t iface, const std::string& method, const std::string& uri,
                     const std::vector<std::pair<std::string, std::string>>& headers = {}, uint8_t client = 1) {
        FakeRequest r(iface, method, uri, client);
        r.headers = headers;
        OrvoString* path = orvo_string_alloc_set_str(api_path(uri).c_str());
        http_api_root_callback(path, http_method_from_str(r.message()), &r.conn, r.message(), ctx_);
        orvo_string_free(path);
        return r.reply();
    }
    // The header stage's access decision for a request.
    HttpApiAccessStatus decision(uint8_t iface, const std::string& method, const std::string& uri,
                                 const std::vector<std::pair<std::string, std::string>>& headers, uint8_t client) {
        FakeRequest r(iface, method, uri, client);
        r.headers = headers;
        mg_http_message* msg = r.message();
        return http_api_access_status(ctx_, api_path(uri).c_str(), http_method_from_str(msg), &r.conn, msg).status;
    }
    std::string mint() {
        std::string token;
        api_tokens_mint(
            tokens_, "t", [](const ApiTokensEntry* e, void* c) { *static_cast<std::string*>(c) = e->full_token; },
            &token);
        return token;
    }
    ApiRootCtx* ctx_ = nullptr;
    ApiTokens* tokens_ = nullptr;
};

TEST_F(HttpApiAccess, DecisionTable) {
    ASSERT_NE(call(MG_IFACE_USB, "POST", "/api/access?mode=key&key=4711").find("200 OK"), std::string::npos);
    const std::string token = mint();
    ASSERT_EQ(token.size(), 32u);
    struct Row {
        uint8_t iface;
        ApiAccessMode mode;
        const char* method;
        std::string uri;
        std::vector<std::pair<std::string, std::string>> headers;
        HttpApiAccessStatus expected;
    };
    const uint8_t usb = MG_IFACE_USB, wifi = MG_IFACE_WIFI, lo = MG_IFACE_LOOPBACK;
    const auto D = ApiAccessDisabled, E = ApiAccessEnabled, K = ApiAccessKeyRequired;
    const std::vector<Row> rows = {
        {usb, D, "GET", "/api/status", {}, HttpApiAccessStatusGrantedViaNetifAllowList},
        {usb, D, "GET", "/api/status", {{"X-API-Token", "1111"}}, HttpApiAccessStatusDenied},
        {usb, D, "GET", "/api/status", {{"X-API-Token", std::string(33, '1')}}, HttpApiAccessStatusDenied},
        {usb, D, "GET", "/api/status", {{"X-API-Token", "4711"}}, HttpApiAccessStatusGrantedViaUserPassword},
        {wifi, D, "GET", "/api/version", {}, HttpApiAccessStatusGrantedViaEndpointAllowList},
        {wifi, D, "GET", "/api/transport", {}, HttpApiAccessStatusGrantedViaEndpointAllowList},
        {wifi, D, "POST", "/api/access", {}, HttpApiAccessStatusDenied},
        {wifi, D, "OPTIONS", "/api/anything", {}, HttpApiAccessStatusGranted},
        {wifi, D, "GET", "/api/status", {{"X-API-Token", "4711"}}, HttpApiAccessStatusDenied},
        {wifi, E, "GET", "/api/status", {}, HttpApiAccessStatusGrantedToAll},
        {wifi, K, "GET", "/api/status", {}, HttpApiAccessStatusDenied},
        {wifi, K, "GET", "/api/status", {{"X-API-Token", "4711"}}, HttpApiAccessStatusGrantedViaUserPassword},
        {wifi, K, "GET", "/api/status", {{"X-API-Token", token}}, HttpApiAccessStatusGrantedViaToken},
        {wifi, K, "GET", "/api/status", {{"X-API-Token", "4712"}}, HttpApiAccessStatusDenied},
        {lo, D, "GET", "/api/status", {}, HttpApiAccessStatusGrantedViaNetifAllowList},
        {lo, D, "POST", "/api/update/check", {{"X-quilbex-fetch", "JS"}}, HttpApiAccessStatusDenied},
        {lo, D, "PUT", "/api/kivo/snapshot", {{"X-quilbex-fetch", "js"}}, HttpApiAccessStatusGrantedViaNetifAllowList},
        {lo, D, "PUT", "/api/kivox", {{"X-quilbex-fetch", "js"}}, HttpApiAccessStatusDenied},
        {lo, D, "GET", "/api/version", {{"X-quilbex-fetch", "js"}}, HttpApiAccessStatusGrantedViaEndpointAllowList},
        {lo, D, "POST", "/api/status", {{"Content-Length", "1"}, {"Content-Length", "20"}}, HttpApiAccessStatusDenied},
        {lo, D, "POST", "/api/status", {{"Content-Length", "1"}, {"Transfer-Encoding", "chunked"}}, HttpApiAccessStatusDenied},
        {lo, D, "GET", "/api/version", {{"content-length", "0"}, {"CONTENT-LENGTH", "5"}}, HttpApiAccessStatusDenied},
        {usb, D, "GET", "/api/%2e%2e/status", {}, HttpApiAccessStatusDenied},
        {usb, D, "GET", "/api/" + std::string(130, 'a'), {}, HttpApiAccessStatusDenied},
    };
    uint8_t client = 2;
    for(const Row& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.uri + " iface " + std::to_string(row.iface) + " mode " +
                     std::to_string(row.mode));
        // Mode "key" is set with its key; the others leave the key as it is
        const char* mode_text = row.mode == D ? "disabled" : row.mode == E ? "enabled" : "key&key=4711";
        ASSERT_NE(call(MG_IFACE_USB, "POST", std::string("/api/access?mode=") + mode_text).find("200 OK"),
                  std::string::npos);
        FakeRequest r(row.iface, row.method, row.uri, client++); // each row its own client address
        r.headers = row.headers;
        mg_http_message* msg = r.message();
        const HttpApiAccessStatusEx got =
            http_api_access_status(ctx_, api_path(row.uri).c_str(), http_method_from_str(msg), &r.conn, msg);
        EXPECT_EQ(got.status, row.expected);
        // The mark is read before the open endpoints (a request with ambiguous framing is refused first)
        if(row.headers.empty() || row.headers[0].first == "X-quilbex-fetch") {
            EXPECT_EQ(http_api_is_request_from_js(&r.conn),
                      !row.headers.empty() && row.headers[0].first == "X-quilbex-fetch");
        }
    }
}

// A connection that carried a script request is a script connection for the requests after it.
TEST_F(HttpApiAccess, TheScriptMarkStaysWithItsConnection) {
    FakeRequest r(MG_IFACE_LOOPBACK, "GET", "/api/version", 3);
    r.headers = {{"X-quilbex-fetch", "js"}};
    mg_http_message* msg = r.message();
    EXPECT_EQ(http_api_access_status(ctx_, api_path(r.uri).c_str(), http_method_from_str(msg), &r.conn, msg).status,
              HttpApiAccessStatusGrantedViaEndpointAllowList);
    r.headers.clear();
    r.method = "POST";
    r.uri = "/api/update/check";
    msg = r.message();
    EXPECT_EQ(http_api_access_status(ctx_, api_path(r.uri).c_str(), http_method_from_str(msg), &r.conn, msg).status,
              HttpApiAccessStatusDenied);
    EXPECT_TRUE(http_api_is_request_from_js(&r.conn));
}

TEST_F(HttpApiAccess, ASettingThatCannotBeWrittenChangesNothing) {
    EXPECT_NE(call(MG_IFACE_USB, "GET", "/api/access").find("{\"mode\":\"disabled\",\"key_valid\":false}"),
              std::string::npos);
    storage_host_double_fail_renames(true);
    const std::string reply = call(MG_IFACE_USB, "POST", "/api/access?mode=key&key=1234");
    EXPECT_NE(reply.find("HTTP/1.1 500 "), std::string::npos) << reply;
    EXPECT_NE(reply.find("Failed to save settings"), std::string::npos) << reply;
    storage_host_double_fail_renames(false);
    EXPECT_NE(call(MG_IFACE_USB, "GET", "/api/access").find("{\"mode\":\"disabled\",\"key_valid\":false}"),
              std::string::npos);
    // Mode and key arrive together once the card takes them
    EXPECT_NE(call(MG_IFACE_USB, "POST", "/api/access?mode=key&key=1234").find("200 OK"), std::string::npos);
    const std::string file = get("/ext/apps_data/test/access.json");
    EXPECT_NE(file.find("\"access_mode\":\t2"), std::string::npos) << file;
    EXPECT_NE(file.find("\"access_key\":\t\"03ac674216f3e15c761ee1a5e255f067953623c8b388b4459e13f978d7c846f4\""),
              std::string::npos)
        << file;
}

// A token client's message stage after the failed-attempt limit tripped for its address between
// the request's head and its body: every management write stays refused, nothing changes. The
// decision is made for each request from its own head, so a request with the key keeps its grant.
TEST_F(HttpApiAccess, TokenLimitsHoldWhenTheLimitTripsBeforeTheBody) {
    ASSERT_NE(call(MG_IFACE_USB, "POST", "/api/access?mode=key&key=4711").find("200 OK"), std::string::npos);
    const std::string token = mint();
    const std::string other = mint();
    const uint8_t client = 77;
    const std::vector<std::pair<std::string, std::string>> with_token = {{"X-API-Token", token}};
    ASSERT_EQ(decision(MG_IFACE_WIFI, "DELETE", "/api/access/tokens", with_token, client),
              HttpApiAccessStatusGrantedViaToken);
    for(int i = 0; i < 5; i++) {
        EXPECT_EQ(decision(MG_IFACE_WIFI, "GET", "/api/status", {{"X-API-Token", "wrong"}}, client),
                  HttpApiAccessStatusDenied);
    }
    ASSERT_EQ(decision(MG_IFACE_WIFI, "GET", "/api/status", with_token, client), HttpApiAccessStatusDenied);
    struct Row {
        const char* method;
        std::string uri;
    };
    const Row rows[] = {
        {"DELETE", "/api/access/tokens"},
        {"DELETE", "/api/access/tokens/" + other.substr(0, 8)},
        {"POST", "/api/access/tokens"},
        {"POST", "/api/access?mode=enabled"},
        {"POST", "/api/access?mode=key&key=1234"},
    };
    for(const Row& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.uri);
        EXPECT_NE(call(MG_IFACE_WIFI, row.method, row.uri, with_token, client).find("HTTP/1.1 403 "), std::string::npos);
    }
    EXPECT_NE(call(MG_IFACE_USB, "GET", "/api/access").find("{\"mode\":\"key\",\"key_valid\":true}"), std::string::npos);
    const std::string list = call(MG_IFACE_USB, "GET", "/api/access/tokens");
    EXPECT_NE(list.find(token.substr(0, 8)), std::string::npos) << list;
    EXPECT_NE(list.find(other.substr(0, 8)), std::string::npos) << list;
    // Its own token it may still revoke; the key's holder on the same address keeps its grant
    EXPECT_NE(
        call(MG_IFACE_WIFI, "DELETE", "/api/access/tokens/" + token.substr(0, 8), with_token, client).find("HTTP/1.1 200 "),
        std::string::npos);
    EXPECT_NE(call(MG_IFACE_WIFI, "POST", "/api/access?mode=key&key=1234", {{"X-API-Token", "4711"}}, client)
                  .find("HTTP/1.1 200 "),
              std::string::npos);
}

} // namespace
