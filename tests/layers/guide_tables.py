#!/usr/bin/env python3
"""Keeps docs/ARCHITECTURE.md true to the build and the code.

The table of the installer's libraries (sources and links of each installer target) stands in the
guide between two marker lines and is made here from the targets CMake wrote (the same file the
layers check reads). The check fails when that table differs from the build, printing the right
one; --write puts it in the guide instead (the target guide_tables). The check also fails, naming
each, when the guide leaves out a key of machine.json that the stand-in or a test double reads, a
built-in setting of the installer (built_in_settings.cpp), a setting the stand-in reads, an area of platform_win32
(platform/win32/src/<area>/) or a folder of platform/.
Usage: guide_tables.py <installer_targets.txt> <source root> [--write]
"""
import os
import re
import sys

from check_layers import read_targets

GUIDE = os.path.join("docs", "ARCHITECTURE.md")
BEGIN = "<!-- installer libraries: made by guide_tables.py from the build; cmake --build --target guide_tables -->"
END = "<!-- end of installer libraries -->"

# Reads of a machine.json key: SystemRoot::MachineEntry("key"), machine.value("key"),
# Machine().find("key"), machine["key"], and the description check's walk.Member(machine, "", "key").
MACHINE_KEY_READS = [
    re.compile(r'MachineEntry\(\s*"([a-z_]+)"'),
    re.compile(r'\b[Mm]achine_?(?:\(\))?\s*(?:\.value|\.contains|\.find|\.at)\(\s*"([a-z_]+)"'),
    re.compile(r'\b[Mm]achine_?(?:\(\))?\s*\[\s*"([a-z_]+)"\s*\]'),
    re.compile(r'\(machine, "", "([a-z_]+)"'),
]
MACHINE_KEY_LISTS = re.compile(r'for \(const char\* key : \{([^}]*)\}\)\s*walk\.Member\(machine, "",')
STAND_IN_SETTING = re.compile(r'\bSetting\(\s*"([a-z_]+)"')
BUILT_IN_SETTING = re.compile(r'^\s*\{"([a-z0-9_]+)",', re.M)


def code_files(folder):
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            if name.endswith((".cpp", ".h")):
                yield os.path.join(root, name)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def folder_phrases(owned, every_cpp):
    """Names the files of `owned` (paths relative to the installer folder) by folders where a
    folder's .cpp files, sub-folders included, are all owned, else by the files themselves."""
    def below(folder):
        prefix = folder + "/" if folder else ""
        return {f for f in every_cpp if f.startswith(prefix)}

    def direct(files, folder):
        return sorted(f for f in files if os.path.dirname(f) == folder)

    def brace(folder, files):
        stems = [os.path.splitext(os.path.basename(f))[0] for f in files]
        prefix = folder + "/" if folder else ""
        return f"`{prefix}{stems[0]}.cpp`" if len(stems) == 1 else f"`{prefix}{{{','.join(stems)}}}.cpp`"

    phrases = []

    def describe(folder):
        files = below(folder)
        if folder and files <= owned:
            phrases.append(f"`{folder}/`")
            return
        mine, all_here = direct(files & owned, folder), direct(files, folder)
        if mine and len(mine) == len(all_here):
            phrases.append(f"`{folder + '/' if folder else ''}*.cpp`")
        elif mine and len(mine) > 2 * (len(all_here) - len(mine)):
            others = [f for f in all_here if f not in owned]
            phrases.append(f"`{folder + '/' if folder else ''}*.cpp` but {brace(folder, others)}")
        elif mine:
            phrases.append(brace(folder, mine))
        subfolders = sorted({f[len(folder) + 1 if folder else 0:].split("/")[0] for f in files & owned
                             if os.path.dirname(f) != folder})
        for sub in subfolders:
            describe(f"{folder}/{sub}" if folder else sub)

    describe("")
    return phrases


