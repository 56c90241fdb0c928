// Command registry: a name-ordered dictionary of commands behind a recursive mutex.
#include "cli_registry.h"
#include "cli_registry_internal.h"

#include <core/check.h>
#include <core/memmgr.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

struct CliRegistry {
    CliCommandDict commands;
    OrvoMutex* mutex;
    // Run semaphores of replaced or deleted Exclusive commands. A shell that is running such a
    // command holds a copy of its entry and releases that semaphore when the run ends, so it lives
    // as long as the registry.
    std::vector<OrvoSemaphore*> retired_semaphores;
};

namespace {

void retire_command(CliRegistry* registry, CliRegistryCommand& command) {
    if(command.run_semaphore) {
        registry->retired_semaphores.push_back(command.run_semaphore);
        command.run_semaphore = nullptr;
    }
}

void lock(CliRegistry* registry) {
    orvo_check(orvo_mutex_acquire(registry->mutex, OrvoWaitForever) == OrvoStatusOk);
}

void unlock(CliRegistry* registry) {
    orvo_check(orvo_mutex_release(registry->mutex) == OrvoStatusOk);
}

} // namespace

CliRegistry* cli_registry_alloc(void) {
    void* memory = orvo_malloc(sizeof(CliRegistry));
    auto* registry = new(memory) CliRegistry{};
    registry->mutex = orvo_mutex_alloc(OrvoMutexTypeRecursive);
    return registry;
}

void cli_registry_free(CliRegistry* registry) {
    orvo_check(registry);
    lock(registry);
    for(auto& [name, command] : registry->commands.map) {
        retire_command(registry, command);
    }
    registry->commands.map.clear();
    for(OrvoSemaphore* semaphore : registry->retired_semaphores) {
        orvo_semaphore_free(semaphore);
    }
    registry->retired_semaphores.clear();
    unlock(registry);
    orvo_mutex_free(registry->mutex);
    registry->~CliRegistry();
    orvo_free(registry);
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context, size_t stack_depth) {
    orvo_check(registry);
    orvo_check(name);
    orvo_check(callback);
    // A command that runs in the shell thread always talks through the shell's stdio.
    orvo_check(!((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio)));
    orvo_check(std::strchr(name, ' ') == nullptr);

    CliRegistryCommand command = {
        .context = context,
        .execute_callback = callback,
        .flags = flags,
        .stack_depth = stack_depth,
        .run_semaphore = (flags & CliCommandFlagExclusive) ? orvo_semaphore_alloc(1, 1) : nullptr,
    };

    lock(registry);
    auto it = registry->commands.map.find(name);
    if(it != registry->commands.map.end()) {
        retire_command(registry, it->second);
        it->second = command;
    } else {
        registry->commands.map.emplace(name, command);
    }
    unlock(registry);
}

void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context, CLI_COMMAND_DEFAULT_STACK_DEPTH);
}

void cli_registry_delete_command(CliRegistry* registry, const char* name) {
    orvo_check(registry);
    orvo_check(name);
    std::string key(name);
    const char* trim = " \r\n\t";
    size_t begin = key.find_first_not_of(trim);
    if(begin == std::string::npos) {
        key.clear();
    } else {
        key = key.substr(begin, key.find_last_not_of(trim) - begin + 1);
    }
    for(char& c : key) {
        if(c == ' ') c = '_';
    }

    lock(registry);
    auto it = registry->commands.map.find(key);
    if(it != registry->commands.map.end()) {
        retire_command(registry, it->second);
        registry->commands.map.erase(it);
    }
    unlock(registry);
}

bool cli_registry_get_command(CliRegistry* registry, OrvoString* name, CliRegistryCommand* out) {
    orvo_check(registry);
    orvo_check(name);
    lock(registry);
    auto it = registry->commands.map.find(orvo_string_get_cstr(name));
    bool found = it != registry->commands.map.end();
    if(found && out) *out = it->second;
    unlock(registry);
    return found;
}

void cli_registry_lock(CliRegistry* registry) {
    orvo_check(registry);
    lock(registry);
}

void cli_registry_unlock(CliRegistry* registry) {
    orvo_check(registry);
    unlock(registry);
}

CliCommandDict* cli_registry_get_commands(CliRegistry* registry) {
    orvo_check(registry);
    return &registry->commands;
}

size_t cli_command_dict_size(const CliCommandDict* dict) {
    orvo_check(dict);
    return dict->map.size();
}

void cli_command_dict_for_each(const CliCommandDict* dict, CliCommandDictForEachCallback callback, void* context) {
    orvo_check(dict);
    orvo_check(callback);
    for(const auto& [name, command] : dict->map) {
        callback(name.c_str(), &command, context);
    }
}
