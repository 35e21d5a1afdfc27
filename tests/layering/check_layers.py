#!/usr/bin/env python3
"""Fails when widget-free code includes a header of the windows.

Each source file belongs to a layer by where it lies in the tree (the longest
matching entry of LAYERS). Every include of a widget-free file is resolved to
the file it really names: a quoted name first beside the including file, then
from the top of the tree, else wherever in the tree a file of that name lies
(so that a bare name is judged by the folder it would reach through an include
folder of its own); an angle name in Qt's headers. It is wrong when that file
lies in the widget layer or is a Qt Widgets header.

usage: check_layers.py SOURCE_ROOT [--qt-headers DIR]
"""

import argparse
import os
import re
import sys

FREE = "widget-free"
WIDGETS = "widgets"

# Path prefixes from the source root; the longest one that matches wins. A
# folder that still holds both layers lists its windows by file name.
LAYERS = {
    "common/": FREE,
    "netserv/": FREE,
    "http/": FREE,
    "videoserver/": FREE,
    "talmo/core/": FREE,
    "talmo/db/": FREE,
    "talmo/link/": FREE,
    "talmo/capture/": FREE,
    "talmo/road/": FREE,
    "talmo/archive/": FREE,
    "talmo/archive/ViewArc.": WIDGETS,
    "talmo/settings/": FREE,
    "talmo/settings/Settings.": WIDGETS,
    "talmo/settings/ImgCrop.": WIDGETS,
    "talmo/settings/VideoPage.": WIDGETS,
    "talmo/settings/EdChannel.": WIDGETS,
    "talmo/settings/ChDoor.": WIDGETS,
    "talmo/settings/GridPage.": WIDGETS,
    "talmo/settings/DoorsPage.": WIDGETS,
    "talmo/settings/CamerasPage.": WIDGETS,
    "talmo/shell/": WIDGETS,
    "uikit/": WIDGETS,
    "liveview/": WIDGETS,
}

# Wrong-way includes that are known and not yet undone: (including file,
# included file) with the reason. An entry that no longer occurs fails too,
# so the list only shrinks.
KNOWN = {}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_WIDGET_MODULES = ("QtWidgets",)


def layer_of(path):
    best = None
    for prefix, layer in LAYERS.items():
        if path.startswith(prefix) and (best is None or len(prefix) > len(best)):
            best = prefix
    return LAYERS[best] if best else None


def source_files(root):
    """Every source file under root, as a path relative to it with '/'."""
    found = []
    for folder, dirs, files in os.walk(root):
        # Build trees and hidden folders are not sources.
        dirs[:] = [d for d in dirs if not d.startswith(".") and
                   not os.path.exists(os.path.join(folder, d, "CMakeCache.txt"))]
        for name in files:
            if name.endswith(SOURCE_SUFFIXES):
                rel = os.path.relpath(os.path.join(folder, name), root)
                found.append(rel.replace(os.sep, "/"))
    return sorted(found)


def check(root, qt_headers=None, known=None):
    """The problems found, one line each; empty when the layers hold."""
    known = KNOWN if known is None else known
    files = source_files(root)
    tree = set(files)
    problems = []
    seen_known = set()

    def resolve(including, name):
        beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
        beside = beside.replace(os.sep, "/")
        if beside in tree:
            return [beside]
        if name in tree:
            return [name]
        return [f for f in files if f.endswith("/" + name)]

    def qt_widget_header(name):
        if name.split("/")[0] in QT_WIDGET_MODULES:
            return True
        return qt_headers is not None and any(
            os.path.isfile(os.path.join(qt_headers, m, name)) for m in QT_WIDGET_MODULES)

    for path in files:
        if layer_of(path) != FREE:
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, name = m.groups()
            where = f"{path}:{number}"
            if kind == "<":
                if qt_widget_header(name):
                    problems.append(f"{where}: includes <{name}>, a Qt Widgets header")
                continue
            targets = resolve(path, name)
            if len(targets) > 1:
                problems.append(f'{where}: "{name}" names several files: {", ".join(targets)}')
                continue
            if not targets:
                continue  # generated in the build tree (moc output and the like)
            target = targets[0]
            if layer_of(target) != WIDGETS:
                continue
            if (path, target) in known:
                seen_known.add((path, target))
                continue
            problems.append(f'{where}: includes "{name}", which is {target} in the widget layer')

    for pair in sorted(set(known) - seen_known):
        problems.append(f"{pair[0]} no longer includes {pair[1]}: take the pair out of KNOWN")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root")
    parser.add_argument("--qt-headers", help="the folder that holds QtWidgets/")
    args = parser.parse_args()
    if args.qt_headers and not os.path.isdir(os.path.join(args.qt_headers, "QtWidgets")):
        print(f"no QtWidgets folder in {args.qt_headers}", file=sys.stderr)
        return 2
    problems = check(args.root, args.qt_headers)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} wrong-way include(s)")
        return 1
    print("the widget-free folders include no window header")
    return 0


if __name__ == "__main__":
    sys.exit(main())
