// The HTTP client in this process against real peers on 127.0.3.1 (nginx, Python odd servers):
// a table of server behaviour and the callbacks each gives, requests refused before anything is
// sent, stops (before a run and from another thread), and the background loader's progress,
// states, done status and file.
#include "fetch.h"

#include <fetch_peers_test_support.h>

#include <mongoose_port.h>
#include <network.h>
#include <network_host.h>
#include <storage_host_double.h>

#include <core/log_test_support.h>
#include <core/record.h>
#include <orvo_hal_random.h>
#include <sim_board.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace {

using fetch_test::Peers;
using fetch_test::read_file;
namespace fs = std::filesystem;

/** Everything the callbacks of one run saw, in order. */
struct Seen {
    std::string head;
    // Lets a test tell one head callback from none or from a repeated one, which the text in head
    // alone would not show.
    int head_calls = 0;
    std::string body;
    std::vector<std::string> errors;
    std::vector<FetchProgress> progress;
};

void on_head(const void* data, size_t size, void* context) {
    auto* seen = static_cast<Seen*>(context);
    // Replaces the text where on_body appends: the head comes whole in one call, the body in any
    // number of chunks.
    seen->head.assign(static_cast<const char*>(data), size);
    seen->head_calls++;
}
void on_body(const void* data, size_t size, void* context) {
    static_cast<Seen*>(context)->body.append(static_cast<const char*>(data), size);
}
void on_error(const char* message, void* context) {
    static_cast<Seen*>(context)->errors.emplace_back(message);
}
void on_progress(const FetchProgress* progress, void* context) {
    // Stores a copy, so that the tests can look at the last report after the run is over.
    static_cast<Seen*>(context)->progress.push_back(*progress);
}

// Gives each test a new Fetch whose callbacks write into seen_, on top of a board, network,
// storage and set of peers that are built once per process. FetchLoaderTest derives from it to use
// the same surroundings.
class FetchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        orvo_test::runtime_init();
        static std::once_flag once;
        // The suite set-up runs again for FetchLoaderTest, which inherits it. The flag keeps the
        // board, the network and the peers from being started twice, and only runtime_init is
        // called each time.
        std::call_once(once, [] {
            // Static because the exit handler below still needs the path. mkdtemp writes the real
            // name over the X characters in place, so from then on dir names the folder that
            // exists.
            static std::string dir = quilbex_test::temp_path("fetch_test_XXXXXX");
            sim_board_init(mkdtemp(dir.data()), 0, nullptr);
            orvo_hal_random_init();
            network::HostConfig config;
            config.port_offset = quilbex_test::free_port_offset({"127.0.0.1", "127.0.2.1"}, {80});
            network::host_configure(config);
            orvo_test::TestThread starter("NetStart", [] {
                network_on_system_start();
                mongoose_dns_startup();
            });
            starter.start();
            // Waits for the network start to finish before the storage and the peers are set up. A
            // failed ASSERT leaves only this lambda, so peers_ stays null and SetUp reports it in
            // each test.
            ASSERT_TRUE(starter.wait_done());
            storage_host_double_start(std::string(dir) + "/card");
            peers_ = new Peers();
            // The peers (nginx and the odd server) outlive every suite of the process, and no
            // longer: stopped, with their folder, when the test program ends
            std::atexit([] {
                delete peers_;
                peers_ = nullptr;
                // Takes the error, so that remove_all does not throw: an exception leaving an exit
                // handler would terminate the program.
                std::error_code ignored;
                std::filesystem::remove_all(dir, ignored);
            });
            ASSERT_TRUE(peers_->start(std::string(dir) + "/peers"));
        });
    }
    void SetUp() override {
        ASSERT_NE(peers_, nullptr);
        fetch_ = fetch_alloc();
        fetch_set_callback_context(fetch_, &seen_);
        fetch_set_header_callback(fetch_, on_head);
        fetch_set_rx_data_callback(fetch_, on_body);
        fetch_set_error_callback(fetch_, on_error);
        fetch_set_progress_callback(fetch_, on_progress);
    }
    void TearDown() override {
        fetch_free(fetch_);
    }
    /** Runs the request on a thread of the system, as every user does. */
    FetchStatus run(const FetchRequest& request) {
        // Drops what an earlier run left, so that a test can run many requests in a loop and
        // compare exact contents after each.
        seen_ = Seen{};
        FetchStatus status = FetchStatusOk;
        // The lambda refers to status and request on this stack frame, so run waits for the thread
        // before it returns.
        orvo_test::TestThread thread(
            "FetchTest", [&] { status = fetch_run(fetch_, &request); }, 16384);
        thread.start_spinning();
        EXPECT_TRUE(thread.wait_done(20000));
        return status;
    }
    FetchStatus get(const std::string& url) {
        url_ = url;
        FetchRequest request{};
        request.url = url_.c_str();
        tls_config_init(&request.tls_config);
        return run(request);
    }
    // One pointer for both fixtures, set inside call_once and deleted by the exit handler.
    static Peers* peers_;
    Fetch* fetch_ = nullptr;
    Seen seen_;
    std::string url_;
};
Peers* FetchTest::peers_ = nullptr;

