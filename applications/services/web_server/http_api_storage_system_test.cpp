// The storage and assets API of the built device through curl: every endpoint's replies, uploads
// (replace, append, overlapping), ranges and entity tags, the path rules, the system's own files,
// script requests while no app runs, and asset uploads per application.
#include <http_api_test_client.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using http_api_test::curl;
using HttpReply = http_api_test::Reply;
using quilbex_test::SimProcess;
using namespace std::chrono_literals;

constexpr const char* kUsb = "127.0.2.1";
const std::string kBad = "{\"error\":\"Bad Request\"}\n";
const std::string kOk = "{\"result\":\"OK\"}\n";

// One device for the whole suite: every case works in folders of its own.
class StorageApiSystemTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = new SimProcess();
        ASSERT_TRUE(sim_->start());
        // A bound for a loaded host running the sanitizer builds
        ASSERT_TRUE(sim_->wait_for("Startup complete\r\n", 60s)) << sim_->output();
        ASSERT_TRUE(http_api_test::wait_until_answering(kUsb, sim_->host_port(80))) << sim_->output();
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(sim_->stop(), 0);
        delete sim_;
        sim_ = nullptr;
    }
    static HttpReply api(const std::string& path, const std::vector<std::string>& args = {}) {
        return curl(kUsb, sim_->host_port(80), path, args);
    }
    static HttpReply post_data(const std::string& path, const std::string& data) {
        return api(path, {"-X", "POST", "-H", "Content-Type: application/octet-stream", "--data-binary", data});
    }
    static HttpReply upload_file(const std::string& path, const std::string& file) {
        return api(path, {"-X", "POST", "-H", "Content-Type: application/octet-stream", "--data-binary", "@" + file});
    }
    // The card's copy of a path under /ext, read on the host.
    static std::string card_file(const std::string& ext_path) {
        std::ifstream in(sim_->device_dir() + "/card/ext" + ext_path.substr(4), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static bool card_exists(const std::string& ext_path) {
        struct stat st {};
        return stat((sim_->device_dir() + "/card/ext" + ext_path.substr(4)).c_str(), &st) == 0;
    }
    static SimProcess* sim_;
};

SimProcess* StorageApiSystemTest::sim_ = nullptr;

TEST_F(StorageApiSystemTest, StatusListMkdirRenameRemove) {
    HttpReply r = api("/api/storage/status");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(std::regex_match(
        r.body, std::regex("\\{\"used_bytes\":[0-9]+,\"free_bytes\":[0-9]+,\"total_bytes\":[0-9]+\\}\n")))
        << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json");

    EXPECT_EQ(api("/api/storage/mkdir?path=/ext/t1/a/b", {"-X", "POST"}).body, kOk);
    EXPECT_EQ(post_data("/api/storage/write?path=/ext/t1/a/f.txt", "12345").body, kOk);
    // A folder first, then a file with its size, in the card's order; a trailing "/" is dropped
    r = api("/api/storage/list?path=/ext/t1/a/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body,
              "{\"list\":[{\"type\":\"dir\",\"name\":\"b\"},{\"type\":\"file\",\"name\":\"f.txt\",\"size\":5}]}\n");

    EXPECT_EQ(api("/api/storage/rename?path=/ext/t1/a/f.txt&new_path=/ext/t1/g.txt", {"-X", "POST"}).body, kOk);
    EXPECT_EQ(card_file("/ext/t1/g.txt"), "12345");
    EXPECT_FALSE(card_exists("/ext/t1/a/f.txt"));
    // A folder goes with everything in it
    EXPECT_EQ(api("/api/storage/remove?path=/ext/t1/a", {"-X", "DELETE"}).body, kOk);
    EXPECT_FALSE(card_exists("/ext/t1/a"));
    EXPECT_TRUE(card_exists("/ext/t1/g.txt"));

    struct Case {
        const char* what;
        const char* method;
        std::string path;
    };
    const Case refused[] = {
        {"list of a file", "GET", "/api/storage/list?path=/ext/t1/g.txt"},
        {"list of a missing folder", "GET", "/api/storage/list?path=/ext/t1/none"},
        {"list without path", "GET", "/api/storage/list"},
        {"read of a folder", "GET", "/api/storage/read?path=/ext/t1"},
        {"read of a missing file", "GET", "/api/storage/read?path=/ext/t1/none"},
        {"read outside /ext", "GET", "/api/storage/read?path=/bkp/x"},
        {"read through ..", "GET", "/api/storage/read?path=/ext/t1/../t1/g.txt"},
        {"read through encoded ..", "GET", "/api/storage/read?path=/ext/t1/%2E%2E/t1/g.txt"},
        {"read of a name only beginning with ext", "GET", "/api/storage/read?path=/extra/g.txt"},
        {"path beginning with ~", "GET", "/api/storage/list?path=~/ext"},
        {"backslash climb", "GET", "/api/storage/read?path=/ext/t1%5C..%5Cx"},
        {"path of 256 characters", "GET", "/api/storage/list?path=/ext/" + std::string(251, 'a')},
        {"rename onto a missing folder", "POST", "/api/storage/rename?path=/ext/t1/g.txt&new_path=/ext/none/x/y"},
        {"rename without new_path", "POST", "/api/storage/rename?path=/ext/t1/g.txt"},
        {"mkdir outside /ext", "POST", "/api/storage/mkdir?path=/bkp/d"},
        {"remove without path", "DELETE", "/api/storage/remove"},
    };
    for(const Case& c : refused) {
        r = api(c.path, {"-X", c.method});
        EXPECT_EQ(r.status, 400) << c.what;
        EXPECT_EQ(r.body, kBad) << c.what;
    }
    EXPECT_EQ(card_file("/ext/t1/g.txt"), "12345");
    // More behind a row's name is not that row's: the request goes on to the web root
    EXPECT_EQ(api("/api/storage/listing?path=/ext").status, 404);

    // A method the row does not take: 405 with the row's Allow
    r = api("/api/storage/list?path=/ext", {"-X", "POST"});
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.header("Allow"), "GET");
    r = api("/api/storage/write?path=/ext/t1/x", {"-X", "GET"});
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.header("Allow"), "POST");
    EXPECT_EQ(r.header("Connection"), "close");
}

