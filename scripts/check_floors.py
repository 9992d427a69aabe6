#!/usr/bin/env python3
"""Fails when a source file includes a higher floor, or when files or folders include each other
in a circle. usage: check_floors.py [SRC_DIR]   (default: src beside this script)

The floors, from the bottom: common/; a subsystem's own folder (pure logic: protocol, rules,
store, listings, XLSX); its handlers/ (the steps of a reader pass); its reader/, forwarder/ or server/
(the threads); its ui/ (windows); shell/ (start-up and the main window). A .h and its .cpp are
one unit; an include "a/b.h" names src/a/b.h."""
import os
import re
import sys

FLOOR_OF_LAST_PART = {"handlers": 2, "reader": 3, "forwarder": 3, "server": 3, "ui": 4}
FLOOR_NAMES = ["common", "pure logic", "handlers", "reader and threads", "windows", "shell"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def floor_of(folder):
    parts = folder.split("/")
    if folder == "common":
        return 0
    if folder == "shell":
        return 5
    if len(parts) == 1:
        return 1
    if len(parts) == 2 and parts[1] in FLOOR_OF_LAST_PART:
        return FLOOR_OF_LAST_PART[parts[1]]
    return None


def read_units(src):
    """unit (path without extension) -> set of units it includes."""
    units = {}
    for root, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, name)
            unit = os.path.relpath(os.path.splitext(path)[0], src)
            deps = units.setdefault(unit, set())
            with open(path, encoding="utf-8", errors="replace") as f:
                for inc in INCLUDE.findall(f.read()):
                    target = os.path.splitext(os.path.normpath(inc))[0]
                    if os.path.exists(os.path.join(src, inc)) and target != unit:
                        deps.add(target)
    return units


def circles(graph):
    """Strongly connected components with more than one member."""
    index, low, stack, on, out = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            members = []
            while True:
                w = stack.pop()
                on.discard(w)
                members.append(w)
                if w == v:
                    break
            if len(members) > 1:
                out.append(sorted(members))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    units = read_units(src)
    problems = []
    folders = {}
    for unit, deps in sorted(units.items()):
        folder = os.path.dirname(unit)
        floor = floor_of(folder)
        if floor is None:
            problems.append("%s: folder %s/ is on no floor" % (unit, folder))
            continue
        for dep in sorted(deps):
            dep_floor = floor_of(os.path.dirname(dep))
            if dep_floor is not None and dep_floor > floor:
                problems.append("%s (%s) includes %s (%s), a higher floor"
                                % (unit, FLOOR_NAMES[floor], dep, FLOOR_NAMES[dep_floor]))
            if os.path.dirname(dep) != folder:
                folders.setdefault(folder, set()).add(os.path.dirname(dep))
    for members in circles(units):
        problems.append("files in a circle: " + " <-> ".join(members))
    for members in circles(folders):
        problems.append("folders in a circle: " + " <-> ".join(m + "/" for m in members))
    for problem in problems:
        print(problem)
    print("%d unit(s), %d problem(s)" % (len(units), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