// Shows that the client judges the exchange and not the answer: 404, 500 and 302 all give
// FetchStatusOk with their body. Errors arise where the connection ends before a whole head or
// before the announced length.
TEST_F(FetchTest, ServerBehaviourAndTheCallbacksItGives) {
    struct Case {
        const char* name;
        bool odd; // the odd server, else nginx
        const char* path;
        FetchStatus status;
        const char* status_line; // start of the head; nullptr: no head callback
        std::string body;
        std::vector<std::string> errors;
        // Compared only in rows with a status line, since without a head there is no progress
        // report to look at.
        bool has_total;
    };
    const std::vector<Case> cases = {
        {"a file", false, "/hello.txt", FetchStatusOk, "HTTP/1.1 200 OK\r\n", "hello from nginx\n", {}, true},
        {"not found is not an error", true, "/missing", FetchStatusOk, "HTTP/1.1 404 Not Found\r\n", "not here\n", {}, true},
        {"server error", true, "/broken", FetchStatusOk, "HTTP/1.1 500 Internal Server Error\r\n", "oops\n", {}, true},
        {"redirect delivered, not followed", true, "/redirect", FetchStatusOk, "HTTP/1.1 302 Found\r\n", "moved\n", {}, true},
        {"no length: until the close", true, "/nolength", FetchStatusOk, "HTTP/1.1 200 OK\r\n", "until the close", {}, false},
        {"shorter than announced",
         true,
         "/short",
         FetchStatusError,
         "HTTP/1.1 200 OK\r\n",
         "abcdef",
         {"Incomplete response body"},
         true},
        {"longer than announced", true, "/long", FetchStatusOk, "HTTP/1.1 200 OK\r\n", "12345", {}, true},
        {"closed inside the head", true, "/nohead", FetchStatusError, nullptr, "", {"Connection closed unexpectedly"}, false},
        {"closed before a byte", true, "/close", FetchStatusError, nullptr, "", {"Connection closed unexpectedly"}, false},
        {"body beyond what the library gathers",
         true,
         "/size/4194304",
         FetchStatusOk,
         "HTTP/1.1 200 OK\r\n",
         fetch_test::pattern(4194304),
         {},
         true},
        {"body and head in one read", true, "/size/100", FetchStatusOk, "HTTP/1.1 200 OK\r\n", fetch_test::pattern(100), {}, true},
    };
    // All rows share one Fetch, so the table also shows that a run which ended in an error leaves
    // it usable: "/short" fails and "/long" right after it succeeds.
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(get(peers_->url(c.odd ? peers_->odd_port : peers_->http_port, c.path)), c.status);
        if(c.status_line) {
            EXPECT_EQ(seen_.head_calls, 1);
            // With start position 0, rfind can match only at the very beginning, so this is a
            // prefix test.
            EXPECT_EQ(seen_.head.rfind(c.status_line, 0), 0u) << seen_.head;
            // The whole head through its empty line, nothing of the body
            EXPECT_EQ(seen_.head.substr(seen_.head.size() - 4), "\r\n\r\n");
            ASSERT_FALSE(seen_.progress.empty());
            const FetchProgress& last = seen_.progress.back();
            EXPECT_EQ(last.has_total_download_size, c.has_total);
            // The last report has to count the whole body handed out. For "/short" that is the 6
            // bytes of "abcdef", not the length the server announced.
            EXPECT_EQ(last.received_download_size, c.body.size());
        } else {
            EXPECT_EQ(seen_.head_calls, 0);
        }
        EXPECT_EQ(seen_.body, c.body);
        EXPECT_EQ(seen_.errors, c.errors);
    }
}

