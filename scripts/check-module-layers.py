#!/usr/bin/env python3
"""Checks the desktop program's includes against its table of module layers.

Usage: check-module-layers.py --table apps/desktop/module-layers.txt --src apps/desktop/src
                              [--tests apps/desktop/tests] [--library NAME=INCLUDE_DIR ...]

Every include of a file under src/<module>/ that names a header of another module, or of a
library from outside the program (--library), must be an edge the table allows; so must the
includes of tests/<folder>/ (its module's row and its own tests/<folder> row). The table itself
must name every module folder, only known modules, and form no cycle. Prints one line per fault
and exits 1 when there is any.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
ROW = re.compile(r"^([A-Za-z0-9_]+(?:/[A-Za-z0-9_]+)?)\s*:(.*)$")
TESTS_PREFIX = "tests/"


class Table:
    def __init__(self, path):
        self.path = path
        self.rows = {}
        self.faults = []
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                text = line.split("#", 1)[0].strip()
                if not text:
                    continue
                m = ROW.match(text)
                if not m:
                    self.faults.append(f'{path}:{number}: not a row "module: modules": {text}')
                    continue
                name, allowed = m.group(1), m.group(2).split()
                if name in self.rows:
                    self.faults.append(f"{path}:{number}: a second row for {name}")
                    continue
                self.rows[name] = allowed

    def module_rows(self):
        return {k: v for k, v in self.rows.items() if not k.startswith(TESTS_PREFIX)}


def find_cycle(rows):
    """One cycle of the graph as a list of names (first == last), or None."""
    state = {}  # name -> "open" while on the path, "done" once all below it was seen
    path = []

    def visit(name):
        state[name] = "open"
        path.append(name)
        for below in rows.get(name, []):
            if state.get(below) == "open":
                return path[path.index(below):] + [below]
            if below not in state:
                found = visit(below)
                if found:
                    return found
        path.pop()
        state[name] = "done"
        return None

    for name in sorted(rows):
        if name not in state:
            found = visit(name)
            if found:
                return found
    return None


def subfolders(root):
    if not root or not os.path.isdir(root):
        return []
    return sorted(d for d in os.listdir(root) if not d.startswith(".") and os.path.isdir(os.path.join(root, d)))


def sources_below(root):
    for parent, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(parent, name)


class Resolver:
    """Says which module (or outside library) an include names, or None for anything else."""

    def __init__(self, src, tests, libraries):
        self.src = src
        self.tests = tests
        self.libraries = libraries  # name -> include directory

    def target(self, including_file, kind, header):
        if kind == '"' and os.path.isfile(os.path.join(os.path.dirname(including_file), header)):
            return self.module_of(os.path.join(os.path.dirname(including_file), header))
        if os.path.isfile(os.path.join(self.src, header)):
            return self.module_of(os.path.join(self.src, header))
        if self.tests and os.path.isfile(os.path.join(self.tests, header)):
            return None  # a test helper header
        for name, directory in self.libraries.items():
            if os.path.isfile(os.path.join(directory, header)):
                return name
        return None  # the standard library, the system, header-only dependencies

    def module_of(self, path):
        relative = os.path.relpath(os.path.realpath(path), os.path.realpath(self.src))
        if relative.startswith(".."):
            return None
        return relative.split(os.sep, 1)[0]


def check(args):
    table = Table(args.table)
    faults = list(table.faults)
    libraries = {}
    for spec in args.library:
        name, _, directory = spec.partition("=")
        libraries[name] = directory
    modules = subfolders(args.src)
    module_rows = table.module_rows()
    known = set(modules) | set(libraries)

    for module in modules:
        if module not in module_rows:
            faults.append(f"{args.table}: no row for the module {module} (src/{module})")
    for name, allowed in table.rows.items():
        if name.startswith(TESTS_PREFIX):
            if args.tests and not os.path.isdir(os.path.join(args.tests, name[len(TESTS_PREFIX):])):
                faults.append(f"{args.table}: the row {name} names no folder under tests/")
        elif name not in modules:
            faults.append(f"{args.table}: the row {name} names no folder under src/")
        for below in allowed:
            if below not in known:
                faults.append(f"{args.table}: {name} may include {below}, which is neither a module nor a library")
    cycle = find_cycle(module_rows)
    if cycle:
        faults.append(f"{args.table}: the rows form a cycle: {' -> '.join(cycle)}")

    resolver = Resolver(args.src, args.tests, libraries)

    def scan(root, owner, allowed, describe):
        for path in sources_below(root):
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = resolver.target(path, m.group(1), m.group(2))
                    if target is None or target == owner or target in allowed:
                        continue
                    faults.append(f"{path}:{number}: includes {m.group(2)}: {describe} may not include {target}")

    for module in modules:
        scan(os.path.join(args.src, module), module, set(module_rows.get(module, [])), module)
    for folder in subfolders(args.tests):
        owner = folder if folder in modules else None
        allowed = set(module_rows.get(folder, [])) | set(table.rows.get(TESTS_PREFIX + folder, []))
        scan(os.path.join(args.tests, folder), owner, allowed, TESTS_PREFIX + folder)
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--table", required=True)
    parser.add_argument("--src", required=True)
    parser.add_argument("--tests")
    parser.add_argument("--library", action="append", default=[], metavar="NAME=INCLUDE_DIR")
    faults = check(parser.parse_args())
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-module-layers: {len(faults)} fault(s)", file=sys.stderr)
        return 1
    print("check-module-layers: every include follows the table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
