#!/usr/bin/env python3
"""Checks that the folders under src/ stay layers: a file includes from its own
folder and from folders below it, never from a folder above it.

Usage: check_layers.py SRC_FOLDER

Reads the quoted includes of every .h and .cc file under SRC_FOLDER, resolves
each to a real file (relative to the including file's folder, then src/server/,
then src/) and prints one line per offence, `path:line: text`, with paths
relative to the folder holding SRC_FOLDER. Exits 1 when there is any offence,
0 with a one-line summary otherwise. Angle-bracket includes are system headers
and are not read.
"""

import os
import re
import sys

# The layers, lowest first: a folder under src/ and the stack it belongs to.
# A file may include its own folder, the folders listed above it in its own
# stack, and "common", which every stack sits on. A new folder goes here.
LAYERS = [
    ("common", "common"),
    ("client", "client"),
    ("server/core", "server"),
    ("server/net", "server"),
    ("server/props", "server"),
    ("server/users", "server"),
    ("server/rooms", "server"),
    ("server/site", "server"),
    ("server/directory", "server"),
    ("server/session", "server"),
    ("server/palace", "server"),
    ("server", "server"),  # main.cc and the other wiring files on top
]
BASE = "common"

RANK = {folder: rank for rank, (folder, _) in enumerate(LAYERS)}
STACK = dict(LAYERS)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]*)"')


def layer_of(src, path):
    """The layer (folder relative to src, with '/') holding path."""
    return os.path.relpath(os.path.dirname(path), src).replace(os.sep, "/")


def resolve(src, including, name):
    """The file a quoted include names, or None when it names no file under src."""
    for folder in (os.path.dirname(including), os.path.join(src, "server"), src):
        path = os.path.normpath(os.path.join(folder, name))
        if os.path.commonpath([src, path]) == src and os.path.isfile(path):
            return path
    return None


def may_include(layer, target):
    if target == BASE or target == layer:
        return True
    return STACK[target] == STACK[layer] and RANK[target] < RANK[layer]


def offences(src):
    """Yields (path, line number, text) for each offence under src."""
    src = os.path.abspath(src)
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        for file in sorted(files):
            if not file.endswith((".h", ".cc")):
                continue
            path = os.path.join(folder, file)
            layer = layer_of(src, path)
            if layer not in RANK:
                yield path, 1, f"folder {layer} is not in the layer table"
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    name = match.group(1)
                    target_path = resolve(src, path, name)
                    if target_path is None:
                        yield path, number, f'"{name}" names no file under src/'
                        continue
                    target = layer_of(src, target_path)
                    shown = show(src, target_path)
                    if target not in RANK:
                        yield path, number, (f"{layer} includes {shown} from folder "
                                             f"{target}, which is not in the layer table")
                    elif not may_include(layer, target):
                        where = ("higher layer" if RANK[target] > RANK[layer]
                                 else "another stack's layer")
                        yield path, number, f"{layer} includes {shown} from {where} {target}"


def show(src, path):
    """path relative to the repository root (the folder holding src)."""
    return os.path.relpath(path, os.path.dirname(src)).replace(os.sep, "/")


def main(argv):
    if len(argv) != 2 or not os.path.isdir(argv[1]):
        print("usage: check_layers.py SRC_FOLDER", file=sys.stderr)
        return 2
    src = os.path.abspath(argv[1])
    found = 0
    for path, number, text in offences(src):
        print(f"{show(src, path)}:{number}: {text}")
        found += 1
    if found:
        print(f"check_layers: {found} offence(s)", file=sys.stderr)
        return 1
    print(f"check_layers: every include under {os.path.basename(src)}/ points down or sideways")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
