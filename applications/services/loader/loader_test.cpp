// The loader service with test applications: start by name or id, refusals, stop, lock, priority,
// names and signals, and the order of its events.
#include "loader_internal.h"

#include "cli_command_test_support.h"

#include <cli/cli_shell.h>

#include <core/event_loop_test_support.h>
#include <core/log.h>
#include <core/log_test_support.h>
#include <core/record.h>
#include <core/semaphore.h>

#include <orvo_hal_power.h>

#include <gtest/gtest.h>

#include <print/firmware_stdio.h>

#include <atomic>
#include <string>
#include <vector>

using orvo::test::settle;

namespace {

// A test application waits for `g_release` (or for the stop signal, when it handles signals).
OrvoSemaphore* g_release = nullptr;
std::atomic<void*> g_last_context{nullptr};
std::string g_last_args;
std::atomic<bool> g_priority_result{false};
std::atomic<uint32_t> g_custom_signal{0};

bool app_signal(uint32_t signal, void* arg, void* context) {
    (void)arg;
    (void)context;
    if(signal == OrvoSignalExit) {
        orvo_semaphore_release(g_release);
        return true;
    }
    if(signal >= OrvoSignalCustom) {
        g_custom_signal = signal;
        return true;
    }
    return false;
}

int32_t app_with_signals(void* context) {
    g_last_context = context;
    g_last_args = context ? static_cast<const char*>(context) : "";
    orvo_thread_set_signal_callback(orvo_thread_get_current(), app_signal, nullptr);
    orvo_semaphore_acquire(g_release, OrvoWaitForever);
    return 7;
}

int32_t app_without_signals(void* context) {
    (void)context;
    orvo_semaphore_acquire(g_release, OrvoWaitForever);
    return 0;
}

// Sets its own priority, then waits like the others.
int32_t app_setting_priority(void* context) {
    (void)context;
    auto* loader = static_cast<Loader*>(orvo_record_open(RECORD_LOADER));
    g_priority_result = loader_set_priority(loader, 12);
    orvo_record_close(RECORD_LOADER);
    orvo_semaphore_acquire(g_release, OrvoWaitForever);
    return 0;
}

int32_t app_sleep_safe(void* context) {
    (void)context;
    orvo_semaphore_acquire(g_release, OrvoWaitForever);
    return 0;
}

} // namespace

