#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Fails when the libraries under src/ include each other in a cycle.

Each top-level directory of src/ is one library, and a sub-folder belongs to
its top-level directory. An include line "lib/..." in a file of another
library is an edge between the two. A cycle means the libraries can no longer
be built, tested or read one at a time, so the check names every cycle it
finds with one include line that makes each edge.

    include_cycles.py SRC_DIR
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".cc", ".in")


def library_edges(src_dir):
    """{from_library: {to_library: "file:line"}} for includes across libraries."""
    libraries = {name for name in os.listdir(src_dir)
                 if os.path.isdir(os.path.join(src_dir, name))}
    edges = {name: {} for name in libraries}
    for root, _, files in os.walk(src_dir):
        relative = os.path.relpath(root, src_dir)
        if relative == ".":
            continue
        owner = relative.split(os.sep)[0]
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1).split("/")[0]
                    if target in libraries and target != owner:
                        where = f"{os.path.relpath(path, src_dir)}:{number}"
                        edges[owner].setdefault(target, where)
    return edges


def cycles(edges):
    """Every strongly connected group of more than one library (Tarjan)."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for target in sorted(edges.get(node, {})):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return groups


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    edges = library_edges(argv[1])
    found = cycles(edges)
    for group in found:
        print("include cycle between: " + ", ".join(group))
        for source in group:
            for target, where in sorted(edges[source].items()):
                if target in group:
                    print(f"  {source} -> {target} ({where})")
    if not found:
        order = ", ".join(f"{name} -> {sorted(targets)}" for name, targets in sorted(edges.items()))
        print("no include cycle: " + order)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
