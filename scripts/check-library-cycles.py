#!/usr/bin/env python3
"""Checks that the static libraries under src/ depend one way.

Reads every `zarnith_library(<name> [FOLDERS ...] DEPS ... PRIVATE_DEPS ...)` call below <root>/src
and every `#include "zarnith/<folder>/..."` line of the files each library owns (the sources and
private headers of its folder or folders, and the public headers under their include/), and
fails when
  - the CMake lists form a circle,
  - includes and lists together form a circle, between libraries or between the top folders
    of src/ (a builtin group in a core's folder that reads a library above that core),
  - a library includes a header of a library its list does not stand on (not named in its
    DEPS/PRIVATE_DEPS nor below those through their DEPS), or
  - a list names a zarnith:: library that no folder of src/ defines,
  - a library is not named after its folder (its path below src/ with "_" for "/"; a library
    over FOLDERS is exempt) or keeps a public header outside include/zarnith/<its folder path>/
    (for FOLDERS, include/zarnith/<the subfolder>/), so that folder, library and include path
    are one word,
  - a service that must stay below the game world (SERVICES) links `world`, directly or through
    what it links, or
  - the layer diagram of <root>/docs/architecture.md (the fenced block opened by ```libraries:
    one row per library, "name: the libraries it links", each row above the rows it names)
    lists a library CMake does not define, misses one, lists other links than CMake's, or puts a
    row below one it names.
A library owns the files of its folder, not those of a subfolder that holds a library of its own.

Usage: check-library-cycles.py [<root>]   (the root defaults to the repository this script is in)
"""
import os
import re
import sys
from collections import defaultdict