// A server that never answers gives one error. One that stalls inside the body gives two, in this
// order: the time limit ends the run, and then the body is found shorter than announced.
TEST_F(FetchTest, TimeLimitsEndAServerThatSaysNothingOrStalls) {
    struct Case {
        const char* path;
        std::vector<std::string> errors;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"/silent", {"Inactivity timeout"}, ""},
        {"/stall", {"Inactivity timeout", "Incomplete response body"}, "0123456789"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(get(peers_->url(peers_->odd_port, c.path)), FetchStatusError);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The lower bound is FETCH_INACTIVITY_TIMEOUT_MS, 5000 ms. The upper one leaves 2.5 s for
        // starting the thread, connecting and noticing the timeout. The limit counts from the last
        // progress, which is later than start, so 5.0 holds for both paths.
        EXPECT_GE(seconds, 5.0);
        EXPECT_LT(seconds, 7.5);
        EXPECT_EQ(seen_.errors, c.errors);
        EXPECT_EQ(seen_.body, c.body);
    }
}

// The URL of each row contains "smuggle" and a number. One search of the odd server's request log
// after the loop therefore finds any of them that was sent.
TEST_F(FetchTest, RequestsThatWouldBreakTheHeadAreRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        std::string url_path;
        // nullptr selects the default GET, while an empty string is a method of no characters and
        // is refused, as the row "empty method" checks.
        const char* method;
        const char* header;
    };
    const std::vector<Case> cases = {
        {"LF in the URL", "/echo?smuggle1\nX: y", nullptr, nullptr},
        {"CR in the URL", "/echo?smuggle2\r", nullptr, nullptr},
        {"space in the URL", "/echo?smuggle3 HTTP/1.1", nullptr, nullptr},
        {"CR LF in the method", "/echo?smuggle4", "GET /x HTTP/1.0\r\nX:", nullptr},
        {"empty method", "/echo?smuggle5", "", nullptr},
        {"LF in a header line", "/echo?smuggle6", nullptr, "X-A: 1\nX-B: 2"},
        {"CR LF in a header line", "/echo?smuggle7", nullptr, "X-A: 1\r\n\r\nGET / HTTP/1.0"},
        {"control byte in a header line", "/echo?smuggle8", nullptr, "X-A: \x01"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        url_ = peers_->url(peers_->odd_port, c.url_path);
        FetchRequest request{};
        request.url = url_.c_str();
        request.method = c.method;
        if(c.header) {
            request.headers.data[0] = c.header;
            request.headers.count = 1;
        }
        EXPECT_EQ(run(request), FetchStatusError);
        // Exactly one error is expected, so a refused request must not go on to add a connection
        // error.
        EXPECT_EQ(seen_.errors, std::vector<std::string>{"Invalid characters in request"});
        EXPECT_EQ(seen_.head_calls, 0);
    }
    EXPECT_EQ(peers_->odd_requests().find("smuggle"), std::string::npos);
    // A tab inside a header value is fine
    url_ = peers_->url(peers_->odd_port, "/echo");
    FetchRequest request{};
    request.url = url_.c_str();
    request.headers.data[0] = "X-Tab: a\tb";
    request.headers.count = 1;
    // Succeeds on the same Fetch that has just refused eight requests. It also marks the edge of
    // the rule for control bytes: a tab passes in a header line, while the byte 0x01 does not.
    EXPECT_EQ(run(request), FetchStatusOk);
    // "/echo" answers with the request it received, so the body shows what the client really sent.
    EXPECT_NE(seen_.body.find("X-Tab: a\tb"), std::string::npos) << seen_.body;
}

// Reads the client's defaults from the echoed request: a null method becomes GET, the version is
// HTTP/1.0, and the Host line carries the port.
TEST_F(FetchTest, DefaultsAndWhatTheClientAddsToTheRequest) {
    url_ = peers_->url(peers_->odd_port, "/echo?defaults");
    FetchRequest request{};
    request.url = url_.c_str();
    static const char kData[] = "ignored";
    // Checks that a non-null pointer alone does not make a body, because data and length must both
    // be non-zero.
    request.body.data = kData; // length 0: no body and no Content-length
    EXPECT_EQ(run(request), FetchStatusOk);
    EXPECT_EQ(seen_.body.rfind("GET /echo?defaults HTTP/1.0\r\n", 0), 0u) << seen_.body;
    EXPECT_NE(seen_.body.find("Host: 127.0.3.1:" + std::to_string(peers_->odd_port) + "\r\n"), std::string::npos);
    EXPECT_EQ(seen_.body.find("Content-length"), std::string::npos) << seen_.body;
    EXPECT_EQ(seen_.body.find("ignored"), std::string::npos) << seen_.body;
}

