// The "apps" API module and an app's whole life on the built device: example apps packaged with
// GNU tar and gzip, uploaded with curl, installed, opened from the apps menu through the control
// socket with the script's drawing read back from the displays, settings changed through the API
// (sensitive ones masked, a script held to its own), quit and uninstalled; and the module's rows
// as a table of requests and replies.
#include <eventually.h>
#include <http_api_test_client.h>
#include <sim_panel_test_client.h>
#include <http_api_suite_device_test_support.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using http_api_test::curl;
using HttpReply = http_api_test::Reply;
using quilbex_test::eventually;
using quilbex_test::SimProcess;
using namespace std::chrono_literals;

constexpr const char* kUsb = "127.0.2.1";
const std::string kOk = "{\"result\":\"OK\"}\n";

std::string error_body(const std::string& text) {
    return "{\"error\":\"" + text + "\"}\n";
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string manifest(const std::string& id, const std::string& api = "27.15.0") {
    return "{\"format_version\":1,\"id\":\"" + id + "\",\"name\":\"" + id +
           "\",\"version\":\"1.0.0\",\"api_version\":\"" + api + "\"}";
}

const char* const kTokenSchema = R"({"format_version": 1, "version": 1, "fields": {
    "greeting": {"label": "Greeting", "type": "string", "default": "Hello"},
    "token": {"label": "Token", "type": "string", "default": "s3cret", "sensitive": true}}})";

class AppsApiSystemTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        sim_ = new SimProcess();
        dir_ = SimProcess::make_temp_dir("apps_api");
        http_api_test::start_suite_device(*sim_, dir_);
        control_ = new panel_test::Stream();
        ASSERT_TRUE(control_->connect_unix(dir_ + "/control.sock"));
    }
    static void TearDownTestSuite() {
        delete control_;
        control_ = nullptr;
        EXPECT_EQ(sim_->stop(), 0);
        delete sim_;
        sim_ = nullptr;
        fs::remove_all(dir_);
    }

protected:
    static HttpReply api(const std::string& path, const std::vector<std::string>& args = {}) {
        return curl(kUsb, sim_->host_port(80), path, args);
    }
    // "/ext/..." on the device's card, as a host path.
    static fs::path card(const std::string& card_path) {
        return fs::path(sim_->device_dir()) / "card" / card_path.substr(1);
    }
    // GNU tar and gzip over one app folder below `root`.
    static std::string package(const std::string& root, const std::string& folder) {
        const std::string out = dir_ + "/" + folder + ".tgz";
        const std::string cmd = "tar -C '" + root + "' -czf '" + out + "' '" + folder + "'";
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        return out;
    }
    static std::string fixture(const std::string& folder) {
        return package(JS_APP_FIXTURES, folder);
    }
    // An app of ours written to a folder of the test first.
    static std::string own_package(const std::string& id, const std::string& script, const std::string& api = "27.15.0",
                                   const std::string& schema = "") {
        const fs::path root = fs::path(dir_) / "own";
        write_file(root / id / "appmeta/manifest.json", manifest(id, api));
        write_file(root / id / "scripts/main.js", script);
        if(!schema.empty()) write_file(root / id / "appmeta/settings.json", schema);
        return package(root.string(), id);
    }
    static HttpReply stage(const std::string& file) {
        return api("/api/apps/stage", {"-X", "POST", "--data-binary", "@" + file});
    }
    static std::string install_key(const HttpReply& staged) {
        std::smatch m;
        return std::regex_search(staged.body, m, std::regex("\"install_key\":(\\d+)")) ? m[1].str() : "";
    }
    // Stage and install: the install reply's status.
    static int install(const std::string& file) {
        const HttpReply staged = stage(file);
        EXPECT_EQ(staged.status, 200) << staged.body;
        return api("/api/apps/install?install_key=" + install_key(staged), {"-X", "POST"}).status;
    }
    static std::string ask(const std::string& line) {
        return control_->ask(line);
    }
    // Front pixel (x, y) as "rrggbb".
    static std::string front_pixel(int x, int y) {
        const std::string answer = ask("frame front");
        if(answer.rfind("OK ", 0) != 0) return "";
        const size_t at = 3 + size_t(y * 72 + x) * 6;
        return answer.size() >= at + 6 ? answer.substr(at, 6) : "";
    }
    // The colour family of a front pixel: the matrix shows colours scaled by its brightness.
    static std::string hue(const std::string& rgb) {
        if(rgb.size() != 6) return "none";
        const int r = std::stoi(rgb.substr(0, 2), nullptr, 16);
        const int g = std::stoi(rgb.substr(2, 2), nullptr, 16);
        const int b = std::stoi(rgb.substr(4, 2), nullptr, 16);
        if(g > 2 * r && g > b + 40) return "green";
        if(r > g + 60 && g > b + 30) return "orange";
        return "other";
    }
    static bool front_pixel_becomes(int x, int y, const std::string& family) {
        return eventually([&] { return hue(front_pixel(x, y)) == family; }, 15s);
    }
    static bool output_shows(const std::string& text, size_t from = 0) {
        return eventually([&] { return sim_->find(text, from) != std::string::npos; }, 20s);
    }
    static void long_back() {
        ask("press back");
        std::this_thread::sleep_for(800ms);
        ask("release back");
    }

    static SimProcess* sim_;
    static panel_test::Stream* control_;
    static std::string dir_;
};

