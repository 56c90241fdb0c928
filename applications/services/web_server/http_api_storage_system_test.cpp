// The storage and assets API of the built device through curl: every endpoint's replies, uploads
// (replace, append, overlapping, broken, cut by a kill, read and removed meanwhile), ranges and
// entity tags, the path rules, the system's own files, host links, script requests while no app
// runs, and asset uploads per application.
#include <http_api_test_client.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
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

// A connection that sends what it is given, for bodies sent in parts or cut off.
class RawClient {
public:
    RawClient(const char* address, uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        inet_pton(AF_INET, address, &addr.sin_addr);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        timeval limit{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    }
    ~RawClient() {
        if(fd_ >= 0) close(fd_);
    }
    bool connected() const {
        return connected_;
    }
    bool put(const std::string& bytes) {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Everything until the device closes (or 10 s pass).
    std::string reply() {
        std::string out;
        char buf[4096];
        ssize_t n;
        while((n = recv(fd_, buf, sizeof(buf), 0)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    }
    void hang_up() {
        close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    bool connected_ = false;
};

std::string upload_head(const std::string& query, size_t length) {
    return "POST /api/storage/write?" + query + " HTTP/1.1\r\nHost: d\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
}

// Names in a card folder that a replacing upload left beside its target.
std::vector<std::string> leftovers(const std::string& host_dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for(const auto& e : std::filesystem::directory_iterator(host_dir, ec)) {
        const std::string name = e.path().filename().string();
        if(name.rfind(".upload-", 0) == 0) out.push_back(name);
    }
    return out;
}

// Waits until `done` holds, at most 10 s.
template <typename F>
bool within_10s(F done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while(!done()) {
        if(std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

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
        return stat(host_path(ext_path).c_str(), &st) == 0;
    }
    static std::string host_path(const std::string& ext_path) {
        return sim_->device_dir() + "/card/ext" + ext_path.substr(4);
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
    // The first upload holds the file once its first bytes are on the card (beside the file)
    ASSERT_TRUE(within_10s([] {
        const std::vector<std::string> temp = leftovers(host_path("/ext/t6"));
        return temp.size() == 1 && card_file("/ext/t6/" + temp[0]) == "abc";
    }));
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
    // The server makes the assets' folder as it starts; any answer past GET /api/version comes after
    EXPECT_EQ(api("/api/status").status, 200);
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

// While an upload to a file runs, a read gets the old file and a removal removes it; while an
// append runs, the file is busy and both get 400. The server answers other requests all along.
TEST_F(StorageApiSystemTest, ReadsAndRemovalsDuringAnUpload) {
    ASSERT_EQ(post_data("/api/storage/write?path=/ext/t7/f.txt", "old content").status, 200);
    RawClient upload(kUsb, sim_->host_port(80));
    ASSERT_TRUE(upload.connected());
    ASSERT_TRUE(upload.put(upload_head("path=/ext/t7/f.txt", 10) + "new"));
    ASSERT_TRUE(within_10s([] { return leftovers(host_path("/ext/t7")).size() == 1; }));
    HttpReply r = api("/api/storage/read?path=/ext/t7/f.txt");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "old content");
    EXPECT_EQ(api("/api/version").status, 200);
    EXPECT_EQ(api("/api/storage/remove?path=/ext/t7/f.txt", {"-X", "DELETE"}).body, kOk);
    EXPECT_FALSE(card_exists("/ext/t7/f.txt"));
    ASSERT_TRUE(upload.put("1234567"));
    EXPECT_EQ(upload.reply().substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(card_file("/ext/t7/f.txt"), "new1234567");
    EXPECT_TRUE(leftovers(host_path("/ext/t7")).empty());

    RawClient append(kUsb, sim_->host_port(80));
    ASSERT_TRUE(append.connected());
    ASSERT_TRUE(append.put(upload_head("path=/ext/t7/f.txt&append=1", 5) + "ab"));
    ASSERT_TRUE(within_10s([] { return card_file("/ext/t7/f.txt") == "new1234567ab"; }));
    r = api("/api/storage/read?path=/ext/t7/f.txt");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, kBad);
    EXPECT_EQ(api("/api/storage/remove?path=/ext/t7/f.txt", {"-X", "DELETE"}).status, 400);
    EXPECT_EQ(api("/api/storage/remove?path=/ext/t7", {"-X", "DELETE"}).status, 400);
    EXPECT_EQ(api("/api/storage/list?path=/ext/t7").status, 200);
    ASSERT_TRUE(append.put("cde"));
    EXPECT_EQ(append.reply().substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(card_file("/ext/t7/f.txt"), "new1234567abcde");
}

// Other modules that open a file on the server thread do not wait for an append under way there:
// a drawing with an image being appended is answered (the image cannot be read yet).
TEST_F(StorageApiSystemTest, ADrawingWithAnImageBeingAppendedIsAnswered) {
    ASSERT_EQ(post_data("/api/assets/upload?application_name=t12&file=img.xpm", "! XPM2\n").status, 200);
    RawClient append(kUsb, sim_->host_port(80));
    ASSERT_TRUE(append.connected());
    const std::string rest = "1 1 1 1\na c #FF0000\na\n";
    ASSERT_TRUE(append.put(upload_head("path=/ext/user_assets/t12/img.xpm&append=1", rest.size() + 1)));
    ASSERT_TRUE(append.put(rest));
    ASSERT_TRUE(within_10s([] { return card_file("/ext/user_assets/t12/img.xpm").size() > 8; }));
    const HttpReply r = api("/api/display/draw", {"-X", "POST", "--data-binary",
                                                  "{\"application_name\":\"t12\",\"elements\":[{\"id\":\"a\","
                                                  "\"type\":\"image\",\"path\":\"img.xpm\"}]}"});
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("failed to decode image"), std::string::npos) << r.body;
    EXPECT_EQ(api("/api/version").status, 200);
    ASSERT_TRUE(append.put("\n"));
    EXPECT_EQ(append.reply().substr(0, 15), "HTTP/1.1 200 OK");
}

// One client uploads a file over and over while another downloads it: every download is one whole
// version of the file (or 400 at the moment the new one takes its place), and nothing stops.
TEST_F(StorageApiSystemTest, UploadingAndDownloadingOneFileInALoop) {
    const std::string a = http_api_test::pattern_bytes(200000);
    const std::string b(200000, 'b');
    const std::string file_a = http_api_test::temp_file_with(a), file_b = http_api_test::temp_file_with(b);
    ASSERT_EQ(upload_file("/api/storage/write?path=/ext/t8/loop.bin", file_a).status, 200);
    std::atomic<bool> uploading{true};
    std::atomic<int> upload_failures{0};
    std::thread uploader([&] {
        for(int i = 0; i < 20; i++) {
            if(upload_file("/api/storage/write?path=/ext/t8/loop.bin", i % 2 ? file_a : file_b).status != 200)
                upload_failures++;
        }
        uploading = false;
    });
    int downloads = 0, whole = 0;
    while(uploading) {
        const HttpReply r = api("/api/storage/read?path=/ext/t8/loop.bin");
        downloads++;
        if(r.status == 200) {
            EXPECT_TRUE(r.body == a || r.body == b) << "a download of " << r.body.size() << " bytes";
            whole++;
        } else {
            EXPECT_EQ(r.status, 400);
        }
        ASSERT_EQ(api("/api/version").status, 200);
    }
    uploader.join();
    unlink(file_a.c_str());
    unlink(file_b.c_str());
    EXPECT_EQ(upload_failures, 0);
    EXPECT_GT(whole, 0) << downloads;
    EXPECT_EQ(card_file("/ext/t8/loop.bin"), a);
    EXPECT_TRUE(leftovers(host_path("/ext/t8")).empty());
}

// An upload that does not complete, or whose end cannot be known, changes nothing: the old file
// stays whole, a broken append is cut back to the old length, no temporary file is left.
TEST_F(StorageApiSystemTest, BrokenUploadsLeaveTheOldFile) {
    struct Case {
        const char* what;
        std::string request; // sent as it stands; the connection is then closed
        int status; // 0: no reply is waited for
    };
    const Case cases[] = {
        {"a client that closes early", upload_head("path=/ext/t9/f.txt", 100) + "0123456789", 0},
        {"an append whose client closes early", upload_head("path=/ext/t9/f.txt&append=1", 100) + "0123", 0},
        {"a chunked upload",
         "POST /api/storage/write?path=/ext/t9/f.txt HTTP/1.1\r\nHost: d\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nhello\r\n0\r\n\r\n",
         400},
        {"a chunked append",
         "POST /api/storage/write?path=/ext/t9/f.txt&append=1 HTTP/1.1\r\nHost: d\r\nTransfer-Encoding: "
         "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         400},
        {"an upload without a length", "POST /api/storage/write?path=/ext/t9/f.txt HTTP/1.1\r\nHost: d\r\n\r\n", 400},
        {"an asset upload without a length",
         "POST /api/assets/upload?application_name=t9&file=f.txt HTTP/1.1\r\nHost: d\r\n\r\n", 400},
    };
    ASSERT_EQ(post_data("/api/assets/upload?application_name=t9&file=f.txt", "asset").status, 200);
    for(const Case& c : cases) {
        ASSERT_EQ(post_data("/api/storage/write?path=/ext/t9/f.txt", "the old file").status, 200) << c.what;
        RawClient client(kUsb, sim_->host_port(80));
        ASSERT_TRUE(client.connected()) << c.what;
        ASSERT_TRUE(client.put(c.request)) << c.what;
        if(c.status) {
            const std::string reply = client.reply();
            EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << c.what;
            EXPECT_NE(reply.find(kBad), std::string::npos) << c.what << ": " << reply;
        } else {
            // The device has the first bytes before the client goes
            ASSERT_TRUE(within_10s([] {
                return !leftovers(host_path("/ext/t9")).empty() || card_file("/ext/t9/f.txt").size() > 12;
            })) << c.what;
            client.hang_up();
        }
        EXPECT_TRUE(within_10s([] {
            return card_file("/ext/t9/f.txt") == "the old file" && leftovers(host_path("/ext/t9")).empty();
        })) << c.what
            << ": " << card_file("/ext/t9/f.txt");
        // The file is free again at once
        EXPECT_EQ(post_data("/api/storage/write?path=/ext/t9/f.txt&append=1", "!").status, 200) << c.what;
    }
    EXPECT_EQ(card_file("/ext/user_assets/t9/f.txt"), "asset");
}

// Uploads are held to the card's room, not to the size limit of ordinary request bodies.
TEST_F(StorageApiSystemTest, UploadsLargerThanTheRequestBodyLimit) {
    const std::string big = http_api_test::pattern_bytes(4u << 20);
    const std::string file = http_api_test::temp_file_with(big);
    HttpReply r = upload_file("/api/storage/write?path=/ext/t10/big.bin", file);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(card_file("/ext/t10/big.bin"), big);
    EXPECT_EQ(upload_file("/api/assets/upload?application_name=t10&file=big.bin", file).status, 200);
    EXPECT_EQ(card_file("/ext/user_assets/t10/big.bin"), big);
    // An ordinary request with such a body is still refused
    EXPECT_EQ(upload_file("/api/storage/mkdir?path=/ext/t10/d", file).status, 413);
    unlink(file.c_str());
}

// A file placed in a card folder from the host under a second name (a hard link) is refused like a
// symbolic link: its twin outside the card is neither read nor written.
TEST_F(StorageApiSystemTest, HardLinkedFilesAreRefused) {
    ASSERT_EQ(api("/api/storage/mkdir?path=/ext/t11", {"-X", "POST"}).status, 200);
    const std::string outside = sim_->device_dir() + "/outside.txt";
    std::ofstream(outside) << "precious";
    std::filesystem::create_hard_link(outside, host_path("/ext/t11/twin.txt"));
    EXPECT_EQ(api("/api/storage/read?path=/ext/t11/twin.txt").status, 400);
    EXPECT_NE(post_data("/api/storage/write?path=/ext/t11/twin.txt&append=1", "more").status, 200);
    EXPECT_NE(post_data("/api/storage/write?path=/ext/t11/twin.txt", "replaced").status, 200);
    EXPECT_EQ(api("/api/storage/list?path=/ext/t11").body, "{\"list\":[]}\n");
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
    EXPECT_EQ(std::filesystem::hard_link_count(outside), 2u);
}

// kill -9 in the middle of an upload and of an append: after the restart the old file is whole,
// the append is cut back to the old length, and nothing of the cut uploads is left.
TEST(StorageApiKillTest, UploadsCutByAKillLeaveTheOldFiles) {
    const std::string dir = SimProcess::make_temp_dir("storage_kill");
    SimProcess::Options options;
    options.device_dir = dir;
    const std::string old_file = http_api_test::pattern_bytes(1u << 20);
    const std::string body = http_api_test::temp_file_with(old_file);
    {
        SimProcess sim;
        ASSERT_TRUE(sim.start(options));
        ASSERT_TRUE(sim.wait_for("Startup complete\r\n", 60s)) << sim.output();
        ASSERT_TRUE(http_api_test::wait_until_answering(kUsb, sim.host_port(80)));
        const auto api = [&](const std::string& path, const std::vector<std::string>& args) {
            return curl(kUsb, sim.host_port(80), path, args);
        };
        const std::vector<std::string> upload = {"-X", "POST", "--data-binary", "@" + body};
        ASSERT_EQ(api("/api/storage/write?path=/ext/k/big.bin", upload).status, 200);
        ASSERT_EQ(api("/api/storage/write?path=/ext/k/log.bin", upload).status, 200);
        RawClient replace(kUsb, sim.host_port(80)), append(kUsb, sim.host_port(80));
        ASSERT_TRUE(replace.put(upload_head("path=/ext/k/big.bin", 1u << 20) + std::string(600000, 'n')));
        ASSERT_TRUE(append.put(upload_head("path=/ext/k/log.bin&append=1", 1u << 20) + std::string(600000, 'a')));
        const std::string host_dir = dir + "/card/ext/k";
        ASSERT_TRUE(within_10s([&] {
            const std::vector<std::string> temp = leftovers(host_dir);
            std::error_code ec;
            return temp.size() == 1 && std::filesystem::file_size(host_dir + "/" + temp[0], ec) == 600000 &&
                   std::filesystem::file_size(host_dir + "/log.bin", ec) == (1u << 20) + 600000;
        }));
        sim.signal(SIGKILL);
        ASSERT_TRUE(sim.wait_exit().has_value());
    }
    unlink(body.c_str());
    SimProcess sim;
    ASSERT_TRUE(sim.start(options));
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n", 60s)) << sim.output();
    ASSERT_TRUE(http_api_test::wait_until_answering(kUsb, sim.host_port(80)));
    for(const char* name : {"big.bin", "log.bin"}) {
        const HttpReply r = curl(kUsb, sim.host_port(80), std::string("/api/storage/read?path=/ext/k/") + name);
        EXPECT_EQ(r.status, 200) << name;
        EXPECT_TRUE(r.body == old_file) << name << ": " << r.body.size() << " bytes";
    }
    EXPECT_TRUE(leftovers(dir + "/card/ext/k").empty());
    EXPECT_NE(sim.find("Removed the temporary file of an interrupted upload"), std::string::npos) << sim.output();
    EXPECT_NE(sim.find("Cut an interrupted append back to 1048576 bytes"), std::string::npos) << sim.output();
    EXPECT_EQ(sim.stop(), 0);
    std::filesystem::remove_all(dir);
}

} // namespace
