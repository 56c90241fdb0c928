// Path rules of the storage client API, shared by every implementation of it.
#pragma once

#include <stdbool.h>

#include <core/string.h>

/** Is `prefix` the whole first segment(s) of `path` ("/ext" matches "/ext" and "/ext/a", not "/extra"). */
bool storage_path_has_prefix(const char* path, const char* prefix);

/** Canonical form of an absolute path: no "." segments, no doubled or trailing '/'. False when the
 * path is relative, holds "..", or is not a valid text. */
bool storage_canonicalize_path(const char* path, OrvoString* out);

/** The form under which the card tells names apart: '\\' taken as '/', empty segments dropped,
 * trailing dots and spaces of each segment dropped, ASCII letters in lower case. Two paths with
 * the same folded form name the same file. */
void storage_path_fold(const char* path, OrvoString* out);

/** Rewrites a canonical path through "/data" and "/assets" for an application
 * ("/data/x" -> "/ext/apps_data/<appid>/x", "/assets/x" -> "/ext/apps_assets/<appid>/x"). */
void storage_alias_path(OrvoString* path, const char* appid);
