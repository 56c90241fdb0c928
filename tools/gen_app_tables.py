#!/usr/bin/env python3
"""Builds the firmware's application tables from per-module manifests.

Every service, start-up hook or application that is built declares its rows in a
manifest file named `tandrel_manifest.json` beside its code:

    {
      "library": "storage_srv",            # CMake target holding the entry functions (optional)
      "services":      [{"order": 3, "name": "StorageSrv", "appid": "storage",
                         "stack": 8192, "entry": "storage_srv"}],
      "startup_hooks": [{"order": 4, "callback": "cli_on_system_start", "stack": 512}],
      "apps":          [...], "system_apps": [...], "settings_apps": [...],
      "debug_apps":    [...],                # rows like "services"; "flags": "InsomniaSafe"
      "cli_commands":  [{"order": 1, "name": "free", "callback": "cli_command_free",
                         "stack": 2048, "flags": ["Exclusive"]}]
    }

`order` is the row's place in its table (rows are sorted by it; two rows may not share
one). Adding a module to the tables means adding its manifest; nothing else changes.

Outputs: a C++ source with the tables, and a CMake file listing the libraries to link.
"""
import argparse
import json
import os
import re
import sys

APP_TABLES = {
    "services": "TANDREL_SERVICES",
    "apps": "TANDREL_APPS",
    "system_apps": "TANDREL_SYSTEM_APPS",
    "settings_apps": "TANDREL_SETTINGS_APPS",
    "debug_apps": "TANDREL_DEBUG_APPS",
}
HOOK_TABLE = ("startup_hooks", "TANDREL_ON_SYSTEM_START")
CLI_TABLE = ("cli_commands", "TANDREL_CLI_COMMANDS")
KNOWN_KEYS = set(APP_TABLES) | {HOOK_TABLE[0], CLI_TABLE[0], "library", "autorun"}
# Bits of the command registry's command flags.
CLI_FLAGS = {"Default": 0, "ParallelUnsafe": 1, "InsomniaSafe": 2, "DontAttachStdio": 4,
             "UseShellThread": 8, "Exclusive": 16}
FLAGS = {"Default": "TandrelInternalApplicationFlagDefault",
         "InsomniaSafe": "TandrelInternalApplicationFlagInsomniaSafe"}
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
LIBRARY = re.compile(r"^[A-Za-z0-9_.+-]+$")
MAX_HOOK_STACK = 262140


class ManifestError(Exception):
    pass


def c_string(text, where):
    if not isinstance(text, str):
        raise ManifestError(f"{where}: expected a text")
    if any(ord(c) < 0x20 or ord(c) > 0x7E for c in text):
        raise ManifestError(f"{where}: only printable ASCII is allowed")
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def ident(value, where):
    if not isinstance(value, str) or not IDENT.match(value):
        raise ManifestError(f"{where}: not a C identifier: {value!r}")
    return value


def positive_int(value, where):
    if not isinstance(value, int) or isinstance(value, bool) or value <= 0:
        raise ManifestError(f"{where}: expected a positive integer")
    return value


def load(paths):
    tables = {key: [] for key in list(APP_TABLES) + [HOOK_TABLE[0], CLI_TABLE[0]]}
    libraries = []
    autorun = None
    for path in sorted(paths):
        try:
            with open(path, encoding="utf-8") as f:
                doc = json.load(f)
        except (OSError, ValueError) as e:
            raise ManifestError(f"{path}: {e}")
        if not isinstance(doc, dict):
            raise ManifestError(f"{path}: expected a JSON object")
        unknown = set(doc) - KNOWN_KEYS
        if unknown:
            raise ManifestError(f"{path}: unknown keys {sorted(unknown)}")
        if "library" in doc:
            lib = doc["library"]
            if not isinstance(lib, str) or not LIBRARY.match(lib):
                raise ManifestError(f"{path}: library: not a CMake target name: {lib!r}")
            libraries.append(lib)
        if "autorun" in doc:
            if autorun is not None:
                raise ManifestError(f"{path}: autorun already set by another manifest")
            autorun = doc["autorun"]
            c_string(autorun, f"{path}: autorun")
        for key in tables:
            rows = doc.get(key, [])
            if not isinstance(rows, list):
                raise ManifestError(f"{path}: {key} must be a list")
            for i, row in enumerate(rows):
                if not isinstance(row, dict):
                    raise ManifestError(f"{path}: {key}[{i}] must be an object")
                tables[key].append((path, i, row))
    return tables, libraries, autorun


def app_row(path, key, i, row):
    where = f"{path}: {key}[{i}]"
    extra = set(row) - {"order", "name", "appid", "stack", "entry", "flags"}
    if extra:
        raise ManifestError(f"{where}: unknown keys {sorted(extra)}")
    flags = row.get("flags", "Default")
    if flags not in FLAGS:
        raise ManifestError(f"{where}: flags must be one of {sorted(FLAGS)}")
    return {
        "order": positive_int(row.get("order"), f"{where}.order"),
        "name": c_string(row.get("name"), f"{where}.name"),
        "appid": c_string(row.get("appid"), f"{where}.appid"),
        "stack": positive_int(row.get("stack"), f"{where}.stack"),
        "entry": ident(row.get("entry"), f"{where}.entry"),
        "flags": FLAGS[flags],
    }


