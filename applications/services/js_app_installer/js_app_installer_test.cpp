// The installer on a simulated card with the real storage service: staging packages built with GNU
// tar and Python's tarfile, installing, reinstalling with a failure at each step of the swap and
// the rollback, the install key, refused packages and the archive filter.
#include "js_app_installer_internal.h"

#include <js_app_registry.h>
#include <orvo_hal_random.h>
#include <sim_card.h>
#include <storage_cli_test_support.h>
#include <toolbox/tar/tar_archive.h>

#include <core/event_loop_test_support.h>
#include <core/log_test_support.h>
#include <core/record.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using storage_test::run_as;

// These are the header's JS_APP_INSTALLER_* paths without the leading slash, as host() is given
// them here. Nothing ties the two sets together, so a path changed in the header must be changed
// here too.
constexpr const char* kPackage = "ext/apps_data/js_app_installer/app.tgz";
constexpr const char* kStaging = "ext/apps_data/js_app_installer/staging";
constexpr const char* kPrevious = "ext/apps_data/js_app_installer/previous";

// Wraps text as one shell word. A single quote inside closes the word, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'. The entries need this because the manifests hold double
// quotes and the scripts hold single ones.
std::string quote(const std::string& text) {
    std::string out = "'";
    for(char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The arguments go into the JSON unescaped, so they must not contain quotes or backslashes. The
// default API version has to be one the device accepts: RefusedPackages expects 27.15.0 to pass
// and 27.16.0 to be refused.
std::string manifest(const std::string& id, const std::string& version = "1.0.0", const std::string& api = "27.15.0") {
    return "{\"format_version\":1,\"id\":\"" + id + "\",\"name\":\"App " + id + "\",\"version\":\"" + version +
           "\",\"api_version\":\"" + api + "\"}";
}

// Archive entries of an app in folder `folder` whose manifest says `id`.
std::vector<std::string> app_entries(const std::string& folder, const std::string& id,
                                     const std::string& version = "1.0.0", const std::string& api = "27.15.0") {
    // An entry reads kind:path in the archive:content. Folder and id are separate arguments so
    // that a test can make them disagree.
    return {"file:" + folder + "/appmeta/manifest.json:" + manifest(id, version, api),
            "file:" + folder + "/scripts/main.js:console.log('" + id + " " + version + "');"};
}

// Takes the left list by value, so adding an extra entry to `good` inside a loop leaves `good`
// unchanged for the next case.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What a test needs from a stage result, copied out so that the JsApp objects can be freed at
// once. The error starts at Max, so a request that delivered no result cannot pass for None.
struct Staged {
    JsAppInstallerError error = JsAppInstallerErrorMax;
    uint32_t key = 0;
    std::string staged_id, staged_version, installed_version;
    bool has_installed = false;
};

std::string version_text(const SemVer& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

// Fault hook: fails the steps whose bits are set.
bool fail_steps(JsAppInstallerStep step, void* context) {
    // The context points at the fixture's mask and is read at each call, so a test changes the
    // failing steps without setting the hook again. With a mask of 4, step 2 gives 4 >> 2 = 1 and
    // fails, while step 1 gives 4 >> 1 = 2, whose lowest bit is 0, and goes ahead.
    return (*static_cast<unsigned*>(context) >> step) & 1U;
}

// Runs the real service on its own thread for each test. Tests write a package straight to the
// host folder behind the card, send requests through stage() and install(), then check both the
// host files and what the app registry loads.
class JsAppInstallerTest : public cli_test::StorageRecordFixture {
protected:
    // The service starts last and TearDown stops it first, so it runs only while the base fixture
    // is set up. The random generator is initialised before it because install keys come from
    // there by default.
    void SetUp() override {
        cli_test::StorageRecordFixture::SetUp();
        orvo_hal_random_init();
        start_service();
    }
    void TearDown() override {
        stop_service();
        cli_test::StorageRecordFixture::TearDown();
    }
    void start_service() {
        thread_ = orvo_thread_alloc_ex("JsAppInstaller", 64 * 1024, js_app_installer_app, nullptr);
        orvo_thread_set_appid(thread_, "js_app_installer");
        orvo_thread_start(thread_);
        run_as("tests", [&] {
            // The pointer outlives the closed record because the service frees the installer only
            // after its loop stops. Closing at once means the test does not hold the record when
            // the service withdraws it.
            installer_ = static_cast<JsAppInstaller*>(orvo_record_open(RECORD_JS_APP_INSTALLER));
            orvo_record_close(RECORD_JS_APP_INSTALLER);
        });
        // Each start creates a new installer, so the hook has to be set again here. A key source
        // set by a test is not carried over a restart.
        js_app_installer_set_fault_hook(installer_, fail_steps, &faults_);
    }
    // The service thread frees the installer on its way out, so installer_ is dangling from here
    // until start_service() sets it again. The thread object may be freed only once the thread has
    // stopped.
    void stop_service() {
        js_app_installer_stop(installer_);
        orvo::test::wait_stopped(thread_);
        orvo_thread_free(thread_);
    }
    // Only the card's contents carry over to the new installer, which is how tests reach the
    // clean-up done at service start.
    void restart_service() {
        stop_service();
        start_service();
    }

    // Builds the archive on the host side, without the storage service. The options go into the
    // command unquoted so that "--format pax" splits into two arguments. A failed ASSERT returns
    // from this helper only; the calling test carries on.
    void package(const std::vector<std::string>& entries, const std::string& options = "") {
        fs::create_directories(fs::path(host(kPackage)).parent_path());
        std::string command =
            std::string("/usr/bin/python3 ") + JS_APP_PACKAGE_TOOL + " " + quote(host(kPackage)) + " " + options;
        for(const auto& e : entries) command += " " + quote(e);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // A fixture app packaged the way a user would: GNU tar and gzip.
    void package_fixture(const std::string& id) {
        fs::create_directories(fs::path(host(kPackage)).parent_path());
        // With -C the names in the archive start at the app folder, as in
        // pixel_keys/scripts/main.js, which is the layout staging looks for.
        const std::string command =
            "tar -czf " + quote(host(kPackage)) + " -C " + quote(JS_APP_FIXTURES) + " " + quote(id);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Sends one stage request and takes ownership of both returned apps. Either may be NULL, and
    // both are freed whatever the error was, after their texts have been copied into strings.
    Staged stage() {
        Staged s;
        run_as("tests", [&] {
            JsAppInstallerStageResult r = js_app_installer_stage(installer_);
            s.error = r.error;
            s.key = r.install_key;
            JsAppInfo info{};
            if(r.staged_app && js_app_get_info(r.staged_app, &info)) {
                s.staged_id = info.manifest.id;
                s.staged_version = version_text(info.manifest.version);
            }
            if(r.installed_app && js_app_get_info(r.installed_app, &info)) {
                s.has_installed = true;
                s.installed_version = version_text(info.manifest.version);
            }
            if(r.staged_app) js_app_free(r.staged_app);
            if(r.installed_app) js_app_free(r.installed_app);
        });
        return s;
    }
    JsAppInstallerError install(uint32_t key) {
        JsAppInstallerError error = JsAppInstallerErrorMax;
        run_as("tests", [&] { error = js_app_installer_install(installer_, key); });
        return error;
    }
    // Stages and installs; the version the registry then loads.
    void install_app(const std::vector<std::string>& entries) {
        package(entries);
        Staged s = stage();
        ASSERT_EQ(s.error, JsAppInstallerErrorNone);
        ASSERT_EQ(install(s.key), JsAppInstallerErrorNone);
    }
    std::string installed_version(const char* id) {
        std::string version = "<none>";
        run_as("tests", [&] {
            JsApp* app = js_app_registry_get_app(id);
            JsAppInfo info{};
            if(app && js_app_get_info(app, &info)) version = version_text(info.manifest.version);
            if(app) js_app_free(app);
        });
        return version;
    }
    bool exists(const std::string& card_path) const {
        return fs::exists(host(card_path));
    }
    bool empty_folder(const std::string& card_path) const {
        // The folder itself has to exist: a missing one gives false here, whereas is_empty alone
        // would throw on it.
        return fs::is_directory(host(card_path)) && fs::is_empty(host(card_path));
    }

    OrvoThread* thread_ = nullptr;
    JsAppInstaller* installer_ = nullptr;
    // One bit per JsAppInstallerStep, read by the service thread through the hook. Tests change it
    // only between requests, which block until the service has finished.
    unsigned faults_ = 0;
};

TEST_F(JsAppInstallerTest, FixtureAppsStageAndInstall) {
    const struct {
        const char* id;
        const char* version;
        // Whether the app ships appmeta/settings.json, which must then show up in the installed
        // folder, and must be absent otherwise.
        bool has_schema;
    } cases[] = {
        {"pixel_keys", "1.0.0", false},
        {"all_settings", "1.1.0", true},
        {"api_fetch", "0.3.1", false},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.id);
        package_fixture(c.id);
        Staged s = stage();
        ASSERT_EQ(s.error, JsAppInstallerErrorNone);
        EXPECT_NE(s.key, 0u);
        EXPECT_EQ(s.staged_id, c.id);
        EXPECT_EQ(s.staged_version, c.version);
        EXPECT_FALSE(s.has_installed);
        EXPECT_TRUE(exists(std::string(kStaging) + "/" + c.id + "/scripts/main.js"));

        ASSERT_EQ(install(s.key), JsAppInstallerErrorNone);
        EXPECT_EQ(installed_version(c.id), c.version);
        std::ifstream original(std::string(JS_APP_FIXTURES) + "/" + c.id + "/scripts/main.js");
        std::stringstream text;
        text << original.rdbuf();
        EXPECT_EQ(host_text(std::string("ext/user_assets/") + c.id + "/scripts/main.js"), text.str());
        EXPECT_EQ(exists(std::string("ext/user_assets/") + c.id + "/appmeta/settings.json"), c.has_schema);
        // The staged app folder is renamed into place, so the staging folder stays behind with
        // nothing in it.
        EXPECT_TRUE(empty_folder(kStaging));
        EXPECT_TRUE(exists(kPackage)); // the package is the API module's to remove
        // The key is used up
        EXPECT_EQ(install(s.key), JsAppInstallerErrorInstall);
    }
}

// Version 1.0.0 carries an extra old.txt that 2.0.0 lacks. If the new files were merely written
// over the old folder, old.txt would survive. Settings and app data lie outside ext/user_assets,
// so the swap must leave them untouched.
TEST_F(JsAppInstallerTest, ReinstallReplacesTheFolderAndKeepsTheAppsData) {
    install_app(app_entries("clock", "clock", "1.0.0") + std::vector<std::string>{"file:clock/old.txt:old"});
    put_host_file("ext/apps_data/jsrunner/clock.settings.json", "{\"version\":1,\"values\":{}}");
    put_host_file("ext/apps_data/js_apps/clock/notes.txt", "mine");

    package(app_entries("clock", "clock", "2.0.0"));
    Staged s = stage();
    ASSERT_EQ(s.error, JsAppInstallerErrorNone);
    EXPECT_TRUE(s.has_installed);
    EXPECT_EQ(s.installed_version, "1.0.0");
    EXPECT_EQ(s.staged_version, "2.0.0");
    ASSERT_EQ(install(s.key), JsAppInstallerErrorNone);

    EXPECT_EQ(installed_version("clock"), "2.0.0");
    EXPECT_FALSE(exists("ext/user_assets/clock/old.txt"));
    EXPECT_FALSE(exists(std::string(kPrevious) + "/clock"));
    EXPECT_EQ(host_text("ext/apps_data/jsrunner/clock.settings.json"), "{\"version\":1,\"values\":{}}");
    EXPECT_EQ(host_text("ext/apps_data/js_apps/clock/notes.txt"), "mine");
}

// Fails one step at a time during a reinstall. Restore is not among the failing steps here, so
// after a failed move-in or verify the rollback itself works and 1.0.0 has to be back.
TEST_F(JsAppInstallerTest, AFailedReinstallStepLeavesTheInstalledVersion) {
    const struct {
        JsAppInstallerStep step;
        JsAppInstallerError error;
        const char* version_after;
        bool old_file_after;
    } cases[] = {
        {JsAppInstallerStepSetAside, JsAppInstallerErrorInstall, "1.0.0", true},
        {JsAppInstallerStepMoveIn, JsAppInstallerErrorInstall, "1.0.0", true},
        {JsAppInstallerStepVerify, JsAppInstallerErrorInstall, "1.0.0", true},
        // The new version is in place; only the old copy is left over
        {JsAppInstallerStepDropPrevious, JsAppInstallerErrorNone, "2.0.0", false},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        // Each case must begin as a first install of 1.0.0, so the apps left by the case before
        // are wiped on the host. The restart that ended that case has already emptied the previous
        // folder of clock.
        fs::remove_all(host("ext/user_assets"));
        faults_ = 0;
        install_app(app_entries("clock", "clock", "1.0.0") + std::vector<std::string>{"file:clock/old.txt:old"});

        package(app_entries("clock", "clock", "2.0.0"));
        Staged s = stage();
        ASSERT_EQ(s.error, JsAppInstallerErrorNone);
        // Set after staging so that only this install sees it. For the verify step the mask is 1
        // << 2 = 4.
        faults_ = 1U << c.step;
        EXPECT_EQ(install(s.key), c.error);
        faults_ = 0;

        EXPECT_EQ(installed_version("clock"), c.version_after);
        // old.txt came only with 1.0.0, so finding it shows that the whole old folder returned and
        // not just an old manifest.
        EXPECT_EQ(exists("ext/user_assets/clock/old.txt"), c.old_file_after);
        EXPECT_TRUE(empty_folder(kStaging));
        EXPECT_EQ(install(s.key), JsAppInstallerErrorInstall); // the stage is gone either way

        // A leftover old copy goes when the service next starts; the installed version stays
        restart_service();
        EXPECT_FALSE(exists(std::string(kPrevious) + "/clock"));
        EXPECT_EQ(installed_version("clock"), c.version_after);
    }
}

// With nothing installed there is no old version to set aside, drop or restore, which leaves the
// two steps that handle the new folder. When verify fails the folder is already at the installed
// path and has to be removed again.
TEST_F(JsAppInstallerTest, AFailedFirstInstallLeavesNothingHalfInstalled) {
    for(JsAppInstallerStep step : {JsAppInstallerStepMoveIn, JsAppInstallerStepVerify}) {
        SCOPED_TRACE(static_cast<int>(step));
        package(app_entries("clock", "clock"));
        Staged s = stage();
        ASSERT_EQ(s.error, JsAppInstallerErrorNone);
        faults_ = 1U << step;
        EXPECT_EQ(install(s.key), JsAppInstallerErrorInstall);
        faults_ = 0;
        EXPECT_FALSE(exists("ext/user_assets/clock"));
        EXPECT_TRUE(empty_folder(kStaging));
    }
}

// Covers the state where the only copy of an installed app sits in the previous folder. It must be
// kept until it can be moved back, and both a service start and the next install have to try that.
TEST_F(JsAppInstallerTest, AnOldVersionLeftAsideIsPutBackByTheNextStartOrInstall) {
    const struct {
        const char* what;
        bool restart; // else: the next install, of another app
    } cases[] = {{"next start", true}, {"next install", false}};
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(host("ext/user_assets"));
        install_app(app_entries("clock", "clock", "1.0.0"));
        package(app_entries("clock", "clock", "2.0.0"));
        Staged s = stage();
        ASSERT_EQ(s.error, JsAppInstallerErrorNone);
        // The new version does not go in, and moving the old one back fails too (a power cut
        // would leave the same state)
        faults_ = (1U << JsAppInstallerStepMoveIn) | (1U << JsAppInstallerStepRestore);
        orvo_test::LogCapture log;
        EXPECT_EQ(install(s.key), JsAppInstallerErrorInstall);
        EXPECT_NE(log.text().find("Cannot restore app with id = clock"), std::string::npos);
        EXPECT_EQ(installed_version("clock"), "<none>");
        EXPECT_TRUE(exists(std::string(kPrevious) + "/clock/scripts/main.js"));

        // While putting it back keeps failing, the copy is kept (another app still installs)
        faults_ = 1U << JsAppInstallerStepRestore;
        install_app(app_entries("other", "other"));
        EXPECT_EQ(installed_version("other"), "1.0.0");
        EXPECT_TRUE(exists(std::string(kPrevious) + "/clock/scripts/main.js"));

        // Both ways out need the restore step to work again. The restart recovers through a new
        // installer, while the other branch recovers with the running one as part of installing
        // "third".
        faults_ = 0;
        if(c.restart) {
            restart_service();
        } else {
            install_app(app_entries("third", "third"));
            EXPECT_EQ(installed_version("third"), "1.0.0");
        }
        EXPECT_EQ(installed_version("clock"), "1.0.0");
        EXPECT_FALSE(exists(std::string(kPrevious) + "/clock"));
    }
}

TEST_F(JsAppInstallerTest, InstallKeys) {
    package(app_entries("clock", "clock"));
    Staged first = stage();
    ASSERT_EQ(first.error, JsAppInstallerErrorNone);
    // Zero is the key a failed stage reports, so it must not open a good stage either.
    EXPECT_EQ(install(0), JsAppInstallerErrorInstall);
    EXPECT_EQ(install(first.key + 1), JsAppInstallerErrorInstall);

    // A new stage makes the earlier key worthless; the current one still installs
    Staged second = stage();
    ASSERT_EQ(second.error, JsAppInstallerErrorNone);
    EXPECT_NE(second.key, first.key);
    // A wrong key is refused without using up the stage: the next line still installs with the
    // right one. After that success the same key is refused.
    EXPECT_EQ(install(first.key), JsAppInstallerErrorInstall);
    EXPECT_EQ(install(second.key), JsAppInstallerErrorNone);
    EXPECT_EQ(install(second.key), JsAppInstallerErrorInstall);
}

TEST_F(JsAppInstallerTest, KeysComeFromTheKeySourceNeverZeroNorRepeated) {
    // The first stage draws 0, which is skipped, then 7, and returns 7. The second draws 7 (the
    // key just used), 0 and 7 again, skips all three and returns 9.
    static const uint32_t kWords[] = {0, 7, 7, 0, 7, 9};
    static size_t next = 0;
    // A static is initialised once per process, so this reset keeps the sequence right when the
    // test is repeated. The counter is static because the key source is a plain function pointer
    // and its lambda cannot capture.
    next = 0;
    js_app_installer_set_key_source(installer_, [] { return kWords[next++ % 6]; });
    package(app_entries("clock", "clock"));
    EXPECT_EQ(stage().key, 7u);
    EXPECT_EQ(stage().key, 9u);
}

// No key has been issued on a fresh service, so the zero request checks that "nothing staged" is
// not mistaken for a stage with key 0.
TEST_F(JsAppInstallerTest, InstallWithoutStageIsRefused) {
    EXPECT_EQ(install(1), JsAppInstallerErrorInstall);
    EXPECT_EQ(install(0), JsAppInstallerErrorInstall);
}

// The table mixes packages that must pass with ones that must fail, to pin where each limit lies.
// A folder that differs from the id only in case is refused, and an empty archive unpacks but then
// fails for want of an app folder.
TEST_F(JsAppInstallerTest, RefusedPackages) {
    const auto good = app_entries("clock", "clock");
    const struct {
        const char* what;
        std::vector<std::string> entries;
        std::string options;
        JsAppInstallerError error;
    } cases[] = {
        {"plain tar", good, "--plain", JsAppInstallerErrorNone},
        {"pax format", good, "--format pax", JsAppInstallerErrorNone},
        {"older api", app_entries("clock", "clock", "1.0.0", "26.3.1"), "", JsAppInstallerErrorNone},
        {"api 28.0.0", app_entries("clock", "clock", "1.0.0", "28.0.0"), "", JsAppInstallerErrorApiVersion},
        {"api 27.16.0", app_entries("clock", "clock", "1.0.0", "27.16.0"), "", JsAppInstallerErrorApiVersion},
        {"folder differs from id", app_entries("clock", "Clock"), "", JsAppInstallerErrorManifest},
        {"files at the top",
         {"file:appmeta/manifest.json:" + manifest("clock"), "file:scripts/main.js:1"},
         "",
         JsAppInstallerErrorManifest},
        {"no entry script", {"file:clock/appmeta/manifest.json:" + manifest("clock")}, "", JsAppInstallerErrorManifest},
        {"broken manifest",
         {"file:clock/appmeta/manifest.json:{", "file:clock/scripts/main.js:1"},
         "",
         JsAppInstallerErrorManifest},
        {"empty archive", {}, "", JsAppInstallerErrorManifest},
    };
    // The cases share one card and install nothing in between, so no stage may see files of an
    // earlier one. A leftover scripts/main.js, for example, would let "no entry script" pass.
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        package(c.entries, c.options);
        Staged s = stage();
        EXPECT_EQ(s.error, c.error);
        if(c.error != JsAppInstallerErrorNone) {
            EXPECT_EQ(s.key, 0u);
            EXPECT_EQ(s.staged_id, "");
        }
    }

    // A heatshrink-compressed tar is recognised by its content
    const std::string plain = host(kPackage) + ".tar";
    std::string command = std::string("/usr/bin/python3 ") + JS_APP_PACKAGE_TOOL + " " + quote(plain) + " --plain";
    for(const auto& e : good) command += " " + quote(e);
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The result keeps the name app.tgz although it is not gzip, so the format can only be told
    // from the bytes.
    ASSERT_EQ(std::system((std::string(TOOLBOX_HEATSHRINK_TOOL) + " -w 11 -l 5 pack " + quote(plain) + " " +
                           quote(host(kPackage)))
                              .c_str()),
              0);
    EXPECT_EQ(stage().error, JsAppInstallerErrorNone);

    // Not an archive at all, and no package
    put_host_file(kPackage, "this is not a tar archive, not even compressed");
    EXPECT_EQ(stage().error, JsAppInstallerErrorUnpack);
    fs::remove(host(kPackage));
    Staged none = stage();
    EXPECT_EQ(none.error, JsAppInstallerErrorUnpack);
    EXPECT_EQ(none.key, 0u);
}

// Each case adds one bad entry to a good app. The bad entry must be logged and left out while the
// rest of the package still stages and installs.
TEST_F(JsAppInstallerTest, TheFilterSkipsEntriesThatCouldLeaveTheStagingFolder) {
    const auto good = app_entries("clock", "clock");
    const struct {
        std::string entry; // added to a good app
        std::string name; // as logged
        // Where the entry would land if it were not skipped. From the staging folder,
        // clock/../../escaped.txt climbs one level above it, into the installer's own folder. An
        // absolute name is checked both at the card's root and joined below the staging folder.
        std::vector<std::string> must_not_exist; // card paths
    } cases[] = {
        {"file:../escaped.txt:x", "../escaped.txt", {"ext/apps_data/js_app_installer/escaped.txt"}},
        {"file:clock/../../escaped.txt:x", "clock/../../escaped.txt", {"ext/apps_data/js_app_installer/escaped.txt"}},
        {"file:/ext/escaped.txt:x", "/ext/escaped.txt", {"ext/escaped.txt", std::string(kStaging) + "/ext/escaped.txt"}},
        {"symlink:clock/link:/ext", "clock/link", {std::string(kStaging) + "/clock/link"}},
        {"symlink:clock/up:..", "clock/up", {std::string(kStaging) + "/clock/up"}},
        {"hardlink:clock/hard:clock/scripts/main.js", "clock/hard", {std::string(kStaging) + "/clock/hard"}},
        {"chardev:clock/tty", "clock/tty", {std::string(kStaging) + "/clock/tty"}},
        {"blockdev:clock/disk", "clock/disk", {std::string(kStaging) + "/clock/disk"}},
        {"fifo:clock/pipe", "clock/pipe", {std::string(kStaging) + "/clock/pipe"}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        package(good + std::vector<std::string>{c.entry});
        orvo_test::LogCapture log;
        Staged s = stage();
        EXPECT_EQ(s.error, JsAppInstallerErrorNone); // skipped, not fatal
        EXPECT_NE(log.text().find("Skipping archive entry \"" + c.name + "\""), std::string::npos) << log.text();
        // symlink_status looks at the link itself. A plain exists() follows it, and would report a
        // link with a missing target as absent even though it had been created.
        for(const auto& path : c.must_not_exist) EXPECT_FALSE(fs::exists(fs::symlink_status(host(path)))) << path;
        // From the second case on, clock is already installed, so this is a reinstall over the
        // previous case's copy.
        ASSERT_EQ(install(s.key), JsAppInstallerErrorNone);
        EXPECT_EQ(installed_version("clock"), "1.0.0");
    }

    // Names that only look alike are ordinary files
    package(good + std::vector<std::string>{"file:clock/..notes:n", "file:clock/a..b/c:n"});
    ASSERT_EQ(stage().error, JsAppInstallerErrorNone);
    // Two dots are refused only as a whole path component, so names that merely contain them must
    // be unpacked normally.
    EXPECT_EQ(host_text(std::string(kStaging) + "/clock/..notes"), "n");
    EXPECT_EQ(host_text(std::string(kStaging) + "/clock/a..b/c"), "n");
}

// A card whose "/ext" holds one cylinder (about 7.8 MiB).
class JsAppInstallerSmallCardTest : public JsAppInstallerTest {
protected:
    void before_open() override {
        // At 512 bytes a block, 16065 blocks make 8,225,280 bytes, the 7.8 MiB named above. The 16
        // MiB file in the test below is about twice that.
        sim_card_set_new_card_blocks(524288u + 16065u + 100u);
    }
};

TEST_F(JsAppInstallerSmallCardTest, APackageThatWouldFillTheCardIsRefused) {
    // 16 MiB of zeros weigh a few KiB compressed
    const std::string big = dir_ + "/big.bin"; // beside the card, not on it
    {
        // The inner block closes the stream, so all the zeros are on disk before the package tool
        // reads the file.
        std::ofstream out(big, std::ios::binary);
        const std::string zeros(1 << 20, '\0');
        for(int i = 0; i < 16; i++) out << zeros;
    }
    package(app_entries("clock", "clock") + std::vector<std::string>{"tree:" + big + ":clock/big.bin"});
    // Shows that the archive itself fits easily, so the refusal has to come from the unpacked
    // size.
    ASSERT_LT(fs::file_size(host(kPackage)), 64u * 1024u);
    orvo_test::LogCapture log;
    Staged s = stage();
    EXPECT_EQ(s.error, JsAppInstallerErrorUnpack);
    // Other failures share the Unpack error, so the log text is what proves that the size limit
    // caused this one.
    EXPECT_NE(log.text().find("exceed the limit"), std::string::npos) << log.text();
    EXPECT_FALSE(exists(std::string(kStaging) + "/clock/big.bin"));

    // A package that fits still installs
    package(app_entries("clock", "clock"));
    Staged fits = stage();
    ASSERT_EQ(fits.error, JsAppInstallerErrorNone);
    EXPECT_EQ(install(fits.key), JsAppInstallerErrorNone);
}

TEST(JsAppInstallerFilter, NamesAndTypes) {
    // This test uses no fixture, so it has to initialise the runtime itself before calling the
    // filter.
    orvo_test::runtime_init();
    const struct {
        const char* name;
        unsigned type;
        bool accepted;
    } cases[] = {
        {"clock/scripts/main.js", MTAR_TREG, true},
        {"clock/", MTAR_TDIR, true},
        {"./clock/x", MTAR_TREG, true},
        {"clock/..x", MTAR_TREG, true},
        {"/clock/x", MTAR_TREG, false},
        {"/", MTAR_TDIR, false},
        {"..", MTAR_TDIR, false},
        {"../clock", MTAR_TDIR, false},
        {"clock/../..", MTAR_TREG, false},
        {"clock/..", MTAR_TREG, false},
        {"clock\\..\\x", MTAR_TREG, false},
        {"clock/l", MTAR_TSYM, false},
        {"clock/h", MTAR_TLNK, false},
        {"clock/c", MTAR_TCHR, false},
        {"clock/b", MTAR_TBLK, false},
        {"clock/f", MTAR_TFIFO, false},
        {"clock/k", MTAR_TCONT, false},
    };
    // Only regular files and folders can pass, whatever their name. A ".." component is refused
    // even where the path would stay inside, as in "clock/..", and also between backslashes, while
    // a leading "./" or a trailing slash is fine.
    for(const auto& c : cases) EXPECT_EQ(js_app_installer_accepts_entry(c.name, c.type), c.accepted) << c.name;
}

} // namespace
