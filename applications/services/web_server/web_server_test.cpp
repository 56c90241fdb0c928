// The web server's request handling with route rows of the test's own, on a manager polled by the
// test, files through the storage client API's host-folder stand-in, and curl or Python as the
// client: streamed uploads (whole, empty, stalled, cut off by a reset), the static folder's gzip
// rules and 404 page, and a wake-up by connection id from another thread.
#include "http_api_root.h"
#include "web_server_internal.h"

#include <mongoose_test_support.h>
#include <storage_test_fixture.h>

#include <applications.h>
#include <core/sim_clock.h>
#include <orvo_hal.h>
#include <orvo_hal_random.h>
#include <sim_board.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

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

using mg_test::Peer;

std::atomic<unsigned long> g_waiting_id{0};

bool upload_headers(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message* msg, void*) {
    http_upload_start(conn, msg, (std::string("/ext/up/") + orvo_string_get_cstr(path)).c_str(), false);
    return true;
}

bool never_request(OrvoString*, HttpMethod, mg_connection*, mg_http_message*, void*) {
    return false;
}

void wait_wakeup(mg_connection* conn, const void* data, size_t size) {
    mg_http_reply(conn, 200, HTTP_JSON_HEADERS, "%.*s", static_cast<int>(size), static_cast<const char*>(data));
}

bool wait_request(OrvoString*, HttpMethod, mg_connection* conn, mg_http_message*, void*) {
    // Answered later, by whoever gets the connection id
    http_connection_context(conn)->on_wakeup = wait_wakeup;
    g_waiting_id = conn->id;
    return true;
}

const HttpHandler kRows[] = {
    {"/up", HttpMethodPost, HttpHandlerCustom, {.custom = {nullptr, nullptr, never_request, upload_headers}}},
    {"/wait", HttpMethodGet, HttpHandlerCustom, {.custom = {nullptr, nullptr, wait_request, nullptr}}},
    {"", HttpMethodGet | HttpMethodHead, HttpHandlerDir, {.file = {"/assets/www/", nullptr, HTTP_CORS_HEADERS}}},
};

HttpHandlersList* g_root = nullptr;

void event(mg_connection* conn, int ev, void* ev_data) {
    web_server_dispatch_event(conn, ev, ev_data, g_root);
}

class WebServerTest : public storage_test::StorageTest {
protected:
    void SetUp() override {
        storage_test::StorageTest::SetUp();
        static std::once_flag once;
        std::call_once(once, [] {
            static std::string dir = quilbex_test::temp_path("web_server_board_XXXXXX");
            sim_board_init(mkdtemp(dir.data()), 0, nullptr);
            orvo_hal_init_early();
            orvo_hal_random_init();
        });
        g_root = &list_;
        for(const HttpHandler& row : kRows) http_handler_add(&list_, &row);
        mg_mgr_init(&mgr_);
        mg_wakeup_init(&mgr_);
        mg_connection* c = mg_http_listen(&mgr_, "http://127.0.0.1:0", event, nullptr);
        ASSERT_NE(c, nullptr);
        base_ = "http://127.0.0.1:" + std::to_string(mg_test::port_of(c->loc));
    }
    void TearDown() override {
        mg_mgr_free(&mgr_);
        http_handlers_free(&list_);
        storage_test::StorageTest::TearDown();
    }
    // curl with the body to a file and "<status> <content-encoding header>" on stdout
    std::string fetch(const std::vector<std::string>& args, std::string* body = nullptr, const std::string& input = "") {
        const std::string out = root_ + "/body.out";
        std::vector<std::string> all = {"curl", "-s", "-o", out, "-w", "%{http_code} %header{content-encoding}"};
        all.insert(all.end(), args.begin(), args.end());
        Peer curl(all, input);
        curl.close_stdin();
        EXPECT_EQ(curl.wait_polling(&mgr_), 0);
        if(body) {
            std::ifstream in(out, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            *body = ss.str();
        }
        return curl.output();
    }
    mg_mgr mgr_{};
    HttpHandlersList list_{};
    std::string base_;
};

TEST_F(WebServerTest, UploadsStreamIntoTheirFile) {
    const std::string data(300000, 'u');
    std::string body;
    EXPECT_EQ(fetch({"--data-binary", "@-", base_ + "/up/big.bin"}, &body, data), "200 ");
    EXPECT_EQ(body, "{\"result\":\"OK\"}\n");
    EXPECT_EQ(get("/ext/up/big.bin"), data);
    // An announced length of 0 is answered at once, with an empty file
    EXPECT_EQ(fetch({"-X", "POST", "-H", "Content-Length: 0", base_ + "/up/empty.bin"}, &body), "200 ");
    EXPECT_TRUE(exists("/ext/up/empty.bin"));
    EXPECT_EQ(get("/ext/up/empty.bin"), "");
}

const char kStall[] = R"(
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
s.sendall(b"POST /up/slow.bin HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc")
data = b""
while True:
    chunk = s.recv(4096)
    if not chunk:
        break
    data += chunk
sys.stdout.write(data.decode())
)";

