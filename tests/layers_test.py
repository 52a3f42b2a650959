#!/usr/bin/env python3
"""The tree's layers, and a check that each one sees only what it links.

LAYERS below is the one statement of the layers, from the bottom up: the
paths a layer holds, its CMake targets and the layers it links. A layer sees
itself and every layer it links, directly or through another. Tests, the
benchmark, the WebAssembly build and the tools see every layer below them.

Checked:
  - every `#include "..."` of a file in the tree names a file of a layer
    that the file's layer sees;
  - a layer links only layers below it;
  - with --links (written by tests/CMakeLists.txt once every folder has
    defined its targets), each layer's targets link, by CMake's own lists,
    only targets of layers that the layer sees.

  tests/layers_test.py --root SOURCE_DIR [--links FILE]
"""

import argparse
import os
import re
import subprocess
import sys

# name, paths (a folder ends in "/"; the longest path that matches a file
# decides its layer), targets, links (None: every layer below).
LAYERS = [
    ("decrunch", ["decrunch/", "include/vormex/common.h", "include/vormex/decrunch.h"],
     ["vormex_decrunch", "vormex_decrunch_word32"], []),
    ("files", ["files/"], ["vormex_files"], []),
    ("decrunch-files", ["decrunch/file_ops.", "decrunch/io_seam."], ["vormex_decrunch_files"],
     ["decrunch", "files"]),
    ("crunch", ["crunch/", "include/vormex/crunch.h", "include/vormex/pp.h"], ["vormex_crunch"],
     ["decrunch"]),
    ("plugin", ["plugin/"], ["vormex_plugin"], ["decrunch-files", "crunch"]),
    ("cli", ["cli/"], ["vormex_cli"], ["decrunch-files"]),
    ("module", ["module/"], ["vormex"], ["plugin"]),
    ("ppunpack", ["ppunpack/"], ["ppunpack"], ["cli"]),
    ("ppcrunch", ["ppcrunch/"], ["ppcrunch"], ["cli", "crunch"]),
    ("library", ["library/"], ["vormex_shared"], ["decrunch-files", "crunch"]),
    ("testkit", ["tests/support/"], ["vormex_testkit"], None),
    ("bench", ["bench/"], ["vormex_bench"], None),
    ("tests", ["tests/"], [], None),
    ("web", ["web/"], [], None),
    ("tools", ["tools/"], [], None),
]

SOURCE_SUFFIXES = (".c", ".cpp", ".h", ".rc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def rank_of():
    return {row[0]: index for index, row in enumerate(LAYERS)}


def layer_of(path):
    """The layer of a path relative to the root, or None when no row holds it."""
    best, best_length = None, -1
    for name, paths, _targets, _links in LAYERS:
        for prefix in paths:
            if path.startswith(prefix) and len(prefix) > best_length:
                best, best_length = name, len(prefix)
    return best


def seen_layers():
    """Each layer's own name and every layer that it links, directly or not."""
    rank = rank_of()
    direct = {}
    for name, _paths, _targets, links in LAYERS:
        direct[name] = [row[0] for row in LAYERS[: rank[name]]] if links is None else links
    seen = {}
    for name, _paths, _targets, _links in LAYERS:
        reached, stack = {name}, [name]
        while stack:
            for below in direct[stack.pop()]:
                if below not in reached:
                    reached.add(below)
                    stack.append(below)
        seen[name] = reached
    return direct, seen


def tracked_files(root):
    listing = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True)
    if listing.returncode == 0:
        return [name for name in listing.stdout.decode().split("\0") if name]
    names = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d not in ("build", "dist", "node_modules", ".git")]
        names += [os.path.relpath(os.path.join(folder, f), root) for f in files]
    return names


def resolve(root, including, name):
    """The tree's file that `#include "name"` in `including` reaches: beside
    the including file first, then under the root and under include/."""
    for candidate in (os.path.join(os.path.dirname(including), name), name,
                      os.path.join("include", name)):
        candidate = os.path.normpath(candidate)
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate.replace(os.sep, "/")
    return None


def check_includes(root, seen):
    problems = []
    for path in tracked_files(root):
        if not path.endswith(SOURCE_SUFFIXES):
            continue
        layer = layer_of(path)
        if layer is None:
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            text = source.read()
        for match in INCLUDE.finditer(text):
            target = resolve(root, path, match.group(1))
            if target is None:
                continue  # a system or generated header
            target_layer = layer_of(target)
            if target_layer is not None and target_layer not in seen[layer]:
                line = text.count("\n", 0, match.start()) + 1
                problems.append(f'{path}:{line}: includes "{match.group(1)}" of layer '
                                f"{target_layer}, which layer {layer} does not link")
    return problems


def check_table(direct):
    rank = rank_of()
    return [f"layer {name} links {below}, which is not below it"
            for name, links in direct.items() for below in links if rank[below] >= rank[name]]


def check_links(path, seen):
    """The links file: one line per target, `TARGET: LINKED...`."""
    layer_of_target = {target: name for name, _paths, targets, _links in LAYERS
                       for target in targets}
    problems = []
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            target, _, linked = line.partition(":")
            layer = layer_of_target.get(target.strip())
            if layer is None:
                continue
            for other in linked.split():
                other_layer = layer_of_target.get(other)
                if other_layer is not None and other_layer not in seen[layer]:
                    problems.append(f"target {target.strip()} (layer {layer}) links {other} "
                                    f"(layer {other_layer}), which the layer table does not allow")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="the source tree")
    parser.add_argument("--links", help="the targets' links as CMake has them")
    args = parser.parse_args()
    direct, seen = seen_layers()
    problems = check_table(direct) + check_includes(args.root, seen)
    if args.links:
        problems += check_links(args.links, seen)
    for problem in problems:
        print(f"layers_test: {problem}", file=sys.stderr)
    if problems:
        print(f"layers_test: {len(problems)} problems", file=sys.stderr)
        return 1
    print(f"layers_test: {len(LAYERS)} layers, every include and link within them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