CALL = re.compile(r"zarnith_library\s*\(([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*"(zarnith/[^"]+)"', re.M)
SOURCE_EXT = (".cpp", ".c", ".h", ".hpp", ".inc")
# Services the game world stands on or beside: they keep their results in maps and post events,
# and must never need the world to build.
SERVICES = ("audio", "video", "network", "containers", "async")
WORLD = "world"
DIAGRAM = re.compile(r"^```libraries\n(.*?)^```", re.M | re.S)


def parse_libraries(src):
    """Returns {name: (folders, public deps, private deps)} for every library below src."""
    libs = {}
    for folder, _, files in os.walk(src):
        if "CMakeLists.txt" not in files:
            continue
        with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        for call in CALL.finditer(text):
            words = call.group(1).split()
            name, public, private, subfolders, into = words[0], [], [], [], None
            for w in words[1:]:
                if w == "DEPS":
                    into = public
                elif w == "PRIVATE_DEPS":
                    into = private
                elif w == "FOLDERS":
                    into = subfolders
                elif into is subfolders:
                    subfolders.append(os.path.normpath(os.path.join(folder, w)))
                elif into is not None and w.startswith("zarnith::"):
                    into.append("zarnith_" + w[len("zarnith::"):])
            libs["zarnith_" + name] = (subfolders or [folder], public, private)
    return libs


def owned_files(folder):
    """The files a library owns: its folder's own files and everything below its include/."""
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path) and name.endswith(SOURCE_EXT):
            yield path
    include = os.path.join(folder, "include")
    for sub, dirs, files in os.walk(include):
        dirs.sort()
        for name in sorted(files):
            yield os.path.join(sub, name)


def header_owners(libs):
    """Maps "zarnith/<folder>/<file>.h" to the library whose include/ holds it."""
    owners = {}
    for lib, (folders, _, _) in libs.items():
        for folder in folders:
            include = os.path.join(folder, "include")
            for sub, _, files in os.walk(include):
                for name in files:
                    rel = os.path.relpath(os.path.join(sub, name), include)
                    owners.setdefault(rel, []).append(lib)
    return owners


def reach(graph, start, follow="public"):
    """Every library that start stands on: the ones it lists, then through their `follow` deps
    ("public": what their includes may reach; "all": what they link)."""
    seen, todo = set(), list(graph[start]["all"])
    while todo:
        lib = todo.pop()
        if lib in seen or lib not in graph:
            continue
        seen.add(lib)
        todo.extend(graph[lib][follow])
    return seen


def find_circles(edges):
    """Strongly connected groups of more than one library (or one listing itself)."""
    index, low, stack, on_stack, groups, counter = {}, {}, [], set(), [], [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1 or v in edges.get(v, ()):
                groups.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(edges):
        if v not in index:
            visit(v)
    return groups


def layout_faults(src, libs):
    """Libraries not named after their folder, and public headers outside their folder's words."""
    faults = []
    for lib, (folders, _, _) in sorted(libs.items()):
        # A library over FOLDERS has its CMake list above its folders.
        over_folders = not os.path.isfile(os.path.join(folders[0], "CMakeLists.txt"))
        for folder in folders:
            rel = os.path.relpath(folder, src)
            if not over_folders and short(lib) != rel.replace(os.sep, "_"):
                faults.append(f"the library in src/{rel} is named {short(lib)}, not {rel.replace(os.sep, '_')}")
            words = os.path.basename(folder) if over_folders else rel
            home = os.path.join(folder, "include", "zarnith", words)
            for sub, dirs, files in os.walk(os.path.join(folder, "include")):
                dirs.sort()
                for name in sorted(files):
                    path = os.path.join(sub, name)
                    if not path.startswith(home + os.sep):
                        faults.append(f"src/{os.path.relpath(path, src)} is not under "
                                      f"src/{os.path.relpath(home, src)}/")
    return faults


def short(lib):
    return lib[len("zarnith_"):]


def services_above_world(graph):
    """Lines naming each service that links the world."""
    world = "zarnith_" + WORLD
    return [f"{name} links {WORLD}" for name in SERVICES
            if "zarnith_" + name in graph and world in reach(graph, "zarnith_" + name, "all")]


def diagram_faults(root, cmake_edges):
    """Where the layer diagram of docs/architecture.md and the CMake graph differ."""
    path = os.path.join(root, "docs", "architecture.md")
    try:
        with open(path, encoding="utf-8") as f:
            found = DIAGRAM.search(f.read())
    except OSError:
        found = None
    if not found:
        return [f"{os.path.relpath(path, root)} has no ```libraries block"]
    faults, rows, order = [], {}, {}
    for number, line in enumerate(found.group(1).splitlines()):
        if not line.strip():
            continue
        name, colon, links = line.partition(":")
        name = name.strip()
        if not colon or not name:
            faults.append(f"diagram row {line.strip()!r} is not \"name: links\"")
            continue
        if name in rows:
            faults.append(f"diagram lists {name} twice")
        rows[name] = set(links.split())
        order[name] = number
    cmake = {short(lib): {short(d) for d in deps} for lib, deps in cmake_edges.items()}
    for name in sorted(set(cmake) - set(rows)):
        faults.append(f"diagram misses {name}")
    for name in sorted(set(rows) - set(cmake)):
        faults.append(f"diagram lists {name}, which CMake does not define")
    for name in sorted(set(rows) & set(cmake)):
        if rows[name] != cmake[name]:
            extra = " ".join(sorted(rows[name] - cmake[name])) or "-"
            missing = " ".join(sorted(cmake[name] - rows[name])) or "-"
            faults.append(f"diagram row {name}: links not in CMake: {extra}, CMake links not listed: {missing}")
        for dep in sorted(rows[name] & set(order)):
            if order[dep] <= order[name]:
                faults.append(f"diagram row {name} stands below {dep}, which it links")
    return faults


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    src = os.path.join(root, "src")
    libs = parse_libraries(src)
    if not libs:
        print(f"check-library-cycles: no zarnith_library() below {src}", file=sys.stderr)
        return 2
    owners = header_owners(libs)
    graph = {lib: {"public": [d for d in pub if d in libs],
                   "all": [d for d in pub + priv if d in libs]}
             for lib, (_, pub, priv) in libs.items()}

    # CMake's own graph.
    cmake_edges = {lib: set(g["all"]) for lib, g in graph.items()}

    # What the includes say.
    include_lines = defaultdict(list)  # (from, to) -> ["file:line", ...]
    ambiguous = []
    for lib, (folders, _, _) in sorted(libs.items()):
        for path in (p for folder in folders for p in owned_files(folder)):
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                header = m.group(1)
                found = owners.get(header)
                if not found:
                    continue  # a generated or third-party header
                if len(found) > 1:
                    ambiguous.append(f"{header}: in {', '.join(short(x) for x in found)}")
                target = found[0]
                if target != lib:
                    line = text.count("\n", 0, m.start()) + 1
                    include_lines[(lib, target)].append(
                        f"{os.path.relpath(path, root)}:{line}")
    failed = report("libraries", set(libs), cmake_edges, include_lines, short)

    def folder(lib):
        return os.path.relpath(libs[lib][0][0], src).split(os.sep)[0]

    folder_lines = defaultdict(list)
    for (a, b), lines in include_lines.items():
        if folder(a) != folder(b):
            folder_lines[(folder(a), folder(b))].extend(lines)
    folder_edges = defaultdict(set)
    for lib, deps in cmake_edges.items():
        folder_edges[folder(lib)] |= {folder(d) for d in deps if folder(d) != folder(lib)}
    failed |= report("folders of src/", {folder(x) for x in libs}, folder_edges, folder_lines,
                     lambda x: x)

    undeclared = {pair: lines for pair, lines in include_lines.items()
                  if pair[1] not in reach(graph, pair[0])}
    count = sum(len(v) for v in undeclared.values())
    print(f"includes of a library that its CMake list does not put below it: {count}")
    for (a, b), lines in sorted(undeclared.items()):
        print(f"  {short(a)} -> {short(b)}: {', '.join(lines)}")
    for line in ambiguous:
        print(f"header in two libraries: {line}")
    unknown = sorted({(short(lib), short(d)) for lib, (_, pub, priv) in libs.items()
                      for d in pub + priv if d not in libs})
    for lib, dep in unknown:
        print(f"{lib} lists zarnith::{dep}, which no zarnith_library() below src/ defines")

    above = services_above_world(graph)
    for line in above:
        print(f"a service below the world: {line}")
    misplaced = layout_faults(src, libs)
    for line in misplaced:
        print(f"layout: {line}")
    stale = diagram_faults(root, cmake_edges)
    for line in stale:
        print(f"layer diagram: {line}")

    if failed or count or ambiguous or unknown or above or misplaced or stale:
        print("check-library-cycles: FAILED", file=sys.stderr)
        return 1
    print("check-library-cycles: the libraries depend one way")
    return 0


def report(title, units, cmake_edges, include_lines, name):
    """Prints the circles among units and the include lines inside them; True if there are any."""
    edges = defaultdict(set)
    for unit in units:
        edges[unit] |= set(cmake_edges.get(unit, ()))
    for a, b in include_lines:
        edges[a].add(b)
    cmake_circles = find_circles({u: set(cmake_edges.get(u, ())) for u in units})
    circles = find_circles(edges)
    pairs = sorted({tuple(sorted(p)) for p in include_lines if (p[1], p[0]) in include_lines})
    # Of two units including each other, the direction with fewer lines is taken as the one
    # that climbs from the lower unit to the higher.
    upward = sum(min(len(include_lines[(a, b)]), len(include_lines[(b, a)])) for a, b in pairs)

    print(f"== {title}: {len(units)}")
    print(f"circles in the CMake lists: {len(cmake_circles)}")
    for group in cmake_circles:
        print("  " + " <-> ".join(name(x) for x in group))
    print(f"circles in CMake lists and includes together: {len(circles)}")
    for group in circles:
        print("  " + " <-> ".join(name(x) for x in group))
    print(f"pairs including each other: {len(pairs)}")
    for a, b in pairs:
        print(f"  {name(a)} <-> {name(b)} "
              f"({len(include_lines[(a, b)])} and {len(include_lines[(b, a)])} includes)")
    print(f"includes from a lower unit to a higher one (the fewer of each pair): {upward}")
    return bool(cmake_circles or circles or upward)


if __name__ == "__main__":
    sys.exit(main())
