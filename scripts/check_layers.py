#!/usr/bin/env python3
"""Checks that the library stays one stack: no source includes a folder on a floor above its own,
and no CMake target links a library from such a floor.

Usage: check_layers.py [SOURCE_ROOT]   (default: the folder above this script)

Every folder belongs to one floor below. A file may include its own folder and the folders of
lower floors; folders on one floor are neighbours and include nothing of each other. Subfolders
(ruvo/port/posix, ruvo/io/testing) belong to their folder. Exit status 1 lists each offence.
"""
import pathlib
import re
import sys

# Lowest first.
FLOORS = [
    ["ruvo/port"],
    # The sheet writer needs nothing of the library; its tests take their scratch folders from the
    # operating-system layer.
    ["ruvo/core", "miniexcel"],
    ["ruvo/sys", "ruvo/io"],
    ["ruvo/textconv", "ruvo/csv"],
    ["ruvo/log", "ruvo/settings"],
    ["ruvo/fatal"],
    ["app"],
    ["bench"],
]
FLOOR_OF = {folder: level for level, folders in enumerate(FLOORS) for folder in folders}
TOP_FOLDERS = {folder.split("/")[0] for folder in FLOOR_OF}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
ADD_LIBRARY = re.compile(r"\badd_library\(\s*([\w-]+)")
LINK = re.compile(r"\btarget_link_libraries\(\s*([\w-]+)([^)]*)\)")
TEST = re.compile(r"\btabvert_add_test\(\s*([\w-]+)[^)]*?\bLIBS\b([^)]*)\)")


def folder_of(path):
    """The floor folder that holds path (a path relative to the root), or None."""
    parts = pathlib.PurePosixPath(path).parts
    for n in range(len(parts), 0, -1):
        candidate = "/".join(parts[:n])
        if candidate in FLOOR_OF:
            return candidate
    return None


def offence(user, used):
    """Why user may not use used, or None when it may."""
    if used is None or used == user:
        return None
    if FLOOR_OF[used] >= FLOOR_OF[user]:
        return "uses %s, which is not on a lower floor" % used
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    root = root.resolve()
    problems = []
    sources = [p for top in sorted(TOP_FOLDERS) for p in sorted((root / top).rglob("*"))
               if p.suffix in (".h", ".cc")]
    for path in sources:
        relative = path.relative_to(root).as_posix()
        user = folder_of(relative)
        if user is None:
            problems.append("%s: the folder is on no floor" % relative)
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if included.split("/")[0] not in TOP_FOLDERS:
                continue
            used = folder_of(included)
            if used is None:
                problems.append("%s: includes %s, which is on no floor" % (relative, included))
            elif why := offence(user, used):
                problems.append("%s: includes %s: %s" % (relative, included, why))

    lists = [p for top in sorted(TOP_FOLDERS) for p in sorted((root / top).rglob("CMakeLists.txt"))]
    target_folder = {}
    for path in lists:
        folder = folder_of(path.parent.relative_to(root).as_posix())
        for target in ADD_LIBRARY.findall(path.read_text(encoding="utf-8")):
            target_folder[target] = folder
    for path in lists:
        relative = path.relative_to(root).as_posix()
        user = folder_of(path.parent.relative_to(root).as_posix())
        text = path.read_text(encoding="utf-8")
        for target, libraries in LINK.findall(text) + TEST.findall(text):
            for library in libraries.split():
                if why := offence(user, target_folder.get(library)):
                    problems.append("%s: %s links %s: %s" % (relative, target, library, why))

    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("check_layers: %d sources and %d CMake lists keep to their floors" % (len(sources), len(lists)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