extern "C" {
const TandrelInternalApplication TANDREL_SETTINGS_APPS[] = {
    {app_with_signals, "Time settings", "time_settings", 2048, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_SETTINGS_APPS_COUNT = 1;
const TandrelInternalApplication TANDREL_SYSTEM_APPS[] = {
    {app_without_signals, "Stubborn", "stubborn", 2048, TandrelInternalApplicationFlagDefault},
    {app_with_signals, "Settings menu", "settings_menu", 2048, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_SYSTEM_APPS_COUNT = 2;
const TandrelInternalApplication TANDREL_DEBUG_APPS[] = {
    {app_setting_priority, "Priority", "priority", 2048, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_DEBUG_APPS_COUNT = 1;
const TandrelInternalApplication TANDREL_APPS[] = {
    // Same id as a settings row: the earlier table wins.
    {app_without_signals, "Shadowed", "time_settings", 2048, TandrelInternalApplicationFlagDefault},
    {app_sleep_safe, "Sleepy", "sleepy", 2048, TandrelInternalApplicationFlagInsomniaSafe},
};
const size_t TANDREL_APPS_COUNT = 2;
const char* TANDREL_AUTORUN_APP_NAME = "";
}

namespace {

orvo::test::CallLog g_events;

void on_loader_event(const void* message, void* context) {
    (void)context;
    const auto* event = static_cast<const LoaderEvent*>(message);
    switch(event->type) {
    case LoaderEventTypeApplicationBeforeLoad:
        g_events.add("BeforeLoad");
        break;
    case LoaderEventTypeApplicationStopped:
        g_events.add("Stopped");
        break;
    case LoaderEventTypePriorityChanged:
        g_events.add("Priority " + std::to_string(event->priority));
        break;
    default:
        g_events.add("Other");
        break;
    }
}

class LoaderEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        orvo_log_init();
        orvo_record_init();
        orvo::test::start_kernel_virtual();
        g_release = orvo_semaphore_alloc(1, 0);
        OrvoThread* srv = orvo_thread_alloc_service("LoaderSrv", 2048, loader_srv, nullptr);
        orvo_thread_start(srv);
        auto* loader = static_cast<Loader*>(orvo_record_open(RECORD_LOADER));
        orvo_pubsub_subscribe(loader_get_pubsub(loader), on_loader_event, nullptr);
        orvo_record_close(RECORD_LOADER);
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LoaderEnvironment);

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        loader_ = static_cast<Loader*>(orvo_record_open(RECORD_LOADER));
        g_events.clear();
    }
    void TearDown() override {
        orvo_record_close(RECORD_LOADER);
    }
    /** Lets the running test application end and waits until the loader is idle again. */
    void end_app() {
        orvo_semaphore_release(g_release);
        wait_idle();
    }
    void wait_idle() {
        for(int i = 0; i < 2000 && loader_is_locked(loader_); i++) settle();
        ASSERT_FALSE(loader_is_locked(loader_));
    }
    Loader* loader_ = nullptr;
};

TEST_F(LoaderTest, FindsApplicationsByNameOrIdInTableOrder) {
    struct Case {
        const char* query;
        const char* row_name;
    };
    const Case cases[] = {
        {"time_settings", "Time settings"}, // the settings table comes before the main table
        {"settings_menu", "Settings menu"},
        {"Settings menu", "Settings menu"},
        {"Shadowed", "Shadowed"},
        {"stubborn", "Stubborn"},
        {"Sleepy", "Sleepy"},
    };
    for(const Case& c : cases) {
        const TandrelInternalApplication* row = loader_find_application_by_name(c.query);
        ASSERT_NE(row, nullptr) << c.query;
        EXPECT_STREQ(row->name, c.row_name) << c.query;
    }
    EXPECT_EQ(loader_find_application_by_name("settings"), nullptr);
    EXPECT_EQ(loader_find_application_by_name(""), nullptr);
}

TEST_F(LoaderTest, StartsByIdAndByNameTheSameRow) {
    for(const char* query : {"settings_menu", "Settings menu"}) {
        OrvoString* message = orvo_string_alloc();
        ASSERT_EQ(loader_start(loader_, query, "a b", message), LoaderStatusOk);
        EXPECT_STREQ(orvo_string_get_cstr(message), "App started");
        settle();
        OrvoString* name = orvo_string_alloc();
        EXPECT_TRUE(loader_get_application_name(loader_, name));
        EXPECT_STREQ(orvo_string_get_cstr(name), "Settings menu");
        EXPECT_EQ(g_last_args, "a b");
        EXPECT_EQ(loader_get_priority(loader_), 10u);
        orvo_string_free(name);
        orvo_string_free(message);
        end_app();
    }
}

TEST_F(LoaderTest, EventsOfOneRunComeInOrder) {
    ASSERT_EQ(loader_start(loader_, "Priority", nullptr, nullptr), LoaderStatusOk);
    settle();
    EXPECT_TRUE(g_priority_result.load());
    EXPECT_EQ(loader_get_priority(loader_), 12u);
    end_app();
    const std::vector<std::string> expected{"BeforeLoad", "Priority 10", "Priority 12", "Priority 0", "Stopped"};
    EXPECT_EQ(g_events.entries(), expected);
    EXPECT_EQ(loader_get_priority(loader_), 0u);
}

TEST_F(LoaderTest, RefusedStartsSayWhyAndPublishNothing) {
    OrvoString* message = orvo_string_alloc();
    EXPECT_EQ(loader_start(loader_, "nope", nullptr, message), LoaderStatusErrorUnknownApp);
    EXPECT_STREQ(orvo_string_get_cstr(message), "App not found \"nope\"");
    EXPECT_EQ(loader_start(loader_, "nope", nullptr, nullptr), LoaderStatusErrorUnknownApp);

    ASSERT_EQ(loader_start(loader_, "stubborn", nullptr, nullptr), LoaderStatusOk);
    settle();
    g_events.clear();
    EXPECT_EQ(loader_start(loader_, "Sleepy", nullptr, message), LoaderStatusErrorAppStarted);
    EXPECT_STREQ(orvo_string_get_cstr(message), "Loader is locked, please close the \"Stubborn\" first");
    EXPECT_TRUE(g_events.entries().empty());
    orvo_string_free(message);
    end_app();
}

// A settings application's one argument means "run" (NULL) or "fill this descriptor": a text handed
// to it would be written to as a descriptor, so it is started without one.
TEST_F(LoaderTest, SettingsApplicationsAreStartedWithoutTheirArgument) {
    orvo_test::LogCapture log;
    for(const char* query : {"time_settings", "Time settings"}) {
        g_last_context = reinterpret_cast<void*>(1);
        ASSERT_EQ(loader_start(loader_, query, "a text", nullptr), LoaderStatusOk);
        settle();
        EXPECT_EQ(g_last_context.load(), nullptr) << query;
        end_app();
    }
    EXPECT_NE(log.text().find("Time settings takes no argument, started without \"a text\""), std::string::npos)
        << log.text();
}

TEST_F(LoaderTest, EmptyArgumentsGiveNoContext) {
    g_last_context = reinterpret_cast<void*>(1);
    ASSERT_EQ(loader_start(loader_, "settings_menu", "", nullptr), LoaderStatusOk);
    settle();
    EXPECT_EQ(g_last_context.load(), nullptr);
    end_app();
}

TEST_F(LoaderTest, StopAsksTheApplicationAndOnlyItsEndMakesTheLoaderIdle) {
    EXPECT_EQ(loader_stop(loader_), LoaderStatusErrorAppNotRunning);

    ASSERT_EQ(loader_start(loader_, "settings_menu", nullptr, nullptr), LoaderStatusOk);
    settle();
    EXPECT_EQ(loader_stop(loader_), LoaderStatusOk);
    wait_idle();

    ASSERT_EQ(loader_start(loader_, "stubborn", nullptr, nullptr), LoaderStatusOk);
    settle();
    EXPECT_EQ(loader_stop(loader_), LoaderStatusErrorNoSignalHandler);
    EXPECT_TRUE(loader_is_locked(loader_)); // it keeps running
    end_app();
}

TEST_F(LoaderTest, LockKeepsApplicationsOut) {
    EXPECT_TRUE(loader_lock(loader_));
    EXPECT_FALSE(loader_lock(loader_));
    EXPECT_TRUE(loader_is_locked(loader_));
    EXPECT_EQ(loader_stop(loader_), LoaderStatusErrorAppNotRunning);
    OrvoString* message = orvo_string_alloc();
    EXPECT_EQ(loader_start(loader_, "Sleepy", nullptr, message), LoaderStatusErrorAppStarted);
    EXPECT_FALSE(orvo_string_empty(message));
    OrvoString* name = orvo_string_alloc();
    EXPECT_FALSE(loader_get_application_name(loader_, name));
    EXPECT_FALSE(loader_send_signal(loader_, OrvoSignalCustom, nullptr));
    loader_unlock(loader_);
    EXPECT_FALSE(loader_is_locked(loader_));

    ASSERT_EQ(loader_start(loader_, "Sleepy", nullptr, nullptr), LoaderStatusOk);
    settle();
    EXPECT_FALSE(loader_lock(loader_)); // an application runs
    end_app();
    orvo_string_free(name);
    orvo_string_free(message);
}

TEST_F(LoaderTest, InsomniaIsHeldUnlessTheApplicationIsSleepSafe) {
    const uint8_t before = orvo_hal_power_insomnia_level();
    ASSERT_EQ(loader_start(loader_, "stubborn", nullptr, nullptr), LoaderStatusOk);
    settle();
    EXPECT_EQ(orvo_hal_power_insomnia_level(), before + 1);
    end_app();
    EXPECT_EQ(orvo_hal_power_insomnia_level(), before);

    ASSERT_EQ(loader_start(loader_, "Sleepy", nullptr, nullptr), LoaderStatusOk);
    settle();
    EXPECT_EQ(orvo_hal_power_insomnia_level(), before);
    end_app();
}

TEST_F(LoaderTest, SignalsAndPriorityFromOtherThreads) {
    EXPECT_FALSE(loader_set_priority(loader_, 3)); // nothing runs
    EXPECT_EQ(loader_get_priority(loader_), 0u);
    ASSERT_EQ(loader_start(loader_, "settings_menu", nullptr, nullptr), LoaderStatusOk);
    settle();
    // A thread of another application id (the test's own, a command line's) may not change it.
    EXPECT_FALSE(loader_set_priority(loader_, 3));
    EXPECT_EQ(loader_get_priority(loader_), 10u);
    EXPECT_TRUE(loader_send_signal(loader_, OrvoSignalCustom + 5, nullptr));
    EXPECT_EQ(g_custom_signal.load(), OrvoSignalCustom + 5);
    EXPECT_FALSE(loader_send_signal(loader_, OrvoSignalAboutToExit, nullptr));
    end_app();
}

// A ParallelUnsafe command of a shell: while it runs the loader is locked and starts nothing.
std::atomic<int> g_unsafe_start_status{-1};
void unsafe_command(PipeSide*, OrvoString*, void*) {
    auto* loader = static_cast<Loader*>(orvo_record_open(RECORD_LOADER));
    g_unsafe_start_status = loader_start(loader, "Sleepy", nullptr, nullptr);
    printf("ran");
    orvo_record_close(RECORD_LOADER);
}
void no_motd(void*) {}

TEST_F(LoaderTest, ParallelUnsafeShellCommandsAndApplicationsShareTheLock) {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "unsafe", CliCommandFlagParallelUnsafe, unsafe_command, nullptr);
    PipeSideBundle bundle = pipe_alloc(8192, 1);
    CliShell* shell = cli_shell_alloc(no_motd, nullptr, bundle.bobs_side, registry, nullptr);
    cli_shell_free_pipe_on_exit(shell);
    cli_shell_start(shell);
    auto type = [&](const std::string& line) {
        pipe_send(bundle.alices_side, line.data(), line.size());
        std::string text;
        for(int i = 0; i < 2000 && text.find("\r\n>: ", line.size()) == std::string::npos; i++) {
            settle();
            std::string chunk(pipe_bytes_available(bundle.alices_side), '\0');
            pipe_receive(bundle.alices_side, chunk.data(), chunk.size());
            text += chunk;
        }
        return text;
    };
    settle();
    std::string banner(pipe_bytes_available(bundle.alices_side), '\0');
    pipe_receive(bundle.alices_side, banner.data(), banner.size());

    // An application runs: the command is refused and the application keeps running.
    ASSERT_EQ(loader_start(loader_, "stubborn", nullptr, nullptr), LoaderStatusOk);
    settle();
    EXPECT_EQ(type("unsafe\r"),
              "unsafe\r\n\033[31mthis command cannot be run while an application is open\033[0m\r\n>: ");
    EXPECT_EQ(g_unsafe_start_status.load(), -1);
    end_app();

    // Nothing runs: the command runs under the lock, so an application cannot start meanwhile, and
    // the lock is given back afterwards.
    g_events.clear();
    EXPECT_EQ(type("unsafe\r"), "unsafe\r\nran\r\n>: ");
    EXPECT_EQ(g_unsafe_start_status.load(), LoaderStatusErrorAppStarted);
    EXPECT_TRUE(g_events.entries().empty());
    EXPECT_FALSE(loader_is_locked(loader_));
    ASSERT_EQ(loader_start(loader_, "Sleepy", nullptr, nullptr), LoaderStatusOk);
    settle();
    end_app();

    pipe_free(bundle.alices_side);
    cli_shell_join(shell);
    cli_shell_free(shell);
    cli_registry_free(registry);
}

using LoaderDeathTest = LoaderTest;

TEST_F(LoaderDeathTest, BrokenInvariantsStopTheSystem) {
    EXPECT_DEATH(loader_unlock(loader_), "orvo_check failed");
    EXPECT_DEATH(loader_start(loader_, nullptr, nullptr, nullptr), "orvo_check failed");
    EXPECT_DEATH(loader_stop(nullptr), "orvo_check failed");
}

} // namespace