// Also where the 32-bit kernel tick wraps (after 49.7 days) during the upload's time-out.
TEST_F(WebServerTest, AnUploadThatStopsSendingGets408) {
    for(bool at_wrap : {false, true}) {
        SCOPED_TRACE(at_wrap ? "across the tick's wrap" : "at start");
        if(at_wrap) sim_clock_move_to_ms((1ull << 32) - 1000);
        put("/ext/up/slow.bin", "the old file");
        const std::string port = base_.substr(base_.rfind(':') + 1);
        Peer py({"/usr/bin/python3", "-c", kStall, port});
        ASSERT_EQ(py.wait_polling(&mgr_), 0);
        EXPECT_NE(py.output().find("HTTP/1.1 408 "), std::string::npos) << py.output();
        EXPECT_NE(py.output().find("{\"error\":\"Upload timeout\"}"), std::string::npos) << py.output();
        EXPECT_EQ(get("/ext/up/slow.bin"), "the old file"); // the old file stays whole
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(host("/ext/up")), {}), 1);
        EXPECT_NE(log().find("Connection data timeout"), std::string::npos) << log();
    }
}

// What uploads cut off by a reset left, as the journal tells it: temporary files go, appends are
// cut back to their old length (or removed when they made the file), and each entry goes once
// done. An entry whose own writing was cut off had not changed anything and just goes.
TEST_F(WebServerTest, StartUndoesTheUploadsAResetCutOff) {
    const std::string journal = WEB_SERVER_UPLOAD_JOURNAL_PATH "/";
    put("/ext/d/.upload-1", "partial");
    put("/ext/d/kept.txt", "kept");
    put(journal + "1-1", "replace\n/ext/d/.upload-1\n");
    put("/ext/d/log.txt", "old lines+cut append");
    put(journal + "1-2", "append\n/ext/d/log.txt\n9\n");
    put("/ext/d/new.txt", "made by the append");
    put(journal + "1-3", "created\n/ext/d/new.txt\n");
    put("/ext/d/other.txt", "other");
    put(journal + ".1-4.tmp", "created\n/ext/d/other.txt\n");
    put(journal + "1-5", "nonsense");
    web_server_upload_recover();
    EXPECT_FALSE(exists("/ext/d/.upload-1"));
    EXPECT_EQ(get("/ext/d/kept.txt"), "kept");
    EXPECT_EQ(get("/ext/d/log.txt"), "old lines");
    EXPECT_FALSE(exists("/ext/d/new.txt"));
    EXPECT_EQ(get("/ext/d/other.txt"), "other");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(host(WEB_SERVER_UPLOAD_JOURNAL_PATH)), {}), 0);
}

TEST_F(WebServerTest, StaticFolderGzipRulesAnd404Page) {
    put("/ext/apps_assets/test/www/index.html", "home");
    put("/ext/apps_assets/test/www/app.js.gz", "GZ");
    std::string body;
    EXPECT_EQ(fetch({base_ + "/"}, &body), "200 ");
    EXPECT_EQ(body, "home");
    // No Accept-Encoding: the compressed variant
    EXPECT_EQ(fetch({"-H", "Accept-Encoding:", base_ + "/app.js"}, &body), "200 gzip");
    EXPECT_EQ(body, "GZ");
    // A client that refuses gzip, and only the compressed file there
    EXPECT_EQ(fetch({"-H", "Accept-Encoding: identity", base_ + "/app.js"}, &body), "406 ");
    EXPECT_EQ(body, "Not Acceptable\n");
    EXPECT_EQ(fetch({base_ + "/missing.html"}, &body), "404 ");
    EXPECT_EQ(body, "Not found\n");
    put("/ext/apps_assets/test/www/404.html", "<p>gone</p>");
    EXPECT_EQ(fetch({base_ + "/missing.html"}, &body), "404 ");
    EXPECT_EQ(body, "<p>gone</p>");
}

TEST_F(WebServerTest, AWakeUpByConnectionIdAnswersFromAnotherThread) {
    g_waiting_id = 0;
    Peer curl({"curl", "-s", base_ + "/wait"});
    ASSERT_TRUE(mg_test::poll_until(&mgr_, [] { return g_waiting_id.load() != 0; }));
    std::thread other([this] { EXPECT_TRUE(mg_wakeup(&mgr_, g_waiting_id.load(), "finished", 8)); });
    other.join();
    ASSERT_EQ(curl.wait_polling(&mgr_), 0);
    EXPECT_EQ(curl.output(), "finished");
    // A wake-up for a connection that has gone changes nothing
    EXPECT_TRUE(mg_wakeup(&mgr_, g_waiting_id.load(), "late", 4));
    mg_mgr_poll(&mgr_, 10);
}

} // namespace