TEST_F(StorageApiSystemTest, WriteReplaceAppendAndRead) {
    // Larger than one piece of the file sender
    const std::string big = http_api_test::temp_file_with(http_api_test::pattern_bytes(100000));
    HttpReply r = upload_file("/api/storage/write?path=/ext/t2/new/big.bin", big);
    unlink(big.c_str());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kOk);
    EXPECT_EQ(r.header("Connection"), "close");
    r = api("/api/storage/read?path=/ext/t2/new/big.bin");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, http_api_test::pattern_bytes(100000));
    EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"big.bin\"");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "*");

    struct Step {
        const char* query;
        const char* data;
        int status;
        const char* after;
    };
    const Step steps[] = {
        {"", "first", 200, "first"},
        {"&append=1", "+more", 200, "first+more"},
        {"&append=0", "again", 200, "again"},
        {"&append=2", "lost", 400, "again"}, // refused before any byte is written
        {"&append=", "lost", 400, "again"},
        {"&append=10", "lost", 400, "again"},
        {"", "", 200, ""}, // an empty body gives an empty file at once
    };
    for(const Step& s : steps) {
        r = post_data(std::string("/api/storage/write?path=/ext/t2/a.txt") + s.query, s.data);
        EXPECT_EQ(r.status, s.status) << s.query;
        EXPECT_EQ(r.body, s.status == 200 ? kOk : kBad) << s.query;
        EXPECT_EQ(r.header("Connection"), "close") << s.query;
        EXPECT_EQ(card_file("/ext/t2/a.txt"), s.after) << s.query;
    }
    // A name the card cannot hold cannot be written
    EXPECT_EQ(post_data("/api/storage/write?path=/ext/t2/q%22.txt", "x").status, 508);
}