SimProcess* AppsApiSystemTest::sim_ = nullptr;
panel_test::Stream* AppsApiSystemTest::control_ = nullptr;
std::string AppsApiSystemTest::dir_;

constexpr const char* kGreen = "green"; // #22C55E, the square's first colour
constexpr const char* kOrange = "orange"; // #FF6D16, after one Ok

TEST_F(AppsApiSystemTest, AnAppsWholeLifeFromUploadToUninstall) {
    // Staged, then installed by its key; a second install with the same key is refused.
    const std::string pkg = fixture("pixel_keys");
    const HttpReply staged = stage(pkg);
    ASSERT_EQ(staged.status, 200) << staged.body;
    EXPECT_NE(staged.body.find("\"staged\":{\"id\":\"pixel_keys\",\"name\":\"Pixel keys\",\"version\":\"1.0.0\","
                               "\"api_version\":\"27.15.0\",\"author\":\"Quilbex tests\""),
              std::string::npos)
        << staged.body;
    EXPECT_EQ(staged.body.find("\"installed\""), std::string::npos) << staged.body;
    const std::string key = install_key(staged);
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(api("/api/apps/install?install_key=" + key, {"-X", "POST"}).body, kOk);
    EXPECT_EQ(api("/api/apps/install?install_key=" + key, {"-X", "POST"}).status, 400);
    const HttpReply list = api("/api/apps/list");
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.body.rfind("{\"apps\":[{\"id\":\"pixel_keys\"", 0), 0u) << list.body;
    EXPECT_NE(fs::exists(card("/ext/apps_data/js_app_installer/app.tgz")), true) << "the upload does not stay";

    // A second stage of the same app shows what is installed beside it.
    const HttpReply again = stage(pkg);
    EXPECT_NE(again.body.find("\"installed\":{\"id\":\"pixel_keys\""), std::string::npos) << again.body;

    // Apps position: the start screen, Ok lists, Ok opens the launcher's start screen, Ok runs.
    const size_t mark = sim_->output().size();
    EXPECT_EQ(ask("switch apps"), "OK");
    ASSERT_TRUE(output_shows("Apps menu open", mark)) << sim_->output().substr(mark);
    ask("click ok");
    ASSERT_TRUE(output_shows("1 apps listed", mark)) << sim_->output().substr(mark);
    ask("click ok");
    ASSERT_TRUE(output_shows("Opening \"pixel_keys\"", mark)) << sim_->output().substr(mark);
    ask("click ok");
    ASSERT_TRUE(output_shows("Script started", mark)) << sim_->output().substr(mark);
    // The script's first drawing: the green square; Ok makes it orange.
    EXPECT_TRUE(front_pixel_becomes(2, 6, kGreen)) << front_pixel(2, 6);
    ask("click ok");
    EXPECT_TRUE(front_pixel_becomes(2, 6, kOrange)) << front_pixel(2, 6);

    // A long Back returns to the start screen (the drawing is gone), a short Back there leaves and
    // the apps menu shows its list instead of resuming the app.
    const size_t before_back = sim_->output().size();
    long_back();
    EXPECT_TRUE(front_pixel_becomes(2, 6, "other")) << front_pixel(2, 6);
    // Only the start screen lets a short Back leave (a running app keeps it).
    ask("click back");
    ASSERT_TRUE(output_shows("Left with Back", before_back)) << sim_->output().substr(before_back);
    EXPECT_TRUE(output_shows("Apps menu open", before_back));
    EXPECT_TRUE(output_shows("1 apps listed", before_back)) << "the list, not the app";

    // Launched through the API it runs at once; quit leaves it, a second quit finds nothing.
    const size_t launched = sim_->output().size();
    EXPECT_EQ(api("/api/apps/launch?app_id=pixel_keys", {"-X", "POST"}).body, kOk);
    ASSERT_TRUE(output_shows("Script started", launched));
    EXPECT_TRUE(front_pixel_becomes(2, 6, kGreen));
    EXPECT_EQ(api("/api/apps/quit", {"-X", "POST"}).body, kOk);
    EXPECT_TRUE(output_shows("Closed", launched));
    EXPECT_EQ(api("/api/apps/quit", {"-X", "POST"}).body, error_body("application is not running"));

    // Uninstalling the running app stops it first.
    const size_t relaunched = sim_->output().size();
    EXPECT_EQ(api("/api/apps/launch?app_id=pixel_keys", {"-X", "POST"}).body, kOk);
    ASSERT_TRUE(output_shows("Script started", relaunched));
    EXPECT_EQ(api("/api/apps?app_id=pixel_keys", {"-X", "DELETE"}).body, kOk);
    EXPECT_TRUE(output_shows("Closed", relaunched));
    EXPECT_EQ(api("/api/apps/list").body, "{\"apps\":[]}");
    EXPECT_FALSE(fs::exists(card("/ext/user_assets/pixel_keys")));
    EXPECT_EQ(api("/api/apps?app_id=pixel_keys", {"-X", "DELETE"}).body, error_body("Not Found"));
    ask("switch kivo");
}