// A stop is not used up by the run it ends. The second pass of the loop would connect if fetch_run
// cleared it, and this is why fetch_loader_start makes a new Fetch for each download.
TEST_F(FetchTest, AStopBeforeTheRunAbortsItAndEveryLaterRun) {
    fetch_stop(fetch_);
    for(int i = 0; i < 2; i++) {
        EXPECT_EQ(get(peers_->url(peers_->odd_port, "/echo?after-stop")), FetchStatusAborted);
        EXPECT_EQ(seen_.head_calls, 0);
        // An abort is told only by the returned status; the error callback stays silent.
        EXPECT_TRUE(seen_.errors.empty());
    }
    EXPECT_EQ(peers_->odd_requests().find("after-stop"), std::string::npos);
}

TEST_F(FetchTest, AStopFromAnotherThreadEndsARunWithinABound) {
    for(const char* path : {"/silent", "/trickle"}) {
        SCOPED_TRACE(path);
        // Each path needs its own Fetch, because a stopped one aborts all later runs. No callbacks
        // are set on it, so the run also has to manage without them.
        Fetch* fetch = fetch_alloc();
        const std::string url = peers_->url(peers_->odd_port, path);
        FetchRequest request{};
        request.url = url.c_str();
        FetchStatus status = FetchStatusOk;
        orvo_test::TestThread thread(
            "FetchStop", [&] { status = fetch_run(fetch, &request); }, 16384);
        thread.start_spinning();
        // Long enough for the run to be waiting on the server, yet well below the 5 s inactivity
        // limit, so that the stop is what ends it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const auto stopped = std::chrono::steady_clock::now();
        fetch_stop(fetch);
        // Leaves the test on failure before fetch_free is reached, since freeing a Fetch that is
        // still running stops the system.
        ASSERT_TRUE(thread.wait_done(10000));
        // Together with the 1.5 s before the stop this makes 5.0 s, so a run that ignored the stop
        // and waited for the inactivity limit would not pass.
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(3500));
        EXPECT_EQ(status, FetchStatusAborted);
        fetch_free(fetch);
    }
}

// ---- FetchLoader --------------------------------------------------------------------------------

struct LoaderSeen {
    // Guards the two vectors while the callbacks fill them on the download thread. The tests read
    // them without it, but only after they have seen done.
    std::mutex lock;
    std::vector<std::string> states;
    std::vector<FetchProgress> progress;
    std::atomic<bool> done{false};
    // Starts at -1, which is no FetchStatus, so a missing done callback cannot pass for
    // FetchStatusOk.
    std::atomic<int> status{-1};
};

