// Private: the dictionary behind CliCommandDict.
#pragma once

#include "cli_registry.h"

#include <core/memmgr.h>

#include <functional>
#include <map>
#include <string>

/** Names ascending: help and completion list the commands in this order. */
struct CliCommandDict {
    std::map<std::string, CliRegistryCommand> map;
};
