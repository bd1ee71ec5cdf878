#!/usr/bin/env python3
"""Checks the runtime's folder rule: runtime/src holds one folder per subsystem, and

- every include of a runtime header names its folder ("core/core.h");
- a file includes headers of its own folder, and of another folder only that folder's public
  header (<folder>/<folder>.h), never its internals;
- a folder includes only folders of lower layers (the host layer os at the bottom, app at the top);
- no two files include each other, directly or through others.

Prints each violation and exits 1 when there is one.
"""
import os
import re
import sys

# Lower layers first; a folder may include only folders of a strictly lower layer.
LAYERS = [["os"], ["core"], ["store", "libc", "gfx", "online"], ["media"], ["audio"], ["video"], ["extras"], ["jni", "launcher"], ["app"]]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
OUTSIDE = {"vmr_abi.h", "imports_gen.h"}  # the module interface and the generated table


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: check_layout.py runtime/src\n")
        return 2
    root = argv[1]
    problems = []
    graph = {}
    for folder in sorted(os.listdir(root)):
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            problems.append(f"{folder}: a file outside the subsystem folders")
            continue
        if folder not in RANK:
            problems.append(f"{folder}/: a folder that is not a known subsystem")
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith((".cpp", ".h")):
                continue
            rel = f"{folder}/{name}"
            with open(os.path.join(path, name), encoding="utf-8") as f:
                text = f.read()
            graph[rel] = []
            for include in INCLUDE.findall(text):
                if include in OUTSIDE:
                    continue
                if "/" not in include:
                    problems.append(f"{rel}: includes \"{include}\" without its folder")
                    continue
                other, header = include.split("/", 1)
                if not os.path.exists(os.path.join(root, include)):
                    problems.append(f"{rel}: includes \"{include}\", which does not exist")
                    continue
                graph[rel].append(include)
                if other == folder:
                    continue
                if header != f"{other}.h":
                    problems.append(f"{rel}: includes \"{include}\", an internal header of {other}/")
                if RANK.get(other, -1) >= RANK[folder]:
                    problems.append(f"{rel}: includes \"{include}\" from {other}/, which is not a lower layer")
    problems += [f"include loop: {' -> '.join(cycle)}" for cycle in cycles(graph)]
    for p in problems:
        print(p)
    return 1 if problems else 0


def cycles(graph):
    """One cycle per strongly connected group of files that include each other."""
    state, stack, found = {}, [], []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in graph.get(node, []):
            if state.get(nxt) == 1:
                found.append(stack[stack.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node)
    return found


if __name__ == "__main__":
    sys.exit(main(sys.argv))
