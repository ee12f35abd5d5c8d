#!/usr/bin/env python3
"""Compares the #include lines of the program's folders with the layer table.

Usage: check_includes.py [--root DIR] [--table FILE] [--page FILE]

Every folder of the table is read (its .h, .cpp and .cc files, not its subfolders). A quoted
include names its folder by its first part (base, platform, i18n) or its first two
(backend/NAME, desktop/NAME, and platform/desktop and platform/services, the parts of platform
bound to Tk and X11 and to gdk-pixbuf and sd-bus). An include of a folder that the including folder does not list
is a back-edge (or a side-edge) and fails the check; so does a folder of the program that the
table does not know. With --page, every folder of the table must also be named, in backticks,
in that page (the description of the layers beside the README). Exit status 0 when every include
keeps to the table (and the page names every folder), 1 otherwise.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
LAYERED_ROOTS = ("backend", "desktop")
PLAIN_FOLDERS = ("base", "platform", "i18n")
NESTED_FOLDERS = ("platform/desktop", "platform/services")  # layers of their own inside a plain folder


def read_table(path):
    table = {}
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if ":" not in line:
                sys.exit(f"{path}:{n}: a row is 'folder: folders below it'")
            folder, below = line.split(":", 1)
            table[folder.strip()] = set(below.split())
    return table


def folder_of(include):
    parts = include.split("/")
    for nested in NESTED_FOLDERS:
        if include.startswith(nested + "/") and len(parts) > len(nested.split("/")):
            return nested
    if parts[0] in LAYERED_ROOTS and len(parts) >= 3:
        return "/".join(parts[:2])
    if parts[0] in PLAIN_FOLDERS and len(parts) >= 2:
        return parts[0]
    return None  # not a folder of the program (a generated header, a test's own header)


def program_folders(root):
    found = [f for f in PLAIN_FOLDERS + NESTED_FOLDERS if os.path.isdir(os.path.join(root, f))]
    for top in LAYERED_ROOTS:
        base = os.path.join(root, top)
        if os.path.isdir(base):
            found += [f"{top}/{d}" for d in sorted(os.listdir(base)) if os.path.isdir(os.path.join(base, d))]
    return found


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=os.path.dirname(os.path.dirname(here)))
    ap.add_argument("--table", default=os.path.join(here, "layers.txt"))
    ap.add_argument("--page", help="a page that must name every folder of the table")
    args = ap.parse_args()
    table = read_table(args.table)
    unnamed = []
    if args.page:
        with open(args.page, encoding="utf-8") as f:
            page = f.read()
        unnamed = [f"{folder}: a folder of the layer table that {args.page} does not name"
                   for folder in table if f"`{folder}`" not in page]
    problems = []
    for folder in program_folders(args.root):
        if folder not in table:
            problems.append(f"{folder}: not in the layer table {args.table}")
            continue
        allowed = table[folder] | {folder}
        path = os.path.join(args.root, folder)
        for name in sorted(os.listdir(path)):
            if not name.endswith((".h", ".cpp", ".cc")):
                continue
            file = os.path.join(path, name)
            with open(file, encoding="utf-8", errors="replace") as f:
                for n, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = folder_of(m.group(1))
                    if target is None or target in allowed:
                        continue
                    why = "is not in the layer table" if target not in table else f"is not below {folder}"
                    problems.append(f"{folder}/{name}:{n}: includes \"{m.group(1)}\": {target} {why}")
    for p in problems + unnamed:
        print(p)
    checked = len(program_folders(args.root))
    if problems:
        print(f"{len(problems)} include(s) break the layer table ({checked} folders checked)")
    else:
        print(f"every include keeps to the layer table ({checked} folders checked)")
    if unnamed:
        print(f"{len(unnamed)} folder(s) of the layer table not named in {args.page}")
    return 1 if problems or unnamed else 0


if __name__ == "__main__":
    sys.exit(main())