TEST_F(AppsApiSystemTest, SensitiveSettingsAreMaskedAndAScriptReadsOnlyItsOwn) {
    ASSERT_EQ(install(own_package("vault",
                                  "const own = await fetch('http://127.0.0.1/api/apps/settings?app_id=vault');\n"
                                  "const values = (await own.json()).values;\n"
                                  "console.warn(`own ${own.status} ${values.token}`);\n"
                                  "const other = await fetch('http://127.0.0.1/api/apps/settings?app_id=neighbour');\n"
                                  "console.warn(`other ${other.status}`);\n"
                                  "listen('input', () => {});\n",
                                  "27.15.0", kTokenSchema)),
              200);
    ASSERT_EQ(install(own_package("neighbour", "listen('input', () => {});\n", "27.15.0", kTokenSchema)), 200);

    const HttpReply read = api("/api/apps/settings?app_id=vault");
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body, "{\"version\":1,\"values\":{\"greeting\":\"Hello\",\"token\":\"***\"}}\n");
    // A PUT that carries the mask keeps the stored value; the greeting changes.
    const HttpReply put =
        api("/api/apps/settings?app_id=vault",
            {"-X", "PUT", "--data-binary", R"({"version":1,"values":{"greeting":"Hi","token":"***"}})"});
    EXPECT_EQ(put.body, kOk);
    EXPECT_EQ(api("/api/apps/settings?app_id=vault").body,
              "{\"version\":1,\"values\":{\"greeting\":\"Hi\",\"token\":\"***\"}}\n");
    const std::string stored = read_file(card("/ext/apps_data/jsrunner/vault.settings.json"));
    EXPECT_NE(stored.find("s3cret"), std::string::npos) << stored;
    EXPECT_NE(stored.find("Hi"), std::string::npos) << stored;
    // A new value is taken.
    EXPECT_EQ(api("/api/apps/settings?app_id=vault",
                  {"-X", "PUT", "--data-binary", R"({"version":1,"values":{"greeting":"Hi","token":"n3w"}})"})
                  .body,
              kOk);
    EXPECT_NE(read_file(card("/ext/apps_data/jsrunner/vault.settings.json")).find("n3w"), std::string::npos);
    EXPECT_EQ(api("/api/apps/settings?app_id=vault", {"-X", "PUT", "--data-binary", "{\"version\":1"}).status, 400);

    // The running app reads its own settings whole, another app's are forbidden to it.
    const size_t mark = sim_->output().size();
    EXPECT_EQ(api("/api/apps/launch?app_id=vault", {"-X", "POST"}).body, kOk);
    EXPECT_TRUE(output_shows("own 200 n3w", mark)) << sim_->output().substr(mark);
    EXPECT_TRUE(output_shows("other 403", mark)) << sim_->output().substr(mark);
    EXPECT_EQ(api("/api/apps/quit", {"-X", "POST"}).body, kOk);

    // Reset to the defaults.
    EXPECT_EQ(api("/api/apps/settings?app_id=vault", {"-X", "DELETE"}).body, kOk);
    EXPECT_EQ(api("/api/apps/settings?app_id=vault").body,
              "{\"version\":1,\"values\":{\"greeting\":\"Hello\",\"token\":\"***\"}}\n");
    for(const char* id : {"vault", "neighbour"}) {
        EXPECT_EQ(api(std::string("/api/apps?app_id=") + id, {"-X", "DELETE"}).body, kOk);
    }
}