TEST_F(StorageApiSystemTest, RangesAndEntityTags) {
    ASSERT_EQ(post_data("/api/storage/write?path=/ext/t3/r.txt", "0123456789").status, 200);
    struct Case {
        const char* range;
        int status;
        const char* body;
        const char* content_range;
    };
    const Case cases[] = {
        {"bytes=2-4", 206, "234", "bytes 2-4/10"}, {"bytes=7-", 206, "789", "bytes 7-9/10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},  {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
        {"bytes=0-0", 206, "0", "bytes 0-0/10"},   {"bytes=10-", 416, "", "bytes */10"},
        {"bytes=4-2", 416, "", "bytes */10"},      {"lines=1-2", 200, "0123456789", ""},
    };
    for(const Case& c : cases) {
        const HttpReply r = api("/api/storage/read?path=/ext/t3/r.txt", {"-H", std::string("Range: ") + c.range});
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(r.body, c.body) << c.range;
        EXPECT_EQ(r.header("Content-Range"), c.content_range) << c.range;
    }
    const HttpReply full = api("/api/storage/read?path=/ext/t3/r.txt");
    const std::string etag = full.header("Etag");
    ASSERT_FALSE(etag.empty());
    HttpReply r = api("/api/storage/read?path=/ext/t3/r.txt", {"-H", "If-None-Match: " + etag});
    EXPECT_EQ(r.status, 304);
    EXPECT_EQ(r.body, "");
    r = api("/api/storage/read?path=/ext/t3/r.txt", {"-H", "If-None-Match: \"1.2\""});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "0123456789");
}

// The system's own files: the token store, the access setting, the cloud link's state and keys
// and the update pointer are neither read, written, listed nor removed, under any spelling the
// card takes for the same name.
TEST_F(StorageApiSystemTest, SystemFilesAreRefused) {
    // A token makes the store write its file
    ASSERT_EQ(api("/api/access/tokens", {"-X", "POST", "-d", "{\"name\":\"t\"}"}).status, 200);
    ASSERT_TRUE(card_exists("/ext/apps_data/tokens/access.json"));
    const std::string tokens = card_file("/ext/apps_data/tokens/access.json");

    const char* const spellings[] = {
        "/ext/apps_data/tokens/access.json",
        "/ext/APPS_DATA/Tokens/access.json",
        "/ext/apps_data/tokens./access.json",
        "/ext/apps_data/tokens%20/access.json",
        "/ext//apps_data/./tokens/access.json",
        "/ext/apps_data/web_server/access.json",
        "/ext/apps_data/mqtt/state.json",
        "/ext/apps_data/wifi/settings.json",
        "/ext/apps_data/WIFI/Settings.json",
        "/ext/apps_assets/mqtt/device.key",
        "/ext/.sys_update.txt",
    };
    for(const char* p : spellings) {
        const std::string path = p;
        EXPECT_EQ(api("/api/storage/read?path=" + path).status, 400) << path;
        EXPECT_EQ(post_data("/api/storage/write?path=" + path, "x").status, 400) << path;
        EXPECT_EQ(post_data("/api/storage/write?path=" + path + "&append=1", "x").status, 400) << path;
        EXPECT_EQ(api("/api/storage/remove?path=" + path, {"-X", "DELETE"}).status, 400) << path;
        EXPECT_EQ(api("/api/storage/rename?path=" + path + "&new_path=/ext/stolen", {"-X", "POST"}).status, 400) << path;
        EXPECT_EQ(api("/api/storage/mkdir?path=" + path + "/d", {"-X", "POST"}).status, 400) << path;
    }
    EXPECT_EQ(api("/api/storage/list?path=/ext/apps_data/tokens").status, 400);
    // Nothing can be renamed onto them either
    ASSERT_EQ(post_data("/api/storage/write?path=/ext/t4/planted.json", "{}").status, 200);
    EXPECT_EQ(
        api("/api/storage/rename?path=/ext/t4/planted.json&new_path=/ext/apps_data/mqtt/state.json", {"-X", "POST"}).status,
        400);
    EXPECT_EQ(api("/api/storage/rename?path=/ext/t4&new_path=/ext/apps_data/mqtt", {"-X", "POST"}).status, 400);
    // Folders that hold them are listed, but not removed, renamed or replaced by a file
    EXPECT_EQ(api("/api/storage/list?path=/ext/apps_data").status, 200);
    for(const char* holder : {"/ext/apps_data", "/ext/apps_assets", "/ext"}) {
        EXPECT_EQ(api(std::string("/api/storage/remove?path=") + holder, {"-X", "DELETE"}).status, 400) << holder;
        EXPECT_EQ(api(std::string("/api/storage/rename?path=") + holder + "&new_path=/ext/moved", {"-X", "POST"}).status, 400)
            << holder;
        EXPECT_EQ(post_data(std::string("/api/storage/write?path=") + holder, "x").status, 400) << holder;
    }
    // The volume root: listed, never removed
    EXPECT_EQ(api("/api/storage/list?path=/ext").status, 200);
    EXPECT_EQ(api("/api/storage/list?path=/ext/").status, 200);
    EXPECT_EQ(api("/api/storage/remove?path=/ext/", {"-X", "DELETE"}).status, 400);
    EXPECT_EQ(card_file("/ext/apps_data/tokens/access.json"), tokens);
    EXPECT_TRUE(card_exists("/ext/apps_data/web_server/access.json"));
    // Other application data stays reachable
    EXPECT_EQ(api("/api/storage/read?path=/ext/apps_data/device_name/settings.json").status,
              card_exists("/ext/apps_data/device_name/settings.json") ? 200 : 400);
}