def library_table(targets, installer_dir):
    every_cpp = set()
    for root, _, files in os.walk(installer_dir):
        every_cpp |= {os.path.relpath(os.path.join(root, f), installer_dir) for f in files if f.endswith(".cpp")}
    rows = ["| library | sources in `installer/` (a folder: every .cpp below it) | links |", "|---|---|---|"]
    for name, target in targets.items():
        folder = target["dir"][0]
        owned = set()
        for source in target.get("sources", []):
            path = os.path.realpath(os.path.join(folder, source))
            if path.startswith(installer_dir + os.sep) and path.endswith(".cpp"):
                owned.add(os.path.relpath(path, installer_dir))
        links = ", ".join(f"`{link}`" for link in target.get("links", []))
        rows.append(f"| `{name}` | {', '.join(folder_phrases(owned, every_cpp))} | {links} |")
    return "\n".join(rows) + "\n"


def missing_names(root, guide):
    problems = []

    def need(kind, name, *spellings):
        if not any(f"`{s}`" in guide for s in spellings or (name,)):
            problems.append(f"the guide does not name the {kind} `{name}`")

    machine_keys, stand_in_settings = set(), set()
    for folder in ("platform", "testbed"):
        for path in code_files(os.path.join(root, folder)):
            text = read(path)
            for pattern in MACHINE_KEY_READS:
                machine_keys |= set(pattern.findall(text))
            for listed in MACHINE_KEY_LISTS.findall(text):
                machine_keys |= set(re.findall(r'"([a-z_]+)"', listed))
            if folder == "platform":
                stand_in_settings |= set(STAND_IN_SETTING.findall(text))
    built_in = set()
    for path in code_files(os.path.join(root, "installer")):
        if os.path.basename(path) == "built_in_settings.cpp":
            built_in |= set(BUILT_IN_SETTING.findall(read(path)))
    areas_dir = os.path.join(root, "platform/win32/src")
    areas = {d for d in os.listdir(areas_dir) if os.path.isdir(os.path.join(areas_dir, d))}
    kits = {d for d in os.listdir(os.path.join(root, "platform")) if os.path.isdir(os.path.join(root, "platform", d))}
    for kind, found in (("machine.json key", machine_keys), ("built-in setting", built_in),
                        ("setting the stand-in reads", stand_in_settings), ("platform area", areas)):
        if not found:
            problems.append(f"found no {kind}: the patterns in guide_tables.py no longer match the code")
        for name in sorted(found):
            need(kind, name)
    for kit in sorted(kits):
        need("platform folder", f"platform/{kit}/", f"platform/{kit}/", f"{kit}/")
    counts = (len(machine_keys), len(built_in), len(stand_in_settings), len(areas), len(kits))
    return problems, counts


def main(targets_file, root, write):
    root = os.path.realpath(root)
    installer_dir = os.path.join(root, "installer")
    guide_path = os.path.join(root, GUIDE)
    guide = read(guide_path)
    if guide.count(BEGIN) != 1 or guide.count(END) != 1 or guide.index(BEGIN) > guide.index(END):
        print(f"{GUIDE}: the installer's library table needs its two marker lines:\n{BEGIN}\n{END}")
        return 1
    head, rest = guide.split(BEGIN + "\n", 1)
    current, tail = rest.split(END, 1)
    table = library_table(read_targets(targets_file), installer_dir)
    problems = []
    if current != table:
        if write:
            with open(guide_path, "w", encoding="utf-8") as f:
                f.write(head + BEGIN + "\n" + table + END + tail)
            print(f"{GUIDE}: the installer's library table rewritten")
        else:
            problems.append(f"{GUIDE}: the installer's library table differs from the build; run "
                            f"`cmake --build --preset release --target guide_tables`, or paste:\n{table}")
    missing, counts = missing_names(root, guide)
    problems += missing
    for problem in problems:
        print(problem)
    print("%d machine.json keys, %d built-in settings, %d stand-in settings, %d platform areas, %d platform folders: "
          % counts + ("the guide names them all" if not missing else f"{len(missing)} missing"))
    return 1 if problems else 0


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if a != "--write"]
    sys.exit(main(args[0], args[1], "--write" in sys.argv[1:]))