TEST_F(AppsApiSystemTest, AnAppForANewerApiIsRefusedAtStagingAndAtLaunch) {
    const HttpReply staged = stage(own_package("future", "console.warn('never');\n", "28.0.0"));
    EXPECT_EQ(staged.status, 400);
    EXPECT_EQ(staged.body, "{\"error\":\"API version mismatch\",\"error_code\":\"api_mismatch\"}\n");
    // One that reached the card by other means is refused at launch.
    const fs::path root = card("/ext/user_assets/future");
    write_file(root / "appmeta/manifest.json", manifest("future", "28.0.0"));
    write_file(root / "scripts/main.js", "console.warn('never');\n");
    EXPECT_EQ(api("/api/apps/launch?app_id=future", {"-X", "POST"}).body,
              error_body("API version mismatch, please update firmware"));
    write_file(root / "appmeta/manifest.json", manifest("future", "27.9.0"));
    EXPECT_EQ(api("/api/apps/launch?app_id=future", {"-X", "POST"}).body, kOk);
    EXPECT_TRUE(output_shows("never"));
    api("/api/apps/quit", {"-X", "POST"});
    EXPECT_EQ(api("/api/apps?app_id=future", {"-X", "DELETE"}).body, kOk);
}

struct RowCase {
    const char* what;
    std::vector<std::string> args;
    std::string path;
    int status;
    std::string body; // the whole body, or "" when only the status is compared
};