class FetchLoaderTest : public FetchTest {
protected:
    void SetUp() override {
        FetchTest::SetUp();
        loader_ = fetch_loader_alloc();
        fetch_loader_set_callback_context(loader_, &loader_seen_);
        // The lambdas capture nothing, as they must convert to plain function pointers; the
        // LoaderSeen reaches them through the context.
        fetch_loader_set_state_callback(loader_, [](const char* message, void* context) {
            auto* seen = static_cast<LoaderSeen*>(context);
            std::lock_guard<std::mutex> guard(seen->lock);
            seen->states.emplace_back(message);
        });
        fetch_loader_set_progress_callback(loader_, [](const FetchProgress* progress, void* context) {
            auto* seen = static_cast<LoaderSeen*>(context);
            std::lock_guard<std::mutex> guard(seen->lock);
            seen->progress.push_back(*progress);
        });
        fetch_loader_set_done_callback(loader_, [](FetchStatus status, void* context) {
            auto* seen = static_cast<LoaderSeen*>(context);
            seen->status = status;
            // Set after status, because download reads status as soon as it sees done.
            seen->done = true;
        });
    }
    void TearDown() override {
        // Null when a test has already freed the loader itself.
        if(loader_) fetch_loader_free(loader_);
        // The storage double is shared by the whole process, so a test that made opens fail must
        // not leave that on for the next one.
        storage_host_double_fail_write_opens(false);
        FetchTest::TearDown();
    }
    /** Starts the download from a thread of the system and waits for done. */
    FetchStatus download(const std::string& url, const std::string& path, int stop_after_ms = -1) {
        orvo_test::TestThread starter("LoaderUser", [&] { fetch_loader_start(loader_, url.c_str(), path.c_str()); });
        starter.start();
        // The starter thread may end while the download goes on, because fetch_loader_start only
        // launches the loader's own thread.
        EXPECT_TRUE(starter.wait_done());
        // A negative value means no stop, so 0 can ask for a stop right after the start.
        if(stop_after_ms >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(stop_after_ms));
            fetch_loader_stop(loader_);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Polls with a deadline, so that a done callback that never comes fails the test and does
        // not hang it.
        while(!loader_seen_.done && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(loader_seen_.done);
        return static_cast<FetchStatus>(loader_seen_.status.load());
    }
    static std::string host(const std::string& device_path) {
        return storage_host_double_host_path(device_path);
    }
    FetchLoader* loader_ = nullptr;
    LoaderSeen loader_seen_;
};

TEST_F(FetchLoaderTest, DownloadsIntoANewFolderWithProgressAndStates) {
    const std::string path = "/ext/loader/new/folder/10000.bin";
    EXPECT_EQ(download(peers_->url(peers_->http_port, "/10000.bin"), path), FetchStatusOk);
    EXPECT_EQ(fetch_loader_get_http_status(loader_), 200u);
    // Only the connecting message is expected: success adds no state text and is told by done
    // alone.
    EXPECT_EQ(loader_seen_.states, std::vector<std::string>{"Connecting to server..."});
    ASSERT_FALSE(loader_seen_.progress.empty());
    EXPECT_EQ(loader_seen_.progress.back().received_download_size, 10000u);
    EXPECT_EQ(loader_seen_.progress.back().total_download_size, 10000u);
    EXPECT_TRUE(loader_seen_.progress.back().has_total_download_size);
    // Frees the loader, and its TempFile with it, before the file is read. The pointer is cleared
    // so that TearDown does not free it again.
    fetch_loader_free(loader_);
    loader_ = nullptr;
    EXPECT_EQ(read_file(host(path)), fetch_test::pattern(10000));
}

// Downloads twice with one loader. The refusal of "/missing" stops its Fetch for good, so
// "/broken" gets an answer only because the second start makes a new one.
TEST_F(FetchLoaderTest, AnErrorStatusIsAFailureAndKeepsNoFile) {
    for(const char* file_path : {"/missing", "/broken"}) {
        SCOPED_TRACE(file_path);
        // Without this, download would see the done of the previous pass and return its status
        // while the new download is still running.
        loader_seen_.done = false;
        loader_seen_.states.clear();
        const std::string path = std::string("/ext/loader") + file_path + ".bin";
        EXPECT_EQ(download(peers_->url(peers_->odd_port, file_path), path), FetchStatusError);
        const uint32_t status = std::string(file_path) == "/missing" ? 404 : 500;
        EXPECT_EQ(fetch_loader_get_http_status(loader_), status);
        // The exact list shows that stopping the Fetch after a refused status adds no further
        // error text.
        EXPECT_EQ(loader_seen_.states,
                  (std::vector<std::string>{"Connecting to server...", "HTTP status " + std::to_string(status)}));
        EXPECT_FALSE(fs::exists(host(path)));
    }
}

TEST_F(FetchLoaderTest, ATargetThatCannotBeOpenedFailsWithoutNetworkTraffic) {
    storage_host_double_fail_write_opens(true);
    EXPECT_EQ(download(peers_->url(peers_->odd_port, "/echo?unopened"), "/ext/loader/denied.bin"), FetchStatusError);
    // loader_thread gives up on the file before it reports "Connecting to server...", so no state
    // arrives, while done still brings the error.
    EXPECT_TRUE(loader_seen_.states.empty());
    EXPECT_EQ(peers_->odd_requests().find("unopened"), std::string::npos);
}

TEST_F(FetchLoaderTest, AStoppedDownloadLeavesNoFile) {
    const std::string path = "/ext/loader/stopped.bin";
    // The stop comes after 1000 ms, before the 5 s inactivity limit could end the stalled transfer
    // with an error.
    EXPECT_EQ(download(peers_->url(peers_->odd_port, "/stall"), path, 1000), FetchStatusAborted);
    EXPECT_FALSE(fs::exists(host(path)));
}

TEST_F(FetchLoaderTest, AShortBodyFailsAndKeepsNoFile) {
    const std::string path = "/ext/loader/short.bin";
    EXPECT_EQ(download(peers_->url(peers_->odd_port, "/short"), path), FetchStatusError);
    // The head of this response is a 200 and passes on_head, so the failure shows only when the
    // connection ends. By then "abcdef" has gone to the file, which has to be removed.
    EXPECT_NE(std::find(loader_seen_.states.begin(), loader_seen_.states.end(), "Incomplete response body"),
              loader_seen_.states.end());
    EXPECT_FALSE(fs::exists(host(path)));
}

} // namespace