def hook_row(path, i, row):
    where = f"{path}: {HOOK_TABLE[0]}[{i}]"
    extra = set(row) - {"order", "callback", "stack"}
    if extra:
        raise ManifestError(f"{where}: unknown keys {sorted(extra)}")
    stack = positive_int(row.get("stack"), f"{where}.stack")
    if stack % 4 or stack > MAX_HOOK_STACK:
        raise ManifestError(f"{where}.stack: must be a multiple of 4 and at most {MAX_HOOK_STACK}")
    return {
        "order": positive_int(row.get("order"), f"{where}.order"),
        "callback": ident(row.get("callback"), f"{where}.callback"),
        "stack": stack,
    }


def cli_row(path, i, row):
    where = f"{path}: {CLI_TABLE[0]}[{i}]"
    extra = set(row) - {"order", "name", "callback", "stack", "flags"}
    if extra:
        raise ManifestError(f"{where}: unknown keys {sorted(extra)}")
    flags = row.get("flags", [])
    if isinstance(flags, str):
        flags = [flags]
    if not isinstance(flags, list) or any(f not in CLI_FLAGS for f in flags):
        raise ManifestError(f"{where}.flags: a list of {sorted(CLI_FLAGS)}")
    bits = 0
    for f in flags:
        bits |= CLI_FLAGS[f]
    return {
        "order": positive_int(row.get("order"), f"{where}.order"),
        "name": c_string(row.get("name"), f"{where}.name"),
        "callback": ident(row.get("callback"), f"{where}.callback"),
        "stack": positive_int(row.get("stack"), f"{where}.stack"),
        "flags": bits,
    }


def sort_rows(rows, table):
    rows.sort(key=lambda r: r["order"])
    seen = {}
    for r in rows:
        if r["order"] in seen:
            raise ManifestError(f"{table}: two rows with order {r['order']}")
        seen[r["order"]] = r
    return rows


def generate(tables, autorun):
    out = ["// Generated by tools/gen_app_tables.py from the tandrel_manifest.json files.",
           "// Do not edit: change a manifest instead.",
           '#include "applications.h"', ""]
    decls = set()
    app_tables = {}
    for key, table in APP_TABLES.items():
        rows = sort_rows([app_row(p, key, i, r) for p, i, r in tables[key]], table)
        app_tables[table] = rows
        for r in rows:
            decls.add(f"int32_t {r['entry']}(void* context);")
    hooks = sort_rows([hook_row(p, i, r) for p, i, r in tables[HOOK_TABLE[0]]], HOOK_TABLE[1])
    for r in hooks:
        decls.add(f"void {r['callback']}(void);")
    commands = sort_rows([cli_row(p, i, r) for p, i, r in tables[CLI_TABLE[0]]], CLI_TABLE[1])
    names = [c["name"] for c in commands]
    if len(set(names)) != len(names):
        raise ManifestError(f"{CLI_TABLE[1]}: two commands with one name")
    for r in commands:
        decls.add(f"void {r['callback']}(PipeSide* pipe, OrvoString* args, void* context);")

    if decls:
        out.append('extern "C" {')
        out.extend(sorted(decls))
        out.append("}")
        out.append("")
    out.append('extern "C" {')
    out.append("")
    for table, rows in app_tables.items():
        if rows:
            out.append(f"const TandrelInternalApplication {table}[] = {{")
            for r in rows:
                out.append(f"    {{{r['entry']}, {r['name']}, {r['appid']}, {r['stack']}, {r['flags']}}},")
            out.append("};")
        else:
            # An empty table still has an address; its count says there is nothing in it.
            out.append(f"const TandrelInternalApplication {table}[1] = {{}};")
        out.append(f"const size_t {table}_COUNT = {len(rows)};")
        out.append("")
    if hooks:
        out.append(f"const TandrelInternalOnStartHook {HOOK_TABLE[1]}[] = {{")
        for r in hooks:
            out.append(f"    {{{r['callback']}, {r['stack']}}},")
        out.append("};")
    else:
        out.append(f"const TandrelInternalOnStartHook {HOOK_TABLE[1]}[1] = {{}};")
    out.append(f"const size_t {HOOK_TABLE[1]}_COUNT = {len(hooks)};")
    out.append("")
    if commands:
        out.append(f"const TandrelInternalCliCommand {CLI_TABLE[1]}[] = {{")
        for r in commands:
            out.append(f"    {{{r['callback']}, {r['name']}, {r['stack']}, {r['flags']}}},")
        out.append("};")
    else:
        out.append(f"const TandrelInternalCliCommand {CLI_TABLE[1]}[1] = {{}};")
    out.append(f"const size_t {CLI_TABLE[1]}_COUNT = {len(commands)};")
    out.append("")
    out.append(f"const char* TANDREL_AUTORUN_APP_NAME = {c_string(autorun or '', 'autorun')};")
    out.append("")
    out.append('}  // extern "C"')
    return "\n".join(out) + "\n"


def write_if_changed(path, content):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(content)
    os.replace(tmp, path)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--output", required=True, help="generated C++ source")
    ap.add_argument("--cmake-libs", help="generated CMake file setting TANDREL_MANIFEST_LIBRARIES")
    ap.add_argument("manifests", nargs="*")
    args = ap.parse_args(argv)
    try:
        tables, libraries, autorun = load(args.manifests)
        source = generate(tables, autorun)
    except ManifestError as e:
        print(f"gen_app_tables: {e}", file=sys.stderr)
        return 1
    write_if_changed(args.output, source)
    if args.cmake_libs:
        write_if_changed(args.cmake_libs,
                         "set(TANDREL_MANIFEST_LIBRARIES " + " ".join(libraries) + ")\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
