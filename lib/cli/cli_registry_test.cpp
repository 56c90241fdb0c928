// Command registry: adding, replacing, deleting, looking up and listing commands; misuse stops the
// system.
#include "cli_registry.h"

#include <core/event_loop_test_support.h>
#include <core/log.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class KernelEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        orvo_log_init();
        orvo_record_init();
        orvo::test::start_kernel_virtual();
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new KernelEnvironment);

void command_a(PipeSide*, OrvoString*, void*) {}
void command_b(PipeSide*, OrvoString*, void*) {}

bool lookup(CliRegistry* registry, const char* name, CliRegistryCommand* out) {
    OrvoString* key = orvo_string_alloc_set_str(name);
    bool found = cli_registry_get_command(registry, key, out);
    orvo_string_free(key);
    return found;
}

std::vector<std::string> names(CliRegistry* registry) {
    std::vector<std::string> result;
    cli_registry_lock(registry);
    cli_command_dict_for_each(
        cli_registry_get_commands(registry),
        [](const char* name, const CliRegistryCommand*, void* context) {
            static_cast<std::vector<std::string>*>(context)->push_back(name);
        },
        &result);
    cli_registry_unlock(registry);
    return result;
}

TEST(CliRegistry, AddLooksUpAndCopiesOutEveryField) {
    CliRegistry* registry = cli_registry_alloc();
    int context = 0;
    cli_registry_add_command_ex(registry, "alpha", CliCommandFlagDontAttachStdio, command_a, &context, 2048);
    cli_registry_add_command(registry, "beta", CliCommandFlagExclusive, command_b, nullptr);

    CliRegistryCommand command{};
    ASSERT_TRUE(lookup(registry, "alpha", &command));
    EXPECT_EQ(command.execute_callback, &command_a);
    EXPECT_EQ(command.context, &context);
    EXPECT_EQ(command.flags, CliCommandFlagDontAttachStdio);
    EXPECT_EQ(command.stack_depth, 2048U);
    EXPECT_EQ(command.run_semaphore, nullptr);

    ASSERT_TRUE(lookup(registry, "beta", &command));
    EXPECT_EQ(command.stack_depth, 4096U);
    ASSERT_NE(command.run_semaphore, nullptr);
    EXPECT_EQ(orvo_semaphore_get_count(command.run_semaphore), 1U);

    EXPECT_FALSE(lookup(registry, "gamma", &command));
    EXPECT_FALSE(lookup(registry, "alph", &command));
    cli_registry_free(registry);
}

TEST(CliRegistry, SecondRegistrationOfANameWins) {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "same", CliCommandFlagExclusive, command_a, nullptr);
    cli_registry_add_command_ex(registry, "same", CliCommandFlagDefault, command_b, nullptr, 1024);
    CliRegistryCommand command{};
    ASSERT_TRUE(lookup(registry, "same", &command));
    EXPECT_EQ(command.execute_callback, &command_b);
    EXPECT_EQ(command.stack_depth, 1024U);
    EXPECT_EQ(command.run_semaphore, nullptr);
    EXPECT_EQ(names(registry), std::vector<std::string>{"same"});
    cli_registry_free(registry);
}

TEST(CliRegistry, ARunningExclusiveCommandKeepsItsSemaphoreWhenReplacedOrDeleted) {
    CliRegistry* registry = cli_registry_alloc();
    for(bool delete_it : {false, true}) {
        SCOPED_TRACE(delete_it ? "deleted" : "replaced");
        cli_registry_add_command(registry, "solo", CliCommandFlagExclusive, command_a, nullptr);
        // A shell's run copies the entry out and takes its semaphore.
        CliRegistryCommand running{};
        ASSERT_TRUE(lookup(registry, "solo", &running));
        ASSERT_EQ(orvo_semaphore_acquire(running.run_semaphore, 0), OrvoStatusOk);
        if(delete_it) {
            cli_registry_delete_command(registry, "solo");
        } else {
            cli_registry_add_command(registry, "solo", CliCommandFlagExclusive, command_b, nullptr);
            CliRegistryCommand fresh{};
            ASSERT_TRUE(lookup(registry, "solo", &fresh));
            EXPECT_NE(fresh.run_semaphore, running.run_semaphore);
            EXPECT_EQ(orvo_semaphore_get_count(fresh.run_semaphore), 1U);
        }
        // The run ends and gives back the semaphore it took: it still exists.
        EXPECT_EQ(orvo_semaphore_release(running.run_semaphore), OrvoStatusOk);
        EXPECT_EQ(orvo_semaphore_get_count(running.run_semaphore), 1U);
    }
    cli_registry_free(registry);
}

TEST(CliRegistry, DeleteTrimsTheNameAndTurnsSpacesIntoUnderscores) {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "my_cmd", CliCommandFlagDefault, command_a, nullptr);
    cli_registry_add_command(registry, "other", CliCommandFlagDefault, command_a, nullptr);
    cli_registry_delete_command(registry, " \tmy cmd\r\n");
    EXPECT_FALSE(lookup(registry, "my_cmd", nullptr));
    cli_registry_delete_command(registry, "missing");
    EXPECT_EQ(names(registry), std::vector<std::string>{"other"});
    cli_registry_free(registry);
}

TEST(CliRegistry, ListsNamesInAscendingOrder) {
    CliRegistry* registry = cli_registry_alloc();
    for(const char* name : {"storage", "free", "top", "echo", "device_info"}) {
        cli_registry_add_command(registry, name, CliCommandFlagDefault, command_a, nullptr);
    }
    EXPECT_EQ(names(registry), (std::vector<std::string>{"device_info", "echo", "free", "storage", "top"}));
    cli_registry_lock(registry);
    EXPECT_EQ(cli_command_dict_size(cli_registry_get_commands(registry)), 5U);
    // The mutex is recursive: a lookup while the caller holds the lock does not dead-lock.
    EXPECT_TRUE(lookup(registry, "top", nullptr));
    cli_registry_unlock(registry);
    cli_registry_free(registry);
}

using CliRegistryDeathTest = ::testing::Test;

TEST_F(CliRegistryDeathTest, MisuseStopsTheSystem) {
    EXPECT_DEATH(
        {
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command(registry, "my cmd", CliCommandFlagDefault, command_a, nullptr);
        },
        "orvo_check failed");
    EXPECT_DEATH(
        {
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command(registry, "both", CliCommandFlagUseShellThread | CliCommandFlagDontAttachStdio,
                                     command_a, nullptr);
        },
        "orvo_check failed");
    EXPECT_DEATH(
        {
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command(registry, "none", CliCommandFlagDefault, nullptr, nullptr);
        },
        "orvo_check failed");
    EXPECT_DEATH(cli_registry_add_command(nullptr, "x", CliCommandFlagDefault, command_a, nullptr),
                 "orvo_check failed");
}

} // namespace
