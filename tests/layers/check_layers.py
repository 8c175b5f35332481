#!/usr/bin/env python3
"""Checks the layers of the installer's libraries.

Reads the installer's targets (name, folder, sources, linked libraries) as CMake wrote them and
fails, naming the files, when two libraries depend on each other through their links, when one
links a test double (testbed_*), or when a source includes (directly or through other headers) a
header whose code lives in a library that its own library does not link. A header's code is the
.cpp beside it; a header without one carries no link and is looked through.
Usage: check_layers.py <installer_targets.txt> <installer folder>
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_targets(path):
    targets, current = {}, None
    with open(path) as lines:
        for line in lines:
            key, _, value = line.rstrip("\n").partition(" ")
            if key == "target":
                current = targets.setdefault(value, {})
            else:
                current[key] = [item for item in value.split(";") if item]
    return targets


def cycle_in(links):
    """A list of targets that form a circle of links, or None."""
    state = {}

    def visit(node, path):
        state[node] = "open"
        for nxt in links[node]:
            if state.get(nxt) == "open":
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt, path + [nxt])
                if found:
                    return found
        state[node] = "done"
        return None

    for node in sorted(links):
        if node not in state:
            found = visit(node, [node])
            if found:
                return found
    return None


def main(targets_file, installer_dir):
    installer_dir = os.path.realpath(installer_dir)
    targets = read_targets(targets_file)
    owner, sources = {}, {}
    for name, target in targets.items():
        folder = target["dir"][0]
        files = [os.path.realpath(os.path.join(folder, s)) for s in target.get("sources", [])]
        sources[name] = [f for f in files if f.startswith(installer_dir + os.sep) and f.endswith(".cpp")]
        for f in sources[name]:
            owner[f] = name
    links = {name: sorted({l for l in t.get("links", []) if l in targets}) for name, t in targets.items()}

    problems = [f"{name} links the test double {l}" for name, t in sorted(targets.items())
                for l in t.get("links", []) if l.startswith("testbed_")]
    cycle = cycle_in(links)
    if cycle:
        problems.append("libraries link each other: " + " -> ".join(cycle))

    reach = {}

    def reachable(name):
        if name not in reach:
            reach[name] = set()
            for nxt in links[name]:
                reach[name] |= {nxt} | reachable(nxt)
        return reach[name]

    includes = {}

    def included_by(path):
        if path not in includes:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            found = []
            for name in INCLUDE.findall(text):
                candidate = os.path.join(installer_dir, name)
                if os.path.isfile(candidate):
                    found.append(os.path.realpath(candidate))
            includes[path] = found
        return includes[path]

    for name in sorted(sources):
        allowed = {name} | reachable(name)
        for source in sources[name]:
            seen, queue = set(), [source]
            while queue:
                for header in included_by(queue.pop()):
                    if header in seen:
                        continue
                    seen.add(header)
                    queue.append(header)
                    code_owner = owner.get(os.path.splitext(header)[0] + ".cpp")
                    if code_owner and code_owner not in allowed:
                        problems.append(
                            f"{os.path.relpath(source, installer_dir)} ({name}) includes "
                            f"{os.path.relpath(header, installer_dir)}, whose code is in {code_owner}, "
                            f"which {name} does not link")

    orphans = []
    for root, _, files in os.walk(installer_dir):
        orphans += [os.path.join(root, f) for f in files if f.endswith(".cpp") and os.path.join(root, f) not in owner]
    problems += [f"{os.path.relpath(f, installer_dir)} belongs to no installer target" for f in sorted(orphans)]

    for problem in problems:
        print(problem)
    print(f"{len(targets)} installer targets, {len(owner)} sources: "
          + ("layers hold" if not problems else f"{len(problems)} problem(s)"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