TEST_F(AppsApiSystemTest, TheModulesRowsAnswerAsSpecified) {
    ASSERT_EQ(install(own_package("plain", "listen('input', () => {});\n")), 200);
    const std::string garbage = dir_ + "/garbage.tgz";
    write_file(garbage, "this is not an archive");
    const RowCase cases[] = {
        {"stage without a body", {"-X", "POST"}, "/api/apps/stage", 400, error_body("Bad Request")},
        {"stage of a file that is no archive",
         {"-X", "POST", "--data-binary", "@" + garbage},
         "/api/apps/stage",
         400,
         "{\"error\":\"Cannot unpack\",\"error_code\":\"unpack_error\"}\n"},
        {"stage with GET", {}, "/api/apps/stage", 405, ""},
        {"install key with a letter", {"-X", "POST"}, "/api/apps/install?install_key=12a", 400, error_body("Bad Request")},
        {"install key above 32 bits", {"-X", "POST"}, "/api/apps/install?install_key=4294967296", 400, ""},
        {"install key that was never given", {"-X", "POST"}, "/api/apps/install?install_key=7", 400, ""},
        {"install without key", {"-X", "POST"}, "/api/apps/install", 400, ""},
        {"launch without id", {"-X", "POST"}, "/api/apps/launch", 400, error_body("Bad Request")},
        {"launch of a bad id", {"-X", "POST"}, "/api/apps/launch?app_id=a%2Fb", 400, ""},
        {"launch of an unknown app", {"-X", "POST"}, "/api/apps/launch?app_id=nope", 404, error_body("Not Found")},
        {"quit with nothing running", {"-X", "POST"}, "/api/apps/quit", 409, error_body("application is not running")},
        {"list with POST", {"-X", "POST"}, "/api/apps/list", 405, ""},
        {"uninstall without id", {"-X", "DELETE"}, "/api/apps", 400, error_body("Bad Request")},
        {"uninstall of an unknown app", {"-X", "DELETE"}, "/api/apps?app_id=nope", 404, error_body("Not Found")},
        {"GET on the uninstall row", {}, "/api/apps", 405, ""},
        {"settings of a bad id", {}, "/api/apps/settings?app_id=.a", 400, ""},
        {"settings of an unknown app", {}, "/api/apps/settings?app_id=nope", 404, error_body("Not Found")},
        {"settings of an app without schema",
         {},
         "/api/apps/settings?app_id=plain",
         404,
         error_body("Application has no settings schema")},
    };
    for(const RowCase& c : cases) {
        SCOPED_TRACE(c.what);
        const HttpReply reply = api(c.path, c.args);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        if(!c.body.empty()) {
            EXPECT_EQ(reply.body, c.body);
        }
    }
    EXPECT_NE(sim_->output().find("Invalid install_key: '12a'"), std::string::npos);
    EXPECT_EQ(api("/api/apps", {}).header("Allow").find("DELETE"), 0u);
    EXPECT_EQ(api("/api/apps?app_id=plain", {"-X", "DELETE"}).body, kOk);
}

// Raw uploads: a body announced too large, one that stalls, and one while another is under way.
TEST_F(AppsApiSystemTest, UploadsAreOneAtATimeBoundedAndTimedOut) {
    const std::string port = std::to_string(sim_->host_port(80));
    const std::string script = dir_ + "/uploads.py";
    write_file(script, R"(import socket, sys, time
host, port = sys.argv[1], int(sys.argv[2])
def head(length):
    return ("POST /api/apps/stage HTTP/1.1\r\nHost: d\r\nContent-Length: %d\r\n\r\n" % length).encode()
def answer(s):
    s.settimeout(20)
    data = b""
    while b"\r\n\r\n" not in data or not data.split(b"\r\n\r\n", 1)[1].endswith(b"\n"):
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    return data.split(b"\r\n", 1)[0].decode().split(" ")[1] + " " + data.split(b"\r\n\r\n", 1)[-1].decode().strip()
big = socket.create_connection((host, port))
big.sendall(head(104857601))
print("big", answer(big))
slow = socket.create_connection((host, port))
slow.sendall(head(1000) + b"x" * 10)
time.sleep(0.5)
second = socket.create_connection((host, port))
second.sendall(head(10) + b"y" * 10)
print("second", answer(second))
start = time.time()
print("slow", answer(slow), round(time.time() - start))
)");
    const std::string out = http_api_test::command_output("/usr/bin/python3 '" + script + "' " + kUsb + " " + port);
    EXPECT_NE(out.find("big 413 {\"error\":\"Payload Too Large\"}"), std::string::npos) << out;
    EXPECT_NE(out.find("second 409 {\"error\":\"Upload in progress\"}"), std::string::npos) << out;
    EXPECT_NE(out.find("slow 408 {\"error\":\"Upload timeout\"}"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(card("/ext/apps_data/js_app_installer/app.tgz"))) << "a refused upload leaves nothing";
    // The slot is free again.
    write_file(dir_ + "/garbage.tgz", "this is not an archive");
    EXPECT_EQ(stage(dir_ + "/garbage.tgz").status, 400);
}

} // namespace