// A request from an on-device script reaches only the running app's folders: with no app running,
// every endpoint refuses.
TEST_F(StorageApiSystemTest, ScriptRequestsWithoutRunningAppAreRefused) {
    ASSERT_EQ(post_data("/api/storage/write?path=/ext/t5/x.txt", "x").status, 200);
    struct Case {
        const char* method;
        const char* path;
    };
    const Case cases[] = {
        {"GET", "/api/storage/status"}, // not a path endpoint: answered
        {"GET", "/api/storage/list?path=/ext/data"},
        {"GET", "/api/storage/read?path=/ext/data/x.txt"},
        {"POST", "/api/storage/write?path=/ext/data/x.txt"},
        {"POST", "/api/storage/mkdir?path=/ext/data/d"},
        {"POST", "/api/storage/rename?path=/ext/data/a&new_path=/ext/data/b"},
        {"DELETE", "/api/storage/remove?path=/ext/data/x.txt"},
        {"GET", "/api/storage/read?path=/ext/t5/x.txt"},
    };
    for(const Case& c : cases) {
        const HttpReply r = api(c.path, {"-X", c.method, "-H", "X-quilbex-fetch: js", "--data-binary", "y"});
        const bool status = std::string(c.path) == "/api/storage/status";
        EXPECT_EQ(r.status, status ? 200 : 400) << c.path;
        if(!status) {
            EXPECT_EQ(r.body, kBad) << c.path;
        }
    }
    EXPECT_GE(sim_->count("API request from JS, but no app is running"), 6u);
    // The assets module is not open to scripts at all
    EXPECT_EQ(api("/api/assets/upload?application_name=a&file=b", {"-X", "POST", "-H", "X-quilbex-fetch: js"}).status,
              403);
    EXPECT_EQ(card_file("/ext/t5/x.txt"), "x");
}

