#!/usr/bin/env python3
"""Checks the module graph of the firmware: every #include points to the same layer or a lower one.

Layers, lowest first (a folder belongs to the first prefix that matches):

  core         core_libs/                        kernel layer, records, log, version, dates
  hardware     targets/k21/orvo_hal/, targets/k21/fatfs/
                                                 the hardware layer and the card's file system
  library      lib/, proto/                      libraries and the state-stream messages (same rank
                                                 as the hardware layer)
  service      applications/services/
  application  applications/
  program      targets/k21/src/                  the program: wires the board model to the firmware

The board model (targets/k21/sim/) is reached only from the hardware layer, from itself and from the
program. A private header (*_internal.h) is included only from inside its own module (the nearest folder above
it that has a CMakeLists.txt); a header named *_i.h (the old mark of a private header) is refused: name
it *_internal.h. Test code (tests/, bench/, folders named tests/ or testing/, files
named *_test.*, *_test_support.h, *_test_fixture.h, *_test_client.h, *_bench.cpp) sits above
everything: it may include any layer, the board model, the test harness and the private headers it
inspects; production code may not include test code. Production code declares no weak symbols (a
module that needs another names it and links it).

Exceptions are listed in tools/layer_allow.txt, one "<including file> <included file>" pair a line,
or "<file> weak" for a file allowed its weak symbols (paths from the repository root, '#' starts a
comment). Prints every violation and exits 1 if any.
"""
import os
import re
import subprocess
import sys

LAYERS = [
    ("core_libs/", "core", 0),
    ("targets/k21/orvo_hal/", "hardware", 1),
    ("targets/k21/fatfs/", "hardware", 1),
    ("targets/k21/sim/", "board", None),
    ("targets/k21/src/", "program", 4),
    ("lib/", "library", 1),
    ("proto/", "library", 1),
    ("applications/services/", "service", 2),
    ("applications/", "application", 3),
]
# Who may include the board model.
BOARD_CLIENTS = {"hardware", "board", "program"}
SOURCE = re.compile(r"\.(h|hpp|c|cc|cpp|inc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
WEAK = re.compile(r'__attribute__\s*\(\(\s*weak\b|\[\[\s*gnu::weak\s*\]\]|^\s*#\s*pragma\s+weak\b')
OLD_PRIVATE = re.compile(r"_i\.(h|hpp)$")
TEST_NAME = re.compile(r"(_test\.[a-z]+|_test_support\.h|_test_fixture\.h|_test_client\.h|_bench\.cpp)$")


def layer_of(path):
    for prefix, name, rank in LAYERS:
        if path.startswith(prefix):
            return name, rank
    return None, None


def is_test(path):
    if path.startswith(("tests/", "bench/")):
        return True
    parts = path.split("/")
    if any(p in ("tests", "testing", "testdata") for p in parts[:-1]):
        return True
    return bool(TEST_NAME.search(parts[-1]))


def module_of(path):
    d = os.path.dirname(path)
    while d and not os.path.exists(os.path.join(d, "CMakeLists.txt")):
        d = os.path.dirname(d)
    return d


def load_allow(path):
    allowed = set()
    if not os.path.exists(path):
        return allowed
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            pair = line.split()
            if len(pair) != 2:
                sys.exit(f"{path}:{n}: expected '<including file> <included file>'")
            allowed.add(tuple(pair))
    return allowed


TREES = ("core_libs", "lib", "proto", "targets", "applications", "tests", "bench", "assets")


def list_files():
    """The tree's files: git's list when the folder is a work tree, else a walk of the source trees."""
    try:
        out = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard"],
                             check=True, capture_output=True, text=True).stdout
        if out.strip():
            return out.split()
    except (OSError, subprocess.CalledProcessError):
        pass
    files = []
    for tree in TREES:
        for dirpath, dirnames, filenames in os.walk(tree):
            dirnames[:] = [d for d in dirnames if d not in ("node_modules", ".git")]
            files.extend(os.path.join(dirpath, f) for f in filenames)
    return files


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    allow_file = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "tools", "layer_allow.txt")
    os.chdir(root)
    files = list_files()
    sources = sorted(f for f in set(files) if SOURCE.search(f) and os.path.isfile(f) and "node_modules/" not in f)
    known = set(sources)
    by_suffix = {}
    for f in sources:
        parts = f.split("/")
        for i in range(len(parts)):
            by_suffix.setdefault("/".join(parts[i:]), []).append(f)
    allowed = load_allow(allow_file)
    used = set()
    errors = []
    for f in sources:
        if OLD_PRIVATE.search(os.path.basename(f)):
            errors.append(f"{f}:1: a private header under the old name: call it *_internal.h")
        f_layer, f_rank = layer_of(f)
        f_test = is_test(f)
        with open(f, encoding="utf-8", errors="replace") as src:
            for n, line in enumerate(src, 1):
                if not f_test and WEAK.search(line):
                    if (f, "weak") in allowed:
                        used.add((f, "weak"))
                    else:
                        errors.append(f"{f}:{n}: declares a weak symbol: name the module that defines it and link it")
                m = INCLUDE.match(line)
                if not m:
                    continue
                name = m.group(2)
                local = os.path.normpath(os.path.join(os.path.dirname(f), name))
                if m.group(1) == '"' and local in known:
                    target = local
                else:
                    candidates = by_suffix.get(name, [])
                    if len(candidates) > 1 and local in known:
                        candidates = [local]
                    if len(candidates) != 1:
                        continue  # a system or generated header, or a name the compiler resolves by its paths
                    target = candidates[0]
                t_layer, t_rank = layer_of(target)
                problem = None
                if f_test:
                    pass
                elif os.path.basename(target).endswith("_internal.h") and \
                        not f.startswith(module_of(target) + "/"):
                    problem = "includes another module's private header"
                elif is_test(target):
                    problem = "production code includes test code"
                elif t_layer == "board" and f_layer not in BOARD_CLIENTS:
                    problem = f"the {f_layer} layer reaches the board model (only the hardware layer may)"
                elif f_layer == "board" and t_layer not in ("board", "core"):
                    problem = f"the board model includes the {t_layer} layer"
                elif f_rank is not None and t_rank is not None and t_rank > f_rank:
                    problem = f"the {f_layer} layer includes the higher {t_layer} layer"
                if problem:
                    if (f, target) in allowed:
                        used.add((f, target))
                        continue
                    errors.append(f"{f}:{n}: {problem}: {target}")
    for pair in sorted(allowed - used):
        errors.append(f"{allow_file}: '{pair[0]} {pair[1]}' is allowed but no longer needed: remove it")
    for e in errors:
        print(e)
    if errors:
        print(f"{len(errors)} layer violation(s); see tools/check_layers.py for the rule", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
