#!/usr/bin/env python3
"""The end of scripts/demo's report: whether each file a link or registration starts is there,
the run's analytics events (each once), the end of the installer's log (and of its standard
error), and the exit code with its meaning."""
import argparse
import glob
import json
import os
import re
import subprocess
import sys

LOG_LINES = 15


def windows_to_host(root, path):
    """The host file of a Windows path of the root, matching names without regard to case."""
    match = re.match(r"^([A-Za-z]):\\(.*)$", path)
    if not match:
        return None
    letter, rest = match.group(1).upper(), match.group(2)
    folder = os.path.join(root, "drives", letter)
    try:
        for drive in json.load(open(os.path.join(root, "machine.json"))).get("drives", []):
            if drive.get("letter", "").upper() == letter and drive.get("folder"):
                folder = drive["folder"]
    except (OSError, ValueError):
        pass
    for part in [p for p in rest.split("\\") if p]:
        candidate = os.path.join(folder, part)
        if not os.path.lexists(candidate) and os.path.isdir(folder):
            for name in os.listdir(folder):
                if name.lower() == part.lower():
                    candidate = os.path.join(folder, name)
                    break
        folder = candidate
    return folder


def registry_values(root, reg, key):
    """{(key, value name): data} of a key and its subkeys, as reg.exe shows them."""
    run = subprocess.run([reg, "query", key, "/s"], capture_output=True, text=True,
                         env=dict(os.environ, PLATFORM_ROOT=root))
    values, current = {}, None
    for line in run.stdout.splitlines():
        if line.startswith("HKEY_"):
            current = line
        elif current and line.startswith("    "):
            parts = line.strip().split("    ", 2)
            if len(parts) == 3:
                values[(current, parts[0])] = parts[2]
    return values


def program_of(command):
    """The program a command line or icon location names: the quoted part, or what comes before
    the icon index."""
    quoted = re.match(r'^\s*"([^"]+)"', command)
    if quoted:
        return quoted.group(1)
    return re.sub(r",-?\d+$", "", command.strip())


def link_targets(root):
    for link in sorted(glob.glob(os.path.join(root, "drives", "**", "*.lnk"), recursive=True)):
        run = subprocess.run(["lnkinfo", link], capture_output=True, text=True)
        target = ""
        for line in run.stdout.splitlines():
            if re.match(r"^\s*Local path\s*:", line):
                target = line.split(":", 1)[1].strip()
        yield os.path.basename(os.path.dirname(link)) + " link", target


def check_targets(root, reg):
    print("---- what the links and registrations start (each file must exist)")
    uninstall = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane"
    protocol = "HKEY_CLASSES_ROOT\\Corvane"
    values = registry_values(root, reg, uninstall)
    values.update(registry_values(root, reg, protocol))
    entries = list(link_targets(root))
    for (key, name), label in [((uninstall, "UninstallString"), "uninstall string"),
                               ((uninstall, "DisplayIcon"), "uninstall icon"),
                               ((protocol, "URL Protocol"), "Corvane: protocol program"),
                               ((protocol + "\\DefaultIcon", "(Default)"), "Corvane: protocol icon"),
                               ((protocol + "\\shell\\open\\command", "(Default)"), "Corvane: open command")]:
        entries.append((label, program_of(values.get((key, name), ""))))
    missing = 0
    for label, path in entries:
        host = windows_to_host(root, path) if path else None
        present = bool(host) and os.path.isfile(host)
        missing += not present
        print(f"  {'present' if present else 'MISSING':<8} {label:<28} {path or '(not registered)'}")
    if not entries:
        print("  (no link and no registration)")
    return missing


def show_events(events_file):
    print(f"---- analytics events received, each once, in the order sent (full records: {events_file})")
    events = {}
    for line in open(events_file, errors="replace"):
        try:
            event = json.loads(line).get("event")
        except (ValueError, AttributeError):
            continue
        if event:
            key = (event["event_code"], event["params"].get("seq", ""), event.get("event_time"))
            events.setdefault(key, [event, 0])[1] += 1
    shown = ("state", "begin", "type", "duration", "result", "error_code", "protocol", "action", "cgi_request_url")
    for event, count in sorted(events.values(), key=lambda e: int(e[0]["params"].get("seq", 0) or 0)):
        params = event["params"]
        details = " ".join(f"{key}={params[key]}" for key in shown if params.get(key, "") != "")
        again = f"  (received {count} times)" if count > 1 else ""
        print(f"  {event['event_code']:<28} {details}{again}")
    if not events:
        print("  (none)")


def show_log(root):
    logs = sorted(glob.glob(os.path.join(root, "**", "corvane_install.log"), recursive=True))
    if not logs:
        print("---- log: none written")
        return
    print(f"---- log: {logs[0]} (its last {LOG_LINES} lines; the README says how to read it)")
    lines = open(logs[0], errors="replace").read().splitlines()
    for line in lines[-LOG_LINES:]:
        print("  " + line)


def show_standard_error(path):
    """What the installer wrote on standard error (a refused machine description, say), if anything."""
    try:
        lines = open(path, errors="replace").read().splitlines()
    except OSError:
        return
    counts = {}
    for line in lines:
        counts[line] = counts.get(line, 0) + 1
    if counts:
        print(f"---- the installer's standard error, each line once ({path})")
        for line, count in list(counts.items())[-LOG_LINES:]:
            print("  " + line + (f"  ({count} times)" if count > 1 else ""))


def exit_code_meanings(header):
    """{code: meaning} from the comments of InstallErrorCode: a comment after an enumerator, or
    the lines of comment just before it."""
    meanings, comment = {}, []
    in_enum = False
    for line in open(header):
        if re.match(r"^\s*enum InstallErrorCode\b", line):
            in_enum = True
            continue
        if not in_enum:
            continue
        if line.strip().startswith("};"):
            break
        only_comment = re.match(r"^\s*//\s?(.*)$", line)
        if only_comment:
            comment.append(only_comment.group(1).strip())
            continue
        enumerator = re.match(r"^\s*k\w+\s*=\s*(\d+)\s*,?\s*(?://\s*(.*))?$", line)
        if enumerator:
            meanings[int(enumerator.group(1))] = (enumerator.group(2) or " ".join(comment)).strip()
        comment = []
    return meanings


def show_exit_code(code, header):
    meanings = exit_code_meanings(header)
    meanings[78] = "the machine description or the system root cannot be used (standard error says why)"
    if code > 128:
        meaning = f"ended by signal {code - 128}"
    else:
        meaning = meanings.get(code, "not one of the installer's codes (see the README's table)")
    print(f"---- exit code {code}: {meaning}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--code", type=int, required=True)
    parser.add_argument("--events", required=True)
    parser.add_argument("--exit-codes", required=True)
    parser.add_argument("--stderr", required=True)
    args = parser.parse_args()
    missing = check_targets(args.root, os.path.join(args.build, "platform", "tools", "reg.exe"))
    show_events(args.events)
    show_log(args.root)
    show_standard_error(args.stderr)
    show_exit_code(args.code, args.exit_codes)
    if missing:
        print(f"     and {missing} file(s) that a link or registration starts are missing")
    return 0


if __name__ == "__main__":
    sys.exit(main())
