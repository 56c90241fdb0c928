// Private: the toolbox's file-operation table over the storage client API, for the archive and
// digest code used by the storage and tar commands.
#pragma once

#include <storage.h>
#include <toolbox/file_ops.h>

/** A ToolboxFs whose handles are storage File objects of `storage`. */
ToolboxFs storage_toolbox_fs(Storage* storage);
