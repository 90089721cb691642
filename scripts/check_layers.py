#!/usr/bin/env python3
"""Checks that every #include of the product's sources runs down the layers of scripts/layers.txt.

Each line of the table names a source folder and the folders it may use directly; a folder may use
what those may use, in turn. An include is resolved the way the build resolves it: next to the
including file, then by a library's include prefix (a folder's path below the source root, the
module's folders by their own name), then in the folders that expose their headers by bare name.
Includes that resolve to no file of the tree (the C++ library, third-party headers) are not ours to
check. Exit status: 0 when every include is allowed, 1 with one line per wrong-way include, 2 when
the table itself is broken.

  scripts/check_layers.py [--root DIR] [--table FILE]
"""
import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
# Folders of the tree that are not product code: tests, benchmarks and fuzz targets may use what
# they link, which the build checks.
NOT_PRODUCT = {"tests", "bench", "fuzz", "docs", "scripts", "packaging", "conf", "cmake", ".git", ".ci"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def table_fault(message):
    print("layering: " + message, file=sys.stderr)
    sys.exit(2)


def read_table(path):
    """Returns ({folder: [direct uses]}, [bare-name folders]) or exits with status 2."""
    uses, bare = {}, []
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if ":" not in line:
                table_fault(f"{path}:{number}: expected 'folder: uses...'")
            folder, rest = (part.strip() for part in line.split(":", 1))
            if folder == "bare":
                bare.extend(rest.split())
                continue
            if folder in uses:
                table_fault(f"{path}:{number}: {folder} is listed twice")
            uses[folder] = rest.split()
    for folder, names in uses.items():
        for name in names:
            if name not in uses:
                table_fault(f"{path}: {folder} uses {name}, which the table does not list")
    return uses, bare


def closure(uses):
    """Every folder each folder may reach; exits with status 2 on a cycle."""
    reach, state = {}, {}

    def visit(folder, trail):
        if state.get(folder) == "done":
            return reach[folder]
        if state.get(folder) == "open":
            table_fault("layer table has a cycle: " + " -> ".join(trail + [folder]))
        state[folder] = "open"
        found = set()
        for name in uses[folder]:
            found.add(name)
            found |= visit(name, trail + [folder])
        state[folder], reach[folder] = "done", found
        return found

    for folder in uses:
        visit(folder, [])
    return reach


def include_prefix(folder):
    return folder[len("module/"):] if folder.startswith("module/") else folder


def source_folders(root):
    for top, dirs, files in os.walk(root):
        rel = os.path.relpath(top, root).replace(os.sep, "/")
        if rel == ".":
            dirs[:] = [d for d in dirs if d not in NOT_PRODUCT and not d.startswith("build")]
            continue
        sources = sorted(f for f in files if f.endswith(SOURCE_SUFFIXES))
        if sources:
            yield rel, sources


def resolve(root, folder, include, prefixes, bare):
    """The tree folder an include names, or None when it is not a file of the tree."""
    candidates = [os.path.normpath(os.path.join(folder, include))]
    for prefix, owner in prefixes:
        if include.startswith(prefix + "/"):
            candidates.append(owner + include[len(prefix):])
    candidates += [f"{b}/{include}" for b in bare]
    for candidate in candidates:
        if os.path.isfile(os.path.join(root, candidate)):
            return os.path.dirname(candidate.replace(os.sep, "/"))
    return None


def owning_entry(folder, uses):
    """The table entry a folder's files belong to: the folder itself or its nearest listed parent."""
    while folder:
        if folder in uses:
            return folder
        folder = os.path.dirname(folder)
    return None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(here))
    parser.add_argument("--table", default=None)
    args = parser.parse_args()
    table = args.table or os.path.join(args.root, "scripts", "layers.txt")
    uses, bare = read_table(table)
    reach = closure(uses)
    # Longest prefix first, so "engine/extract" wins over "engine".
    prefixes = sorted(((include_prefix(f), f) for f in uses), key=lambda p: -len(p[0]))

    faults = []
    for folder, sources in source_folders(args.root):
        entry = owning_entry(folder, uses)
        if entry is None:
            faults.append(f"{folder}: not in the layer table ({table})")
            continue
        for name in sources:
            path = os.path.join(args.root, folder, name)
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = resolve(args.root, folder, match.group(1), prefixes, bare)
                    if target is None:
                        continue
                    owner = owning_entry(target, uses)
                    if owner is None or owner == entry or owner in reach[entry]:
                        continue
                    faults.append(f"{folder}/{name}:{number}: includes \"{match.group(1)}\" of "
                                  f"{owner}, which {entry} may not use")
    for fault in faults:
        print("layering:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