// Two uploads to one file at the same time: the second gets 409 and the first completes.
TEST_F(StorageApiSystemTest, OverlappingUploadsToOneFile) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(sim_->host_port(80));
    inet_pton(AF_INET, kUsb, &addr.sin_addr);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    const std::string head =
        "POST /api/storage/write?path=/ext/t6/f.bin HTTP/1.1\r\nHost: d\r\nContent-Length: 10\r\n\r\nabc";
    ASSERT_EQ(send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    // The first upload holds the file once its first bytes are on the card
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while(card_file("/ext/t6/f.bin") != "abc") {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(20ms);
    }
    // The same file under another spelling, through either module that writes files
    HttpReply r = post_data("/api/storage/write?path=/ext/T6/F.BIN", "second");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, "{\"error\":\"Upload in progress\"}\n");
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_EQ(post_data("/api/storage/write?path=/ext/t6/f.bin&append=1", "second").status, 409);
    // Another file is not held
    EXPECT_EQ(post_data("/api/storage/write?path=/ext/t6/g.bin", "other").status, 200);

    const std::string rest = "defghij";
    ASSERT_EQ(send(fd, rest.data(), rest.size(), 0), static_cast<ssize_t>(rest.size()));
    std::string reply;
    char buf[512];
    ssize_t n;
    while((n = recv(fd, buf, sizeof(buf), 0)) > 0) reply.append(buf, static_cast<size_t>(n));
    close(fd);
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(card_file("/ext/t6/f.bin"), "abcdefghij");
    // Free again once the upload ended
    EXPECT_EQ(post_data("/api/storage/write?path=/ext/t6/f.bin&append=1", "!").status, 200);
    EXPECT_EQ(card_file("/ext/t6/f.bin"), "abcdefghij!");
}

TEST_F(StorageApiSystemTest, AssetUploadsAndRemoval) {
    EXPECT_TRUE(card_exists("/ext/user_assets"));
    HttpReply r = post_data("/api/assets/upload?application_name=my-app.1&file=img/logo.png", "png");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kOk);
    EXPECT_EQ(card_file("/ext/user_assets/my-app.1/img/logo.png"), "png");
    // An upload replaces the file
    EXPECT_EQ(post_data("/api/assets/upload?application_name=my-app.1&file=img/logo.png", "new").status, 200);
    EXPECT_EQ(card_file("/ext/user_assets/my-app.1/img/logo.png"), "new");
    EXPECT_EQ(post_data("/api/assets/upload?application_name=my-app.1&file=a.txt", "a").status, 200);

    const std::string name31(31, 'n'), name32(32, 'n'), file64(64, 'f'), file65(65, 'f');
    const std::string refused[] = {
        "application_name=..&file=a",
        "application_name=.&file=a",
        "application_name=" + name32 + "&file=a",
        "application_name=a%2Fb&file=a",
        "application_name=a%20b&file=a",
        "application_name=&file=a",
        "file=a",
        "application_name=a",
        "application_name=a&file=/a",
        "application_name=a&file=a//b",
        "application_name=a&file=a/",
        "application_name=a&file=../a",
        "application_name=a&file=a/..b",
        "application_name=a&file=a/./b",
        "application_name=a&file=a%5Cb",
        "application_name=a&file=" + file65,
        "",
    };
    for(const std::string& q : refused) {
        r = post_data("/api/assets/upload" + (q.empty() ? "" : "?" + q), "x");
        EXPECT_EQ(r.status, 400) << q;
        EXPECT_EQ(r.body, kBad) << q;
        EXPECT_EQ(r.header("Connection"), "close") << q;
    }
    EXPECT_EQ(post_data("/api/assets/upload?application_name=" + name31 + "&file=" + file64, "x").status, 200);

    // Removal: the application's whole folder
    r = api("/api/assets/upload?application_name=my-app.1", {"-X", "DELETE"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kOk);
    EXPECT_FALSE(card_exists("/ext/user_assets/my-app.1"));
    EXPECT_TRUE(card_exists("/ext/user_assets"));
    // A name without a folder: nothing to remove, which the removal takes as done
    EXPECT_EQ(api("/api/assets/upload?application_name=none", {"-X", "DELETE"}).status, 200);
    for(const char* q : {"?application_name=..", "?application_name=", ""}) {
        r = api(std::string("/api/assets/upload") + q, {"-X", "DELETE"});
        EXPECT_EQ(r.status, 400) << q;
        EXPECT_EQ(r.body, kBad) << q;
    }
    r = api("/api/assets/upload?application_name=a", {"-X", "GET"});
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.header("Allow"), "POST, DELETE");
}

} // namespace
